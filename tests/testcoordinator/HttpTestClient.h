#pragma once

// A small HTTP client for the coordinator's tests: requests run to completion (or 20 s) in an event
// loop, and the body is gathered as it arrives, so partial bodies count too.

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

#include <chrono>
#include <memory>

namespace mirvo::test {

// One client request in flight; the body is gathered as it arrives, so partial bodies count too.
struct Call {
    std::unique_ptr<QNetworkReply> reply;
    QByteArray body;
    bool finished = false;

    int status() const { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    QNetworkReply::NetworkError error() const { return reply->error(); }
    QByteArray header(const QByteArray& name) const { return reply->rawHeader(name); }
};

struct Request {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    QByteArray body = {};
    std::chrono::milliseconds transferTimeout{0};
};

class Client {
public:
    Client() { m_nam.setProxy(QNetworkProxy::NoProxy); }

    std::unique_ptr<Call> start(const Request& r)
    {
        QNetworkRequest request(r.url);
        for (const auto& [name, value] : r.headers)
            request.setRawHeader(name, value);
        if (r.transferTimeout > std::chrono::milliseconds(0))
            request.setTransferTimeout(r.transferTimeout);
        auto call = std::make_unique<Call>();
        call->reply.reset(m_nam.sendCustomRequest(request, r.method, r.body));
        Call* c = call.get();
        QObject::connect(c->reply.get(), &QNetworkReply::readyRead, c->reply.get(),
                         [c] { c->body += c->reply->readAll(); });
        QObject::connect(c->reply.get(), &QNetworkReply::finished, c->reply.get(), [c] {
            if (c->reply->isOpen())
                c->body += c->reply->readAll();
            c->finished = true;
        });
        return call;
    }

    std::unique_ptr<Call> run(const Request& r)
    {
        auto call = start(r);
        QEventLoop loop;
        QObject::connect(call->reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(20), &loop, &QEventLoop::quit);
        if (!call->finished)
            loop.exec();
        if (!call->finished)
            qWarning("request to %s never finished", qPrintable(r.url.toString()));
        return call;
    }

private:
    QNetworkAccessManager m_nam;
};

} // namespace mirvo::test

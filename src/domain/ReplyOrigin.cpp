#include "domain/ReplyOrigin.h"

#include "domain/StringUtilities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

QByteArray mediaType(QByteArrayView contentType)
{
    return contentType.toByteArray().split(';').first().trimmed().toLower();
}

QString typeForLog(QByteArrayView contentType)
{
    const QByteArray type = contentType.trimmed().toByteArray();
    return outsideTextExcerpt(QString::fromLatin1(type.isEmpty() ? QByteArray("no type") : type.left(80)));
}

std::optional<QString> plainCode(const QString& text)
{
    static const QRegularExpression word(u"^[A-Za-z][A-Za-z0-9_.-]{0,63}$"_s);
    const QString code = text.trimmed();
    if (!word.match(code).hasMatch())
        return std::nullopt;
    return code;
}

std::optional<QString> xmlErrorCode(QByteArrayView body)
{
    QXmlStreamReader xml(body.toByteArray());
    if (!xml.readNextStartElement() || xml.name() != u"Error"_s)
        return std::nullopt;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"Code"_s)
            return plainCode(xml.readElementText());
        xml.skipCurrentElement();
    }
    return std::nullopt;
}

std::optional<QString> jsonErrorCode(QByteArrayView body)
{
    const QJsonObject object = QJsonDocument::fromJson(body.toByteArray()).object();
    for (const QLatin1StringView key : {"code"_L1, "Code"_L1, "error_code"_L1}) {
        if (object.value(key).isString())
            return plainCode(object.value(key).toString());
    }
    const QJsonObject error = object.value(u"error"_s).toObject();
    for (const QLatin1StringView key : {"code"_L1, "status"_L1}) {
        if (error.value(key).isString())
            return plainCode(error.value(key).toString());
    }
    const QJsonValue reason = error.value(u"errors"_s).toArray().at(0).toObject().value(u"reason"_s);
    if (reason.isString())
        return plainCode(reason.toString());
    return std::nullopt;
}

using Judgement = ReplyOrigin::Judgement;
using Verdict = ReplyOrigin::Verdict;

Judgement fromThePath(QString why)
{
    return Judgement{Verdict::path, std::move(why)};
}

Judgement coordinatorsAnswer(ReplyOrigin::Service service, int status, QByteArrayView contentType, QByteArrayView body)
{
    const bool success = status >= 200 && status <= 299;
    const QByteArray type = mediaType(contentType);
    // The account API's own label is its word, whatever follows (a body that does not parse fails to
    // decode there).
    if (service == ReplyOrigin::Service::accountAPI && type == "application/json")
        return {};
    if (body.isEmpty()) {
        if (status == 204)
            return {};
        if (!success)
            return Judgement{Verdict::bare, {}};
        return fromThePath(u"HTTP %1 with an empty body, not the coordinator's answer"_s.arg(status));
    }
    QJsonParseError error{};
    if (service == ReplyOrigin::Service::accountAPI) {
        QJsonValue::fromJson(body.toByteArray(), &error);
        if (error.error == QJsonParseError::NoError)
            return {};
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            return {};
    }
    return fromThePath(u"HTTP %1 %2 page, not the coordinator's answer"_s.arg(status).arg(typeForLog(contentType)));
}

Judgement audioHostsAnswer(int status, QByteArrayView contentType, QByteArrayView body)
{
    if (status >= 200 && status <= 299) {
        if (ReplyOrigin::isWebPage(contentType, body))
            return fromThePath(u"HTTP %1 %2 page, not audio"_s.arg(status).arg(typeForLog(contentType)));
        if (ReplyOrigin::isText(body))
            return fromThePath(u"HTTP %1 %2 text, not audio"_s.arg(status).arg(typeForLog(contentType)));
        return {};
    }
    if (ReplyOrigin::serverErrorCode(contentType, body))
        return {};
    return fromThePath(u"HTTP %1, not in the audio host's own words"_s.arg(status));
}

} // namespace

ReplyOrigin::Judgement ReplyOrigin::judge(Service service, int status, QByteArrayView contentType, QByteArrayView body)
{
    if (service == Service::audioHost)
        return audioHostsAnswer(status, contentType, body);
    return coordinatorsAnswer(service, status, contentType, body);
}

bool ReplyOrigin::isWebPageType(QByteArrayView contentType)
{
    const QByteArray type = mediaType(contentType);
    return type == "text/html" || type == "application/xhtml+xml";
}

bool ReplyOrigin::isWebPage(QByteArrayView contentType, QByteArrayView start)
{
    if (isWebPageType(contentType))
        return true;
    if (start.startsWith("\xEF\xBB\xBF"))
        start = start.sliced(3);
    const QByteArray opening = start.toByteArray().trimmed().left(14).toLower();
    return opening.startsWith("<!doctype html") || opening.startsWith("<html");
}

bool ReplyOrigin::isText(QByteArrayView start)
{
    if (start.startsWith("\xEF\xBB\xBF"))
        start = start.sliced(3);
    if (start.isEmpty() || static_cast<unsigned char>(start.front()) >= 0x80)
        return false;
    for (const char c : start) {
        const auto byte = static_cast<unsigned char>(c);
        const bool space = byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
        if ((byte < 0x20 && !space) || byte == 0x7F)
            return false;
    }
    return true;
}

std::optional<QString> ReplyOrigin::serverErrorCode(QByteArrayView contentType, QByteArrayView body)
{
    const QByteArray type = mediaType(contentType);
    if (type == "application/xml" || type == "text/xml")
        return xmlErrorCode(body);
    if (type == "application/json" || type.endsWith("+json"))
        return jsonErrorCode(body);
    return std::nullopt;
}

} // namespace mirvo

/*
 * Runs downloadFile against servers on the loopback address and checks what ends up on disk, which
 * errors come back and which progress is reported. A Harness holds the settings, the space guard,
 * a temporary folder and the expected content; a test sets up the answers, may place a partial
 * file, and calls run, which blocks until the transfer ends. Bytes gather in the partial file and
 * move to the final path once size and digest match. What survives a failure decides how the next
 * attempt begins, so many tests look at the partial file and at the Range header of the last
 * request.
 */
#include "StoreFixtures.h"

#include "TestCoordinator.h"
#include "domain/ReplyOrigin.h"
#include "modelstore/Download.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// At 64 KiB a chunk this takes at least ten chunks, which leaves room to cut, stop or starve a
// transfer around 200000 bytes and still be far from the end.
constexpr qint64 fileSize = 600 * 1024;

// A server that answers every request with 200 and a body delimited only by closing the connection:
// no Content-Length, no ranges.
class ClosingServer : public QObject {
public:
    // Listens on a port picked by the system; url() reads it back, so it is meaningful only after
    // this constructor has run.
    explicit ClosingServer(QByteArray body)
        : m_body(std::move(body))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                // With neither a length nor chunked encoding, the client can tell the end of the
                // body only by the connection closing.
                socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n\r\n");
                socket->write(m_body);
                // Qt sends what is still waiting to be written before it closes the socket, so the
                // body goes out complete.
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/model.bin"_s.arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    QByteArray m_body;
};

using Report = std::pair<quint64, std::optional<quint64>>;

// Member order matters: guard is built from defaults, so defaults has to come first. The probe and
// the progress callback capture this, so the object must stay where it is while they are in use.
struct Harness {
    TestCoordinator coordinator;
    QNetworkAccessManager network;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Free bytes reported for the volume; plenty unless a test says otherwise.
    std::function<quint64()> freeBytes = [] { return 1ULL << 40; };
    // The probe calls freeBytes at each measurement, so a test can replace that function after
    // construction and can even let the answer change in the middle of a transfer.
    DiskSpaceGuard guard{*defaults, [this](const QString&) { return std::optional<quint64>(freeBytes()); }};
    QTemporaryDir dir;
    QByteArray content = patternBytes(fileSize);
    QList<Report> reports;
    // Called after every report; may stop the transfer.
    std::function<void(const Report&)> onReport;

    QString finalPath() const { return dir.filePath(u"model.bin"_s); }
    QString partialPath() const { return ModelFiles::partialPath(finalPath()); }

    // Size and digest are taken from content at the time of the call. A test that wants other
    // content has to assign it before asking for a target.
    DownloadTarget target(const QUrl& url) const
    {
        return {.source = url,
                .partialPath = partialPath(),
                .finalPath = finalPath(),
                .expectedSizeBytes = quint64(content.size()),
                .sha256 = sha256Hex(content)};
    }
    DownloadTarget served(const QString& path = u"/files/model.bin"_s)
    {
        return target(coordinator.url(path));
    }

    bool refuseWebPages = false;

    // Runs one download to its end and keeps only success or the error. Reports from repeated runs
    // pile up in the same list. A default stop token can never be triggered, so a plain call
    // cannot be cancelled.
    std::expected<void, AnyError> run(const DownloadTarget& t, std::stop_token stop = {})
    {
        DownloadOptions options;
        options.chunkBytes = 64 * 1024;
        options.refuseWebPages = refuseWebPages;
        auto task = downloadFile(
            network, guard, t,
            [this](quint64 bytes, std::optional<quint64> total) {
                // The report is stored before the hook runs, so a hook that stops the transfer
                // leaves the report that triggered it in the list.
                reports.append({bytes, total});
                if (onReport)
                    onReport(reports.last());
            },
            stop, options);
        // waitFor runs an event loop until the coroutine finishes, which lets a server living in
        // this same thread, such as ClosingServer, answer meanwhile.
        auto result = QCoro::waitFor(std::move(task));
        if (!result)
            return std::unexpected(result.error());
        return {};
    }

    // Needs at least one earlier request under /files/. After a followed redirect this is the
    // request for the new address, not the first one.
    RecordedRequest lastFileRequest() const { return *coordinator.lastRequest(u"/files/*"_s); }
};

// A success gives null, so a caller that dereferences the answer must expect a failure.
const CacheError* cacheError(const std::expected<void, AnyError>& result)
{
    return result ? nullptr : result.error().as<CacheError>();
}

} // namespace

namespace MIRVO_TEST_UNIT {

class DownloadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshDownload()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        // The older file at the final path must neither block the download nor survive it.
        QVERIFY(writeBytes(h.finalPath(), "an older file"));

        const auto result = h.run(h.served());
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(readBytes(h.finalPath()), h.content);
        QVERIFY(!QFileInfo::exists(h.partialPath()));
        // Finishing also leaves a record that the file matched this digest, so that can be asked
        // later by path and digest.
        QVERIFY(ModelFiles::hasVerifiedRecord(h.finalPath(), sha256Hex(h.content)));

        const auto request = h.lastFileRequest();
        QVERIFY(request.header("Range").isEmpty());
        // With a compressed answer, byte counts and range offsets would refer to the encoded
        // stream and not to the file.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));

        // One report before the request, then one per chunk with the running total, ending complete.
        QVERIFY(h.reports.size() >= 3);
        // The total is known before any answer arrives, because it comes from the expected size in
        // the target.
        QCOMPARE(h.reports.first(), Report(0, quint64(fileSize)));
        QCOMPARE(h.reports.last(), Report(quint64(fileSize), quint64(fileSize)));
        for (qsizetype i = 1; i < h.reports.size(); ++i) {
            // Each report must add at least one byte and no more than one chunk, so the running
            // total never repeats, falls back or jumps.
            QVERIFY(h.reports[i].first > h.reports[i - 1].first);
            QVERIFY(h.reports[i].first - h.reports[i - 1].first <= 64 * 1024);
        }
    }

    void resumesWithRange()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        // These are the right first 1000 bytes, so appending the rest gives a file whose digest
        // matches.
        QVERIFY(writeBytes(h.partialPath(), h.content.left(1000)));

        QVERIFY(h.run(h.served()).has_value());
        // Range offsets count from 0: with 1000 bytes held, the first one missing has offset 1000.
        QCOMPARE(h.lastFileRequest().header("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(readBytes(h.finalPath()), h.content);
        QCOMPARE(h.reports.first(), Report(1000, quint64(fileSize)));
        QVERIFY(h.reports.at(1).first > 1000);
        QCOMPARE(h.reports.at(1).second, quint64(fileSize));  // Content-Range total, not the slice
    }

    // A server that ignores the range sends the whole file with 200: start over from byte 0.
    void restartsWhenRangeIgnored()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content, ServeOptions{{}, false});
        // The leftover bytes are wrong on purpose. If any stayed in front of the new body, the
        // digest would not match.
        QVERIFY(writeBytes(h.partialPath(), QByteArray(1000, 'z')));

        QVERIFY(h.run(h.served()).has_value());
        QCOMPARE(h.lastFileRequest().header("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(readBytes(h.finalPath()), h.content);
        QCOMPARE(h.reports.first(), Report(1000, quint64(fileSize)));
        // Counting began again at zero. Had the old 1000 bytes stayed in the sum, a full first
        // chunk would report 66536, above this limit.
        QVERIFY(h.reports.at(1).first <= 64 * 1024);
    }

    // A 206 that does not start where we asked would corrupt the file: refused, partial kept.
    void rangeAnsweredFromElsewhere()
    {
        Harness h;
        // The answer is consistent in itself: it sends the bytes from offset 10 and says so. It is
        // wrong only for a request that asked for offset 1000.
        h.coordinator.route("GET", u"/files/model.bin"_s, [&h](const RecordedRequest&) {
            return Response::bytes(h.content.mid(10), "application/octet-stream", 206)
                .withHeader("Content-Range",
                            QByteArray("bytes 10-" + QByteArray::number(fileSize - 1) + '/' + QByteArray::number(fileSize)));
        });
        QVERIFY(writeBytes(h.partialPath(), h.content.left(1000)));

        const auto result = h.run(h.served());
        // The error names the offset asked for, then the one received.
        QCOMPARE(*cacheError(result), CacheError::rangeMismatch(1000, 10));
        QCOMPARE(readBytes(h.partialPath()), h.content.left(1000));
    }

    // A download that is never a web page (shard audio) refuses one answered 200 (a captive portal's
    // sign-in page), told by its type or its first bytes, and writes nothing; a real file passes
    // whatever odd type it is sent with.
    void webPagesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("type"); // empty: none sent
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isPage");
        const QByteArray page = "<html><head><title>Sign in</title></head><body>Accept the terms</body></html>";
        // The length is given because the literal contains zero bytes; built without it, the array
        // would end after the first six.
        const QByteArray wav = QByteArray("RIFF\x24\x10\0\0WAVEfmt ", 16) + patternBytes(4096);
        QTest::newRow("portal's page") << QByteArray("text/html; charset=utf-8") << "<!DOCTYPE html>\r\n" + page << true;
        QTest::newRow("XHTML") << QByteArray("application/xhtml+xml")
                               << QByteArray("<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"/>")
                               << true;
        // A byte order mark, blank space and mixed case come before or within the doctype, and
        // none of them may hide the page.
        QTest::newRow("page called plain text") << QByteArray("text/plain")
                                                << "\xEF\xBB\xBF\r\n  \t<!doctype HTML>" + page << true;
        QTest::newRow("page called octet-stream") << QByteArray("application/octet-stream") << "\n<HTML>" + page << true;
        QTest::newRow("page without a type") << QByteArray() << page << true;
        // The markup starts 400 bytes in, so a check that looked only at a short fixed stretch
        // would see nothing but line breaks.
        QTest::newRow("page after 400 blank lines") << QByteArray("text/plain") << QByteArray(400, '\n') + page << true;
        // The type is too general to decide anything, so the binary first bytes do.
        QTest::newRow("audio as octet-stream") << QByteArray("application/octet-stream") << wav << false;
        QTest::newRow("audio as binary/octet-stream") << QByteArray("binary/octet-stream") << "ID3\x04" + patternBytes(4096)
                                                      << false;
        QTest::newRow("audio without a type") << QByteArray() << wav << false;
        QTest::newRow("audio called plain text") << QByteArray("text/plain") << wav << false;
        // Text is no audio, whatever its type or first bytes say.
        QTest::newRow("text that mentions html") << QByteArray("text/plain") << QByteArray("hello <html>") << true;
        QTest::newRow("notice opening with a comment")
            << QByteArray("text/plain") << QByteArray("<!-- notice -->\n# Sign in to use this network.\n") << true;
        // Here the type claims audio and the readable text contradicts it; the bytes win.
        QTest::newRow("text called audio") << QByteArray("audio/mpeg") << QByteArray("Service unavailable\r\n") << true;
    }
    void webPagesAreRefused()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(bool, isPage);
        Harness h;
        // The target takes its size and digest from this body, so even a page would pass both
        // checks. A refusal can then come only from the page check.
        h.content = body;
        h.refuseWebPages = true;
        h.coordinator.route("GET", u"/files/model.bin"_s, [&](const RecordedRequest&) {
            // The row without a type builds the response by hand with an empty header list, since
            // Response::bytes is given a type to send.
            return type.isEmpty() ? Response{200, {}, body} : Response::bytes(body, type);
        });
        const auto result = h.run(h.served());
        if (isPage) {
            QVERIFY(!result);
            QCOMPARE(*cacheError(result), CacheError::webPage(200));
            // The refusal comes before the first write. A page left in the partial file would be
            // taken for the start of the real file by the next attempt.
            QVERIFY(!QFile::exists(h.partialPath()));
            QVERIFY(!QFile::exists(h.finalPath()));
        } else {
            QVERIFY2(result, result ? "" : qPrintable(result.error().description()));
            QCOMPARE(readBytes(h.finalPath()), body);
        }
    }

    // Whose an error answer is: the server's own error body names its code; a page, plain text or an
    // empty body names none, whatever its status.
    void serverErrorCodes_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code"); // empty: none
        QTest::newRow("S3 XML") << QByteArray("application/xml")
                                << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
                                              "<Message>The specified key does not exist.</Message></Error>")
                                << u"NoSuchKey"_s;
        // The code is found by its element, not by its position inside Error.
        QTest::newRow("XML, code after the message")
            << QByteArray("text/xml; charset=utf-8")
            << QByteArray("<Error><Message>Request has expired</Message><Code>AccessDenied</Code></Error>") << u"AccessDenied"_s;
        QTest::newRow("JSON code") << QByteArray("application/json") << QByteArray(R"({"code":"ExpiredToken"})")
                                   << u"ExpiredToken"_s;
        // The numeric code only repeats the HTTP status, so the textual status is the one taken.
        QTest::newRow("JSON error status") << QByteArray("application/json; charset=UTF-8")
                                           << QByteArray(R"({"error":{"code":404,"message":"No such object","status":"NOT_FOUND"}})")
                                           << u"NOT_FOUND"_s;
        // Without a textual code or status, the reason in the nested errors list serves.
        QTest::newRow("JSON error reason") << QByteArray("application/json")
                                           << QByteArray(R"({"error":{"code":404,"errors":[{"reason":"notFound"}]}})")
                                           << u"notFound"_s;
        QTest::newRow("proxy's HTML page") << QByteArray("text/html")
                                           << QByteArray("<html><head><title>404 Not Found</title></head></html>") << QString();
        // The same element under an XML type would give a code; the HTML type alone rules it out.
        QTest::newRow("XML body called HTML") << QByteArray("text/html") << QByteArray("<Error><Code>NoSuchKey</Code></Error>")
                                              << QString();
        // A Code element counts only inside an Error, so the root element matters as well.
        QTest::newRow("XML that is no error") << QByteArray("application/xml") << QByteArray("<html><Code>x</Code></html>")
                                              << QString();
        QTest::newRow("plain text") << QByteArray("text/plain") << QByteArray("NoSuchKey") << QString();
        QTest::newRow("empty") << QByteArray() << QByteArray() << QString();
        QTest::newRow("JSON without a code") << QByteArray("application/json") << QByteArray(R"({"detail":"not found"})")
                                             << QString();
        // A value with spaces is prose, not an identifier, and is dropped even though it sits
        // under the right key.
        QTest::newRow("a sentence is no code") << QByteArray("application/json") << QByteArray(R"({"code":"not found here"})")
                                               << QString();
    }
    void serverErrorCodes()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        // No code and an empty string compare alike here, which lets the table use an empty string
        // for "none".
        QCOMPARE(ReplyOrigin::serverErrorCode(type, body).value_or(QString()), code);
        // Read off the answer by the download itself.
        Harness h;
        h.coordinator.route("GET", u"/files/model.bin"_s, [&](const RecordedRequest&) {
            return type.isEmpty() ? Response::empty(404) : Response::bytes(body, type, 404);
        });
        // The body of a failed answer must still be read for its code, and the status is kept
        // whether or not one is found.
        QCOMPARE(*cacheError(h.run(h.served())), CacheError::httpError(404, code));
    }

    void httpFailures_data()
    {
        QTest::addColumn<int>("partialBytes");  // of the right content; -1: larger than the file
        QTest::addColumn<bool>("scripted416");
        QTest::addColumn<int>("status");        // expected error status; 0: success
        QTest::addColumn<bool>("partialKept");

        QTest::newRow("404 keeps the partial file") << 1000 << false << 404 << true;
        QTest::newRow("416 before the end keeps the partial file") << 1000 << true << 416 << true;
        // The file is 614400 bytes, so its last offset is 614399 and a request from 614400 cannot
        // be met. The 416 then means that nothing is left to fetch.
        QTest::newRow("416 for a complete partial file: verified and finished") << int(fileSize) << false << 0 << false;
        // Such a file cannot be a beginning of the right one, so it is no base for resuming.
        QTest::newRow("a partial file larger than the file is dropped first") << -1 << false << 0 << false;
    }

    void httpFailures()
    {
        QFETCH(int, partialBytes);
        QFETCH(bool, scripted416);
        QFETCH(int, status);
        QFETCH(bool, partialKept);
        Harness h;
        // Nothing is served under missing.bin, which is what produces the 404.
        const QString path = status == 404 ? u"/files/missing.bin"_s : u"/files/model.bin"_s;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        // Forces the 416 although the server could have met a range starting at 1000.
        if (scripted416)
            h.coordinator.script(u"/files/model.bin"_s, Script::status(416));
        // The appended text makes 614405 bytes, five more than the file may have.
        const QByteArray partial = partialBytes < 0 ? h.content + "extra" : h.content.left(partialBytes);
        QVERIFY(writeBytes(h.partialPath(), partial));

        const auto result = h.run(h.served(path));
        if (status == 0) {
            QVERIFY(result.has_value());
            // No Range header shows that the oversized file was gone before the request was built.
            // The complete one still asks for what follows its end.
            QCOMPARE(h.lastFileRequest().header("Range"),
                     partialBytes < 0 ? QByteArray() : QByteArray("bytes=") + QByteArray::number(fileSize) + '-');
            QCOMPARE(readBytes(h.finalPath()), h.content);
        } else {
            QCOMPARE(*cacheError(result), CacheError::httpError(status));
            QVERIFY(!QFileInfo::exists(h.finalPath()));
        }
        // After success the partial file is gone because it became the final one; after these HTTP
        // errors it stays, byte for byte, for another attempt.
        QCOMPARE(QFileInfo::exists(h.partialPath()), partialKept);
        if (partialKept)
            QCOMPARE(readBytes(h.partialPath()), partial);
    }

    // A complete, correct partial file answered 416 with a Content-Range naming some other size: the
    // file has the size it must have, so it is checked and finished rather than refused at every attempt.
    void completePartialWithForeignRangeSize_data()
    {
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("a smaller size") << QByteArray("bytes */1000");
        QTest::newRow("a larger size") << QByteArray("bytes */99999999");
        QTest::newRow("no size") << QByteArray();
    }

    // The partial file has exactly the expected 614400 bytes, and that decides, not the size named
    // by the server. The digest check still follows.
    void completePartialWithForeignRangeSize()
    {
        QFETCH(QByteArray, contentRange);
        Harness h;
        h.coordinator.route("GET", u"/files/model.bin"_s, [&](const RecordedRequest&) {
            // The server answers 416 to any request here, so finishing has to work without
            // receiving a single byte of the body.
            Response answer = Response::empty(416);
            return contentRange.isEmpty() ? answer : answer.withHeader("Content-Range", contentRange);
        });
        QVERIFY(writeBytes(h.partialPath(), h.content));
        const auto result = h.run(h.served());
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(readBytes(h.finalPath()), h.content);
        QVERIFY(!QFileInfo::exists(h.partialPath()));
    }

    // A complete partial file with the wrong bytes, answered 416: checked, found wrong, dropped.
    void completePartialWithWrongBytes()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        // The size is right and only the bytes are wrong, so nothing before the digest check can
        // notice.
        QVERIFY(writeBytes(h.partialPath(), QByteArray(fileSize, 'q')));
        const auto result = h.run(h.served());
        QCOMPARE(cacheError(result)->kind(), CacheError::Kind::sha256Mismatch);
        // Kept, the file would make each new attempt ask from offset 614400, get 416 and fail on
        // the same digest again.
        QVERIFY(!QFileInfo::exists(h.partialPath()));
    }

    // The connection closes halfway: the bytes stay and the next attempt resumes from them.
    void shortBodyResumesNextTime()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        // The scripted answer applies to the first request alone; the second run gets the normal
        // one.
        h.coordinator.script(u"/files/model.bin"_s, Script::truncateBody(200000));

        QVERIFY(!h.run(h.served()).has_value());
        const QByteArray kept = readBytes(h.partialPath());
        // The exact count is left open, because bytes already sent may still be unread when the
        // connection breaks.
        QVERIFY(kept.size() > 0 && kept.size() <= 200000);
        // Whatever was kept must be an exact beginning of the content, or resuming after it would
        // build a wrong file.
        QCOMPARE(kept, h.content.left(kept.size()));
        QVERIFY(!QFileInfo::exists(h.finalPath()));

        QVERIFY(h.run(h.served()).has_value());
        QCOMPARE(h.lastFileRequest().header("Range"), QByteArray("bytes=") + QByteArray::number(kept.size()) + '-');
        QCOMPARE(readBytes(h.finalPath()), h.content);
    }

    // A whole answer that is shorter than the file must be (its Content-Length says so) is an incomplete
    // download, not a wrong file: the bytes stay and the next attempt resumes after them.
    void answerShorterThanTheFileIsResumed()
    {
        Harness h;
        h.coordinator.route("GET", u"/files/short.bin"_s, [&h](const RecordedRequest&) {
            return Response::bytes(h.content.left(200000), "application/octet-stream");
        });
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);

        const auto result = h.run(h.served(u"/files/short.bin"_s));
        // The first number is the size the file must have, the second the size reached.
        QCOMPARE(*cacheError(result), CacheError::incompleteDownload(fileSize, 200000));
        QCOMPARE(readBytes(h.partialPath()), h.content.left(200000));

        // The second run uses another address but the same partial path. Resuming goes by the file
        // on disk, not by where its bytes came from.
        QVERIFY(h.run(h.served()).has_value());
        QCOMPARE(h.lastFileRequest().header("Range"), QByteArray("bytes=200000-"));
        QCOMPARE(readBytes(h.finalPath()), h.content);
    }

    // More bytes than the file must have: not the file, whatever the digest would say; nothing kept.
    void answerLongerThanTheFileIsRefused()
    {
        Harness h;
        // The surplus of 70000 bytes is larger than one chunk.
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content + QByteArray(70000, 'x'));
        const auto result = h.run(h.served());
        QCOMPARE(cacheError(result)->kind(), CacheError::Kind::sizeMismatch);
        // Unlike a short file, one that is too long cannot be completed by a later attempt, so
        // there is nothing worth keeping.
        QVERIFY(!QFileInfo::exists(h.partialPath()));
        QVERIFY(!QFileInfo::exists(h.finalPath()));
    }

    // Without a Content-Length the expected size is the total; a body that ends early is incomplete.
    void noContentLength_data()
    {
        QTest::addColumn<int>("bodyBytes");
        QTest::newRow("whole body") << int(fileSize);
        QTest::newRow("short body") << 5000;
    }

    void noContentLength()
    {
        QFETCH(int, bodyBytes);
        Harness h;
        ClosingServer server(h.content.left(bodyBytes));
        // The target still describes the full content even when the server sends only part of it,
        // and this is how the early end is noticed.
        const auto result = h.run(h.target(server.url()));
        QVERIFY(h.reports.size() >= 2);
        // The total stays the expected size in both rows and never shrinks to what actually
        // arrived.
        for (const auto& report : std::as_const(h.reports))
            QCOMPARE(report.second, quint64(fileSize));
        if (bodyBytes == fileSize) {
            QVERIFY(result.has_value());
            QCOMPARE(readBytes(h.finalPath()), h.content);
        } else {
            // The close looks like a normal end of the body, so comparing 5000 with 614400 is what
            // marks it incomplete. The bytes stay for resuming.
            QCOMPARE(*cacheError(result), CacheError::incompleteDownload(fileSize, quint64(bodyBytes)));
            QCOMPARE(readBytes(h.partialPath()), h.content.left(bodyBytes));
        }
    }

    void digestMismatchDropsThePartialFile()
    {
        Harness h;
        QByteArray other = h.content;
        // One flipped bit leaves the size unchanged, so only the digest can tell the two files
        // apart.
        other[fileSize / 2] = char(other[fileSize / 2] ^ 1);
        h.coordinator.serveBytes(u"/files/model.bin"_s, other);

        const auto result = h.run(h.served());
        // The expected digest comes first, then the one computed from the received bytes.
        QCOMPARE(*cacheError(result), CacheError::sha256Mismatch(sha256Hex(h.content), sha256Hex(other)));
        QVERIFY(!QFileInfo::exists(h.partialPath()));
        QVERIFY(!QFileInfo::exists(h.finalPath()));
    }

    // The free-space test runs before every chunk: the chunk that would break the reserve is not written.
    void runsOutOfSpaceAtAChunk()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        const quint64 reserve = 5 * DiskSpace::gib;
        // The answer depends on what is already on disk. Below 200000 bytes there is 1 GiB beyond
        // the reserve; from then on only 100 bytes, too few for the next full chunk. The 5 GiB
        // matches the reserve of the default budget.
        h.freeBytes = [&h, reserve] {
            return ModelFiles::partialFileSize(h.partialPath()) >= 200000 ? reserve + 100 : reserve + DiskSpace::gib;
        };

        const auto result = h.run(h.served());
        QVERIFY(!result.has_value());
        const auto* shortfall = result.error().as<DiskSpace::InsufficientDiskSpace>();
        QVERIFY(shortfall);
        QCOMPARE(shortfall->path, h.dir.path());
        QCOMPARE(shortfall->freeBytes, reserve + 100);
        const quint64 kept = ModelFiles::partialFileSize(h.partialPath());
        // The transfer stopped after passing 200000 bytes but before the end, so the space test
        // must have run again during the transfer and not just at its start.
        QVERIFY(kept >= 200000 && kept < quint64(fileSize));
        // The refused chunk must not be reported: the last report and the file on disk agree.
        QCOMPARE(h.reports.last().first, kept);
        QCOMPARE(readBytes(h.partialPath()), h.content.left(qsizetype(kept)));
    }

    void invalidBudgetStopsTheTransfer()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        // 3 GiB lies under the minimum of 5, so there is no valid reserve to test against and
        // nothing may be written.
        h.defaults->setDouble(DiskBudgetPolicy::defaultsKey, 3);
        const auto result = h.run(h.served());
        QVERIFY(!result.has_value());
        QVERIFY(result.error().as<DiskSpace::InvalidDiskBudget>());
        QCOMPARE(ModelFiles::partialFileSize(h.partialPath()), 0ULL);
    }

    void cancellationKeepsTheBytes()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        // Sends 50000 bytes at a time with pauses between, so the stop request takes effect well
        // before the body is complete.
        h.coordinator.script(u"/files/model.bin"_s, Script::trickleBody(50000, 20ms));
        std::stop_source stop;
        h.onReport = [&stop](const Report& r) {
            if (r.first >= 100000)
                stop.request_stop();
        };

        const auto result = h.run(h.served(), stop.get_token());
        QCOMPARE(*cacheError(result), CacheError::cancelled());
        const quint64 kept = ModelFiles::partialFileSize(h.partialPath());
        // A chunk is reported once it is in the file, so after a stop the last report still tells
        // how many bytes are there.
        QCOMPARE(kept, h.reports.last().first);
        QVERIFY(kept >= 100000 && kept < quint64(fileSize));
        QVERIFY(!QFileInfo::exists(h.finalPath()));

        h.onReport = {};
        // The stop leaves a partial file that a later run without a stop token can complete to the
        // right content.
        QVERIFY(h.run(h.served()).has_value());
        QCOMPARE(readBytes(h.finalPath()), h.content);
    }

    // A redirect to an address of another kind is refused, and said so: not "HTTP 302".
    void refusedRedirectsSayWhy_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("where");
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << u"to a file: address"_s;
        QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/model.bin") << u"to a ftp: address"_s;
        QTest::newRow("data") << QByteArray("data:application/octet-stream;base64,AAAA") << u"to a data: address"_s;
        QTest::newRow("qrc") << QByteArray("qrc:/mirvo/ModelArtifactManifests.json") << u"to a qrc: address"_s;
        // The .invalid domain is reserved and never resolves, so the row would reach no real host
        // even if the redirect were followed.
        QTest::newRow("plain http elsewhere") << QByteArray("http://example.invalid/model.bin")
                                              << u"to an address that is neither https nor loopback http"_s;
    }

    void refusedRedirectsSayWhy()
    {
        QFETCH(QByteArray, location);
        QFETCH(QString, where);
        Harness h;
        h.coordinator.route("GET", u"/files/moved.bin"_s, [&](const RecordedRequest&) {
            return Response::empty(302).withHeader("Location", location);
        });
        const auto result = h.run(h.served(u"/files/moved.bin"_s));
        // The reason names the kind of address and leaves out the address itself.
        QCOMPARE(*cacheError(result), CacheError::redirectRefused(where));
        QCOMPARE(result.error().description(), u"Download redirect refused: "_s + where);
        QVERIFY(!QFileInfo::exists(h.finalPath()));
    }

    // A token goes only to https or loopback http, and never follows a redirect to another origin.
    void tokenRules()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        DownloadTarget target = h.served();
        target.schemes = DownloadSchemes::web;
        target.bearerToken = "secret-token";
        QVERIFY(h.run(target).has_value());
        QCOMPARE(h.lastFileRequest().header("Authorization"), QByteArray("Bearer secret-token"));

        // Plain http to a host that is not loopback would carry the token unencrypted, so the
        // target itself is refused.
        target.source = QUrl(u"http://example.invalid/model.bin"_s);
        QCOMPARE(cacheError(h.run(target))->kind(), CacheError::Kind::refusedSpec);

        // 127.0.0.1 and localhost are two origins.
        h.coordinator.route("GET", u"/files/away.bin"_s, [&h](const RecordedRequest&) {
            // Only the host name changes; port and path stay. An origin is scheme, host and port
            // together, so this alone makes it a different one, although it may lead to the same
            // server.
            QUrl elsewhere = h.coordinator.url(u"/files/model.bin"_s);
            elsewhere.setHost(u"localhost"_s);
            return Response::empty(302).withHeader("Location", elsewhere.toEncoded());
        });
        target.source = h.coordinator.url(u"/files/away.bin"_s);
        // Counted before the run, so the comparison afterwards shows that no request, and with it
        // no token, reached the redirect's destination.
        const int before = h.coordinator.count(u"/files/model.bin"_s);
        QCOMPARE(*cacheError(h.run(target)), CacheError::redirectRefused(u"to another origin while carrying a token"_s));
        QCOMPARE(h.coordinator.count(u"/files/model.bin"_s), before);
    }

    // A download that does not resume starts afresh every time and leaves nothing behind when it fails.
    void nonResumableLeavesNothing()
    {
        Harness h;
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        h.coordinator.script(u"/files/model.bin"_s, Script::truncateBody(200000));
        DownloadTarget target = h.served();
        // With no final path, digest or size, the result stays at the partial path, and the broken
        // connection is the only sign that the first attempt failed.
        target.resumable = false;
        target.finalPath.clear();
        target.sha256.clear();
        target.expectedSizeBytes.reset();
        QVERIFY(!h.run(target).has_value());
        // The leftover has to go: a file already at that path makes a new attempt fail, as the
        // third run shows.
        QVERIFY(!QFileInfo::exists(h.partialPath()));

        QVERIFY(h.run(target).has_value());
        // No Range header, because this kind of download always starts at byte 0.
        QVERIFY(h.lastFileRequest().header("Range").isEmpty());
        QCOMPARE(readBytes(h.partialPath()), h.content);
        // An existing file is never written into.
        QVERIFY(!h.run(target).has_value());
        // The refused run must leave the earlier result untouched.
        QCOMPARE(readBytes(h.partialPath()), h.content);
    }

    void onlySafeAddresses()
    {
        Harness h;
        auto result = h.run(h.target(QUrl(u"http://example.com/model.bin"_s)));
        QCOMPARE(cacheError(result)->kind(), CacheError::Kind::refusedSpec);
        // The first report normally comes before the request, so an empty list shows that the
        // address was turned down even earlier.
        QVERIFY(h.reports.isEmpty());

        // A redirect to plain http elsewhere is not followed.
        h.coordinator.route("GET", u"/files/moved.bin"_s, [](const RecordedRequest&) {
            return Response::empty(302).withHeader("Location", "http://example.invalid/model.bin");
        });
        result = h.run(h.served(u"/files/moved.bin"_s));
        // The kind differs from the first case: there the given address was at fault, here one
        // that the server named.
        QCOMPARE(cacheError(result)->kind(), CacheError::Kind::redirectRefused);

        // A redirect between loopback addresses is.
        h.coordinator.serveBytes(u"/files/model.bin"_s, h.content);
        h.coordinator.route("GET", u"/files/here.bin"_s, [&h](const RecordedRequest&) {
            // The destination is an address of the same local server, so both hops are loopback
            // http. The file must then arrive and pass its checks as if it had been asked for
            // directly.
            return Response::empty(302).withHeader("Location", h.coordinator.url(u"/files/model.bin"_s).toEncoded());
        });
        result = h.run(h.served(u"/files/here.bin"_s));
        QVERIFY(result.has_value());
        QCOMPARE(readBytes(h.finalPath()), h.content);
    }
};

} // namespace MIRVO_TEST_UNIT

// The moc output has to follow the class, because DownloadTest has Q_OBJECT and is declared in
// this .cpp. ClosingServer does without the macro, as it adds no signals or slots of its own.
MIRVO_TEST_MAIN(DownloadTest)
#include "tst_download.moc"

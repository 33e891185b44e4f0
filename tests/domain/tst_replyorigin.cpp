// Whose word an answer is, for each service: one table for the worker API, the account API and the
// audio hosts.

#include "domain/ReplyOrigin.h"

#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

// Lets the enum travel in a QVariant, which is how Qt Test stores a column. The macro specialises
// a Qt template, so it stands outside any namespace and spells out the full name.
Q_DECLARE_METATYPE(mirvo::ReplyOrigin::Service)
Q_DECLARE_METATYPE(mirvo::ReplyOrigin::Verdict)

namespace MIRVO_TEST_UNIT {

// Runs one table of replies through ReplyOrigin::judge(), then tests the text detection by itself.
// The table pairs near-identical replies whose verdicts differ by service, status or label, so a
// change to one rule should show up in a neighbouring row.
class ReplyOriginTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void judge_data()
    {
        QTest::addColumn<ReplyOrigin::Service>("service");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ReplyOrigin::Verdict>("verdict");
        // Matched as a substring, so a row may quote just the part it cares about. A row with the
        // path verdict needs some text here, since an empty string is contained in any reason.
        QTest::addColumn<QString>("why"); // part of the reason given for a failure of the path

        using S = ReplyOrigin::Service;
        using V = ReplyOrigin::Verdict;
        const QByteArray portal = "<!DOCTYPE html>\r\n<html><head><title>Sign in</title></head><body>Accept</body></html>";
        const QByteArray proxy404 = "<html><head><title>404 Not Found</title></head><body>nginx</body></html>";
        // Opens like markup but goes on as plain text, so a check that looks only at the first
        // character would take it for a page.
        const QByteArray notice = "<!-- network notice -->\n# This network requires you to sign in.\nOpen http://portal/\n";
        const QByteArray json = "application/json";
        // The length is passed explicitly because the literal contains NUL bytes, at the first of
        // which a plain C string would end. It must be updated together with the literal.
        const QByteArray wav = QByteArray("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24) + QByteArray(600, '\x11');
        // The filler here and in the next two samples is printable letters, so the sample can be
        // recognised as audio only by its opening bytes.
        const QByteArray mp3 = QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(600, 'U');
        const QByteArray flac = QByteArray("fLaC\0\0\0\x22\x10\x00", 10) + QByteArray(600, 'A');
        const QByteArray id3 = QByteArray("ID3\x04\0\0\0\0\x23\x76TIT2", 14) + QByteArray(600, 'B');
        const QByteArray storeError = "<?xml version=\"1.0\"?>\n<Error><Code>NoSuchKey</Code><Message>No key</Message></Error>";

        // The worker API: a JSON object, or no body where its status says so.
        QTest::newRow("worker: JSON object") << S::workerAPI << 200 << json << QByteArray(R"({"ok":true})") << V::own << QString();
        // A missing type does no harm when the body itself is a JSON object.
        QTest::newRow("worker: JSON object without a type") << S::workerAPI << 200 << QByteArray() << QByteArray(R"({})") << V::own
                                                            << QString();
        // An empty body gets three different verdicts from the worker API: own for 204, bare for
        // an error status such as 404, and path for 200, which should have carried an object.
        QTest::newRow("worker: 204") << S::workerAPI << 204 << QByteArray() << QByteArray() << V::own << QString();
        QTest::newRow("worker: rejection in JSON") << S::workerAPI << 404 << json
                                                   << QByteArray(R"({"error":{"code":"not_found","message":"No job"}})")
                                                   << V::own << QString();
        // A bare status is read for what it says (a heartbeat's 404, a token's 401), and proves nothing
        // of who said it.
        QTest::newRow("worker: bare 404 on a heartbeat") << S::workerAPI << 404 << QByteArray() << QByteArray() << V::bare << QString();
        QTest::newRow("worker: bare 401") << S::workerAPI << 401 << QByteArray() << QByteArray() << V::bare << QString();
        // A type header without a body does not change the verdict; the reply still counts as
        // bare.
        QTest::newRow("worker: a gateway's bare 502") << S::workerAPI << 502 << QByteArray("text/plain") << QByteArray()
                                                      << V::bare << QString();
        QTest::newRow("worker: empty 200") << S::workerAPI << 200 << json << QByteArray() << V::path
                                           << u"HTTP 200 with an empty body, not the coordinator's answer"_s;
        // The reason repeats the type header in full, charset included.
        QTest::newRow("worker: portal's 200 page") << S::workerAPI << 200 << QByteArray("text/html; charset=utf-8") << portal
                                                   << V::path << u"HTTP 200 text/html; charset=utf-8 page, not the coordinator's answer"_s;
        QTest::newRow("worker: proxy's 404 page") << S::workerAPI << 404 << QByteArray("text/html") << proxy404 << V::path
                                                  << u"HTTP 404 text/html page"_s;
        // Where no type was sent, the reason says "no type" in its place.
        QTest::newRow("worker: text notice") << S::workerAPI << 200 << QByteArray() << notice << V::path
                                             << u"HTTP 200 no type page"_s;
        // Valid JSON is not enough for the worker API, which answers with an object; the account
        // API accepts an array below.
        QTest::newRow("worker: JSON array") << S::workerAPI << 200 << json << QByteArray("[1]") << V::path << u"HTTP 200"_s;
        // The JSON label does not rescue a body that fails to parse, unlike for the account API.
        QTest::newRow("worker: broken JSON") << S::workerAPI << 200 << json << QByteArray(R"({"ok":)") << V::path << u"HTTP 200"_s;

        // The account API: any JSON, or a body labelled JSON (which then fails to decode).
        QTest::newRow("account: JSON array") << S::accountAPI << 200 << QByteArray() << QByteArray("[]") << V::own << QString();
        // The label alone makes this the service's own answer, and the charset parameter after it
        // does not get in the way. The broken body is left for the decoder to report.
        QTest::newRow("account: broken JSON labelled JSON") << S::accountAPI << 422 << QByteArray("application/json; charset=utf-8")
                                                            << QByteArray("{") << V::own << QString();
        // The same empty 200 without the label is blamed on the path three rows down, so here the
        // label decides.
        QTest::newRow("account: empty 200 labelled JSON") << S::accountAPI << 200 << json << QByteArray() << V::own << QString();
        QTest::newRow("account: bare 404") << S::accountAPI << 404 << QByteArray() << QByteArray() << V::bare << QString();
        QTest::newRow("account: 204") << S::accountAPI << 204 << QByteArray() << QByteArray() << V::own << QString();
        QTest::newRow("account: empty 200") << S::accountAPI << 200 << QByteArray() << QByteArray() << V::path
                                            << u"empty body"_s;
        QTest::newRow("account: proxy's 404 page") << S::accountAPI << 404 << QByteArray("text/html") << proxy404 << V::path
                                                   << u"HTTP 404 text/html page"_s;

        // An audio host: audio, or an error in its own words.
        QTest::newRow("audio: WAV") << S::audioHost << 200 << QByteArray("audio/wav") << wav << V::own << QString();
        // A partial reply, 206, counts as success like 200, and a generic type is no objection
        // when the bytes are audio.
        QTest::newRow("audio: MP3 frames as octet-stream") << S::audioHost << 206 << QByteArray("application/octet-stream")
                                                           << mp3 << V::own << QString();
        QTest::newRow("audio: FLAC without a type") << S::audioHost << 200 << QByteArray() << flac << V::own << QString();
        // The bytes outrank the label in both directions: audio called text is accepted here, and
        // a page or text called audio is refused below.
        QTest::newRow("audio: MP3 with tags, called text") << S::audioHost << 200 << QByteArray("text/plain") << id3 << V::own
                                                           << QString();
        QTest::newRow("audio: portal's page") << S::audioHost << 200 << QByteArray("text/html") << portal << V::path
                                              << u"HTTP 200 text/html page, not audio"_s;
        // The blank lines in front check that leading whitespace is skipped before looking for
        // markup.
        QTest::newRow("audio: page called audio") << S::audioHost << 200 << QByteArray("audio/mpeg") << "\n\n<html>" + portal
                                                  << V::path << u"page, not audio"_s;
        QTest::newRow("audio: text notice opening with a comment")
            << S::audioHost << 200 << QByteArray("text/plain; charset=utf-8") << notice << V::path
            << u"HTTP 200 text/plain; charset=utf-8 text, not audio"_s;
        QTest::newRow("audio: text called audio") << S::audioHost << 200 << QByteArray("audio/mpeg")
                                                  << QByteArray("Service temporarily unavailable.\r\n") << V::path
                                                  << u"text, not audio"_s;
        // The accented letters are single bytes that are not valid UTF-8, so text detection cannot
        // depend on the body decoding as UTF-8.
        QTest::newRow("audio: Latin-1 text") << S::audioHost << 200 << QByteArray() << QByteArray("Caf\xE9 r\xE9seau: connectez-vous")
                                             << V::path << u"text, not audio"_s;
        // For an error status the audio host has to explain itself, in an XML error document or in
        // JSON as in the next row.
        QTest::newRow("audio: the store's own 404") << S::audioHost << 404 << QByteArray("application/xml") << storeError
                                                    << V::own << QString();
        QTest::newRow("audio: the store's 503 in JSON") << S::audioHost << 503 << json
                                                        << QByteArray(R"({"error":{"code":503,"status":"UNAVAILABLE"}})")
                                                        << V::own << QString();
        QTest::newRow("audio: proxy's 404 page") << S::audioHost << 404 << QByteArray("text/html") << proxy404 << V::path
                                                 << u"HTTP 404, not in the audio host's own words"_s;
        // The same bare 404 gets the bare verdict from the worker and account APIs; for an audio
        // host it is put down to the path.
        QTest::newRow("audio: bare 404") << S::audioHost << 404 << QByteArray() << QByteArray() << V::path
                                         << u"HTTP 404, not in the audio host's own words"_s;
        // Shares the XML type and the Code element with the store's real error, but the root
        // element is html instead of Error, and that is what rules it out.
        QTest::newRow("audio: XML that is no error") << S::audioHost << 404 << QByteArray("application/xml")
                                                     << QByteArray("<html><Code>x</Code></html>") << V::path
                                                     << u"not in the audio host's own words"_s;
    }
    void judge()
    {
        QFETCH(ReplyOrigin::Service, service);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(ReplyOrigin::Verdict, verdict);
        QFETCH(QString, why);
        const ReplyOrigin::Judgement judged = ReplyOrigin::judge(service, status, type, body);
        // Compared as integers, so a mismatch prints both numbers.
        QCOMPARE(int(judged.verdict), int(verdict));
        // A reason belongs to the path verdict alone; own and bare replies must leave it empty.
        if (verdict == ReplyOrigin::Verdict::path)
            QVERIFY2(judged.why.contains(why), qPrintable(judged.why));
        else
            QVERIFY(judged.why.isEmpty());
    }

    // Text is told from audio by its first bytes: a random stretch of binary is never text, and text in
    // any language is.
    void textIsToldFromBinary()
    {
        // Tab, carriage return and line feed are control characters that still count as text.
        QVERIFY(ReplyOrigin::isText("# comment\n\tindented\r\n"));
        // A UTF-8 byte order mark may come first, and letters outside ASCII may follow later on;
        // without the mark, such a letter in first place is refused below.
        QVERIFY(ReplyOrigin::isText("\xEF\xBB\xBFUTF-8 with a mark: \xC3\xA9t\xC3\xA9"));
        QVERIFY(!ReplyOrigin::isText(""));
        QVERIFY(!ReplyOrigin::isText("\xC3\xA9 opens with a letter outside ASCII"));
        // The length of 16 takes in the NUL written in the literal; a single NUL is enough to make
        // the block binary.
        QVERIFY(!ReplyOrigin::isText(QByteArray("text then a NUL\0", 16)));
        quint32 seed = 7;
        for (int i = 0; i < 1000; ++i) {
            QByteArray block(ReplyOrigin::audioStartBytes, Qt::Uninitialized);
            for (char& c : block) {
                // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same blocks on
                // each run, so a failure can be repeated. The top byte is used because the low
                // bits of such a generator repeat after short cycles.
                seed = seed * 1664525u + 1013904223u;
                c = char(seed >> 24);
            }
            // A first byte outside ASCII could settle the matter at once, as shown above. Forcing
            // a letter makes the remaining bytes do the work.
            block[0] = 'R';
            QVERIFY(!ReplyOrigin::isText(block));
        }
    }
};

} // namespace

MIRVO_TEST_MAIN(ReplyOriginTest)
#include "tst_replyorigin.moc"

/*
 * Drives the upgrade handshake with real files in a temporary folder: a request.json is put there,
 * the handshake or its reader runs on it, and the outcome is read from the refusal code,
 * response.json and the calls the fake worker recorded. AgentFolder holds the files and Worker
 * supplies the callbacks. Time, process ID and identity are fixed values, so answers can be
 * compared field by field. The request file has to belong to uid 0, so other users skip the suite.
 * SIGUSR1 must be blocked before the tests start, because two tests send it to their own process.
 */
#include "ManualClock.h"
#include "TestMain.h"
#include "updates/HeadlessUpgradeHandshake.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirvo;
using namespace mirvo::updates;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

bool usr1Blocked = false;

using Handshake = HeadlessUpgradeHandshake;
using Refusal = Handshake::Refusal;

// The raw JSON rows in requestContents_data() repeat this time and the process ID below as
// literals. Changing either constant alone would make those rows fail for a different reason than
// the one they name.
constexpr qint64 fixedNow = 1'800'000'000;
constexpr qint32 fixedPID = 4321;
// 32 hexadecimal digits in mixed case: 16 + 6 + 10. The mix lets one value cover both cases on
// input, while the answer is expected to carry it in lower case.
const QString validNonce = u"0123456789abcdefABCDEF0123456789"_s;

// The parameters are the parts that vary while the request keeps its shape. A missing field, a
// wrong type or a number outside its range cannot be expressed here, so those requests are written
// out as raw text.
QByteArray requestJSON(const QString& action = u"attest"_s, qint64 issuedAt = fixedNow, qint32 pid = fixedPID,
                       const QString& nonce = validNonce)
{
    return QJsonDocument(QJsonObject{{"protocol"_L1, 1}, {"action"_L1, action}, {"nonce"_L1, nonce},
                                     {"expected_pid"_L1, pid}, {"issued_at"_L1, issuedAt}})
        .toJson(QJsonDocument::Compact);
}

// The request padded with spaces to an exact size.
QByteArray sized(qsizetype size)
{
    // The spaces go in after the opening brace, where JSON permits whitespace, so the request
    // stays valid and its length alone decides the outcome. A request of n bytes gets size - n
    // spaces, which means size must not be smaller than n.
    QByteArray json = requestJSON();
    json.insert(1, QByteArray(size - json.size(), ' '));
    return json;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // A short write counts as failure. The file is closed when this function returns, so a reader
    // that opens it afterwards sees the full contents.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The agent's per-user folder in a temporary directory.
struct AgentFolder {
    QTemporaryDir dir;
    // Initialised from dir, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    QString path = dir.path() + u"/1000"_s;
    AgentFolder()
    {
        // mkpath() takes its mode from the umask; with 002 the folder would come out as 0775.
        // Group write access is a reason for refusal, as the 0770 case shows, so the mode is set
        // explicitly to keep the valid cases independent of the umask.
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }
    QString request() const { return path + u"/request.json"_s; }
    QString response() const { return path + u"/response.json"_s; }
    bool put(const QByteArray& json) const { return writeFile(request(), json); }
    // A missing or unparsable response gives an empty object, whose values read as an empty string
    // or false. A check that `prepared` is false therefore proves nothing alone; it needs a check
    // of `state` beside it.
    QJsonObject answer() const
    {
        QFile file(response());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    // Hidden names are included, so a leftover temporary file is noticed even if its name starts
    // with a dot.
    QStringList entries() const { return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
};

// The uid and path are made up and do not describe the test process. Finding them in the answer
// shows that the handshake reports the identity it was given.
Handshake::Identity fixedIdentity()
{
    return {fixedPID, 1000, u"/home/owner/.local/lib/mirvo/1.4.0/bin/mirvo"_s, u"1.4.0"_s, u"140"_s, u"abc123"_s};
}

// Collaborators that record what the handshake asked of them.
struct Worker {
    bool idle = true;
    std::optional<bool> prepareAnswer = true; // none: no preparation installed
    bool running = false;
    QList<quint64> prepared;
    QList<quint64> released;
    int restarts = 0;
    int quits = 0;
    bool responseExistedAtQuit = false;
    QString responsePath;

    Handshake::Collaborators collaborators()
    {
        Handshake::Collaborators c;
        c.workerIsIdle = [this] { return idle; };
        c.workerIsRunning = [this] { return running; };
        // Evaluated when the handshake asks, not when the collaborators are built. An empty
        // function stands for no installed preparation, which is different from one that runs and
        // answers false.
        c.preparation = [this]() -> Handshake::Preparation {
            if (!prepareAnswer)
                return {};
            return [this](quint64 generation) -> QCoro::Task<bool> {
                // Recorded before the answer is given, so a refused preparation also shows up in
                // the list.
                prepared << generation;
                co_return *prepareAnswer;
            };
        };
        c.releasePause = [this](quint64 generation) { released << generation; };
        c.restartWorker = [this] { ++restarts; };
        c.quit = [this] {
            ++quits;
            // The file is looked up at the moment of quitting. A check after the test could not
            // tell an answer written before the quit from one written after it.
            responseExistedAtQuit = QFile::exists(responsePath);
        };
        return c;
    }
};

class HeadlessUpgradeTest : public QObject {
    Q_OBJECT

public:
    // As main does: before any thread exists, so a SIGUSR1 sent to this process waits for the signalfd.
    // Here and not at load time, so only this suite's process has it blocked.
    static void initMain()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        // No test function is running yet that could fail here, so the outcome is kept for
        // initTestCase() to check.
        usr1Blocked = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
    }

private:
    test::ManualClock m_clock{QDateTime::fromSecsSinceEpoch(fixedNow, QTimeZone::UTC)};

    // The handshake receives a pointer to m_clock, which lives as long as the test object. Signals
    // are left unread by default, so that most tests start the work themselves through handle().
    // The response path is set here because Worker needs it when quit is called.
    std::unique_ptr<Handshake> makeHandshake(const AgentFolder& folder, Worker& worker, bool readSignals = false,
                                             Handshake::Identity identity = fixedIdentity())
    {
        worker.responsePath = folder.response();
        Handshake::Options options;
        options.folder = folder.path;
        options.clock = &m_clock;
        options.identity = identity;
        options.readSignals = readSignals;
        return std::make_unique<Handshake>(worker.collaborators(), options);
    }

    static void handle(Handshake& handshake)
    {
        // The spy exists before the request is handled, since a coroutine runs at once up to its
        // first suspension and could emit `finished` before returning. The signal is expected for
        // refused requests too. A timeout returns from this helper only, so the caller still runs
        // its own checks.
        QSignalSpy finished(&handshake, &Handshake::finished);
        auto task = handshake.handleRequest();
        QTRY_COMPARE(finished.size(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // With SIGUSR1 unblocked and unhandled, its default action would end the process in the
        // middle of the suite. This check stops the run before a test sends it.
        QVERIFY(usr1Blocked);
        if (::geteuid() != 0)
            QSKIP("the request must be owned by the superuser: run as root (the build root is)");
    }

    void requestContents_data()
    {
        // Accepted requests are marked by -1 in the same column that holds the refusal codes, so
        // one comparison covers both outcomes.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("refusal"); // -1: accepted

        QTest::newRow("attest") << requestJSON() << -1;
        QTest::newRow("prepare, nonce in upper case") << requestJSON(u"prepare-upgrade"_s, fixedNow, fixedPID, validNonce.toUpper()) << -1;
        QTest::newRow("exactly 4096 bytes") << sized(4096) << -1;
        QTest::newRow("4097 bytes") << sized(4097) << int(Refusal::tooLarge);
        // The window is inclusive on both sides: a difference of 30 seconds passes and 31 is
        // stale, whether the request was issued before or after the current time.
        QTest::newRow("issued 30 s before") << requestJSON(u"attest"_s, fixedNow - 30) << -1;
        QTest::newRow("issued 30 s after") << requestJSON(u"attest"_s, fixedNow + 30) << -1;
        QTest::newRow("issued 31 s before") << requestJSON(u"attest"_s, fixedNow - 31) << int(Refusal::stale);
        QTest::newRow("issued 31 s after") << requestJSON(u"attest"_s, fixedNow + 31) << int(Refusal::stale);
        QTest::newRow("issued at the largest qint64")
            << QByteArray(R"({"protocol":1,"action":"attest","nonce":"0123456789abcdef0123456789abcdef","expected_pid":4321,"issued_at":9223372036854775807})")
            << int(Refusal::stale);
        // Subtracting this value from the current time does not fit in a qint64. The age check has
        // to find the request stale without relying on that difference.
        QTest::newRow("issued at the smallest qint64")
            << QByteArray(R"({"protocol":1,"action":"attest","nonce":"0123456789abcdef0123456789abcdef","expected_pid":4321,"issued_at":-9223372036854775808})")
            << int(Refusal::stale);
        // Valid JSON, but no 64-bit integer can hold the number. It is refused as malformed,
        // unlike the two extremes above, which are proper integers and merely stale.
        QTest::newRow("issued beyond qint64")
            << QByteArray(R"({"protocol":1,"action":"attest","nonce":"0123456789abcdef0123456789abcdef","expected_pid":4321,"issued_at":1e300})")
            << int(Refusal::malformed);
        QTest::newRow("nonce of 31") << requestJSON(u"attest"_s, fixedNow, fixedPID, validNonce.left(31)) << int(Refusal::nonce);
        QTest::newRow("nonce of 33") << requestJSON(u"attest"_s, fixedNow, fixedPID, validNonce + u'a') << int(Refusal::nonce);
        QTest::newRow("nonce with g") << requestJSON(u"attest"_s, fixedNow, fixedPID, u'g' + validNonce.mid(1)) << int(Refusal::nonce);
        QTest::newRow("protocol 2")
            << QByteArray(R"({"protocol":2,"action":"attest","nonce":"0123456789abcdef0123456789abcdef","expected_pid":4321,"issued_at":1800000000})")
            << int(Refusal::protocol);
        QTest::newRow("protocol as text")
            << QByteArray(R"({"protocol":"1","action":"attest","nonce":"0123456789abcdef0123456789abcdef","expected_pid":4321,"issued_at":1800000000})")
            << int(Refusal::malformed);
        QTest::newRow("another process") << requestJSON(u"attest"_s, fixedNow, fixedPID + 1) << int(Refusal::processID);
        // 4294971617 is 2^32 + 4321. Cut down to 32 bits it would equal the expected process ID,
        // so the range has to be checked before any narrowing.
        QTest::newRow("pid beyond 32 bits")
            << QByteArray(R"({"protocol":1,"action":"attest","nonce":"0123456789abcdef0123456789abcdef","expected_pid":4294971617,"issued_at":1800000000})")
            << int(Refusal::malformed);
        // Action names are compared with regard to case, unlike the hexadecimal digits of the
        // nonce.
        QTest::newRow("Attest") << requestJSON(u"Attest"_s) << int(Refusal::action);
        QTest::newRow("issued_at missing")
            << QByteArray(R"({"protocol":1,"action":"attest","nonce":"0123456789abcdef0123456789abcdef","expected_pid":4321})")
            << int(Refusal::malformed);
        QTest::newRow("not JSON") << QByteArray("protocol=1") << int(Refusal::malformed);
        QTest::newRow("an array") << QByteArray("[1]") << int(Refusal::malformed);
        // A file that exists but has no bytes is malformed; the refusal `noRequest` is for a file
        // that is absent.
        QTest::newRow("empty") << QByteArray() << int(Refusal::malformed);
    }

    void requestContents()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, refusal);
        AgentFolder folder;
        QVERIFY(folder.put(json));
        const auto request = Handshake::readRequest(folder.path, 0, fixedPID, fixedNow);
        QCOMPARE(request ? -1 : int(request.error()), refusal);
    }

    void requestFile_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("refusal");
        QTest::newRow("no request") << u"none"_s << int(Refusal::noRequest);
        QTest::newRow("a link to a valid request") << u"symlink"_s << int(Refusal::notRegularFile);
        QTest::newRow("a second name") << u"hardlink"_s << int(Refusal::linked);
        QTest::newRow("owned by another user") << u"owner"_s << int(Refusal::wrongOwner);
        QTest::newRow("a pipe") << u"fifo"_s << int(Refusal::notRegularFile);
        QTest::newRow("a folder") << u"folder"_s << int(Refusal::notRegularFile);
        QTest::newRow("folder writable by all") << u"folder0777"_s << int(Refusal::unsafeFolder);
        QTest::newRow("folder writable by its group") << u"folder0770"_s << int(Refusal::unsafeFolder);
        QTest::newRow("folder is a link") << u"folderlink"_s << int(Refusal::unsafeFolder);
        QTest::newRow("folder missing") << u"nofolder"_s << int(Refusal::unsafeFolder);
    }

    void requestFile()
    {
        // Every case keeps the request's contents valid where it has contents, so a refusal can
        // come only from the kind, owner or surroundings of the file. The copy in elsewhere.json
        // serves as the target for both kinds of link.
        QFETCH(QString, setup);
        QFETCH(int, refusal);
        AgentFolder folder;
        QString path = folder.path;
        quint32 owner = 0;
        const QString elsewhere = folder.dir.path() + u"/elsewhere.json"_s;
        QVERIFY(writeFile(elsewhere, requestJSON()));
        const QByteArray request = QFile::encodeName(folder.request());
        if (setup == "symlink"_L1) {
            QVERIFY(QFile::link(elsewhere, folder.request()));
        } else if (setup == "hardlink"_L1) {
            QCOMPARE(::link(QFile::encodeName(elsewhere).constData(), request.constData()), 0);
        } else if (setup == "owner"_L1) {
            // Only the superuser can own a file here, so the required owner moves instead.
            QVERIFY(folder.put(requestJSON()));
            owner = 4242;
        } else if (setup == "fifo"_L1) {
            // No writer ever opens this pipe. An ordinary blocking open for reading would wait for
            // one, so the reader must come back with a refusal instead of hanging here.
            QCOMPARE(::mkfifo(request.constData(), 0600), 0);
        } else if (setup == "folder"_L1) {
            QVERIFY(QDir().mkpath(folder.request()));
        } else if (setup.startsWith("folder07"_L1)) {
            // The request is written first and the folder opened up afterwards. The prefix matches
            // both mode cases but neither "folder" nor "folderlink"; the ending picks the mode, so
            // "folder0777" gives 0777 and "folder0770" gives 0770.
            QVERIFY(folder.put(requestJSON()));
            QCOMPARE(::chmod(QFile::encodeName(folder.path).constData(), setup.endsWith("77"_L1) ? 0777 : 0770), 0);
        } else if (setup == "folderlink"_L1) {
            QVERIFY(folder.put(requestJSON()));
            path = folder.dir.path() + u"/link"_s;
            QVERIFY(QFile::link(folder.path, path));
        } else if (setup == "nofolder"_L1) {
            path = folder.dir.path() + u"/missing"_s;
        }
        const auto read = Handshake::readRequest(path, owner, fixedPID, fixedNow);
        QCOMPARE(read ? -1 : int(read.error()), refusal);
        // The same request, checked the ordinary way, is good: only the file's kind refused it.
        if (setup == "owner"_L1 || setup.startsWith("folder07"_L1))
            QVERIFY(Handshake::parseRequest(requestJSON(), fixedPID, fixedNow));
    }

    void attestAnswersWithoutTouchingTheWorker()
    {
        AgentFolder folder;
        Worker worker;
        worker.idle = false; // a shard is being transcribed
        QVERIFY(folder.put(requestJSON(u"attest"_s, fixedNow, fixedPID, validNonce.toUpper())));
        auto handshake = makeHandshake(folder, worker);
        handle(*handshake);

        // The worker is busy, yet `prepared` is true for an attest request, and no preparation was
        // called to get there. The nonce went in as upper case and comes back in lower case.
        const QJsonObject expected{
            {"protocol"_L1, 1}, {"action"_L1, u"attest"_s}, {"nonce"_L1, validNonce.toLower()},
            {"pid"_L1, fixedPID}, {"uid"_L1, 1000}, {"executable_path"_L1, fixedIdentity().executablePath},
            {"version"_L1, u"1.4.0"_s}, {"build"_L1, u"140"_s}, {"commit"_L1, u"abc123"_s},
            {"state"_L1, u"busy"_s}, {"prepared"_L1, true}, {"responded_at"_L1, fixedNow},
        };
        QCOMPARE(folder.answer(), expected);
        QVERIFY(worker.prepared.isEmpty());
        QCOMPARE(worker.quits, 0);
        QCOMPARE(folder.entries(), QStringList({u"request.json"_s, u"response.json"_s}));
    }

    void prepare_data()
    {
        QTest::addColumn<bool>("idle");
        QTest::addColumn<int>("prepareAnswer"); // -1: no preparation installed
        QTest::addColumn<bool>("running"); // read without a preparation
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("prepared");

        // A busy worker is not asked at all, whatever its preparation would have answered. With no
        // preparation installed, an idle worker counts as prepared only if it is not running: the
        // last row has idle true and running true, which gives busy and no quit.
        QTest::newRow("transcribing or paused") << false << 1 << false << u"busy"_s << false;
        QTest::newRow("idle, preparation refused") << true << 0 << false << u"busy"_s << false;
        QTest::newRow("idle, prepared") << true << 1 << false << u"idle"_s << true;
        QTest::newRow("idle, no preparation, worker stopped") << true << -1 << false << u"idle"_s << true;
        QTest::newRow("idle, no preparation, worker running") << true << -1 << true << u"busy"_s << false;
    }

    void prepare()
    {
        QFETCH(bool, idle);
        QFETCH(int, prepareAnswer);
        QFETCH(bool, running);
        QFETCH(QString, state);
        QFETCH(bool, prepared);
        AgentFolder folder;
        Worker worker;
        worker.idle = idle;
        if (prepareAnswer >= 0)
            worker.prepareAnswer = prepareAnswer == 1;
        else
            worker.prepareAnswer.reset();
        worker.running = running;
        QVERIFY(folder.put(requestJSON(u"prepare-upgrade"_s)));
        auto handshake = makeHandshake(folder, worker);
        handle(*handshake);

        QCOMPARE(folder.answer().value("state"_L1).toString(), state);
        QCOMPARE(folder.answer().value("prepared"_L1).toBool(), prepared);
        QCOMPARE(folder.answer().value("action"_L1).toString(), u"prepare-upgrade"_s);
        // Only an idle worker is asked to prepare, as the agent's own hand-off.
        QCOMPARE(worker.prepared, idle && prepareAnswer >= 0 ? QList<quint64>{Handshake::agentGeneration} : QList<quint64>());
        // It quits only when prepared, and only once the answer is on disk.
        QCOMPARE(worker.quits, prepared ? 1 : 0);
        // The flag stays false unless quit ran, so comparing it with `prepared` covers both the
        // rows that quit and those that do not.
        QCOMPARE(worker.responseExistedAtQuit, prepared);
        QVERIFY(worker.released.isEmpty());
    }

    void failedAnswerUndoesThePreparation_data()
    {
        QTest::addColumn<bool>("oversized");
        QTest::newRow("cannot be written") << false;
        QTest::newRow("larger than 4096 bytes") << true;
    }

    void failedAnswerUndoesThePreparation()
    {
        QFETCH(bool, oversized);
        AgentFolder folder;
        Worker worker;
        QVERIFY(folder.put(requestJSON(u"prepare-upgrade"_s)));
        Handshake::Identity identity = fixedIdentity();
        // The path alone is longer than the 4096 bytes an answer may have, so the size stops it
        // before anything is left on disk.
        if (oversized)
            identity.executablePath = u"/opt/"_s + QString(5000, u'x');
        else
            QVERIFY(QDir().mkpath(folder.response())); // a folder in the way of the rename
        auto handshake = makeHandshake(folder, worker, false, identity);
        handle(*handshake);

        // The preparation succeeded before the answer failed. It therefore has to be undone with
        // the same generation and the worker restarted once, because quitting without an answer
        // would leave the requester uninformed.
        QCOMPARE(worker.prepared, QList<quint64>{Handshake::agentGeneration});
        QCOMPARE(worker.released, QList<quint64>{Handshake::agentGeneration});
        QCOMPARE(worker.restarts, 1);
        QCOMPARE(worker.quits, 0);
        // No answer, and no half-written file left behind.
        QVERIFY(!QFileInfo(folder.response()).isFile());
        // An oversized answer leaves just request.json, so one entry. In the other case the folder
        // that blocks the rename is still there as well, so two.
        QCOMPARE(folder.entries().size(), 2 - int(oversized));
    }

    void refusedRequestGetsNoAnswer()
    {
        AgentFolder folder;
        Worker worker;
        // Sixty seconds old, twice the permitted age. The action is the one that would stop the
        // worker, so the checks show that a stale request has no side effects.
        QVERIFY(folder.put(requestJSON(u"prepare-upgrade"_s, fixedNow - 60)));
        auto handshake = makeHandshake(folder, worker);
        handle(*handshake);
        QVERIFY(!QFile::exists(folder.response()));
        QVERIFY(worker.prepared.isEmpty());
        QCOMPARE(worker.quits, 0);
    }

    void bareSignalIsRefusedAndTheProcessLives()
    {
        AgentFolder folder;
        Worker worker;
        auto handshake = makeHandshake(folder, worker, true);
        QSignalSpy finished(handshake.get(), &Handshake::finished);
        // No request file exists, so the signal alone must lead to a refusal. The handshake is
        // already listening at this point.
        QCOMPARE(::kill(::getpid(), SIGUSR1), 0);
        QVERIFY(finished.wait(10000));
        QVERIFY(!QFile::exists(folder.response()));
        QCOMPARE(worker.quits, 0);
    }

    void signalSentBeforeListeningIsAnswered()
    {
        AgentFolder folder;
        Worker worker;
        QVERIFY(folder.put(requestJSON()));
        // The blocked signal stays pending for the process until a handshake reads it. Running the
        // event loop in between shows that it survives while nobody is listening.
        QCOMPARE(::kill(::getpid(), SIGUSR1), 0);
        QCoreApplication::processEvents();
        auto handshake = makeHandshake(folder, worker, true);
        QSignalSpy finished(handshake.get(), &Handshake::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(folder.answer().value("state"_L1).toString(), u"idle"_s);
    }
};

} // namespace

MIRVO_TEST_MAIN(HeadlessUpgradeTest)
#include "tst_headlessupgrade.moc"

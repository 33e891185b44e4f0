// Mirvo itself: the real executable on a fresh profile with a private keyring, offscreen, against a
// local run's coordinator in this process. It downloads the default model from the catalogue, advertises
// it, transcribes shards with the real Whisper handler, reports them, and quits cleanly on SIGTERM.

#include "DBusSession.h"
#include "FakeUPower.h"
#include "KeyringDaemon.h"
#include "InferenceProcessors.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "TelemetryProtocol.h"
#include "TestAudio.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "config/UserDefaults.h"
#include "shell/AppDelegate.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <csignal>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// What a loaded machine adds to the quit drain's longest wait before the process has gone.
constexpr int exitSlackMs = 15000;

// A capability entry advertising the Whisper model at this quantization.
bool advertises(const QByteArray& header, const QString& quantization)
{
    const QJsonArray list = QJsonDocument::fromJson(header).object().value(u"capabilities"_s).toArray();
    return std::ranges::any_of(list, [&](const QJsonValue& v) {
        return v.toObject().value(u"backend"_s).toString() == "whisper-cpp"_L1
               && v.toObject().value(u"quantization"_s).toString() == quantization;
    });
}

class AppTest : public QObject {
    Q_OBJECT

    QString m_catalog;
    QString m_systemBus;

    void startMirvo(QProcess& process, const QUrl& coordinator)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_systemBus);
        process.setProcessEnvironment(env);
        limitToProcessors(process, MIRVO_TEST_INFERENCE_THREADS);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(MIRVO_EXECUTABLE),
                      {u"--coordinator"_s, coordinator.toString(), u"--model-catalog"_s, m_catalog});
    }

private Q_SLOTS:
    void runsTheWorker()
    {
        KeyringHome home;
        QVERIFY2(home.keyring.isRunning(), qPrintable(home.keyring.error()));
        // The machine on mains power, whatever this one is on: UPower on a private system bus.
        DBusSession systemBus;
        QVERIFY2(systemBus.isRunning(), qPrintable(systemBus.error()));
        m_systemBus = systemBus.address();
        FakeUPower upower;
        QDBusConnection upowerService = systemBus.connection(u"upower"_s);
        QVERIFY(upowerService.registerObject(u"/org/freedesktop/UPower"_s, &upower, QDBusConnection::ExportAllProperties));
        QVERIFY(upowerService.registerService(u"org.freedesktop.UPower"_s));

        TestCoordinator coordinator;
        auto run = LocalRun::install(coordinator, localRunTestOptions());
        QVERIFY2(run.has_value(), run ? "" : qPrintable(run.error()));
        pointProfileAtLocalFeed(*UserDefaults::open(UserDefaults::standardPath()), coordinator.baseUrl());
        m_catalog = home.env.root() + u"/catalog.json"_s;
        QVERIFY((*run)->writeCatalog(m_catalog).has_value());
        const auto enrolled = enrolLocalProfile(coordinator.baseUrl(), u"test-worker"_s, u"test-worker-token"_s);
        QVERIFY2(enrolled.has_value(), enrolled ? "" : qPrintable(enrolled.error()));

        QProcess mirvo;
        startMirvo(mirvo, coordinator.baseUrl());
        QVERIFY2(mirvo.waitForStarted(), qPrintable(mirvo.errorString()));
        auto running = [&] { return mirvo.state() == QProcess::Running; };

        // The launch beacon, the default model from the catalogue, then two transcribed shards.
        QVERIFY(coordinator.waitForRequests(QString::fromLatin1(TelemetryProtocol::launchPath), 1,
                                            Milliseconds(60000), "POST"));
        const auto model = u"/local/models/ggml-large-v3-turbo-q5_0.bin"_s;
        QVERIFY(coordinator.waitForRequests(model, 1, Milliseconds(60000), "GET"));
        QVERIFY(coordinator.waitForRequests(QString::fromLatin1(WorkerProtocol::resultPath), 2,
                                            Milliseconds(inferenceWaitMs), "POST"));
        QVERIFY(running());

        const quint64 beacon = coordinator.lastRequest(QString::fromLatin1(TelemetryProtocol::launchPath), "POST")->sequence;
        const auto results = coordinator.requests(QString::fromLatin1(WorkerProtocol::resultPath), "POST");
        for (const auto& result : results) {
            QVERIFY(result.sequence > beacon);
            const QJsonObject body = result.jsonObject();
            QCOMPARE(body.value(u"backend"_s).toString(), u"whisper-cpp"_s);
            const QJsonObject performance = body.value(u"performance"_s).toObject();
            QVERIFY2(performance.value(u"inference_seconds"_s).toDouble() > 0, result.body.constData());
            QVERIFY(performance.value(u"audio_seconds"_s).toDouble() > 0);
        }
        QVERIFY((*run)->creditedResults() >= 2);
        const auto polls = coordinator.requests(QString::fromLatin1(WorkerProtocol::pollPath), "GET");
        QVERIFY(std::ranges::any_of(polls, [](const RecordedRequest& poll) {
            return advertises(poll.header("X-Worker-Capabilities"), u"q5_0"_s);
        }));

        // A second launch hands over to the first and leaves.
        QProcess second;
        startMirvo(second, coordinator.baseUrl());
        QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(running());

        // SIGTERM: the quit drain, then a clean exit.
        QElapsedTimer quitting;
        quitting.start();
        ::kill(pid_t(mirvo.processId()), SIGTERM);
        QVERIFY(QTest::qWaitFor([&] { return !running(); }, int(shell::AppDelegate::drainCap.count()) + exitSlackMs));
        QCOMPARE(mirvo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mirvo.exitCode(), 0);
        qInfo("quit took %lld ms", quitting.elapsed());

        // The quit came while shards ran and settled: each one's end was reported once, a transcript
        // that was ready posted rather than given back.
        QHash<QString, int> finalReports;
        for (const char* path : {WorkerProtocol::resultPath, WorkerProtocol::failPath}) {
            for (const auto& request : coordinator.requests(QString::fromLatin1(path), "POST"))
                ++finalReports[request.param(u"job"_s) + u'/' + request.queryItem(u"shard_id"_s)];
        }
        for (auto it = finalReports.cbegin(); it != finalReports.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
    }
};

} // namespace

MIRVO_TEST_MAIN(AppTest)
#include "tst_app.moc"

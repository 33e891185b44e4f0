// Mirvo loses its X display: the real executable on an X server of the test's own, against a local
// run's coordinator in this process. When the server ends, Mirvo quits as it does on SIGTERM.

#include "DBusSession.h"
#include "FakeUPower.h"
#include "InferenceProcessors.h"
#include "KeyringDaemon.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "TestAudio.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "XServer.h"

#include "config/UserDefaults.h"
#include "shell/AppDelegate.h"

#include <QProcess>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// What a loaded machine adds to the quit drain's longest wait before the process has gone.
constexpr int exitSlackMs = 15000;

class LostDisplayTest : public QObject {
    Q_OBJECT

    QString m_catalog;
    QString m_systemBus;

    void startMirvo(QProcess& process, const QUrl& coordinator, const QString& display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DISPLAY"_s, display);
        env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_systemBus);
        process.setProcessEnvironment(env);
        limitToProcessors(process, MIRVO_TEST_INFERENCE_THREADS);
        process.start(QStringLiteral(MIRVO_EXECUTABLE),
                      {u"--coordinator"_s, coordinator.toString(), u"--model-catalog"_s, m_catalog});
    }

private Q_SLOTS:
    // The X server ends under a working Mirvo: it quits as on SIGTERM, reporting the shard it held,
    // rather than end at once with the shard unreported.
    void lostDisplayQuitsAsSigtermDoes()
    {
        XServer xserver;
        if (!xserver.error.isEmpty())
            QSKIP(qPrintable(xserver.error));
        KeyringHome home;
        QVERIFY2(home.keyring.isRunning(), qPrintable(home.keyring.error()));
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
        QByteArray output;
        connect(&mirvo, &QProcess::readyReadStandardError, this, [&] {
            const QByteArray more = mirvo.readAllStandardError();
            output += more;
            fputs(more.constData(), stderr);
        });
        startMirvo(mirvo, coordinator.baseUrl(), xserver.display);
        QVERIFY2(mirvo.waitForStarted(), qPrintable(mirvo.errorString()));

        const QString result = QString::fromLatin1(WorkerProtocol::resultPath);
        const QString fail = QString::fromLatin1(WorkerProtocol::failPath);
        const auto lastFinalReport = [&] {
            quint64 last = 0;
            for (const QString& path : {result, fail}) {
                if (const auto request = coordinator.lastRequest(path, "POST"))
                    last = std::max(last, request->sequence);
            }
            return last;
        };
        // Working: a result in, and the next shard's audio fetched after it, so a shard is held.
        QVERIFY(coordinator.waitForRequests(result, 1, Milliseconds(inferenceWaitMs), "POST"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto audio = coordinator.requests(QString::fromLatin1(LocalRun::audioPrefix) + u"{file}"_s, "GET");
                return !audio.empty() && audio.back().sequence > lastFinalReport();
            },
            inferenceWaitMs));
        const quint64 before = lastFinalReport();

        xserver.process.kill();
        QVERIFY(xserver.process.waitForFinished(10000));
        QVERIFY(QTest::qWaitFor([&] { return mirvo.state() == QProcess::NotRunning; },
                                int(shell::AppDelegate::drainCap.count()) + exitSlackMs));
        output += mirvo.readAllStandardError();
        QCOMPARE(mirvo.exitStatus(), QProcess::NormalExit);
        QVERIFY(output.contains("the display connection is gone; quitting as on SIGTERM"));

        // The held shard was reported: its transcript, or given back as stopped; nothing twice.
        int after = 0;
        QHash<QString, int> finalReports;
        for (const QString& path : {result, fail}) {
            for (const auto& request : coordinator.requests(path, "POST")) {
                ++finalReports[request.param(u"job"_s) + u'/' + request.queryItem(u"shard_id"_s)];
                if (request.sequence <= before)
                    continue;
                ++after;
                if (path == fail)
                    QVERIFY2(request.jsonObject().value(u"error"_s).toString().startsWith(u"code=worker_shutdown;"_s),
                             request.body.constData());
            }
        }
        QVERIFY(after >= 1);
        for (auto it = finalReports.cbegin(); it != finalReports.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
    }
};

} // namespace

MIRVO_TEST_MAIN(LostDisplayTest)
#include "tst_lostdisplay.moc"

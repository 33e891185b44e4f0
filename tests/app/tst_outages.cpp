// Mirvo against a coordinator whose services fail one at a time: the real executable on a fresh profile
// with a private keyring, offscreen, against a local run's coordinator in this process, with what its
// terminal says read line by line. The account API gone alone (a proxy's page in its place) leaves the
// worker working and is named once each way; the worker API gone alone is named once each way, and answers
// of the account API meanwhile do not end its outage.

#include "AccountProtocol.h"
#include "DBusSession.h"
#include "FakeUPower.h"
#include "InferenceProcessors.h"
#include "KeyringDaemon.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "config/UserDefaults.h"
#include "shell/AppDelegate.h"

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <functional>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

constexpr int exitSlackMs = 15000;
// Long enough for a loaded machine to transcribe a shard or two.
constexpr int workWaitMs = 240000;

class OutagesTest : public QObject {
    Q_OBJECT

    QString m_catalog;
    QString m_systemBus;
    QStringList m_terminal;

    void startMirvo(QProcess& process, const QUrl& coordinator)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_systemBus);
        process.setProcessEnvironment(env);
        limitToProcessors(process, MIRVO_TEST_INFERENCE_THREADS);
        process.start(QStringLiteral(MIRVO_EXECUTABLE),
                      {u"--coordinator"_s, coordinator.toString(), u"--model-catalog"_s, m_catalog});
    }

    // Lines of the terminal that contain `text`.
    int said(const QString& text) const { return int(m_terminal.filter(text).size()); }

private Q_SLOTS:
    void eachServiceIsNamedOnItsOwn()
    {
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
        mirvo.setProcessChannelMode(QProcess::SeparateChannels);
        QByteArray partial;
        connect(&mirvo, &QProcess::readyReadStandardError, this, [&] {
            partial += mirvo.readAllStandardError();
            for (qsizetype end; (end = partial.indexOf('\n')) >= 0; partial.remove(0, end + 1))
                m_terminal.append(QString::fromUtf8(partial.left(end)));
        });
        startMirvo(mirvo, coordinator.baseUrl());
        QVERIFY2(mirvo.waitForStarted(), qPrintable(mirvo.errorString()));
        const QString results = QString::fromLatin1(WorkerProtocol::resultPath);
        const QString dashboard = QString::fromLatin1(AccountProtocol::dashboardPath);
        QVERIFY(coordinator.waitForRequests(results, 1, Milliseconds(workWaitMs), "POST"));
        // A second launch opens the dashboard, which asks the account API again once its figures are 15 s
        // old: opened again every few seconds until `done`.
        const auto openDashboardUntil = [&](const std::function<bool()>& done) {
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 120000) {
                QProcess second;
                startMirvo(second, coordinator.baseUrl());
                if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000))
                    return false;
                if (QTest::qWaitFor(done, 3000))
                    return true;
            }
            return false;
        };

        // The account API alone, behind a proxy's 404 page: the worker works on, and the account API is named
        // once each way.
        coordinator.setOutage(TestCoordinator::Service::account, TestCoordinator::Outage::proxy404);
        QVERIFY(openDashboardUntil([&] {
            return said(u"warning computer.mirvo.CoordinatorReachability: cannot reach the coordinator's account API "
                        "at "_s) == 1;
        }));
        const int accepted = coordinator.count(results, "POST");
        QVERIFY(coordinator.waitForRequests(results, accepted + 1, Milliseconds(workWaitMs), "POST"));
        coordinator.setOutage(TestCoordinator::Service::account, TestCoordinator::Outage::none);
        QVERIFY(openDashboardUntil([&] {
            return said(u"info computer.mirvo.CoordinatorReachability: reached the coordinator's account API at "_s) == 1;
        }));
        QCOMPARE(said(u"worker API"_s), 0);

        // The worker API alone: named once when confirmed; the account API answering meanwhile does not
        // end it.
        coordinator.setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::refuse);
        QTRY_VERIFY_WITH_TIMEOUT(said(u"warning computer.mirvo.CoordinatorReachability: cannot reach the "
                                      "coordinator's worker API at "_s) == 1,
                                 150000);
        const int dashboards = coordinator.count(dashboard, "GET");
        QVERIFY(openDashboardUntil([&] { return coordinator.count(dashboard, "GET") > dashboards; }));
        QTest::qWait(2000);
        QCOMPARE(said(u"reached the coordinator's worker API"_s), 0);
        coordinator.setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::none);
        QTRY_VERIFY_WITH_TIMEOUT(said(u"info computer.mirvo.CoordinatorReachability: reached the coordinator's "
                                      "worker API at "_s) == 1,
                                 150000);
        QCOMPARE(said(u"cannot reach the coordinator's worker API"_s), 1);
        QCOMPARE(said(u"cannot reach the coordinator's account API"_s), 1);
        // No client of the coordinator calls what it went through an error.
        for (const QString& line : std::as_const(m_terminal))
            QVERIFY2(!line.startsWith(u"critical computer.mirvo.Worker"_s)
                         && !line.startsWith(u"critical computer.mirvo.Coordinator"_s)
                         && !line.startsWith(u"critical computer.mirvo.AppModel"_s),
                     qPrintable(line));

        ::kill(pid_t(mirvo.processId()), SIGTERM);
        QVERIFY(QTest::qWaitFor([&] { return mirvo.state() == QProcess::NotRunning; },
                                int(shell::AppDelegate::drainCap.count()) + exitSlackMs));
        QCOMPARE(mirvo.exitCode(), 0);
    }
};

} // namespace

MIRVO_TEST_MAIN(OutagesTest)
#include "tst_outages.moc"

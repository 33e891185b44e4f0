// The state model's enrolment road end to end, on its own timers: the real model, eligibility gate and
// pause model, a worker bridge that the shell's stand-in builds and tears down, the account client
// against the test coordinator, and gnome-keyring on a private bus.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "KeyringDaemon.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "WorkerCredentials.h"
#include "account/LegalModel.h"
#include "config/KeychainStore.h"
#include "config/WorkerConfigFile.h"

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using worker::WorkerStopReason;

namespace MIRVO_TEST_UNIT {

// What the shell does with the model's requests: builds a worker (a fed bridge) and tears it down.
struct ShellStandIn {
    AppModel& model;
    EligibilityGate& gate;
    Clock& clock;
    std::unique_ptr<test::FedBridge> worker;
    int starts = 0;
    int dashboards = 0;
    QList<WorkerStopReason> stops;

    void install()
    {
        model.setRequestWorkerStart([this] {
            ++starts;
            worker = std::make_unique<test::FedBridge>(&gate, &clock);
            worker->set(test::FedBridge::running());
            model.attachWorkerBridge(&worker->bridge);
        });
        model.setRequestWorkerStop([this](WorkerStopReason reason) -> QCoro::Task<> {
            stops << reason;
            model.attachWorkerBridge(nullptr);
            worker.reset();
            co_return;
        });
        model.setRequestDashboardShow([this] { ++dashboards; });
    }
};

class EnrolmentScenario : public QObject {
    Q_OBJECT

    std::unique_ptr<test::KeyringHome> m_home;

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<test::KeyringHome>();
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }

    void cleanupTestCase() { m_home.reset(); }

    void enrolAcceptRevokeSignOut()
    {
        test::TestCoordinator coordinator;
        QVERIFY(coordinator.isListening());
        auto& account = test::AccountProtocol::install(coordinator);
        test::WorkerCredentials::of(coordinator).add(u"quiet-falcon-42"_s, u"secret-42"_s);
        account.addWorker(u"quiet-falcon-42"_s);
        const QString url = coordinator.baseUrl().toString();

        test::ModelSurroundings s;
        auto options = s.options(DataMode::real, true);
        // The client keeps real time for its transfers: the model's clock races ahead between ticks.
        options.coordinatorAPIFactory = [] { return account::CoordinatorAPI::fromKeychain(); };
        AppModel model(s.gate, s.sampler, std::move(options));
        ShellStandIn shell{model, s.gate, s.clock, {}, 0, 0, {}};
        shell.install();

        // An empty home: not enrolled, and it stays so tick after tick.
        QCOMPARE(model.statusLabel(), u"Not enrolled"_s);
        s.clock.advance(10s);
        QCoreApplication::processEvents();
        QCOMPARE(model.phase(), AppPhase::notEnrolled);
        QCOMPARE(coordinator.requests().size(), 0u);

        // Setup wrote the configuration and the token: the next tick enrols, the coordinator says
        // nothing needs accepting, and the worker is asked for once.
        QVERIFY(test::writeWorkerConfig(u"quiet-falcon-42"_s, url));
        QVERIFY(KeychainStore::storeWorkerToken(u"secret-42"_s, url, u"quiet-falcon-42"_s));
        test::advanceUntil([&] { return shell.starts == 1; }, s.clock);
        QCOMPARE(model.phase(), AppPhase::enrolled);
        QVERIFY(model.isRefreshLoopRunning());
        test::advanceUntil([&] { return model.statusStage() == PopoverStage::lookingForWork; }, s.clock);

        // New legal versions: the next pass stops the worker and brings the dashboard forward once.
        account.setLegalVersions(u"2026-04-01"_s, u"2026-04-01"_s);
        test::advanceUntil([&] { return !shell.stops.isEmpty(); }, s.clock);
        QCOMPARE(shell.stops, QList<WorkerStopReason>{WorkerStopReason::legalAcceptance});
        const int passes = coordinator.count(test::AccountProtocol::legalAcceptancePath, "GET");
        test::advanceUntil([&] {
            return coordinator.count(test::AccountProtocol::legalAcceptancePath, "GET") == passes + 1 &&
                   shell.stops.size() == 2;
        }, s.clock);
        QCOMPARE(shell.dashboards, 1);
        QCOMPARE(model.statusStage(), PopoverStage::pausedByUser);
        QCOMPARE(shell.starts, 1);

        // The owner accepts: one start request.
        test::drive(model.acceptCurrentLegalVersions(), s.clock);
        QCOMPARE(shell.starts, 2);
        QCOMPARE(account.worker(u"quiet-falcon-42"_s)->acceptedAgreement, std::optional(u"2026-04-01"_s));
        test::advanceUntil([&] { return model.statusStage() == PopoverStage::lookingForWork; }, s.clock);

        // The coordinator revokes the token: a credential problem and a stop.
        test::WorkerCredentials::of(coordinator).revoke(QJsonObject{{u"detail"_s, u"revoked"_s}});
        test::advanceUntil([&] { return model.statusStage() == PopoverStage::authProblem; }, s.clock);
        QCOMPARE(shell.stops.last(), WorkerStopReason::authProblem);
        QVERIFY(!model.isRefreshLoopRunning());
        QCOMPARE(shell.starts, 2);

        // Sign-out: the files and the keyring items are gone, and setup is next.
        test::drive(model.signOut(), s.clock);
        QCOMPARE(shell.stops.last(), WorkerStopReason::signOut);
        QVERIFY(!QFile::exists(configfile::currentPath()));
        QCOMPARE(KeychainStore::workerToken(url, u"quiet-falcon-42"_s), std::nullopt);
        QCOMPARE(model.statusLabel(), u"Not enrolled"_s);
        s.clock.advance(10s);
        QCoreApplication::processEvents();
        QCOMPARE(model.phase(), AppPhase::notEnrolled);
    }
};

} // namespace

MIRVO_TEST_MAIN(EnrolmentScenario)
#include "tst_enrolment_scenario.moc"

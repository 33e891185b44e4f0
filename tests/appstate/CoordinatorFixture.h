#pragma once

// An enrolled worker "wk-1" of account "acct-1" on the test coordinator, for the refresh suites.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "TestCoordinator.h"
#include "WorkerCredentials.h"
#include "config/KeychainStore.h"
#include "presentation/EarningsModel.h"

#include <QTest>

namespace mirvo::test {

// What one refresh pass asks for, in order, while the month is the picked range.
inline const QStringList passPaths{
    AccountProtocol::latestVersionPath, AccountProtocol::legalAcceptancePath, AccountProtocol::dashboardPath,
    AccountProtocol::dailyEarningsPath, AccountProtocol::earningsByHourPath,  AccountProtocol::earningsSummaryPath,
    AccountProtocol::topJobsPath,       AccountProtocol::servicesSummaryPath, AccountProtocol::earningsEstimatePath};

// An enrolled worker "wk-1" of account "acct-1" on the test coordinator: config.yaml, the account items
// in the keyring, and a model whose client waits on the test's clock.
struct Live {
    using P = AccountProtocol;
    TestCoordinator coordinator;
    P& account = P::install(coordinator);
    ModelSurroundings s;
    std::unique_ptr<appstate::AppModel> model;
    QList<worker::WorkerStopReason> stops;
    int starts = 0;
    bool ready = true;

    // `notifications`: the bridge the model notifies through; none: the surroundings' recording one.
    explicit Live(DataMode mode = DataMode::real, bool loop = false, NotificationBridge* notifications = nullptr)
    {
        WorkerCredentials::of(coordinator).add(QStringLiteral("wk-1"), QStringLiteral("secret-1"));
        account.addAccount(QStringLiteral("acct-1"), QStringLiteral("session-1"));
        account.addWorker(QStringLiteral("wk-1"), QStringLiteral("acct-1"));
        verify(writeWorkerConfig(QStringLiteral("wk-1"), coordinator.baseUrl().toString()));
        verify(KeychainStore::write(QString(KeychainStore::appService), QString(KeychainStore::accountIDAccount),
                                    QStringLiteral("acct-1"))
                   .has_value());
        verify(KeychainStore::write(QString(KeychainStore::appService),
                                    QString(KeychainStore::accountSessionTokenAccount), QStringLiteral("session-1"))
                   .has_value());
        auto options = s.options(mode, loop);
        if (notifications)
            options.notifications = notifications;
        const QUrl base = coordinator.baseUrl();
        options.coordinatorAPIFactory = [this, base] {
            account::CoordinatorAPI::Options o;
            o.clock = &s.clock;
            o.reachability = s.accountReachability;
            return std::optional(account::CoordinatorAPI(base, QStringLiteral("secret-1"), QStringLiteral("wk-1"), o));
        };
        // Only the refresh loop and the client's retries wait on the clock.
        options.tickInterval = std::chrono::hours(24);
        options.heavyAppDetectorFactory = [this](EligibilityGate& g, auto onStatus) {
            return std::make_unique<HeavyAppDetector>(g, [] { return false; }, std::make_unique<NoForegroundApp>(),
                                                      std::move(onStatus), s.clock, std::chrono::hours(24));
        };
        model = std::make_unique<appstate::AppModel>(s.gate, s.sampler, std::move(options));
        model->setRequestWorkerStart([this] { ++starts; });
        model->setRequestWorkerStop([this](worker::WorkerStopReason reason) -> QCoro::Task<> {
            stops << reason;
            co_return;
        });
    }
    // Whether the fixture's files and keyring items were written.
    void verify(bool ok) { ready = ready && ok; }
    void refresh() { drive(model->refreshFromAPI(), s.clock); }
    presentation::EarningsModel& earnings() { return model->earningsModel(); }
    // The paths asked for since `from`, the client's retries of one request counted once.
    QStringList paths(std::size_t from = 0) const
    {
        QStringList out;
        const auto& all = coordinator.requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            const QString path = all[i].path;
            if (out.isEmpty() || out.last() != path)
                out << path;
        }
        return out;
    }
};

} // namespace mirvo::test

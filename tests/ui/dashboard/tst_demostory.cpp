// The demo data behind the captures tells one story: the figures each page reads from one scenario agree
// with each other and with the demo's clock and ledger.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "account/AccountTypes.h"
#include "account/PayoutTypes.h"
#include "appstate/ScreenshotScenario.h"
#include "appstate/WorkerStatus.h"
#include "presentation/DummyDataProvider.h"
#include "presentation/EarningsModel.h"
#include "onboarding/OnboardingViewModel.h"
#include "ui/capture/OnboardingCapture.h"
#include "ui/capture/ScreenshotController.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/ModelsPageModel.h"
#include "ui/dashboard/ModelsPageRules.h"
#include "ui/dashboard/PayoutRules.h"
#include "ui/dashboard/SchedulePageModel.h"
#include "ui/dashboard/SettingsPageModel.h"
#include "ui/popover/PopoverPresenter.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QSignalSpy>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace mirvo::dashboard;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// A demo model in the scenario's state, as capture mode leaves it.
std::unique_ptr<test::DemoModel> stagedScenario(const QString& id)
{
    const std::optional<ScreenshotScenario> scenario = tooling::ScreenshotCatalog::named(id);
    if (!scenario)
        qFatal("no scenario %s", qPrintable(id));
    auto demo = std::make_unique<test::DemoModel>();
    demo->model->setPhase(AppPhase::enrolled);
    demo->model->refreshFromAPI();
    if (scenario->apply)
        scenario->apply(*demo->model);
    if (const auto page = scenario->surface.dashboardPage())
        demo->model->requestPage(*page);
    demo->model->setScreenshotMode(true);
    return demo;
}

QStringList dashboardIDs(DashPage page)
{
    QStringList ids;
    for (const ScreenshotScenario& scenario : tooling::ScreenshotCatalog::dashboard())
        if (scenario.surface.dashboardPage() == page)
            ids << scenario.id;
    return ids;
}

QDate dayOf(const std::optional<QString>& iso)
{
    return iso ? QDateTime::fromString(*iso, Qt::ISODateWithMs).toLocalTime().date() : QDate();
}

class DemoStoryTest : public QObject {
    Q_OBJECT

    test::TestEnvironment m_env;

private Q_SLOTS:
    // Today's jobs, worked time, amount, what the models served and the feed's newest row are the ledger's.
    void todayIsOneLedger()
    {
        const auto demo = stagedScenario(u"overview-earning"_s);
        const presentation::EarningsModel& e = demo->earnings();
        const QList<account::JobRecord> today = demo->provider().jobsOn(0);
        qint64 minutes = 0, cents = 0;
        for (const account::JobRecord& job : today) {
            minutes += std::llround(job.durationSeconds / 60);
            cents += std::llround(job.amountUSD * 100);
        }
        QCOMPARE(e.jobsCompletedToday(), today.size());
        QCOMPARE(e.activeMinutesToday(), minutes);
        QCOMPARE(std::llround(e.todayEarnings().value_or(0) * 100), cents);
        // Worked time fits in the day so far.
        const QDateTime now = demo->model->currentDate();
        QVERIFY(minutes <= now.time().hour() * 60 + now.time().minute());

        const auto& services = e.servicesSummary();
        QVERIFY(services.has_value());
        qint64 shards = 0, servedCents = 0;
        for (const account::WorkerServiceEntry& entry : services->entries) {
            shards += entry.shardsTodayCount;
            servedCents += std::llround(entry.earningsTodayUSD * 100);
        }
        QCOMPARE(shards, minutes);
        QCOMPARE(servedCents, cents);

        // The live feed's newest row is today's last job.
        QVERIFY(!e.topJobs().isEmpty());
        QCOMPARE(e.topJobs().first(), today.last());
        QCOMPARE(dayOf(e.topJobs().first().completedAt), now.date());
    }

    // A model that earned today was served today; a model that is not installed earned nothing.
    void modelsServedWhatTheyEarned_data()
    {
        QTest::addColumn<QString>("id");
        for (const QString& id : dashboardIDs(DashPage::models))
            QTest::newRow(qPrintable(id)) << id;
    }
    void modelsServedWhatTheyEarned()
    {
        QFETCH(QString, id);
        const auto demo = stagedScenario(id);
        DashboardServices services;
        services.modelsVolume = [] { return std::optional(VolumeInfo{512, 180}); };
        DashboardContext context(*demo->model, services);
        ModelsPageModel page;
        page.setContext(&context);
        const QList<ModelsPageRow> rows = page.models();
        QVERIFY(!rows.isEmpty());
        for (const ModelsPageRow& row : rows) {
            const bool installed = row.status == ModelStatus::idle || row.status == ModelStatus::serving
                                   || row.status == ModelStatus::paused || row.status == ModelStatus::update;
            if (!installed) {
                QVERIFY2(row.earningsTodayUSD.value_or(0) == 0 && row.earnings7dUSD.value_or(0) == 0,
                         qPrintable(row.name));
            }
            if (row.earningsTodayUSD.value_or(0) > 0) {
                QVERIFY2(!row.lastServed.contains(u"day"_s) && row.lastServed != u"No work yet"_s,
                         qPrintable(row.name + u": "_s + row.lastServed));
            }
        }
    }

    // The schedule a page shows lets the worker run at the demo's clock, or the worker says it waits.
    void scheduleAgreesWithStatus_data()
    {
        QTest::addColumn<QString>("id");
        for (const QString& id : dashboardIDs(DashPage::schedule))
            QTest::newRow(qPrintable(id)) << id;
    }
    void scheduleAgreesWithStatus()
    {
        QFETCH(QString, id);
        const auto demo = stagedScenario(id);
        const QString variant = demo->model->userDefaults()
                                    .string(tooling::ScreenshotCatalog::scheduleVariantKey)
                                    .value_or(QString());
        const ScheduleGrid grid = SchedulePageModel::screenshotScheduleGrid(variant);
        const QDateTime now = demo->model->currentDate();
        const bool allowed = grid.isAllowed(now.date().dayOfWeek() - 1, now.time().hour());
        const PopoverStage stage = demo->model->statusStage();
        QVERIFY2(allowed || stage == PopoverStage::outsideSchedule,
                 qPrintable(u"stage "_s + QString(rawValue(stage))));
    }

    // Setup's pictures and the schedule page's recommend one plan for the one capture machine.
    void setupAndScheduleRecommendAlike()
    {
        const auto demo = stagedScenario(u"schedule-default"_s);
        DashboardContext context(*demo->model, {});
        SchedulePageModel page;
        page.setContext(&context);
        capture::OnboardingCapture setup(OnboardingStep::performance);
        const OnboardingConfiguration& chosen = setup.model().configuration();
        QCOMPARE(page.awayCpuField()->value(), double(chosen.idleCpuCapPercent));
        QCOMPARE(page.awayRamField()->value(), chosen.awayRamCeilingGB);
        QVERIFY(page.awayCpuField()->isRecommended() && page.awayRamField()->isRecommended());
    }

    // Every payout of the history went to a method the method card offers, and shows a Friday.
    void payoutsAgreeWithTheMethodCard()
    {
        const auto demo = stagedScenario(u"payouts-default"_s);
        const QList<account::PayoutDisbursement> history = demo->earnings().payoutHistory();
        QVERIFY(!history.isEmpty());
        for (const account::PayoutDisbursement& payout : history) {
            QVERIFY(payout.method.has_value());
            QVERIFY2(fromRawValue<account::ManualPayoutMethodType>(*payout.method).has_value(),
                     qPrintable(*payout.method));
            const QString shown = payouts::displayDate(payout.createdAt);
            const QDate day = QLocale::c().toDate(shown, u"MMM d, yyyy"_s);
            QVERIFY2(day.dayOfWeek() == Qt::Friday, qPrintable(shown));
        }
    }

    // The owner without a payment method was never paid: no payouts stand under "No payment method on file".
    void noMethodWasNeverPaid()
    {
        const auto demo = stagedScenario(u"payouts-no-method"_s);
        QVERIFY(demo->earnings().payoutHistory().isEmpty());
        // The section's other pictures keep the demo's history, after it as before.
        const auto paid = stagedScenario(u"payouts-default"_s);
        tooling::ScreenshotCatalog::named(u"payouts-no-method"_s)->apply(*paid->model);
        tooling::ScreenshotCatalog::named(u"payouts-default"_s)->apply(*paid->model);
        QCOMPARE(paid->earnings().payoutHistory(), paid->provider().payoutHistory());
    }

    // Its upcoming payouts read $0.00: the status beside them is not "Earning".
    void noMethodIsNotEarningBesideNothing()
    {
        const auto demo = stagedScenario(u"payouts-no-method"_s);
        QCOMPARE_NE(demo->model->status(), WorkerStatus::earning);
    }

    // The first model on its way tells one story in the popover and on the overview: nothing earned yet.
    void firstDownloadHasEarnedNothing_data()
    {
        QTest::addColumn<QString>("id");
        for (const char* id : {"popover-downloading-model", "popover-model-downloading", "status-downloading-model",
                               "overview-model-downloading"})
            QTest::newRow(id) << QString::fromLatin1(id);
    }
    void firstDownloadHasEarnedNothing()
    {
        QFETCH(QString, id);
        const auto demo = stagedScenario(id);
        QCOMPARE(demo->earnings().todayEarnings().value_or(0), 0.0);
        QCOMPARE(demo->earnings().lifetimeEarnings().value_or(0), 0.0);
    }

    // A pending or approved request is the history's newest row, unsettled; the balances stay the ledger's.
    void payoutRequestsShowTheirRow_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("pending") << u"pending"_s;
        QTest::newRow("approved") << u"approved"_s;
    }
    void payoutRequestsShowTheirRow()
    {
        QFETCH(QString, status);
        const auto demo = stagedScenario(u"payouts-"_s + status);
        const QList<account::PayoutDisbursement> history = demo->earnings().payoutHistory();
        const QList<account::PayoutDisbursement> paid = demo->provider().payoutHistory();
        QCOMPARE(history.size(), paid.size());
        QCOMPARE(history.first().status, std::optional(status));
        QVERIFY(!history.first().settledAt);
        QCOMPARE(history.first().amountCents, paid.first().amountCents);
        QCOMPARE(history.mid(1), paid.mid(1));
        const auto plain = stagedScenario(u"payouts-default"_s);
        QCOMPARE(demo->earnings().availableBalance(), plain->earnings().availableBalance());
        QCOMPARE(demo->earnings().heldBalance(), plain->earnings().heldBalance());
    }

    // Each capture shows the state its name says: the download's own status in the sidebar, an Earnings
    // page without history, the popover's update notice.
    void capturesShowTheStateTheirNamesSay()
    {
        QCOMPARE(stagedScenario(u"models-downloading"_s)->model->statusStage(), PopoverStage::downloadingModel);
        const auto failed = stagedScenario(u"models-download-failed"_s);
        QCOMPARE(failed->model->statusStage(), PopoverStage::needsAttention);
        QCOMPARE(failed->model->statusSub(), failed->model->modelDownloadProgress()->phase.statusLine());

        const auto empty = stagedScenario(u"earnings-empty"_s);
        QCOMPARE(empty->earnings().lifetimeEarnings(), 0.0);
        QCOMPARE(empty->earnings().todayEarnings(), 0.0);
        for (const presentation::EarningsRangeSnapshot& snapshot : empty->earnings().earningsRangeSnapshots())
            QVERIFY(snapshot.daily.isEmpty());
        QCOMPARE(empty->model->statusStage(), PopoverStage::lookingForWork);

        const auto update = stagedScenario(u"popover-update-available"_s);
        QVERIFY(popover::PopoverPresenter(*update->model, {}).showsUpdateRow());
        const auto earning = stagedScenario(u"popover-earning"_s);
        QVERIFY(!popover::PopoverPresenter(*earning->model, {}).showsUpdateRow());
    }

    // A model's hourly estimate is one figure in every Models capture, the ledger's: a worker that has
    // served nothing yet reads the same estimates as one that served all week.
    void oneHourlyEstimateAModel()
    {
        QHash<QString, double> seen;
        for (const QString& id : dashboardIDs(DashPage::models)) {
            const auto demo = stagedScenario(id);
            DashboardServices services;
            services.modelsVolume = [] { return std::optional(VolumeInfo{512, 180}); };
            DashboardContext context(*demo->model, services);
            ModelsPageModel page;
            page.setContext(&context);
            for (const ModelsPageRow& row : page.models()) {
                const auto known = seen.constFind(row.id);
                if (known == seen.cend())
                    seen.insert(row.id, row.hourlyEstimateUSD);
                else
                    QVERIFY2(qFuzzyCompare(*known, row.hourlyEstimateUSD),
                             qPrintable(u"%1 in %2: %3 against %4"_s.arg(row.name, id).arg(row.hourlyEstimateUSD).arg(*known)));
            }
        }
        QCOMPARE(seen.size(), 2);
    }

    // One demo worker from setup's identity step to the done page and the dashboard's settings.
    void oneDemoWorker()
    {
        const QString worker = stagedScenario(u"settings-default"_s)->model->machine().workerID;
        QCOMPARE(worker, QString(presentation::DummyDataProvider::demoWorkerID));
        capture::OnboardingCapture identity(OnboardingStep::identity);
        QCOMPARE(identity.model().workerID(), worker);
        capture::OnboardingCapture done(OnboardingStep::done);
        QVERIFY(done.model().summary());
        QCOMPARE(done.model().summary()->workerID, worker);
    }

    // The disclosure sheet of a demo run shows its three sections, asking no coordinator.
    void disclosureShowsDemoContent()
    {
        const auto demo = stagedScenario(u"settings-machine-disclosure"_s);
        DashboardContext context(*demo->model, {});
        SettingsPageModel page;
        page.setContext(&context);
        page.loadMachineDisclosure();
        QTRY_VERIFY(!page.property("machineDisclosureLoading").toBool());
        QCOMPARE(page.machineDisclosureSections().size(), 3);
        QVERIFY(page.property("machineDisclosureError").toString().isEmpty());
    }

    // Capture mode's services draw the window's controls: the exports and the uninstaller are there.
    void captureServicesAreTheWindows()
    {
        const DashboardServices services = capture::ScreenshotController::captureServices();
        QVERIFY(services.saveLocation);
        QVERIFY(services.settings.diagnosticsSaveLocation);
        QVERIFY(services.settings.uninstall);
        // Asking for a location touches nothing: it comes back cancelled.
        QFuture<QString> chosen = services.saveLocation(u"x.csv"_s, u"CSV files (*.csv)"_s);
        QVERIFY(chosen.isFinished());
        QVERIFY(chosen.result().isEmpty());
    }
};

} // namespace

MIRVO_TEST_MAIN(DemoStoryTest)
#include "tst_demostory.moc"

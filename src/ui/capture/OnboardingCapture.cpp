#include "ui/capture/OnboardingCapture.h"

#include "account/EarningsTypes.h"
#include "config/UserDefaults.h"
#include "domain/DemoMachine.h"
#include "domain/ScheduleGrid.h"
#include "onboarding/OnboardingViewModel.h"
#include "onboarding/PerformanceStepState.h"
#include "platform/Clock.h"
#include "platform/LoginItemManager.h"
#include "presentation/DummyDataProvider.h"

using namespace Qt::StringLiterals;

namespace mirvo::capture {

namespace {

// Holds nothing and stores nothing: a capture never reaches the keyring.
class CaptureKeychain final : public onboarding::OnboardingKeychain {
public:
    std::expected<std::optional<QString>, KeychainError> workerToken(const QString&, const QString&) override
    {
        // An empty value inside a successful result: it says that no token is stored, not that the
        // keyring failed.
        return std::optional<QString>();
    }
    std::expected<WorkerTokenKeychainRef, KeychainError> storeWorkerToken(const QString&, const QString&,
                                                                          const QString&) override
    {
        // Storing reports the keyring as unavailable instead of pretending to succeed.
        return std::unexpected(KeychainError{KeychainError::Kind::unavailable, {}, "write"_L1});
    }
    std::expected<void, KeychainError> write(const QString&, const QString&, const QString&) override
    {
        return std::unexpected(KeychainError{KeychainError::Kind::unavailable, {}, "write"_L1});
    }
};

class CaptureLoginItems final : public LoginItemControlling {
public:
    bool isEnabled() const override { return false; }
    std::expected<void, QString> setEnabled(bool) override { return std::unexpected(u"capture mode"_s); }
};

// Office hours painted by hand: Monday to Thursday 08:00–20:00, Friday 08:00–15:00, no weekend.
ScheduleGrid handPainted()
{
    ScheduleGrid grid = WeeklySchedule::grid(WeeklySchedulePreset::clear, ScheduleGrid());
    // Days count from Monday as 0 and the end hour is left out: Monday to Thursday get hours 8 to
    // 19, Friday 8 to 14. That makes 4 × 12 + 7 = 55 allowed hours.
    for (int day = 0; day < 5; ++day) {
        const int end = day == 4 ? 15 : 20;
        for (int hour = 8; hour < end; ++hour)
            grid.setAllowed(true, day, hour);
    }
    return grid;
}

} // namespace

struct OnboardingCapture::Parts {
    // Declared before the model, which is given a raw pointer to it, so it is destroyed after the
    // model.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<onboarding::OnboardingViewModel> model;
};

OnboardingCapture::OnboardingCapture(OnboardingStep step, const QString& variant) : d(std::make_unique<Parts>())
{
    onboarding::OnboardingDependencies deps;
    // A first run, not the replay: the done step shows its tour, legend and payout panel.
    deps.isDemoReplay = false;
    deps.isReEnrollment = false;
    deps.persistedWorkerID = QString();
    deps.coordinatorURL = QString(coordinatorURL);
    deps.keychain = std::make_shared<CaptureKeychain>();
    deps.loginItemController = std::make_shared<CaptureLoginItems>();
    deps.defaults = d->defaults.get();
    deps.userDefaults = d->defaults.get();
    deps.clock = &Clock::system();
    // A fixed seed, so what is drawn from it doesn't vary between captures.
    deps.nameSeed = 7;
    onboarding::OnboardingMachineFacts machine;
    machine.chipDescription = QString(DemoMachine::chip);
    machine.chipTier = onboarding::PerformanceLimits::captureChipTier;
    // Widened before the shift, since gigabytes in bytes overflow an int: 180 << 30, used for the
    // free space below, is 193273528320.
    machine.physicalMemoryBytes = quint64(onboarding::PerformanceLimits::captureRAMGB) << 30;
    machine.homeFreeBytes = [] { return quint64(180) << 30; };
    machine.batteryCharge = BatteryCharge{DemoMachine::batteryPercent, DemoMachine::onACPower, false};
    deps.machine = machine;
    // Finishes at once without an estimate, so no request is made.
    deps.earningsEstimateLoader = []() -> QCoro::Task<std::optional<account::EarningsEstimate>> {
        co_return std::nullopt;
    };
    deps.postAppearanceSurfacesChanged = [] {};
    deps.analytics = [](const QString&, const QVariantMap&) {};
    d->model = std::make_unique<onboarding::OnboardingViewModel>(std::move(deps));

    // The "connect" variant counts only at the identity step; at other steps it still gives the
    // demo's Worker ID.
    d->model->applyWorkerID(step == OnboardingStep::identity && variant == "connect"_L1 ? QString(connectWorkerID)
                                                                                         : QString(presentation::DummyDataProvider::demoWorkerID));
    // Identity, tradeoff and done ignore a schedule variant. On the other steps an unknown or
    // empty variant leaves the configuration untouched.
    if (step != OnboardingStep::identity && step != OnboardingStep::tradeoff && step != OnboardingStep::done) {
        std::optional<ScheduleGrid> schedule;
        if (variant == "nightsAndWeekends"_L1)
            schedule = WeeklySchedule::grid(WeeklySchedulePreset::nightsAndWeekends, d->model->configuration().schedule);
        else if (variant == "weekendsOnly"_L1)
            schedule = WeeklySchedule::grid(WeeklySchedulePreset::weekendsOnly, d->model->configuration().schedule);
        else if (variant == "custom"_L1)
            schedule = handPainted();
        if (schedule) {
            // The configuration is copied, changed and set as a whole, so the model receives the
            // schedule and the run mode that uses it together.
            OnboardingConfiguration configuration = d->model->configuration();
            configuration.schedule = *schedule;
            configuration.runMode = OnboardingRunMode::schedule;
            d->model->setConfiguration(configuration);
        }
    }
    std::optional<onboarding::OnboardingSummary> summary;
    if (step == OnboardingStep::done)
        summary = onboarding::OnboardingSummary{QString(presentation::DummyDataProvider::demoWorkerID), QString(coordinatorURL), QString()};
    // Comes last, so the step is shown with its ID and schedule already in place. Only the done
    // step gets a summary.
    d->model->showStepForCapture(step, summary);
}

OnboardingCapture::~OnboardingCapture() = default;

onboarding::OnboardingViewModel& OnboardingCapture::model()
{
    return *d->model;
}

RenderRequest OnboardingCapture::request(Qt::ColorScheme appearance)
{
    RenderRequest request;
    request.type = u"OnboardingView"_s;
    // The request carries a bare pointer to the model, so it must not be used after this object is
    // gone.
    request.properties = {{u"model"_s, QVariant::fromValue(static_cast<QObject*>(d->model.get()))},
                          {u"fitPage"_s, true}};
    request.appearance = appearance;
    return request;
}

RenderResult OnboardingCapture::render(Qt::ColorScheme appearance)
{
    // render() closes its scene before it returns, so the view is gone while the model it points
    // to still lives.
    OffscreenRenderer renderer;
    return renderer.render(request(appearance));
}

} // namespace mirvo::capture

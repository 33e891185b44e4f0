// Runs the startup page's Qt Quick cases (startup/) against the real Mirvo module, over a setup model whose
// autostart entry the fixture fakes.

#include "ManualClock.h"
#include "OnboardingTestSupport.h"

#include "onboarding/OnboardingViewModel.h"
#include "TestMain.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// One setup model at a time, first enrolment, on a machine with a battery on mains at 90 %.
class StartupFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ model NOTIFY changed)

public:
    QObject* model() const { return m_model.get(); }

    // `refuse`: the autostart folder cannot be written.
    Q_INVOKABLE void start(bool refuse)
    {
        m_model.reset();
        m_loginItems = std::make_shared<test::FakeLoginItems>();
        m_loginItems->refuse = refuse;
        OnboardingDependencies deps;
        deps.isReEnrollment = false;
        deps.coordinatorURL = u"http://127.0.0.1:9"_s;
        deps.keychain = std::make_shared<test::FakeKeychain>();
        deps.loginItemController = m_loginItems;
        deps.defaults = m_defaults.get();
        deps.userDefaults = m_defaults.get();
        deps.clock = &m_clock;
        deps.nameSeed = 7;
        auto machine = test::testMachine();
        machine.batteryCharge = BatteryCharge{90, true, false};
        deps.machine = machine;
        deps.earningsEstimateLoader = []() -> QCoro::Task<std::optional<account::EarningsEstimate>> {
            co_return std::nullopt;
        };
        deps.postAppearanceSurfacesChanged = [] {};
        m_model = std::make_unique<OnboardingViewModel>(std::move(deps));
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    test::ManualClock m_clock;
    std::unique_ptr<UserDefaults> m_defaults = UserDefaults::inMemory();
    std::shared_ptr<test::FakeLoginItems> m_loginItems;
    std::unique_ptr<OnboardingViewModel> m_model;
};

class StartupPageSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine*)
    {
        qmlRegisterSingletonInstance("MirvoTest", 1, 0, "StartupFixture", &m_fixture);
    }

private:
    StartupFixture m_fixture;
};

} // namespace

MIRVO_QUICK_TEST_MAIN(setuppages_startup, StartupPageSetup, "startup")
#include "tst_startuppage.moc"

// Runs the payment method card's Qt Quick cases (qml/) against the real Mirvo module, over a panel on
// a state model without a coordinator.

#include "AppStateTestSupport.h"
#include "ui/dashboard/PayoutsPage.h"
#include "TestMain.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Gives the QML cases a fresh page on request: they call start() and reach the page through
// `payouts`, which is null until the first start().
class PaymentFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* payouts READ payouts NOTIFY changed)

public:
    QObject* payouts() const { return m_panel ? m_panel->page.get() : nullptr; }

    Q_INVOKABLE void start()
    {
        // The old panel goes before the new one is built; assigning alone would keep two test
        // environments alive at once.
        m_panel.reset();
        m_panel = std::make_unique<Panel>();
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    // Member order matters: the model uses `s` and the page refers to the model, so destruction in
    // reverse order takes the page down first.
    struct Panel {
        test::TestEnvironment env;
        test::ModelSurroundings s;
        std::unique_ptr<appstate::AppModel> model = std::make_unique<appstate::AppModel>(s.gate, s.sampler, s.options());
        std::unique_ptr<dashboard::PayoutsPage> page = std::make_unique<dashboard::PayoutsPage>(
            *model, dashboard::DashboardServices{}, account::ManualPayoutMethodType::paypal);
    };
    std::unique_ptr<Panel> m_panel;
};

class PaymentCardSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine*)
    {
        // QML gets the setup's own member, so C++ keeps ownership.
        qmlRegisterSingletonInstance("MirvoTest", 1, 0, "PaymentFixture", &m_fixture);
    }

private:
    PaymentFixture m_fixture;
};

} // namespace

MIRVO_QUICK_TEST_MAIN(earnings_payment_card, PaymentCardSetup, "qml")
#include "tst_paymentmethodcard.moc"

// Runs the popover view's Qt Quick cases (qml/) against the real Mirvo module, over a demo state model
// whose pause action the fixture counts.

#include "AppStateTestSupport.h"
#include "appstate/ScreenshotScenario.h"
#include "ui/popover/PopoverPresenter.h"
#include "TestMain.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using popover::PopoverPresenter;

namespace MIRVO_TEST_UNIT {

// What the QML cases drive and read: one popover at a time over one store of user defaults.
class PopoverFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* presenter READ presenter NOTIFY changed)
    Q_PROPERTY(int togglePauseCalls READ togglePauseCalls NOTIFY changed)
    Q_PROPERTY(bool coachDismissalStored READ coachDismissalStored NOTIFY changed)

public:
    QObject* presenter() const { return m_presenter.get(); }
    int togglePauseCalls() const { return m_toggles; }
    bool coachDismissalStored() const
    {
        return m_popover && m_popover->s.defaults->boolValue(QString(PopoverPresenter::coachDismissedKey));
    }

    // A fresh installation: an enrolled demo worker looking for work; a review scenario disables pausing.
    Q_INVOKABLE void start(bool pauseDisabled)
    {
        m_presenter.reset();
        m_popover = std::make_unique<World>();
        m_toggles = 0;
        AppModel& model = *m_popover->model;
        model.setPhase(AppPhase::enrolled);
        if (pauseDisabled)
            model.applyUIReviewScenario(ScreenshotScenario{u"review"_s, ScreenshotScenario::Surface::popover(), {}, {}},
                                        false);
        relaunch();
    }
    // A new popover over the same model and store, as after a relaunch.
    Q_INVOKABLE void relaunch()
    {
        PopoverPresenter::Actions actions;
        actions.togglePause = [this] {
            ++m_toggles;
            Q_EMIT changed();
        };
        m_presenter = std::make_unique<PopoverPresenter>(*m_popover->model, actions);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    struct World {
        test::TestEnvironment env;
        test::ModelSurroundings s;
        std::unique_ptr<AppModel> model = std::make_unique<AppModel>(s.gate, s.sampler, s.options(DataMode::dummy));
    };
    std::unique_ptr<World> m_popover;
    std::unique_ptr<PopoverPresenter> m_presenter;
    int m_toggles = 0;
};

class PopoverViewSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine*)
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qmlRegisterSingletonInstance("MirvoTest", 1, 0, "PopoverFixture", &m_fixture);
    }

private:
    PopoverFixture m_fixture;
};

} // namespace

MIRVO_QUICK_TEST_MAIN(popover_view, PopoverViewSetup, "qml")
#include "tst_popoverview.moc"

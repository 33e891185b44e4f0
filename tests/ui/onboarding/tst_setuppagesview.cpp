// Runs the setup pages' Qt Quick cases (qml/) against the real Mirvo module, over a replay setup model
// on a clock that moves only when a case says so.

#include "OnboardingTestSupport.h"

#include "account/RegistrationTypes.h"
#include "onboarding/OnboardingViewModel.h"
#include "TestMain.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// What the QML cases drive and read: one setup model at a time, at the identity step.
class SetupPagesFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ model NOTIFY changed)

public:
    QObject* model() const { return m_world ? m_world->model.get() : nullptr; }

    Q_INVOKABLE QObject* start(int step)
    {
        m_world.reset();
        m_world = std::make_unique<World>();
        OnboardingDependencies d = test::replayDependencies(m_world->clock, *m_world->defaults);
        m_world->model = std::make_unique<OnboardingViewModel>(std::move(d));
        m_world->model->jumpToStep(OnboardingStep(step));
        // Handed to QML, but the fixture's to delete.
        QQmlEngine::setObjectOwnership(m_world->model.get(), QQmlEngine::CppOwnership);
        Q_EMIT changed();
        return m_world->model.get();
    }
    // Registration starts and waits on the clock: the model works until the clock moves.
    Q_INVOKABLE void startWorking()
    {
        m_world->model->setHasAcceptedLegalTerms(true);
        m_world->model->goNext();
    }
    // The Worker ID turned out taken, without a credential here: the retry is offered.
    Q_INVOKABLE void offerRecovery()
    {
        m_world->model->handleRegistrationError(account::CoordinatorRegistrationError::make(
            account::CoordinatorRegistrationError::Kind::existingWorkerTokenRequired));
    }
    Q_INVOKABLE void setClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }
    Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE QStringList wordsForSlot(int slot) const { return m_world->model->wordsForSlot(slot); }

Q_SIGNALS:
    void changed();

private:
    struct World {
        test::ManualClock clock;
        std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
        std::unique_ptr<OnboardingViewModel> model;
    };
    std::unique_ptr<World> m_world;
};

class SetupPagesViewSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine*)
    {
        qmlRegisterSingletonInstance("MirvoTest", 1, 0, "SetupPagesFixture", &m_fixture);
    }

private:
    SetupPagesFixture m_fixture;
};

} // namespace

MIRVO_QUICK_TEST_MAIN(setuppages_view, SetupPagesViewSetup, "qml")
#include "tst_setuppagesview.moc"

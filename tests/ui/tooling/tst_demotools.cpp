// Runs the demo-data tools' Qt Quick cases (qml/) against the real Mirvo module, with a controller whose
// notifications, reset, quit and replay window are recording fakes on a manual clock.

#include "ManualClock.h"
#include "services/NotificationBridge.h"
#include "ui/tooling/DemoDataTools.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

using namespace mirvo;
using namespace Qt::StringLiterals;
using tooling::DemoDataToolsController;

namespace MIRVO_TEST_UNIT {

// Lets QML cases drive a real tools controller through one fixture object registered as a
// singleton. A case calls start to build a controller whose callbacks write to the fixture's log
// or reset counter, moves time with advance, and ends a pending reset with finishReset. The
// callbacks and replay windows point back at the fixture, so it has to outlive them.
class ReplayRecorder;

// What the QML cases drive and read: one controller at a time and the log of what its fakes saw.
class DemoToolsFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* tools READ tools NOTIFY toolsChanged)
    Q_PROPERTY(QStringList events READ events NOTIFY eventsChanged)
    Q_PROPERTY(int resetCalls READ resetCalls NOTIFY eventsChanged)
    Q_PROPERTY(int fireAllRuns READ fireAllRuns NOTIFY eventsChanged)

public:
    QObject* tools() const { return m_tools.get(); }
    QStringList events() const { return m_events; }
    int resetCalls() const { return m_resetCalls; }
    int fireAllRuns() const { return m_tools ? m_tools->runningFireAll() : 0; }
    void record(const QString& event)
    {
        m_events << event;
        Q_EMIT eventsChanged();
    }

    // A fresh controller over demo or real data; the log starts empty.
    Q_INVOKABLE void start(bool demo)
    {
        // The old controller goes before the log is cleared, so anything recorded while it is torn
        // down is wiped and cannot show up in the new run.
        m_tools.reset();
        m_events.clear();
        m_resetCalls = 0;
        m_demo = demo;
        // The clock keeps running from one start to the next, so each run takes its own origin and
        // its logged times count from 0.
        m_start = m_clock.monotonicNow();
        DemoDataToolsController::Options options;
        for (const DevNotificationEntry& entry : DevNotificationCatalog::entries()) {
            // The id is copied into the callback because entry is only a loop reference. An entry
            // fired 1500 ms after start is logged as its id followed by "@1500".
            options.notifications.append({entry.name, entry.description, entry.buttonLabel, [this, id = entry.id] {
                                              record(id + u'@' + QString::number(elapsedMs()));
                                          }});
        }
        options.isDemo = [this] { return m_demo; };
        options.reset = [this]() -> QCoro::Task<DemoDataToolsController::ResetResult> {
            ++m_resetCalls;
            Q_EMIT eventsChanged();
            // The reset stays suspended here until finishReset emits the signal, so a case can
            // look at the controller while it is running. The counter is raised before the wait
            // and is already visible by then.
            const auto [ok, error] = co_await qCoro(this, &DemoToolsFixture::resetFinished);
            if (!ok)
                co_return std::unexpected(error);
            co_return {};
        };
        options.quit = [this] { record(u"quit"_s); };
        options.openReplay = [this](OnboardingStep step) -> std::unique_ptr<tooling::ReplayWindow> {
            record(u"open:"_s + QString::number(int(step)));
            return std::make_unique<Window>(*this, step);
        };
        options.clock = &m_clock;
        m_tools = std::make_unique<DemoDataToolsController>(std::move(options));
        Q_EMIT toolsChanged();
        Q_EMIT eventsChanged();
    }
    // Moves the clock on and lets the woken waits run.
    Q_INVOKABLE void advance(int ms)
    {
        m_clock.advance(std::chrono::milliseconds(ms));
        QCoreApplication::processEvents();
        // fireAllRuns is read live from the controller, so QML is told to read it again even when
        // the woken waits recorded nothing.
        Q_EMIT eventsChanged();
    }
    Q_INVOKABLE void finishReset(bool ok, const QString& error) { Q_EMIT resetFinished(ok, error); }

Q_SIGNALS:
    void toolsChanged();
    void eventsChanged();
    void resetFinished(bool ok, const QString& error);

private:
    class Window final : public tooling::ReplayWindow {
    public:
        Window(DemoToolsFixture& fixture, OnboardingStep step) : m_fixture(fixture), m_step(step) {}
        void close() override { m_fixture.record(u"close:"_s + QString::number(int(m_step))); }

    private:
        DemoToolsFixture& m_fixture;
        OnboardingStep m_step;
    };

    qint64 elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonicNow() - m_start).count();
    }

    test::ManualClock m_clock;
    Clock::MonotonicTime m_start;
    std::unique_ptr<DemoDataToolsController> m_tools;
    QStringList m_events;
    int m_resetCalls = 0;
    bool m_demo = true;
};

class DemoToolsSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine*)
    {
        // The fixture belongs to this setup object, not to an engine. Its state carries over
        // between cases until start is called again.
        qmlRegisterSingletonInstance("MirvoTest", 1, 0, "DemoToolsFixture", &m_fixture);
    }

private:
    DemoToolsFixture m_fixture;
};

} // namespace

MIRVO_QUICK_TEST_MAIN(demo_tools, DemoToolsSetup, "qml")
#include "tst_demotools.moc"

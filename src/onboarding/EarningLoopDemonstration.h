#pragma once

#include "onboarding/EarningLoopDemo.h"
#include "platform/Clock.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace mirvo {
class UserDefaults;
}

namespace mirvo::onboarding {

// The demonstration's three phases, in the order they show.
enum class EarningLoopDemoPhase : int { claim = 0, transcribe = 1, paid = 2 };

// What the demonstration reports: its start, and its end with how it ended.
struct EarningLoopDemoAnalyticsEvent {
    enum class Kind { started, completed } kind = Kind::started;
    EarningLoopDemo::CompletionResult result = EarningLoopDemo::CompletionResult::completed;
    friend bool operator==(const EarningLoopDemoAnalyticsEvent&, const EarningLoopDemoAnalyticsEvent&) = default;
};

// The demonstration's fixed texts, all marked as sample data.
namespace EarningLoopDemoText {
QString railTitle(EarningLoopDemoPhase phase);
QString iconName(EarningLoopDemoPhase phase);
QString cardTitle(EarningLoopDemoPhase phase);
QString body(EarningLoopDemoPhase phase);
QString outcomeLabel(EarningLoopDemoPhase phase);
QString completionResultRaw(EarningLoopDemo::CompletionResult result);
// "demo_kind" and "entry_point", plus "completion_result" for a completed event.
QHash<QString, QString> analyticsProperties(const EarningLoopDemoAnalyticsEvent& event, const QString& entryPoint);
} // namespace EarningLoopDemoText

// A short claim → transcribe → paid walkthrough with sample data on the done step. Nothing real happens:
// it only moves through its phases (by itself on the injected clock, or when asked), and on its end
// records that it was seen so setup does not offer it again. Main thread only.
class EarningLoopDemoController final : public EarningLoopDemo {
    Q_OBJECT
    Q_PROPERTY(int phase READ phaseValue NOTIFY changed)
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    Q_PROPERTY(bool finished READ isFinished NOTIFY changed)
    Q_PROPERTY(QString primaryCTA READ primaryCTA NOTIFY changed)
    Q_PROPERTY(QString outcomeLabel READ outcomeLabel NOTIFY changed)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
    Q_PROPERTY(QString railAccessibilityLabel READ railAccessibilityLabel NOTIFY changed)
    Q_PROPERTY(QStringList railTitles READ railTitles CONSTANT)

public:
    using AnalyticsSink = std::function<void(const EarningLoopDemoAnalyticsEvent&, const QHash<QString, QString>&)>;

    // How long a phase shows before it moves on by itself.
    static constexpr Milliseconds defaultAutoAdvance{1100};
    static constexpr QLatin1StringView completedKey{"qel.onboarding.earningLoopDemoCompleted"};
    static constexpr QLatin1StringView pendingPopoverHandoffKey{"qel.onboarding.pendingPopoverHandoff"};
    static constexpr QLatin1StringView entryPoint{"onboarding_done"};

    struct Options {
        bool autoAdvance = true;
        Milliseconds autoAdvanceAfter = defaultAutoAdvance;
        Clock* clock = nullptr; // none: the system clock
        AnalyticsSink analyticsSink; // none: events go nowhere
    };

    EarningLoopDemoController(UserDefaults& defaults, Options options, QObject* parent = nullptr);

    EarningLoopDemoPhase phase() const { return m_phase; }
    int phaseValue() const { return int(m_phase); }
    bool isActive() const { return m_isActive; }
    bool isFinished() const override { return m_isFinished; }
    bool isCancelled() const override { return m_isCancelled; }
    bool isInLastPhase() const override { return m_phase == EarningLoopDemoPhase::paid; }
    QString primaryCTA() const;
    QString outcomeLabel() const { return EarningLoopDemoText::outcomeLabel(m_phase); }
    QString cardTitle() const { return EarningLoopDemoText::cardTitle(m_phase); }
    QString body() const { return EarningLoopDemoText::body(m_phase); }
    QString iconName() const { return EarningLoopDemoText::iconName(m_phase); }
    QString railAccessibilityLabel() const;
    static QStringList railTitles();

    // Begins once; later calls (the view coming on screen again) change nothing.
    Q_INVOKABLE void start() override;
    // One phase on while running; nothing before start, on the last phase or once ended.
    Q_INVOKABLE void advance() override;
    void complete(CompletionResult result) override;
    // Stops for good without recording anything.
    void cancel() override;

Q_SIGNALS:
    void changed();

private:
    void scheduleAutoAdvance();
    void cancelAutoAdvance();

    UserDefaults& m_defaults;
    Options m_options;
    Clock& m_clock;
    EarningLoopDemoPhase m_phase = EarningLoopDemoPhase::claim;
    bool m_isActive = false;
    bool m_isFinished = false;
    bool m_isCancelled = false;
    bool m_didEmitStarted = false;
    bool m_didEmitCompleted = false;
    Clock::Timer m_autoAdvance;
    quint64 m_autoAdvanceTicket = 0; // a pending advance whose ticket is stale does nothing
};

} // namespace mirvo::onboarding

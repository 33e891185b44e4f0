/*
 * Supplies the walkthrough's sample texts and moves it through its phases with one pending timed
 * step at a time. start() activates it at the claim phase; a scheduled step calls advance(), which
 * announces the new phase and schedules the next until paid is reached. There it waits, because
 * the end comes only from outside: complete() records it in the user defaults, cancel() leaves
 * them untouched. Both raise the ticket, so a step still waiting in the event loop finds itself
 * stale.
 */
#include "onboarding/EarningLoopDemonstration.h"

#include "config/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

namespace {

// The shared pieces every text is made of, so they read the same everywhere.
constexpr QStringView demoMarker = u"DEMO";
constexpr QStringView sampleShard = u"demo-sample-shard";
// Used in two cases: outcomeLabel() shows it as written, while body() lowers it to fit
// mid-sentence.
constexpr QStringView sampleClip = u"Sample clip (not customer audio)";
constexpr QStringView sampleCredit = u"DEMO sample credit · $0.04";

} // namespace

namespace EarningLoopDemoText {

QString railTitle(EarningLoopDemoPhase phase)
{
    switch (phase) {
    case EarningLoopDemoPhase::claim: return u"Claim"_s;
    case EarningLoopDemoPhase::transcribe: return u"Transcribe"_s;
    case EarningLoopDemoPhase::paid: return u"Paid"_s;
    }
    // Reached only by a value outside the enum. With no default label in the switch, compilers can
    // warn when a new phase lacks its text.
    return {};
}

QString iconName(EarningLoopDemoPhase phase)
{
    switch (phase) {
    case EarningLoopDemoPhase::claim: return u"download"_s;
    case EarningLoopDemoPhase::transcribe: return u"activity"_s;
    case EarningLoopDemoPhase::paid: return u"coin"_s;
    }
    return {};
}

QString cardTitle(EarningLoopDemoPhase phase)
{
    switch (phase) {
    case EarningLoopDemoPhase::claim: return demoMarker.toString() + u": Claim a shard"_s;
    case EarningLoopDemoPhase::transcribe: return demoMarker.toString() + u": Transcribe on this computer"_s;
    case EarningLoopDemoPhase::paid: return demoMarker.toString() + u": Credit posts after paid work"_s;
    }
    return {};
}

QString body(EarningLoopDemoPhase phase)
{
    switch (phase) {
    case EarningLoopDemoPhase::claim:
        return u"When your computer is eligible, Mirvo claims a short audio shard from the coordinator. "_s + demoMarker
            + u" — no real claim is made here."_s;
    case EarningLoopDemoPhase::transcribe:
        // Reads "DEMO uses sample clip (not customer audio), never customer audio."
        return u"The worker runs speech-to-text on device using installed models. "_s + demoMarker.toString() + u" uses "_s
            + sampleClip.toString().toLower() + u", never customer audio."_s;
    case EarningLoopDemoPhase::paid:
        return u"Completed paid shards credit your balance after validation. "_s + sampleCredit
            + u" is illustrative only — not a real payment."_s;
    }
    return {};
}

QString outcomeLabel(EarningLoopDemoPhase phase)
{
    switch (phase) {
    case EarningLoopDemoPhase::claim: return demoMarker.toString() + u" · claimed "_s + sampleShard;
    case EarningLoopDemoPhase::transcribe: return demoMarker.toString() + u" · transcribed "_s + sampleClip;
    case EarningLoopDemoPhase::paid: return sampleCredit.toString();
    }
    return {};
}

QString completionResultRaw(EarningLoopDemo::CompletionResult result)
{
    return result == EarningLoopDemo::CompletionResult::skipped ? u"skipped"_s : u"completed"_s;
}

// The result goes in only for a completed event: a started one also carries a result field, whose
// default says completed although nothing has ended.
QHash<QString, QString> analyticsProperties(const EarningLoopDemoAnalyticsEvent& event, const QString& entryPoint)
{
    QHash<QString, QString> properties{{u"demo_kind"_s, u"earning_loop"_s}, {u"entry_point"_s, entryPoint}};
    if (event.kind == EarningLoopDemoAnalyticsEvent::Kind::completed)
        properties.insert(u"completion_result"_s, completionResultRaw(event.result));
    return properties;
}

} // namespace EarningLoopDemoText

// The clock is read from m_options, not from the parameter, which has been moved from by then.
// This needs m_options declared before m_clock, as members initialise in declaration order. The
// defaults and the clock are held by reference and must outlive the controller.
EarningLoopDemoController::EarningLoopDemoController(UserDefaults& defaults, Options options, QObject* parent)
    : EarningLoopDemo(parent),
      m_defaults(defaults),
      m_options(std::move(options)),
      m_clock(m_options.clock ? *m_options.clock : Clock::system())
{
}

QString EarningLoopDemoController::primaryCTA() const
{
    return m_phase == EarningLoopDemoPhase::paid ? u"See status in tray"_s : u"Next"_s;
}

QStringList EarningLoopDemoController::railTitles()
{
    return {EarningLoopDemoText::railTitle(EarningLoopDemoPhase::claim),
            EarningLoopDemoText::railTitle(EarningLoopDemoPhase::transcribe),
            EarningLoopDemoText::railTitle(EarningLoopDemoPhase::paid)};
}

QString EarningLoopDemoController::railAccessibilityLabel() const
{
    return u"Demo steps: claim, transcribe, paid. Current: "_s + EarningLoopDemoText::railTitle(m_phase);
}

void EarningLoopDemoController::start()
{
    // While running, a second start would throw the phase back to claim; after an end it would
    // revive the demonstration.
    if (m_isCancelled || m_isActive || m_isFinished)
        return;
    m_isActive = true;
    m_phase = EarningLoopDemoPhase::claim;
    Q_EMIT changed();
    if (!m_didEmitStarted) {
        m_didEmitStarted = true;
        const EarningLoopDemoAnalyticsEvent event{EarningLoopDemoAnalyticsEvent::Kind::started};
        if (m_options.analyticsSink)
            m_options.analyticsSink(event, EarningLoopDemoText::analyticsProperties(event, entryPoint));
    }
    // Comes after the signal and the sink on purpose: if either of them completed or cancelled the
    // demonstration, the checks in scheduleAutoAdvance() leave nothing pending.
    scheduleAutoAdvance();
}

void EarningLoopDemoController::advance()
{
    if (!m_isActive || m_isFinished || m_isCancelled || m_phase == EarningLoopDemoPhase::paid)
        return;
    // Relies on the consecutive enum values, 0 to 1 to 2. The check for paid above keeps this from
    // producing 3.
    m_phase = EarningLoopDemoPhase(int(m_phase) + 1);
    Q_EMIT changed();
    // A press restarts the wait from the new phase; on the last phase this only drops the pending one.
    scheduleAutoAdvance();
}

// Does not ask for a running demonstration, so one that never started can be completed too, for
// example as skipped. The first end wins: a later call, or one after cancel(), changes nothing.
void EarningLoopDemoController::complete(CompletionResult result)
{
    if (m_isFinished || m_isCancelled)
        return;
    cancelAutoAdvance();
    m_isActive = false;
    m_isFinished = true;
    // An early end jumps straight to the last phase, so isInLastPhase() holds for any finished
    // demonstration.
    m_phase = EarningLoopDemoPhase::paid;
    Q_EMIT changed();
    // Both keys are written for skipped as well as completed; only the analytics event tells the
    // two apart. They are set after changed(), so a directly connected handler still reads the old
    // values.
    m_defaults.setBool(completedKey, true);
    m_defaults.setBool(pendingPopoverHandoffKey, true);
    if (!m_didEmitCompleted) {
        m_didEmitCompleted = true;
        const EarningLoopDemoAnalyticsEvent event{EarningLoopDemoAnalyticsEvent::Kind::completed, result};
        if (m_options.analyticsSink)
            m_options.analyticsSink(event, EarningLoopDemoText::analyticsProperties(event, entryPoint));
    }
}

// Also works before start(), which then never begins. After complete() it only adds the cancelled
// flag; what was recorded stays.
void EarningLoopDemoController::cancel()
{
    if (m_isCancelled)
        return;
    m_isCancelled = true;
    cancelAutoAdvance();
    // Listeners hear of it only if the demonstration was running, since otherwise none of the
    // notified properties changes.
    if (m_isActive) {
        m_isActive = false;
        Q_EMIT changed();
    }
}

// With the default wait of 1100 ms and no presses, transcribe shows after about 1.1 s and paid
// after about 2.2 s; the call made on paid schedules nothing.
void EarningLoopDemoController::scheduleAutoAdvance()
{
    cancelAutoAdvance();
    if (!m_options.autoAdvance || !m_isActive || m_isFinished || m_isCancelled
        || m_phase == EarningLoopDemoPhase::paid)
        return;
    // Bound to this object: a controller that is gone takes its pending advance with it. No wait still
    // takes one turn of the event loop per phase.
    const quint64 ticket = m_autoAdvanceTicket;
    // Example: start() leaves the ticket at 1 and this step keeps 1. A press then raises it to 2,
    // so the old step does nothing and the new phase keeps its full wait.
    auto fire = [this, ticket] {
        if (ticket == m_autoAdvanceTicket && m_isActive && !m_isFinished && !m_isCancelled)
            advance();
    };
    // Calling the step directly when there is no wait would run through the phases inside start(),
    // before its caller got control back.
    if (m_options.autoAdvanceAfter > Milliseconds(0))
        m_autoAdvance = m_clock.callAfter(m_options.autoAdvanceAfter, this, std::move(fire));
    else
        QMetaObject::invokeMethod(this, std::move(fire), Qt::QueuedConnection);
}

// Two means are needed: cancelling the timer covers a timed step, while a queued call cannot be
// withdrawn and is disarmed by the raised ticket.
void EarningLoopDemoController::cancelAutoAdvance()
{
    ++m_autoAdvanceTicket;
    m_autoAdvance.cancel();
}

} // namespace mirvo::onboarding

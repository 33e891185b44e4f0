/*
 * Turns stages, coarse statuses and gate reasons into the English texts and classifications that
 * the interface shows. Two tables indexed by stage are the source: forStage copies a row into a
 * presentation, and defaultFor, presentationForGateReason and the audio, decoder and result
 * helpers pick a stage and go through it. heldWorkReason words gate reasons as short phrases
 * without the tables. inlineExplanation starts from a status with its label and sub and matches on
 * their wording, so rewording a table row can change the branch it takes. keepsWorkingNoticeBody
 * builds its default sentence from the table again.
 */
#include "appstate/WorkerStatus.h"

#include "appstate/UnknownEligibilityReasonReporter.h"
#include "engines/audio/DecoderHealth.h"
#include "sensing/GateReasons.h"

#include <array>

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

namespace {

using K = PopoverStageKind;
using B = StatusColorBucket;
using S = WorkerStatus;
constexpr std::nullopt_t noAction = std::nullopt;

// Indexed by PopoverStage, in declaration order.
const std::array<PopoverStageInfo, 20> stageTable{{
    {"Not enrolled"_L1, "Sign in to start earning"_L1, "Get started"_L1, S::notEnrolled, K::blocked, B::needsYou},
    {"Preparing work"_L1, "Mirvo is getting ready to work"_L1, noAction, S::updating, K::setup, B::updating},
    {"Looking for work"_L1, "Online and ready for paid work"_L1, noAction, S::idle, K::healthy, B::idle},
    {"Earning"_L1, "Processing paid work"_L1, noAction, S::earning, K::healthy, B::earning},
    {"Between jobs"_L1, "Ready for the next job"_L1, noAction, S::idle, K::waiting, B::idle},
    {"Downloading model"_L1, "Downloading a transcription model before work starts"_L1, noAction, S::updating,
     K::setup, B::updating},
    {"Preparing model"_L1, "Loading the transcription model before work starts"_L1, noAction, S::updating, K::setup,
     B::updating},
    {"Waiting for power"_L1, "Plug in this computer to resume work"_L1, "Plug in"_L1, S::throttled, K::blocked,
     B::unplugged},
    {"Waiting for idle"_L1, "Leave this computer idle to start working"_L1, noAction, S::throttled, K::waiting,
     B::notNow},
    {"Outside schedule"_L1, "Work will resume during your run hours"_L1, noAction, S::scheduled, K::waiting,
     B::notNow},
    {"Paused"_L1, "Resume when you're ready to earn"_L1, "Resume"_L1, S::paused, K::blocked, B::notNow},
    {"Background limited"_L1, "Work will resume when your computer has room for it"_L1, noAction, S::throttled,
     K::blocked, B::notNow},
    {"Video call active"_L1, "Work will wait until the call ends"_L1, noAction, S::throttled, K::blocked, B::notNow},
    {"Heavy app active"_L1, "Work will wait until the app quiets down"_L1, noAction, S::throttled, K::blocked,
     B::notNow},
    {"Offline"_L1, "Check the worker and network connection"_L1, "Check connection"_L1, S::offline, K::error,
     B::needsYou},
    {"Sign in again"_L1, "Sign in again to reconnect this computer"_L1, "Sign in"_L1, S::offline, K::error,
     B::needsYou},
    {"Cooling down"_L1, "Work will resume after the computer cools down"_L1, noAction, S::throttled, K::waiting,
     B::notNow},
    {"Updating"_L1, "Installing the latest worker update"_L1, noAction, S::updating, K::setup, B::updating},
    {"Needs attention"_L1, "Open diagnostics or try again"_L1, "Open diagnostics"_L1, S::offline, K::error,
     B::needsYou},
    // Nothing here is wrong and nothing the owner does changes it: no action, not red.
    {"Switched off"_L1, "The network's operator has switched work off for now"_L1, noAction, S::throttled, K::blocked,
     B::notNow},
}};

// Indexed by PopoverStage.
constexpr std::array<PillStyle, 20> stagePills{
    PillStyle::offline,  PillStyle::updating, PillStyle::idle,    PillStyle::earning, PillStyle::idle,
    PillStyle::updating, PillStyle::updating, PillStyle::waiting, PillStyle::paused,  PillStyle::paused,
    PillStyle::paused,   PillStyle::paused,   PillStyle::paused,  PillStyle::paused,  PillStyle::offline,
    PillStyle::offline,  PillStyle::paused,   PillStyle::updating, PillStyle::offline, PillStyle::paused,
};

// Put before the headline when no tooltip is given: the paused stage gets "Mirvo · Paused".
const QString tooltipPrefix = u"Mirvo \u00B7 "_s;
// In lower case because it is compared with a reason already lowered; the "Paused — " prefixes
// further down are matched in their own case and include the space.
const QString pausePrefixLower = u"paused \u2014"_s;

} // namespace

// The enumerator's position is the index, without a bounds check. A stage added to PopoverStage
// needs a row at the same position in both tables; one inserted in the middle without its row
// would shift every later stage onto a wrong text.
const PopoverStageInfo& stageInfo(PopoverStage stage)
{
    return stageTable[std::size_t(stage)];
}

// Finer than the choice by status in two places: notConfigured is offline here but paused by its
// status, and waitingForACPower is waiting here but paused by its status.
PillStyle pillStyle(PopoverStage stage)
{
    return stagePills[std::size_t(stage)];
}

PillStyle pillStyle(WorkerStatus status)
{
    // There is no default label, so a compiler that checks enum switches can point out a status
    // added later; the return below covers a value outside the enum.
    switch (status) {
    case S::notEnrolled: return PillStyle::paused;
    case S::earning: return PillStyle::earning;
    case S::idle: return PillStyle::idle;
    case S::paused:
    case S::scheduled:
    case S::throttled: return PillStyle::paused;
    case S::offline: return PillStyle::offline;
    case S::updating: return PillStyle::updating;
    }
    return PillStyle::paused;
}

WorkerStatusPresentation WorkerStatusPresentation::forStage(PopoverStage stage, std::optional<QString> sub,
                                                         std::optional<QString> tooltip)
{
    // The row's colour bucket is not copied into the presentation; code that needs it asks
    // stageInfo with the stage.
    const PopoverStageInfo& info = stageInfo(stage);
    WorkerStatusPresentation p;
    p.stage = stage;
    p.status = info.status;
    p.label = info.headline;
    // Tests whether a sub was given, not whether it has text, so an empty one blanks the line
    // instead of bringing back the row's subcopy.
    p.sub = sub ? std::move(*sub) : QString(info.subcopy);
    p.tooltip = tooltip ? std::move(*tooltip) : tooltipPrefix + info.headline;
    if (info.actionLabel)
        p.actionLabel = QString(*info.actionLabel);
    p.kind = info.kind;
    // Just these two stages get the 45-second limit; downloadingModel and updateInstalling share
    // their updating status but carry none. The constant is qualified because the member of the
    // same name would hide it here.
    if (stage == PopoverStage::startingUp || stage == PopoverStage::modelReadying)
        p.transientEscalationSeconds = appstate::transientEscalationSeconds;
    return p;
}

// Several stages share a status, so one has to stand for it: throttled becomes backgroundLimited
// and updating becomes updateInstalling. Each stage chosen has the given status in its table row,
// so the result's status equals the argument.
WorkerStatusPresentation WorkerStatusPresentation::defaultFor(WorkerStatus status)
{
    switch (status) {
    case S::notEnrolled: return forStage(PopoverStage::notConfigured);
    case S::earning: return forStage(PopoverStage::earning);
    case S::idle: return forStage(PopoverStage::lookingForWork);
    case S::paused: return forStage(PopoverStage::pausedByUser);
    case S::scheduled: return forStage(PopoverStage::outsideSchedule);
    case S::throttled: return forStage(PopoverStage::backgroundLimited);
    case S::offline: return forStage(PopoverStage::offline);
    case S::updating: return forStage(PopoverStage::updateInstalling);
    }
    return forStage(PopoverStage::lookingForWork);
}

// Only the sub changes: label "Between jobs", status idle and the waiting kind come from the
// stage, so the worker does not show as earning.
WorkerStatusPresentation fetchingAudioPresentation()
{
    return WorkerStatusPresentation::forStage(PopoverStage::betweenJobs, u"Downloading audio"_s);
}

WorkerStatusPresentation audioHostWaitPresentation(const QString& host)
{
    return WorkerStatusPresentation::forStage(
        PopoverStage::betweenJobs, host.isEmpty() ? u"Waiting on the audio host"_s : u"Waiting on the audio host at %1"_s.arg(host));
}

// The decoder's own problem text replaces the general advice, while the stage's "Open diagnostics"
// action and error kind stay.
WorkerStatusPresentation decoderBrokenPresentation()
{
    return WorkerStatusPresentation::forStage(PopoverStage::needsAttention, engines::DecoderHealth::problemText());
}

WorkerStatusPresentation sendingResultsPresentation()
{
    return WorkerStatusPresentation::forStage(PopoverStage::betweenJobs, u"Sending finished results"_s);
}

std::optional<QString> mirvoTrimmed(const QString& text)
{
    // White space inside the text is kept; "  Idle \n" becomes "Idle". Callers can then treat
    // blank and absent text alike.
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// Works from exact reasons to loose ones: known codes first, then the pause prefix, then words
// anywhere in the text. The order matters, since the later tests are substring matches that could
// also catch earlier cases.
std::optional<WorkerStatusPresentation> presentationForGateReason(const std::optional<QString>& reason)
{
    if (!reason)
        return std::nullopt;
    const std::optional<QString> trimmed = mirvoTrimmed(*reason);
    if (!trimmed)
        return std::nullopt;
    // The tests below run on this lowered copy, so the words they look for have to be in lower
    // case.
    const QString t = trimmed->toLower();
    auto contains = [&t](QLatin1StringView part) { return t.contains(part); };
    PopoverStage stage;
    if (t == GateReason::scheduleOff)
        stage = PopoverStage::outsideSchedule;
    else if (t == GateReason::onBattery)
        stage = PopoverStage::waitingForACPower;
    else if (t == GateReason::waitingForIdle)
        stage = PopoverStage::waitingForIdle;
    else if (t == GateReason::ramBudgetExhausted || t == "ram_gated"_L1)
        stage = PopoverStage::backgroundLimited;
    else if (t == GateReason::headlessUpgrade)
        stage = PopoverStage::updateInstalling;
    // A heavy application's own name may hold "video" or "call", so its prefix is tested first.
    else if (t.startsWith(pausePrefixLower))
        stage = contains("cpu"_L1) || contains("memory"_L1) || contains("ram"_L1) ? PopoverStage::backgroundLimited
                                                                                 : PopoverStage::heavyAppBlocked;
    else if (contains("video"_L1) || contains("call"_L1) || contains("meeting"_L1))
        stage = PopoverStage::videoCallBlocked;
    else {
        // Passes the trimmed, lowered text, so spellings that differ in case or outer space count
        // as one reason. This may run again for the same reason; the reporter drops the repeats,
        // and the stage is needsAttention each time.
        UnknownEligibilityReasonReporter::shared().reportIfNeeded(t);
        stage = PopoverStage::needsAttention;
    }
    return WorkerStatusPresentation::forStage(stage);
}

// Shares the trimming and lowering of presentationForGateReason but reports nothing: a reason it
// does not know comes back as trimmed, in its own case.
std::optional<QString> heldWorkReason(const std::optional<QString>& reason)
{
    const std::optional<QString> trimmed = reason ? mirvoTrimmed(*reason) : std::nullopt;
    if (!trimmed)
        return std::nullopt;
    const QString t = trimmed->toLower();
    if (t == GateReason::manualPause)
        return u"you paused Mirvo"_s;
    if (t == GateReason::manualTimedPause)
        return u"you paused Mirvo for a while"_s;
    if (t == GateReason::scheduleOff)
        return u"outside the hours you set"_s;
    if (t == GateReason::onBattery)
        return u"this computer is on battery"_s;
    if (t == GateReason::waitingForIdle)
        return u"waiting until this computer is idle"_s;
    if (t == GateReason::meetingInProgress)
        return u"a video call is active"_s;
    if (t == GateReason::ramBudgetExhausted)
        return u"Mirvo is at the memory limit you set"_s;
    if (t == GateReason::headlessUpgrade)
        return u"an update is being installed"_s;
    // Tests the text before lowering, so the prefix has to match in case and the part after it,
    // put in the brackets, keeps its capitals.
    if (trimmed->startsWith(GateReason::heavyAppPrefix))
        return u"a demanding application is in front ("_s + trimmed->mid(GateReason::heavyAppPrefix.size()) + u')';
    return *trimmed;
}

std::optional<QString> cleanedInlineExplanation(const QString& label, const QString& sub)
{
    const std::optional<QString> s = mirvoTrimmed(sub);
    if (!s)
        return std::nullopt;
    const std::optional<QString> l = mirvoTrimmed(label);
    // A sub that only repeats the label, whatever the case, would say the same thing twice, so it
    // yields no line.
    if (l && s->toLower() == l->toLower())
        return std::nullopt;
    if (s->toLower() == u"online \u00B7 waiting for work"_s)
        return u"Waiting for work"_s;
    static const QString prefix = u"Paused \u2014 "_s;
    // This match depends on case. The text is already trimmed, so a match has something after the
    // prefix: "Paused — on battery" gives "on battery", while a bare "Paused —" lacks the final
    // space and is returned whole.
    if (s->startsWith(prefix)) {
        if (std::optional<QString> rest = mirvoTrimmed(s->mid(prefix.size())))
            return rest;
    }
    return s;
}

// Each status decides between a fixed sentence and the cleaned sub. Where the sub is missing or
// generic, the label picks the sentence; under throttled, a known label wins even over a specific
// sub.
std::optional<QString> inlineExplanation(WorkerStatus status, const QString& label, const QString& sub)
{
    // A blank label stays none through transform and matches no text; the literals given to
    // labelIs have to be in lower case.
    const std::optional<QString> l = mirvoTrimmed(label).transform([](const QString& t) { return t.toLower(); });
    const std::optional<QString> c = cleanedInlineExplanation(label, sub);
    auto labelIs = [&l](QLatin1StringView text) { return l && *l == text; };
    switch (status) {
    case S::notEnrolled:
        return u"Sign in to start earning"_s;
    case S::earning:
        // A sub other than the generic one wins: the earning stage's "Processing paid work" is
        // returned as it is. With no sub, or exactly "Processing work", the label decides.
        if (c && *c != "Processing work"_L1)
            return c;
        return labelIs("polling for work"_L1) ? u"Waiting for the next job"_s : u"Processing work"_s;
    case S::idle:
        if (labelIs("idle"_L1))
            return u"Waiting for work"_s;
        return c;
    case S::paused: {
        // Looks at the sub itself because the cleaned one is none when it repeats the label. With
        // "Paused by you" as both label and sub, the cleaned text is lost, yet this still gives
        // "Resume when you're ready".
        const std::optional<QString> s = mirvoTrimmed(sub);
        if (s && s->toLower() == "paused by you"_L1)
            return u"Resume when you're ready"_s;
        static const QString prefix = u"Paused \u2014 "_s;
        if (s && s->startsWith(prefix)) {
            if (std::optional<QString> rest = mirvoTrimmed(s->mid(prefix.size())))
                return rest;
        }
        return c;
    }
    case S::scheduled:
        // This status always gets a line: a blank sub, or one equal to the label, falls back to
        // the fixed sentence.
        if (labelIs("off-hours"_L1) || !c)
            return u"Outside schedule window"_s;
        return c;
    case S::throttled:
        if (!l)
            return c;
        // The label is tested before the sub is used, so the waitingForACPower stage, labelled
        // "Waiting for power", shows "Plug in to start" and not its longer subcopy.
        if (labelIs("waiting for ac power"_L1) || labelIs("waiting for power"_L1))
            return u"Plug in to start"_s;
        if (labelIs("waiting for idle"_L1))
            return u"Leave this computer untouched to start"_s;
        if (labelIs("thermal throttle active"_L1))
            return u"Cooling down before resuming"_s;
        return c;
    case S::offline:
        // The offline stage's own subcopy passes through here; only a missing sub or the generic
        // sentence leaves the choice to the label.
        if (c && *c != "No internet connection"_L1)
            return c;
        return labelIs("authentication problem"_L1) ? u"Sign in again to start"_s : u"No internet connection"_s;
    case S::updating:
        // "Installing update" is treated as the generic sub: with the label "Starting up" it
        // becomes "Getting Mirvo ready", and with an unknown label it stays as it is.
        if (c && *c != "Installing update"_L1)
            return c;
        if (labelIs("starting up"_L1))
            return u"Getting Mirvo ready"_s;
        if (labelIs("model not available"_L1))
            return u"Download required before work can start"_s;
        return u"Installing update"_s;
    }
    // Reached only by a value outside the enum, since each case above returns.
    return c;
}

// Takes the stage alone, so a sub that replaced the default in a presentation does not appear in
// the notice; the default branch reads the table's subcopy.
QString keepsWorkingNoticeBody(PopoverStage stage)
{
    QString doing;
    switch (stage) {
    case PopoverStage::earning: doing = u"Mirvo is earning in the background."_s; break;
    case PopoverStage::lookingForWork:
    case PopoverStage::betweenJobs: doing = u"Mirvo is running in the background, ready for paid work."_s; break;
    default: {
        // "Waiting for idle — leave this computer idle to start working."
        const PopoverStageInfo& info = stageInfo(stage);
        QString sub = QString(info.subcopy);
        // Indexing the first character needs a non-empty string. It is lowered because the subcopy
        // continues a sentence after the dash.
        if (!sub.isEmpty())
            sub[0] = sub[0].toLower();
        // Supplies the full stop, so the table's subcopies have to stay without one.
        doing = u"Mirvo is running in the background. Now: "_s + info.headline + u" \u2014 "_s + sub + u'.';
        break;
    }
    }
    return doing + u" Start Mirvo again (from the applications menu, or the way you started it) to bring the "
                   "dashboard back."_s;
}

} // namespace mirvo::appstate

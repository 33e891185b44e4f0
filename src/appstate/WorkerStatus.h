#pragma once

// The one vocabulary in which the application says what the worker is doing and why it is not
// earning: the detailed stage, the coarse status, their classifications, and one comparable status
// picture. Plain values with fixed English texts; nothing here keeps state except the reporter of
// unrecognised gate reasons.

#include "domain/PillStyle.h"
#include "domain/RawValue.h"

#include <QString>

#include <optional>

namespace mirvo::appstate {

enum class WorkerStatus { notEnrolled, earning, idle, paused, scheduled, throttled, offline, updating };

enum class PopoverStageKind { healthy, waiting, blocked, error, setup };

enum class StatusColorBucket { earning, idle, updating, unplugged, notNow, needsYou };

enum class PopoverStage {
    notConfigured,
    startingUp,
    lookingForWork,
    earning,
    betweenJobs,
    downloadingModel,
    modelReadying,
    waitingForACPower,
    waitingForIdle,
    outsideSchedule,
    pausedByUser,
    backgroundLimited,
    videoCallBlocked,
    heavyAppBlocked,
    offline,
    authProblem,
    coolingDown,
    updateInstalling,
    needsAttention,
    // The network's operator has switched work off (the worker kill switch); nothing is built meanwhile.
    switchedOff,
};

// The fixed facts of one stage.
struct PopoverStageInfo {
    QLatin1StringView headline;
    QLatin1StringView subcopy;
    std::optional<QLatin1StringView> actionLabel;
    WorkerStatus status;
    PopoverStageKind kind;
    StatusColorBucket colorBucket;
};
const PopoverStageInfo& stageInfo(PopoverStage stage);
// The status capsule's colours when the status is the stage's own.
PillStyle pillStyle(PopoverStage stage);
// The same by status, when the status was set apart from the stage.
PillStyle pillStyle(WorkerStatus status);

// One complete status picture; equal when all eight fields are.
struct WorkerStatusPresentation {
    PopoverStage stage = PopoverStage::lookingForWork;
    WorkerStatus status = WorkerStatus::idle;
    QString label;
    QString sub;
    QString tooltip;
    std::optional<QString> actionLabel;
    PopoverStageKind kind = PopoverStageKind::healthy;
    std::optional<double> transientEscalationSeconds;

    bool operator==(const WorkerStatusPresentation&) const = default;

    // Every field from the stage; a given sub or tooltip (even empty) replaces the default.
    static WorkerStatusPresentation forStage(PopoverStage stage, std::optional<QString> sub = std::nullopt,
                                          std::optional<QString> tooltip = std::nullopt);
    // The presentation of the status's default stage.
    static WorkerStatusPresentation defaultFor(WorkerStatus status);
};

// How long a stage may stay before the state model treats it as stuck.
inline constexpr double transientEscalationSeconds = 45;

// The text without leading and trailing white space and line breaks; none when nothing is left.
std::optional<QString> mirvoTrimmed(const QString& text);

// The eligibility gate's reason turned into a presentation; none for an absent or blank reason.
// An unrecognised reason is reported once (UnknownEligibilityReasonReporter) and needs attention.
std::optional<WorkerStatusPresentation> presentationForGateReason(const std::optional<QString>& reason);

// What holds work back, in the owner's words, from the eligibility gate's reason (for the log: "Work
// paused: you paused Mirvo"); none for an absent or blank reason.
std::optional<QString> heldWorkReason(const std::optional<QString>& reason);

// Shards in hand whose audio has not arrived earn nothing yet: the worker is between jobs, fetching
// their audio, or waiting on the audio host ("host:port", empty when unknown) when that does not answer.
WorkerStatusPresentation fetchingAudioPresentation();
WorkerStatusPresentation audioHostWaitPresentation(const QString& host);
// The audio decoder is missing or broken: the owner has to reinstall; the worker claims nothing meanwhile.
WorkerStatusPresentation decoderBrokenPresentation();
// Finished results the coordinator has not accepted yet hold the shard slots: nothing runs, and the
// worker sends them again.
WorkerStatusPresentation sendingResultsPresentation();

// The one-line explanation beside a status in the popover and the sidebar; none: no line.
std::optional<QString> inlineExplanation(WorkerStatus status, const QString& label, const QString& sub);
// The common fallback of inlineExplanation.
std::optional<QString> cleanedInlineExplanation(const QString& label, const QString& sub);

// The notice of a dashboard closed where no tray icon shows: what Mirvo is doing in the background at
// this stage (earning only while it earns), then the way back, which holds whether or not Mirvo has an
// applications-menu entry (an installed copy has one, a run from the source tree has none).
QString keepsWorkingNoticeBody(PopoverStage stage);

} // namespace mirvo::appstate

namespace mirvo {

template <>
struct RawValues<appstate::WorkerStatus> {
    using S = appstate::WorkerStatus;
    static constexpr std::array table{
        std::pair{S::notEnrolled, QLatin1StringView("notEnrolled")},
        std::pair{S::earning, QLatin1StringView("earning")},
        std::pair{S::idle, QLatin1StringView("idle")},
        std::pair{S::paused, QLatin1StringView("paused")},
        std::pair{S::scheduled, QLatin1StringView("scheduled")},
        std::pair{S::throttled, QLatin1StringView("throttled")},
        std::pair{S::offline, QLatin1StringView("offline")},
        std::pair{S::updating, QLatin1StringView("updating")},
    };
};

template <>
struct RawValues<appstate::PopoverStageKind> {
    using K = appstate::PopoverStageKind;
    static constexpr std::array table{
        std::pair{K::healthy, QLatin1StringView("healthy")}, std::pair{K::waiting, QLatin1StringView("waiting")},
        std::pair{K::blocked, QLatin1StringView("blocked")}, std::pair{K::error, QLatin1StringView("error")},
        std::pair{K::setup, QLatin1StringView("setup")},
    };
};

template <>
struct RawValues<appstate::StatusColorBucket> {
    using B = appstate::StatusColorBucket;
    static constexpr std::array table{
        std::pair{B::earning, QLatin1StringView("earning")},   std::pair{B::idle, QLatin1StringView("idle")},
        std::pair{B::updating, QLatin1StringView("updating")}, std::pair{B::unplugged, QLatin1StringView("unplugged")},
        std::pair{B::notNow, QLatin1StringView("notNow")},     std::pair{B::needsYou, QLatin1StringView("needsYou")},
    };
};

template <>
struct RawValues<appstate::PopoverStage> {
    using P = appstate::PopoverStage;
    static constexpr std::array table{
        std::pair{P::notConfigured, QLatin1StringView("not_configured")},
        std::pair{P::startingUp, QLatin1StringView("starting_up")},
        std::pair{P::lookingForWork, QLatin1StringView("looking_for_work")},
        std::pair{P::earning, QLatin1StringView("earning")},
        std::pair{P::betweenJobs, QLatin1StringView("between_jobs")},
        std::pair{P::downloadingModel, QLatin1StringView("downloading_model")},
        std::pair{P::modelReadying, QLatin1StringView("model_readying")},
        std::pair{P::waitingForACPower, QLatin1StringView("waiting_for_ac_power")},
        std::pair{P::waitingForIdle, QLatin1StringView("waiting_for_idle")},
        std::pair{P::outsideSchedule, QLatin1StringView("outside_schedule")},
        std::pair{P::pausedByUser, QLatin1StringView("paused_by_user")},
        std::pair{P::backgroundLimited, QLatin1StringView("background_limited")},
        std::pair{P::videoCallBlocked, QLatin1StringView("video_call_blocked")},
        std::pair{P::heavyAppBlocked, QLatin1StringView("heavy_app_blocked")},
        std::pair{P::offline, QLatin1StringView("offline")},
        std::pair{P::authProblem, QLatin1StringView("auth_problem")},
        std::pair{P::coolingDown, QLatin1StringView("cooling_down")},
        std::pair{P::updateInstalling, QLatin1StringView("update_installing")},
        std::pair{P::needsAttention, QLatin1StringView("needs_attention")},
        std::pair{P::switchedOff, QLatin1StringView("switched_off")},
    };
};

} // namespace mirvo

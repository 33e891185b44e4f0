#pragma once

#include <QtGlobal>

#include <optional>

namespace mirvo::worker {

// The controller's tunables: every interval and limit of the worker in one place. The defaults are
// the application's values; tests shorten them.
struct WorkerControllerConfig {
    double pollInterval = 30;                // after a failed poll, and after empty polls once fast re-polls are spent
    double heartbeatInterval = 30;           // period of the heartbeat loop
    double eligibilityRecheckInterval = 5;   // after every admission hold and when there is no lease capacity
    qint64 maxConcurrentJobs = 1;            // shards in flight when neither override nor coordinator says
    double shardWatchdogRealtimeMultiplier = 10;
    double shardWatchdogMaxSeconds = 7200;
    std::optional<qint64> maxShardsInFlightOverride;
    double fastRepollInterval = 5;           // after an empty poll while fast re-polls remain
    qint64 fastRepollEmptyPollCount = 3;
    std::optional<double> reserveWorkTargetSeconds; // set: lease sizing keeps this much audio staged
    std::optional<double> reserveRefillWatermarkSeconds; // none: half the target
    std::optional<qint64> reserveMaxShards;
    double reserveDefaultShardWorkSeconds = 60; // a reserved claim without a usable window
    bool prefetchNextShardAudio = true;
    std::optional<quint64> minimumFreeDiskBytes; // none: the disk budget's reserve

    // Staged audio older than this is swept at start (left behind by an earlier run).
    double staleStagedFileMaxAgeSeconds = 21600;
    // How often a wait for a deferred stop looks again.
    double deferredStopPollInterval = 0.025;
    // Longest wait for any one coordinator request of the controller's own, beyond the client's limits.
    double coordinatorRequestTimeout = 150;
    // A result the coordinator did not hear (no answer, 408, 429, 5xx) is kept and sent again after this
    // wait, doubling up to the cap, until an answer decides it or a stop comes.
    double resultRetryInitialSeconds = 4;
    double resultRetryMaxSeconds = 60;
    // A shard whose audio host cannot be reached (refused, no answer, 5xx) is given back, and claims
    // whose audio lives on that host are given back unfetched for this long, doubling up to the cap,
    // until the host answers. Other hosts' claims go on.
    double audioHostRetryInitialSeconds = 4;
    double audioHostRetryMaxSeconds = 60;
    // A shard given back because its audio host refused it (a 4xx: a link expired, revoked or pointing
    // at nothing) is given back unfetched when it comes again with the same link within this wait,
    // doubling with each give-back up to the cap. A fresh link is fetched at once.
    double shardGiveBackRetryInitialSeconds = 30;
    double shardGiveBackRetryMaxSeconds = 900;
    // The first poll of a start waits for a first try at each result a quit kept, at most this long: a
    // file of thousands must not hold back new work.
    double keptResultsFirstTryWaitSeconds = 30;
    // How long a stop waits for finished transcripts to go on the wire and, at a quit, for cancelled
    // inferences to return; well inside the application's quit drain.
    double quitAttemptWaitSeconds = 2;

    // No configuration lets more shards run at once.
    static constexpr qint64 maxShardsInFlightLimit = 16;
    // Shards whose inference has ended wait for their resource record and submission without an engine
    // slot; at most this many beside the running ones, so a coordinator slow to take results does not
    // gather leases without end.
    static constexpr qint64 maxSettlingShards = 8;
    // Results kept from an earlier run are sent this many at once, as many as settling shards send.
    static constexpr qint64 maxKeptResultsSentAtOnce = maxSettlingShards;
    // The coordinator's suggested maximum lapses once this many polls in a row have not repeated it.
    static constexpr qint64 suggestedMaxShardsPollsToLapse = 5;
};

} // namespace mirvo::worker

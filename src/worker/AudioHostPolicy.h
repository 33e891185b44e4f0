#pragma once

// What the worker does about the hosts that serve shard audio: which hosts are waited out and for how
// long, which links were refused lately, and what each fetch's answer comes to (fetched, given back,
// the host's outage, the shard ended for the network), and when the next poll may go. It holds no clock
// and sends nothing: the controller tells it each fetch's answer and the time, and does what it says.
//
// - A host that cannot be reached (no answer, a 5xx, or an answer not in its own words: a proxy's or a
//   portal's page, text in place of audio) is waited out: its claims go back unfetched, retryable,
//   until its wait (4 s, doubling up to a minute) has passed. Fetches in flight together grow it once.
// - The host's own word about one link (an object store's "NoSuchKey") is that link's: the shard is
//   given back as the host's word says, and the same link is not fetched again for a while (30 s,
//   doubling up to 15 min). A second shard refused with no audio served between is no longer a word
//   about one link: it is the host's outage, counted from the first refusal, and nothing it says then
//   ends a shard.
// - Audio served ends the host's wait and its refusals.
// - While the claims of the last poll were all of hosts in an outage, polls ask for one claim at a
//   time, and wait with those hosts; when another host served audio since, the next polls go after
//   waits that grow from a second, so the other host's work comes at nearly its own pace.
//
// Not thread-safe: the controller's thread only.

#include "domain/FailReason.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <map>
#include <optional>

namespace mirvo::worker {

class AudioHostPolicy {
public:
    using Time = Clock::MonotonicTime;

    struct Config {
        double hostRetryInitialSeconds = 4;
        double hostRetryMaxSeconds = 60;
        double giveBackRetryInitialSeconds = 30;
        double giveBackRetryMaxSeconds = 900;
    };

    // How one fetch of a shard's audio ended, as far as its host is concerned.
    enum class Answer {
        served,     // the audio arrived
        pathFailed, // no answer, a 5xx, or an answer not in the host's own words
        refused,    // the host's own word about this link (an error body naming its code)
        other,      // nothing said of the host: our own stop, a refused redirect, a fault of ours
    };

    // One fetch and its shard.
    struct Fetch {
        QString host;      // audioHostKey of the link
        QString shard;     // the claim's key
        QString audioURL;
        Answer answer = Answer::other;
        QString description; // the fetch's error
        QDateTime sentAt;    // when it went out, on the wall clock (for the reachability record)
        Time sentMonotonic{};
        bool stopped = false; // the attempt was stopped meanwhile
    };

    // What a fetch comes to.
    struct Verdict {
        enum class Note { none, answer, unreachable };
        // What the audio host's reachability record is told.
        Note note = Note::none;
        QString description;    // unreachable: the failure
        QDateTime sentAt;       // unreachable: when the first of its requests went out
        int requests = 1;       // unreachable: how many failed fetches it stands for
        bool retryable = false; // the give-back's report becomes retryable: the host's word ends nothing now
        bool routine = false;   // the give-back is said at debug: its cause is said elsewhere
        bool linkRefused = false; // the host refused this link in its own words: said once, at info
        double linkWait = 0;      // linkRefused: how long the link is not fetched again
        int linkRefusals = 0;     // linkRefused: how often this shard's link was refused lately
        bool wakePoll = false;    // the host is back: a poll that waits with it goes now
        bool operator==(const Verdict&) const = default;
    };

    // Why a claim is not fetched now, and for how many seconds more.
    struct Hold {
        FailReason reason;
        double seconds = 0;
        bool hostWaitedOut = false; // else: its link was refused lately
    };

    // One claim of a poll.
    struct Claim {
        QString host;
        QString shard;
        QString audioURL;
        bool held = false; // already held by the worker: left to the paths that skip it
    };
    // What a poll's claims come to: for each claim, the report it goes back with (none: it is taken),
    // and the pause before the next poll when none was taken (none: at once).
    struct PollStep {
        QList<std::optional<FailReason>> declined;
        std::optional<double> pause;
    };

    AudioHostPolicy() : m_config(Config{}) {}
    explicit AudioHostPolicy(Config config) : m_config(config) {}

    Verdict noteFetch(const Fetch& fetch, const FailReason& reason, Time now);
    std::optional<Hold> fetchHold(const QString& host, const QString& shard, const QString& audioURL, Time now) const;
    PollStep notePoll(const QList<Claim>& claims, Time now, double pollInterval);
    // How long the next poll waits because the claims the last one brought were all of hosts that are
    // waited out; none: it goes now.
    std::optional<double> pollHold(Time now) const;
    // True while the claims the last poll brought were all of hosts in an outage.
    bool lastClaimsOnDownHosts() const;

    // "scheme://host:port" of an audio link: the hosts are waited out one by one.
    static QString hostKey(const QString& audioURL);

private:
    struct HostWait {
        Time retryAt{};
        double wait = 0;
        FailReason reason;
        Time since{};   // the outage's first failure
        Time grownAt{}; // the last failure that grew the wait
        qint64 tries = 0;
    };
    struct Refusals {
        QString firstShard;
        QDateTime firstSentAt;
        qint64 shards = 0;
    };
    struct GiveBack {
        QString audioURL;
        FailReason reason;
        qint64 count = 0;
        double wait = 0;
        Time retryAt{};
    };

    void growHostWait(const QString& host, const QString& description, Time sentMonotonic, Time now);
    // Remembers a link refused; the give-back's count.
    qint64 rememberGiveBack(const QString& shard, const QString& audioURL, const FailReason& reason, Time now,
                            double& wait);

    Config m_config;
    std::map<QString, HostWait> m_hostWaits;
    std::map<QString, Refusals> m_refusals;
    std::optional<Time> m_lastServedAt;
    QSet<QString> m_lastPolledHosts;
    qint64 m_declinedPolls = 0;
    std::map<QString, GiveBack> m_recentGiveBacks;
};

} // namespace mirvo::worker

#include "worker/AudioHostPolicy.h"

#include "platform/Log.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

MIRVO_LOG_CATEGORY(lcAudioHostPolicy, "AudioHostPolicy")

namespace mirvo::worker {

using namespace Qt::StringLiterals;

namespace {

AudioHostPolicy::Time after(AudioHostPolicy::Time from, double seconds)
{
    return from
        + std::chrono::duration_cast<AudioHostPolicy::Time::duration>(std::chrono::duration<double>(seconds));
}

double secondsBetween(AudioHostPolicy::Time from, AudioHostPolicy::Time to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Like a kept result's resend: the first wait, then doubling, capped.
double grownWait(double previous, double initial, double cap)
{
    return previous > 0 ? std::min(previous * 2, std::max(cap, previous)) : std::max(initial, 0.001);
}

// Shards remembered at most; the oldest goes first.
constexpr std::size_t maxRecentGiveBacks = 256;

} // namespace

QString AudioHostPolicy::hostKey(const QString& audioURL)
{
    const QUrl url(audioURL);
    const QString scheme = url.scheme().toLower();
    return scheme + u"://"_s + url.host().toLower() + u':'
        + QString::number(url.port(scheme == u"https"_s ? 443 : 80));
}

AudioHostPolicy::Verdict AudioHostPolicy::noteFetch(const Fetch& fetch, const FailReason& reason, Time now)
{
    Verdict verdict;
    switch (fetch.answer) {
    case Answer::other:
        return verdict;
    case Answer::served:
        verdict.note = Verdict::Note::answer;
        verdict.wakePoll = m_hostWaits.erase(fetch.host) > 0;
        m_refusals.erase(fetch.host);
        m_recentGiveBacks.erase(fetch.shard);
        m_lastServedAt = now;
        return verdict;
    case Answer::pathFailed:
        verdict.note = Verdict::Note::unreachable;
        verdict.description = fetch.description;
        verdict.sentAt = fetch.sentAt;
        verdict.routine = true;
        growHostWait(fetch.host, fetch.description, fetch.sentMonotonic, now);
        return verdict;
    case Answer::refused:
        break;
    }
    // The host's own word about this shard's link. A second shard refused with no audio served between
    // (shards of one recording share a link) is no longer a word about one shard: the host's outage,
    // counted from the first refusal, and nothing it says then ends a shard.
    Refusals& refusals = m_refusals[fetch.host];
    const bool opens = refusals.shards == 1 && refusals.firstShard != fetch.shard;
    if (refusals.shards == 0 || refusals.firstShard != fetch.shard) {
        ++refusals.shards;
        if (refusals.firstShard.isEmpty()) {
            refusals.firstShard = fetch.shard;
            refusals.firstSentAt = fetch.sentAt;
        }
    }
    if (refusals.shards >= 2) {
        verdict.retryable = true;
        verdict.routine = true;
        verdict.note = Verdict::Note::unreachable;
        verdict.description = u"%1; %2 shards refused with no audio served between"_s.arg(
            fetch.description, QString::number(refusals.shards));
        verdict.sentAt = fetch.sentAt;
        if (opens) {
            verdict.requests = 2;
            verdict.sentAt = std::min(refusals.firstSentAt, fetch.sentAt);
        }
        growHostWait(fetch.host, verdict.description, fetch.sentMonotonic, now);
        return verdict;
    }
    // The host speaks: a wait for it ends. A host that was not waited out has nothing to end.
    if (m_hostWaits.erase(fetch.host) > 0)
        verdict.note = Verdict::Note::answer;
    // A link refused is remembered, so the same link is not fetched again at once.
    if (fetch.stopped)
        return verdict;
    verdict.routine = true;
    verdict.linkRefused = true;
    verdict.linkRefusals = int(rememberGiveBack(fetch.shard, fetch.audioURL, reason, now, verdict.linkWait));
    return verdict;
}

void AudioHostPolicy::growHostWait(const QString& host, const QString& description, Time sentMonotonic, Time now)
{
    const auto [entry, fresh] = m_hostWaits.try_emplace(host);
    HostWait& waiting = entry->second;
    if (fresh)
        waiting.since = now;
    // Fetches that were on the wire together fail together: the wait grows once for them.
    else if (sentMonotonic <= waiting.grownAt)
        return;
    waiting.wait = grownWait(waiting.wait, m_config.hostRetryInitialSeconds, m_config.hostRetryMaxSeconds);
    waiting.retryAt = after(now, waiting.wait);
    waiting.grownAt = now;
    ++waiting.tries;
    waiting.reason = FailReason{u"shard_fetch_failed"_s, description, true};
    qCDebug(lcAudioHostPolicy).noquote() << u"audio host %1 unreachable; its claims wait %2 s"_s.arg(
        host, QString::number(waiting.wait));
}

qint64 AudioHostPolicy::rememberGiveBack(const QString& shard, const QString& audioURL, const FailReason& reason,
                                         Time now, double& wait)
{
    const double cap = std::max(m_config.giveBackRetryMaxSeconds, 0.001);
    // A shard not given back for longer than the longest wait starts afresh.
    std::erase_if(m_recentGiveBacks, [&](const auto& entry) { return entry.second.retryAt < after(now, -cap); });
    GiveBack& entry = m_recentGiveBacks[shard];
    ++entry.count;
    entry.audioURL = audioURL;
    entry.reason = reason;
    entry.wait = grownWait(entry.wait, m_config.giveBackRetryInitialSeconds, cap);
    entry.retryAt = after(now, entry.wait);
    wait = entry.wait;
    const qint64 count = entry.count;
    if (m_recentGiveBacks.size() > maxRecentGiveBacks) {
        auto oldest = m_recentGiveBacks.end();
        for (auto it = m_recentGiveBacks.begin(); it != m_recentGiveBacks.end(); ++it) {
            if (it->first != shard && (oldest == m_recentGiveBacks.end() || it->second.retryAt < oldest->second.retryAt))
                oldest = it;
        }
        m_recentGiveBacks.erase(oldest);
    }
    return count;
}

std::optional<AudioHostPolicy::Hold> AudioHostPolicy::fetchHold(const QString& host, const QString& shard,
                                                                const QString& audioURL, Time now) const
{
    if (const auto wait = m_hostWaits.find(host); wait != m_hostWaits.end() && wait->second.retryAt > now)
        return Hold{wait->second.reason, secondsBetween(now, wait->second.retryAt), true};
    const auto given = m_recentGiveBacks.find(shard);
    if (given != m_recentGiveBacks.end() && given->second.audioURL == audioURL && given->second.retryAt > now)
        return Hold{given->second.reason, secondsBetween(now, given->second.retryAt), false};
    return std::nullopt;
}

AudioHostPolicy::PollStep AudioHostPolicy::notePoll(const QList<Claim>& claims, Time now, double pollInterval)
{
    PollStep step;
    if (claims.isEmpty())
        return step;
    // Claims not to be fetched now go straight back. When nothing else came, the next poll waits with
    // hosts that are waited out (pollHold), and with links refused lately until the first of them could
    // be fetched, or the poll interval, whichever is sooner.
    m_lastPolledHosts.clear();
    for (const Claim& claim : claims)
        m_lastPolledHosts.insert(claim.host);
    std::optional<double> soonest;
    bool taken = false;
    bool onlyHostsWaitedOut = true;
    for (const Claim& claim : claims) {
        const std::optional<Hold> hold = claim.held ? std::nullopt : fetchHold(claim.host, claim.shard, claim.audioURL, now);
        if (!hold) {
            step.declined.append(std::nullopt);
            taken = true;
            continue;
        }
        step.declined.append(hold->reason);
        soonest = std::min(soonest.value_or(hold->seconds), hold->seconds);
        onlyHostsWaitedOut = onlyHostsWaitedOut && hold->hostWaitedOut;
    }
    if (taken) {
        m_declinedPolls = 0;
        return step;
    }
    ++m_declinedPolls;
    if (!onlyHostsWaitedOut)
        step.pause = std::min(*soonest, pollInterval);
    return step;
}

bool AudioHostPolicy::lastClaimsOnDownHosts() const
{
    return !m_lastPolledHosts.isEmpty()
        && std::all_of(m_lastPolledHosts.cbegin(), m_lastPolledHosts.cend(),
                       [this](const QString& host) { return m_hostWaits.contains(host); });
}

std::optional<double> AudioHostPolicy::pollHold(Time now) const
{
    if (m_lastPolledHosts.isEmpty())
        return std::nullopt;
    std::optional<double> soonest;
    std::optional<Time> outageSince;
    for (const QString& host : m_lastPolledHosts) {
        const auto wait = m_hostWaits.find(host);
        if (wait == m_hostWaits.end() || wait->second.retryAt <= now)
            return std::nullopt;
        // A host that failed once may be a blip: the next claims are looked at before anything waits.
        if (m_declinedPolls == 0 && wait->second.tries < 2)
            return std::nullopt;
        const double left = secondsBetween(now, wait->second.retryAt);
        soonest = std::min(soonest.value_or(left), left);
        outageSince = std::min(outageSince.value_or(wait->second.since), wait->second.since);
    }
    // Another host has served audio since these went down: the queue holds work elsewhere too. The
    // first poll after one that brought only their claims goes at once, the next ones after waits that
    // grow from a second, so the other host's shards come at nearly their own pace.
    if (m_lastServedAt && *m_lastServedAt >= *outageSince) {
        if (m_declinedPolls <= 1)
            return std::nullopt;
        return std::min(*soonest, std::ldexp(1.0, int(std::min<qint64>(m_declinedPolls - 2, 16))));
    }
    return soonest;
}

} // namespace mirvo::worker

#pragma once

// The live job feed's rows: from the coordinator's job records, or invented by the demo generator from
// a random source (the seeded SplitMix64 for the first rows, the system's for later pushes).

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace mirvo::account {
struct JobRecord;
}

namespace mirvo::dashboard {

// The published SplitMix64 generator: one 64-bit state, one output per step.
class SplitMix64 {
public:
    explicit SplitMix64(quint64 state) : m_state(state) {}
    quint64 next();

private:
    quint64 m_state;
};

// Uniform draws from any source of 64-bit values; every draw is unbiased (integers by rejection).
class RandomDraws {
public:
    explicit RandomDraws(std::function<quint64()> next) : m_next(std::move(next)) {}
    // From a SplitMix64 the caller keeps alive.
    explicit RandomDraws(SplitMix64& generator) : m_next([&generator] { return generator.next(); }) {}
    // The system's generator.
    static RandomDraws system();

    // A whole number in [0, bound); 0 for a bound of 0.
    quint64 below(quint64 bound);
    // A whole number in [low, high], both ends included.
    qint64 inRange(qint64 low, qint64 high);
    quint32 word32();
    // A number in [low, high], both ends included.
    double inRange(double low, double high);

private:
    std::function<quint64()> m_next;
};

struct JobFeedRow {
    QUuid id = QUuid::createUuid();
    QString timeLabel;
    QString jobId;
    QString type;
    QString model;
    QString detail;
    bool running = false;
    double amountUSD = 0; // done rows

    // The chip's text: "running" or "+ $0.0012".
    QString chipText() const;
    // {id, timeLabel, jobId, type, model, detail, running, chip} for the view.
    QVariantMap toVariantMap() const;
};

// The feed's seed, so every seeding shows the same six jobs.
inline constexpr quint64 jobFeedSeed = 0xAC0E11;
inline constexpr int jobFeedRowLimit = 6;

namespace EarningsJobDisplay {
// Words split at blanks (empty ones dropped), each capitalised, joined by single blanks.
QString titleCase(const QString& text);
// The last path piece, "_" as "-", the family prefixes dropped: "openai/whisper-large-v3-turbo" is
// "large-v3 turbo"; none for an absent or blank name.
std::optional<QString> cleanedModelName(const std::optional<QString>& name);
// "42s", "3m", "1h 5m"; "—" for a duration that is not a finite number.
QString tickerDetail(double durationSeconds);
} // namespace EarningsJobDisplay

// The time in the locale's time style with seconds, in the local zone, without the zone's name; led by
// the month and day when `at` falls on another local day than `now`, so an older job never reads as later.
QString jobFeedTimeLabel(const QDateTime& at, const QDateTime& now = {});
// A row from a coordinator record; `now` stands in for a missing or unreadable completion time.
JobFeedRow jobFeedRow(const account::JobRecord& record, const QDateTime& now);
// An invented job at `at`, drawn in a fixed order: kind, job number, state (and amount), detail.
JobFeedRow makeDemoJobRow(const QDateTime& at, RandomDraws& random);

} // namespace mirvo::dashboard

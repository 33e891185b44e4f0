/*
 * Builds the rows of the job feed, either from account records or as random demo jobs. jobFeedRow
 * tidies a record's id, type, model and duration with the EarningsJobDisplay helpers and fills
 * gaps with defaults, while makeDemoJobRow draws its fields through RandomDraws. Both give a
 * JobFeedRow, which toVariantMap turns into named values. RandomDraws shapes the 64-bit outputs of
 * whichever source it wraps.
 */
#include "ui/dashboard/JobFeed.h"

#include "account/EarningsTypes.h"
#include "appstate/AppModelDateParser.h"

#include <QLocale>
#include <QRandomGenerator>

#include <array>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

quint64 SplitMix64::next()
{
    // The state moves by a fixed odd step and wraps at 64 bits, so it passes through every value
    // before repeating. The shifts and multiplications mix only the output; the same starting
    // state gives the same sequence.
    m_state += 0x9E3779B97F4A7C15ULL;
    quint64 z = m_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

RandomDraws RandomDraws::system()
{
    return RandomDraws([] { return QRandomGenerator::system()->generate64(); });
}

quint64 RandomDraws::below(quint64 bound)
{
    if (bound == 0)
        return 0;
    // Outputs under `threshold` would favour the low residues; draw again.
    const quint64 threshold = (0 - bound) % bound;
    // With a bound of 10 the threshold is 6, the remainder of 2^64 by 10. Dropping outputs 0 to 5
    // leaves a multiple of ten, so each residue is equally likely.
    for (;;) {
        const quint64 r = m_next();
        if (r >= threshold)
            return r % bound;
    }
}

qint64 RandomDraws::inRange(qint64 low, qint64 high)
{
    if (high <= low)
        return low;
    // Adding one makes both ends possible. The difference is taken as signed, so the span must fit
    // in qint64.
    return low + qint64(below(quint64(high - low) + 1));
}

quint32 RandomDraws::word32()
{
    return quint32(m_next() >> 32);
}

double RandomDraws::inRange(double low, double high)
{
    // 53 random bits over 2^53 - 1 steps, so both ends can come up.
    const double unit = double(m_next() >> 11) / double((quint64(1) << 53) - 1);
    return low + (high - low) * unit;
}

QString JobFeedRow::chipText() const
{
    // Four decimals keep small amounts visible: 0.0008 would read as 0.00 with two.
    return running ? u"running"_s : QString::asprintf("+ $%.4f", amountUSD);
}

QVariantMap JobFeedRow::toVariantMap() const
{
    // The amount is not passed on by itself, only inside the chip's text.
    return {{u"id"_s, id.toString(QUuid::WithoutBraces)},
            {u"timeLabel"_s, timeLabel},
            {u"jobId"_s, jobId},
            {u"type"_s, type},
            {u"model"_s, model},
            {u"detail"_s, detail},
            {u"running"_s, running},
            {u"chip"_s, chipText()}};
}

namespace EarningsJobDisplay {

QString titleCase(const QString& text)
{
    // Skipping empty parts also folds repeated spaces, so "IMAGE  gen" gives "Image Gen".
    QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    for (QString& word : words)
        word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(u' ');
}

std::optional<QString> cleanedModelName(const std::optional<QString>& name)
{
    if (!name)
        return std::nullopt;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QStringList pieces = trimmed.split(u'/', Qt::SkipEmptyParts);
    // Keeps the part after the last slash; a name made only of slashes has no parts and stays
    // whole.
    QString out = pieces.isEmpty() ? trimmed : pieces.last();
    // Underscores go first so that the hyphenated patterns below can match.
    // "models/whisper_large_v3_turbo" ends as "large-v3 turbo", and "parakeet-tdt-0.6b-v2" as
    // "Parakeet 0.6b v2".
    out.replace(u'_', u'-');
    out.replace(u"whisper-"_s, QString(), Qt::CaseInsensitive);
    out.replace(u"whisper "_s, QString(), Qt::CaseInsensitive);
    out.replace(u"large-v3-turbo"_s, u"large-v3 turbo"_s, Qt::CaseInsensitive);
    out.replace(u"parakeet-tdt-"_s, u"Parakeet "_s, Qt::CaseInsensitive);
    out.replace(u"-v2"_s, u" v2"_s, Qt::CaseInsensitive);
    return out;
}

QString tickerDetail(double durationSeconds)
{
    // Rounding comes before the unit is chosen, so 59.6 seconds reads "1m", not "60s".
    const double rounded = std::round(durationSeconds);
    // Beyond this no whole count of seconds exists; such a duration has no text of its own.
    if (!std::isfinite(rounded) || std::abs(rounded) >= 9.2e18)
        return u"—"_s;
    const qint64 s = qint64(rounded);
    // Negative durations are shown as "0s".
    if (s <= 59)
        return QString::number(std::max<qint64>(s, 0)) + u's';
    if (s < 3600)
        return QString::number(s / 60) + u'm';
    // Leftover seconds are dropped: 7384 gives "2h 3m".
    return QString::number(s / 3600) + u"h "_s + QString::number((s / 60) % 60) + u'm';
}

} // namespace EarningsJobDisplay

QString jobFeedTimeLabel(const QDateTime& at, const QDateTime& now)
{
    const QLocale locale;
    // The long time format with the zone's name left out: hours, minutes and seconds as the locale writes them.
    QString format = locale.timeFormat(QLocale::LongFormat);
    QString cleaned;
    bool quoted = false;
    // Quoted text in a format is literal, so a t inside quotes is kept and only the zone's letters
    // are dropped. "h:mm:ss AP t" becomes "h:mm:ss AP" once simplified trims the space left
    // behind.
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        cleaned.append(c);
    }
    const QDateTime local = at.toLocalTime();
    const QString time = locale.toString(local.time(), cleaned.simplified());
    // Days are compared in local time, as shown to the user. An invalid now means there is no day
    // to compare with, and the time stands alone.
    if (!now.isValid() || local.date() == now.toLocalTime().date())
        return time;
    return locale.toString(local.date(), u"MMM d"_s) + u' ' + time;
}

JobFeedRow jobFeedRow(const account::JobRecord& record, const QDateTime& now)
{
    JobFeedRow row;
    std::optional<QDateTime> completed;
    if (record.completedAt)
        completed = appstate::AppModelDateParser::parseISO(*record.completedAt);
    // A missing or unreadable completion time falls back to now, so the row still has a label.
    row.timeLabel = jobFeedTimeLabel(completed.value_or(now), now);

    QString id = record.jobId;
    id.remove(u"job_"_s);
    id.remove(u"j_"_s);
    // Keeps the last eight characters: "job_0123456789ab" becomes "j_456789ab". A shorter id stays
    // whole.
    id = id.right(8);
    row.jobId = u"j_"_s + (id.isEmpty() ? u"00000000"_s : id);

    const QString type = record.jobType.value_or(QString()).trimmed();
    // titleCase is used here for its folding of spaces; its capitals are undone by toLower, so
    // "IMAGE_gen" reads "image gen".
    row.type = type.isEmpty() ? u"transcription"_s
                              : EarningsJobDisplay::titleCase(QString(type).replace(u'_', u' ')).toLower();

    // The name is tried first, then the identifier. If neither holds text, the duration picks the
    // label, with more than 1800 seconds giving "large-v3".
    row.model = EarningsJobDisplay::cleanedModelName(record.modelName)
                    .or_else([&] { return EarningsJobDisplay::cleanedModelName(record.modelIdentifier); })
                    .value_or(record.durationSeconds > 1800 ? u"large-v3"_s : u"large-v3 turbo"_s);
    row.detail = EarningsJobDisplay::tickerDetail(record.durationSeconds);
    // A record without a status counts as finished and shows its amount.
    row.running = record.status && record.status->toLower() == u"running"_s;
    row.amountUSD = row.running ? 0 : record.amountUSD;
    return row;
}

namespace {

// One kind of demo job. The detail is a number from low to high, both included, followed by the
// suffix, which brings its own space where one is wanted: "37m audio" but "4 img".
struct DemoJobKind {
    QLatin1StringView type;
    QLatin1StringView model;
    qint64 low;
    qint64 high;
    QLatin1StringView suffix;
};

constexpr std::array<DemoJobKind, 5> demoJobKinds{{
    {QLatin1StringView("transcription"), QLatin1StringView("whisper-large-v3"), 2, 58, QLatin1StringView("m audio")},
    {QLatin1StringView("image-gen"), QLatin1StringView("sdxl-turbo"), 1, 8, QLatin1StringView(" img")},
    {QLatin1StringView("image-gen"), QLatin1StringView("flux-schnell"), 1, 4, QLatin1StringView(" img")},
    {QLatin1StringView("text-gen"), QLatin1StringView("llama-3.1-8b"), 128, 4096, QLatin1StringView(" tok")},
    {QLatin1StringView("embeddings"), QLatin1StringView("bge-m3"), 16, 512, QLatin1StringView(" docs")},
}};

} // namespace

JobFeedRow makeDemoJobRow(const QDateTime& at, RandomDraws& random)
{
    // The draws happen in a fixed order, so reordering these steps changes the rows a repeatable
    // source produces. The bound is the table's size, which keeps the index in range.
    const DemoJobKind& kind = demoJobKinds[random.below(demoJobKinds.size())];
    JobFeedRow row;
    row.jobId = QString::asprintf("j_%08x", random.word32());
    // One row in five is running on average; such a row skips the draw for an amount.
    row.running = random.below(5) == 0;
    if (!row.running)
        row.amountUSD = random.inRange(0.0008, 0.0015);
    row.timeLabel = jobFeedTimeLabel(at);
    row.detail = QString::number(random.inRange(kind.low, kind.high)) + kind.suffix;
    row.type = kind.type;
    row.model = kind.model;
    return row;
}

} // namespace mirvo::dashboard

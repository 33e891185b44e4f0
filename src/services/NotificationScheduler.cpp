/*
 * Keeps a list of repeating requests, mirrors it in a JSON file and drives it with one single-shot
 * timer. schedule() and remove() change the list, then save(), then rearm(); when the timer fires,
 * tick() collects what is due, arms the timer again and delivers. Due times are never stored:
 * nextOccurrence() works them out afresh from an entry's `addedAt` and `after`. Entries reach the
 * list only with a valid trigger, since schedule() and fromJson() turn the others away, and the
 * rest of the code dereferences it unchecked.
 */
#include "services/NotificationScheduler.h"

#include "config/AppSupportDirectories.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

MIRVO_LOG_CATEGORY(lcScheduler, "NotificationScheduler")

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

constexpr QLatin1StringView scheduleFileName{"/scheduled-notifications.json"};

bool valid(const NotificationTrigger& trigger)
{
    // nextOccurrence() divides by the interval, so zero must not get through.
    if (trigger.kind == NotificationTrigger::Kind::interval)
        return trigger.intervalSeconds > 0;
    return trigger.hour >= 0 && trigger.hour <= 23 && trigger.minute >= 0 && trigger.minute <= 59;
}

QJsonObject toJson(const NotificationScheduler::Entry& entry)
{
    const NotificationRequest& r = entry.request;
    QJsonObject trigger;
    if (r.trigger->kind == NotificationTrigger::Kind::interval) {
        trigger = {{"kind"_L1, "interval"_L1}, {"seconds"_L1, r.trigger->intervalSeconds}};
    } else {
        trigger = {{"kind"_L1, "daily"_L1}, {"hour"_L1, r.trigger->hour}, {"minute"_L1, r.trigger->minute}};
    }
    QJsonObject object{{"identifier"_L1, r.identifier},
                       {"title"_L1, r.title},
                       {"body"_L1, r.body},
                       {"trigger"_L1, trigger},
                       {"added_at"_L1, entry.addedAt.toUTC().toString(Qt::ISODateWithMs)}};
    if (r.categoryIdentifier)
        object.insert("category"_L1, *r.categoryIdentifier);
    return object;
}

// Wrong JSON types read as empty objects, empty strings or -1, so a damaged entry needs no
// handling of its own: it fails the one check at the end.
std::optional<NotificationScheduler::Entry> fromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QJsonObject trigger = object.value("trigger"_L1).toObject();
    NotificationRequest request{object.value("identifier"_L1).toString(), object.value("title"_L1).toString(),
                                object.value("body"_L1).toString(), std::nullopt, std::nullopt};
    if (object.value("category"_L1).isString())
        request.categoryIdentifier = object.value("category"_L1).toString();
    const QString kind = trigger.value("kind"_L1).toString();
    if (kind == "interval"_L1)
        request.trigger = NotificationTrigger::every(trigger.value("seconds"_L1).toInteger());
    else if (kind == "daily"_L1)
        request.trigger =
            NotificationTrigger::daily(trigger.value("hour"_L1).toInt(-1), trigger.value("minute"_L1).toInt(-1));
    const QDateTime addedAt = QDateTime::fromString(object.value("added_at"_L1).toString(), Qt::ISODateWithMs);
    if (request.identifier.isEmpty() || !request.trigger || !valid(*request.trigger) || !addedAt.isValid())
        return std::nullopt;
    // `after` is not in the file; it starts at the anchor and the constructor raises it to the
    // present.
    return NotificationScheduler::Entry{request, addedAt, addedAt};
}

} // namespace

NotificationScheduler::NotificationScheduler(Deliver deliver, Options options, QObject* parent)
    : QObject(parent), m_deliver(std::move(deliver)), m_options(std::move(options))
{
    load();
    // What fell due while nothing ran is skipped.
    const QDateTime now = clock().now();
    // Only `after` moves. The anchor stays, so an interval keeps its rhythm across launches.
    for (Entry& entry : m_entries)
        entry.after = std::max(entry.after, now);
    rearm();
}

NotificationScheduler::~NotificationScheduler() = default;

QString NotificationScheduler::defaultStorePath()
{
    return AppSupportDirectories::root() + scheduleFileName;
}

Clock& NotificationScheduler::clock() const
{
    return m_options.clock ? *m_options.clock : Clock::system();
}

QTimeZone NotificationScheduler::zone() const
{
    return m_options.timeZone ? m_options.timeZone() : QTimeZone::systemTimeZone();
}

QDateTime NotificationScheduler::nextOccurrence(const NotificationTrigger& trigger, const QDateTime& addedAt,
                                                const QDateTime& after, const QTimeZone& zone)
{
    if (trigger.kind == NotificationTrigger::Kind::interval) {
        const qint64 step = trigger.intervalSeconds;
        const qint64 elapsed = addedAt.secsTo(after);
        // With a step of 600 s, an anchor of 12:00:00 and `after` at 12:20:00, elapsed is 1200 and
        // steps is 3, giving 12:30:00: the +1 keeps the result strictly later. An `after` before
        // the anchor gives the first step.
        const qint64 steps = elapsed < 0 ? 1 : elapsed / step + 1;
        return addedAt.addSecs(steps * step);
    }
    // The date is taken in `zone`, because `after` may fall on another day there.
    const QDate day = after.toTimeZone(zone).date();
    const QTime time(trigger.hour, trigger.minute);
    // For 09:00, an `after` of 08:59 gives today and one of 09:00 gives tomorrow. Adding a
    // calendar day, not 24 hours, holds the local hour when daylight saving changes.
    QDateTime candidate(day, time, zone);
    if (candidate <= after)
        candidate = QDateTime(day.addDays(1), time, zone);
    return candidate;
}

// Counts from the entry's `after`, not from now, so an overdue entry that tick() has not handled
// yet gives a time in the past.
std::optional<QDateTime> NotificationScheduler::nextDelivery(const QString& identifier) const
{
    for (const Entry& entry : m_entries) {
        if (entry.request.identifier == identifier)
            return nextOccurrence(*entry.request.trigger, entry.addedAt, entry.after, zone());
    }
    return std::nullopt;
}

void NotificationScheduler::schedule(const NotificationRequest& request)
{
    // Checked before the removal below, so an unusable request leaves the one already scheduled
    // under its identifier alone.
    if (!request.trigger || !valid(*request.trigger))
        return;
    m_entries.removeIf([&](const Entry& e) { return e.request.identifier == request.identifier; });
    const QDateTime now = clock().now();
    // A replaced request is anchored anew, so its interval starts over even if nothing else
    // changed.
    m_entries.append(Entry{request, now, now});
    save();
    rearm();
}

void NotificationScheduler::remove(const QStringList& identifiers)
{
    const auto removed =
        m_entries.removeIf([&](const Entry& e) { return identifiers.contains(e.request.identifier); });
    if (removed == 0)
        return;
    save();
    rearm();
}

// Doesn't go through save(), which would create the folder again.
void NotificationScheduler::removeAll()
{
    m_timer.cancel();
    m_entries.clear();
    // Asked without making the folder, which uninstall has just removed.
    QFile::remove(m_options.storePath.isEmpty() ? AppSupportDirectories::root(false) + scheduleFileName
                                                : m_options.storePath);
}

void NotificationScheduler::rearm()
{
    m_timer.cancel();
    if (m_entries.isEmpty())
        return;
    const QDateTime now = clock().now();
    const QTimeZone tz = zone();
    qint64 wait = longestWait.count();
    for (const Entry& entry : m_entries) {
        const qint64 until = now.msecsTo(nextOccurrence(*entry.request.trigger, entry.addedAt, entry.after, tz));
        // The upper bound is the shortest wait so far: entries due in 90,000 and 12,000 ms take it
        // from 60,000 to 12,000. An overdue entry gives 0.
        wait = std::clamp<qint64>(until, 0, wait);
    }
    m_timer = clock().callAfter(Milliseconds(wait), this, [this] { tick(); });
}

// Also runs when the longest wait is over and nothing is due; then it merely arms the timer again.
void NotificationScheduler::tick()
{
    const QDateTime now = clock().now();
    const QTimeZone tz = zone();
    QList<NotificationRequest> due;
    for (Entry& entry : m_entries) {
        if (nextOccurrence(*entry.request.trigger, entry.addedAt, entry.after, tz) <= now) {
            due.append(entry.request);
            // Jumping to now gives one delivery however many were missed: a 600 s interval after
            // an hour's sleep delivers once, not six times.
            entry.after = now;
        }
    }
    // Delivery comes last and works on copies, so `m_deliver` may call schedule() or remove()
    // without disturbing the loop above or having its new timer replaced. A request removed by an
    // earlier delivery of the same round is still delivered.
    rearm();
    for (const NotificationRequest& request : due)
        m_deliver(request);
}

void NotificationScheduler::load()
{
    const QString path = m_options.storePath.isEmpty() ? defaultStorePath() : m_options.storePath;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        qCWarning(lcScheduler).noquote() << "Ignoring an unreadable notification schedule in" << path;
        return;
    }
    // A bad entry is left out by itself; the others still load.
    for (const QJsonValue& value : document.object().value("notifications"_L1).toArray()) {
        if (const auto entry = fromJson(value))
            m_entries.append(*entry);
    }
}

void NotificationScheduler::save() const
{
    const QString path = m_options.storePath.isEmpty() ? defaultStorePath() : m_options.storePath;
    QJsonArray notifications;
    for (const Entry& entry : m_entries)
        notifications.append(toJson(entry));
    QDir().mkpath(QFileInfo(path).absolutePath());
    const auto written = writeFileAtomically(
        path, QJsonDocument(QJsonObject{{"version"_L1, 1}, {"notifications"_L1, notifications}}).toJson());
    // A failed write is only logged: the schedule in memory runs on, and the next change tries the
    // file again.
    if (!written)
        qCWarning(lcScheduler).noquote() << "Could not keep the notification schedule:" << written.error();
}

} // namespace mirvo

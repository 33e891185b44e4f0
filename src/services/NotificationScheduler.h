#pragma once

#include "platform/Clock.h"
#include "services/NotificationCenter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTimeZone>

#include <functional>

namespace mirvo {

struct NotificationSchedulerOptions {
    Clock* clock = nullptr;               // none: the system clock
    QString storePath;                    // empty: "scheduled-notifications.json" in the app folder
    std::function<QTimeZone()> timeZone;  // none: the system's, read at every check
};

// Stands in for the repeating triggers a desktop notification server lacks: each scheduled request
// ("daily-summary" at a local hour and minute, "paused-reminder" every so many seconds from when it was
// added) is handed to `deliver` when due, until removed. The schedule is kept in a file, so it outlives
// the process; occurrences missed while nothing ran are skipped, not made up. The wall clock is read
// again at least every minute, so a resume from sleep or a change of time zone moves the next delivery
// within a minute (rearm() does it at once). Main thread.
class NotificationScheduler : public QObject {
    Q_OBJECT

public:
    static constexpr Milliseconds longestWait{60000};

    using Options = NotificationSchedulerOptions;
    using Deliver = std::function<void(const NotificationRequest&)>;

    struct Entry {
        NotificationRequest request;
        QDateTime addedAt;  // the interval's anchor
        QDateTime after;    // the next delivery comes strictly after this
    };

    explicit NotificationScheduler(Deliver deliver, Options options = {}, QObject* parent = nullptr);
    ~NotificationScheduler() override;

    // Replaces any scheduled request with the same identifier. A request without a trigger is ignored.
    void schedule(const NotificationRequest& request);
    void remove(const QStringList& identifiers);
    // Forgets every request and deletes the schedule's file (uninstall: nothing is written back).
    void removeAll();

    QList<Entry> entries() const { return m_entries; }
    std::optional<QDateTime> nextDelivery(const QString& identifier) const;
    // Checks the wall clock and the zone now (after a resume or a zone change).
    void rearm();

    static QString defaultStorePath();
    // The first delivery of `trigger` strictly after `after`, for one added at `addedAt`, in `zone`.
    static QDateTime nextOccurrence(const NotificationTrigger& trigger, const QDateTime& addedAt,
                                    const QDateTime& after, const QTimeZone& zone);

private:
    void tick();
    void load();
    void save() const;
    Clock& clock() const;
    QTimeZone zone() const;

    Deliver m_deliver;
    Options m_options;
    QList<Entry> m_entries;
    Clock::Timer m_timer;
};

} // namespace mirvo

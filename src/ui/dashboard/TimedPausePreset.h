#pragma once

#include <QList>
#include <QString>

class QTimeZone;

namespace mirvo::appstate {
class AppModel;
}

namespace mirvo::dashboard {

// One button of the schedule page's pause card: a fixed time, until tomorrow, or until resumed.
struct TimedPausePreset {
    enum class Kind { duration, tomorrowMidnight, indefinite };

    QString id;
    QString title;
    Kind kind = Kind::indefinite;
    double seconds = 0;  // duration only

    // "1 hour", "4 hours", "Until tomorrow", "Indefinitely", in the buttons' order.
    static const QList<TimedPausePreset>& popoverPresets();
    static const TimedPausePreset* named(const QString& id);

    // Asks the state model for the pause, timed from its clock; days end in the zone. A duration that
    // is not above 0, and "until tomorrow" outside the enrolled phase, do nothing.
    void apply(appstate::AppModel& model, const QTimeZone& zone) const;

    bool operator==(const TimedPausePreset&) const = default;
};

} // namespace mirvo::dashboard

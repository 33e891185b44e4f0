/*
 * Turns a pause button's preset into a request on the app's state model. The presets live in one
 * shared list, which named() searches by id, and apply() picks the model call by kind. Timed
 * pauses count from the model's own clock, so the caller passes only the model and a time zone.
 */
#include "ui/dashboard/TimedPausePreset.h"

#include "appstate/AppModel.h"
#include "sensing/PauseControlModel.h"

#include <QTimeZone>

#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

const QList<TimedPausePreset>& TimedPausePreset::popoverPresets()
{
    static const QList<TimedPausePreset> presets{
        {u"1h"_s, u"1 hour"_s, Kind::duration, 3600},
        {u"4h"_s, u"4 hours"_s, Kind::duration, 14400},
        {u"tomorrow"_s, u"Until tomorrow"_s, Kind::tomorrowMidnight, 0},
        {u"indefinite"_s, u"Indefinitely"_s, Kind::indefinite, 0},
    };
    return presets;
}

const TimedPausePreset* TimedPausePreset::named(const QString& id)
{
    // The pointer leads into the static list, so the caller must not delete it; an unknown id
    // gives null.
    for (const TimedPausePreset& preset : popoverPresets())
        if (preset.id == id)
            return &preset;
    return nullptr;
}

void TimedPausePreset::apply(appstate::AppModel& model, const QTimeZone& zone) const
{
    switch (kind) {
    case Kind::duration:
        // Also refuses NaN.
        if (!(seconds > 0) || !std::isfinite(seconds))
            return;
        // 1 hour is 3600 s, so the pause ends 3,600,000 ms after the model's now.
        model.pauseUntil(model.currentDate().addMSecs(qint64(std::llround(seconds * 1000))));
        return;
    case Kind::tomorrowMidnight:
        if (model.phase() != appstate::AppPhase::enrolled)
            return;
        model.pauseUntil(PauseControlModel::tomorrowMidnightResumeDate(model.currentDate(), zone));
        return;
    case Kind::indefinite:
        model.pauseIndefinitely();
        return;
    }
}

} // namespace mirvo::dashboard

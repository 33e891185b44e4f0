/*
 * Turns a Worker ID drum by the wheel, but only for a gesture that began over its area. Each area
 * registers with one application-wide event filter, which sees a wheel event before the window
 * delivers it, decides whether it opens a gesture and, if so, records the area under the pointer
 * as owner. The area's wheelEvent then scrolls the drum only if it is that owner; otherwise the
 * event passes on.
 */
#include "ui/onboarding/DrumWheelArea.h"

#include "onboarding/WorkerIDDrum.h"

#include <QCoreApplication>
#include <QLineF>
#include <QList>
#include <QQuickWindow>
#include <QWheelEvent>

namespace mirvo::onboarding {

namespace {

// Sees every wheel event of the application before its window delivers it, and notes which drum area
// (if any) the current gesture started over. Installed while a drum area exists.
class WheelGestureWatch final : public QObject {
public:
    static WheelGestureWatch& shared()
    {
        // Never deleted, so an area destroyed late in shutdown can still call remove().
        static auto* watch = new WheelGestureWatch();
        return *watch;
    }

    void add(DrumWheelArea* area)
    {
        if (m_areas.isEmpty())
            QCoreApplication::instance()->installEventFilter(this);
        m_areas.append(area);
    }
    void remove(DrumWheelArea* area)
    {
        m_areas.removeAll(area);
        // Without this the owner would dangle; the rest of that gesture then turns no drum.
        if (m_owner == area)
            m_owner = nullptr;
        if (m_areas.isEmpty() && QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }
    DrumWheelArea* gestureOwner() const { return m_owner; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* window = qobject_cast<QQuickWindow*>(watched);
        if (!window)
            return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const qint64 now = qint64(wheel->timestamp());
        // Time and distance count only within one window; after a change of window since is empty,
        // which makes an event without a phase start a gesture.
        const bool sameWindow = m_last && m_lastWindow == window;
        const std::optional<qint64> since = sameWindow ? std::optional(now - *m_last) : std::nullopt;
        const double moved = sameWindow ? QLineF(m_lastPosition, wheel->position()).length() : 0;
        if (WheelGestureRule::startsGesture(wheel->phase(), since, moved))
            m_owner = areaAt(window, wheel->position());
        // Updated on each wheel event of a window, so quiet is measured from the previous one:
        // ticks 200 ms apart with a still pointer stay one gesture however long it runs.
        m_last = now;
        m_lastPosition = wheel->position();
        m_lastWindow = window;
        return false;
    }

private:
    DrumWheelArea* areaAt(QQuickWindow* window, QPointF scenePosition) const
    {
        for (DrumWheelArea* area : m_areas) {
            if (area->window() != window || !area->isVisible() || !area->isEnabled())
                continue;
            if (area->contains(area->mapFromScene(scenePosition)))
                return area;
        }
        return nullptr;
    }

    QList<DrumWheelArea*> m_areas;
    DrumWheelArea* m_owner = nullptr;
    std::optional<qint64> m_last;
    QPointF m_lastPosition;
    QPointer<QQuickWindow> m_lastWindow;
};

} // namespace

bool WheelGestureRule::startsGesture(Qt::ScrollPhase phase, std::optional<qint64> msSincePrevious, double movedPx)
{
    switch (phase) {
    case Qt::ScrollBegin:
        return true;
    case Qt::ScrollUpdate:
    case Qt::ScrollMomentum:
    case Qt::ScrollEnd:
        return false;
    case Qt::NoScrollPhase:
        break;
    }
    // At 300 ms and 4 px the gesture goes on; 301 ms or 5 px starts another. So does a first
    // event, a timestamp that ran backwards or a NaN distance.
    return !msSincePrevious || *msSincePrevious < 0 || *msSincePrevious > quietMs || !(movedPx <= stillPx);
}

DrumWheelArea::DrumWheelArea(QQuickItem* parent) : QQuickItem(parent)
{
    WheelGestureWatch::shared().add(this);
}

DrumWheelArea::~DrumWheelArea()
{
    WheelGestureWatch::shared().remove(this);
}

QObject* DrumWheelArea::drumObject() const
{
    return m_drum;
}

void DrumWheelArea::setDrumObject(QObject* drum)
{
    // An object of another type casts to null and so clears the drum.
    auto* typed = qobject_cast<WorkerIDDrum*>(drum);
    if (typed == m_drum)
        return;
    m_drum = typed;
    Q_EMIT drumChanged();
}

void DrumWheelArea::wheelEvent(QWheelEvent* event)
{
    // Another gesture's events go on to the page beneath.
    if (!m_drum || WheelGestureWatch::shared().gestureOwner() != this) {
        event->ignore();
        return;
    }
    m_drum->scroll(WorkerIDDrum::wheelDelta(event->pixelDelta(), event->angleDelta()));
    event->accept();
}

} // namespace mirvo::onboarding

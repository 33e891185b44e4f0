#pragma once

// The wheel over a Worker ID drum: the drum turns only for a wheel gesture that started over it. A
// gesture that started elsewhere (the page scrolling, which brings a drum under the pointer) passes on
// to the page, so scrolling the page never changes the Worker ID.

#include <QPointer>
#include <QQuickItem>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

namespace mirvo::onboarding {

class WorkerIDDrum;

// When a wheel event begins a new gesture: a touchpad says so with its phase; a mouse wheel's events
// have none, and one begins after a quiet spell or where the pointer moved (a scroll that carries the
// page along keeps the pointer still while drums pass under it).
struct WheelGestureRule {
    static constexpr qint64 quietMs = 300;
    static constexpr double stillPx = 4;
    static bool startsGesture(Qt::ScrollPhase phase, std::optional<qint64> msSincePrevious, double movedPx);
};

class DrumWheelArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The drum the wheel turns.
    Q_PROPERTY(QObject* drum READ drumObject WRITE setDrumObject NOTIFY drumChanged FINAL)

public:
    explicit DrumWheelArea(QQuickItem* parent = nullptr);
    ~DrumWheelArea() override;

    QObject* drumObject() const;
    void setDrumObject(QObject* drum);

Q_SIGNALS:
    void drumChanged();

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QPointer<WorkerIDDrum> m_drum;
};

} // namespace mirvo::onboarding

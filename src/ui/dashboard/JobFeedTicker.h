#pragma once

#include "platform/Clock.h"
#include "ui/dashboard/JobFeed.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace mirvo::dashboard {

// The live job feed's rows, newest first, at most six. On appearance it seeds itself once: six demo
// rows from the fixed seed while animating, else the first six records. While animating it pushes a
// new demo row every 2.6 s on the clock (one timer at most) until it disappears. Main thread only.
class JobFeedTicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the earnings page")
    Q_PROPERTY(QVariantList rows READ rowsValue NOTIFY rowsChanged FINAL)
    Q_PROPERTY(bool ticking READ isTicking NOTIFY tickingChanged FINAL)

public:
    static constexpr std::chrono::milliseconds pushInterval{2600};

    struct Inputs {
        QList<account::JobRecord> seedRecords;
        QDateTime now;
        bool animate = false;
    };

    JobFeedTicker(Clock& clock, std::function<Inputs()> inputs, QObject* parent = nullptr);
    ~JobFeedTicker() override;

    const QList<JobFeedRow>& rows() const { return m_rows; }
    bool isTicking() const { return m_timer.isActive(); }

    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

Q_SIGNALS:
    void rowsChanged();
    void tickingChanged();

private:
    QVariantList rowsValue() const;
    void seed(const Inputs& inputs);
    void schedulePush();
    void pushRow();

    Clock& m_clock;
    std::function<Inputs()> m_inputs;
    QList<JobFeedRow> m_rows;
    Clock::Timer m_timer;
};

} // namespace mirvo::dashboard

#pragma once

#include "domain/ScheduleGrid.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <optional>

namespace mirvo {
class WorkerConfigStore;
}

namespace mirvo::onboarding {
struct PerformanceLimits;
}

namespace mirvo::dashboard {

class DashboardContext;
class ScheduleGridPainter;

// One slider of the limits card: its heading, range and value, the recommended value with its badge or
// reset button, and the hint under it. A value that is not a finite number shows as the recommendation.
class ScheduleSliderField : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the schedule page's model")
    Q_PROPERTY(QString heading READ heading CONSTANT FINAL)
    Q_PROPERTY(double minimum READ minimum CONSTANT FINAL)
    Q_PROPERTY(double maximum READ maximum NOTIFY changed FINAL)
    Q_PROPERTY(double value READ value NOTIFY changed FINAL)
    Q_PROPERTY(QString valueText READ valueText NOTIFY changed FINAL)
    Q_PROPERTY(bool isRecommended READ isRecommended NOTIFY changed FINAL)
    Q_PROPERTY(QString resetText READ resetText NOTIFY changed FINAL)
    Q_PROPERTY(QString hint READ hint NOTIFY changed FINAL)

public:
    struct Binding {
        QString label;
        QString unit;  // " min", "%", " GB"
        double minimum = 0;
        std::function<double()> maximum;
        std::function<double()> read;
        std::function<void(double)> write;
        std::function<double()> recommended;
        std::function<QString(double)> hint;
    };
    explicit ScheduleSliderField(Binding binding, QObject* parent = nullptr);

    QString heading() const { return m_b.label.toUpper(); }
    double minimum() const { return m_b.minimum; }
    double maximum() const { return m_b.maximum(); }
    double value() const;
    QString valueText() const;
    bool isRecommended() const;
    // "RESET TO 3 MIN"
    QString resetText() const;
    QString hint() const { return m_b.hint(value()); }

    // The owner moved the slider.
    Q_INVOKABLE void move(double value);
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void changed();

private:
    Binding m_b;
};

// The schedule page: the global pause card, the weekly heatmap and the limits card, over the state
// model, its pause model and the configuration store. In screenshot mode the page edits a copy of the
// store's values held here, so demonstration figures never reach the store or the worker.
class SchedulePageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(mirvo::dashboard::DashboardContext* context READ context WRITE setContext NOTIFY contextChanged FINAL)
    Q_PROPERTY(QObject* grid READ gridObject NOTIFY contextChanged FINAL)
    Q_PROPERTY(QString pauseRow READ pauseRow NOTIFY changed FINAL)
    Q_PROPERTY(QString pauseTitle READ pauseTitle NOTIFY changed FINAL)
    Q_PROPERTY(QString pauseDetail READ pauseDetail NOTIFY changed FINAL)
    Q_PROPERTY(bool pauseActionsEnabled READ pauseActionsEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList pausePresets READ pausePresets CONSTANT FINAL)
    Q_PROPERTY(QString tab READ tab NOTIFY changed FINAL)
    Q_PROPERTY(bool pauseOnMeeting READ pauseOnMeeting NOTIFY changed FINAL)
    Q_PROPERTY(bool pauseOnHeavyApp READ pauseOnHeavyApp NOTIFY changed FINAL)
    Q_PROPERTY(bool runWhileUsing READ runWhileUsing NOTIFY changed FINAL)
    Q_PROPERTY(QObject* idleSlider READ idleSlider CONSTANT FINAL)
    Q_PROPERTY(QObject* awayCpuSlider READ awayCpuSlider CONSTANT FINAL)
    Q_PROPERTY(QObject* awayRamSlider READ awayRamSlider CONSTANT FINAL)
    Q_PROPERTY(QObject* inUseCpuSlider READ inUseCpuSlider CONSTANT FINAL)
    Q_PROPERTY(QObject* inUseRamSlider READ inUseRamSlider CONSTANT FINAL)

public:
    static constexpr QLatin1StringView tabKey{"qel.schedule.tab"};
    static constexpr QLatin1StringView screenshotVariantKey{"qel.screenshot.schedule.variant"};

    explicit SchedulePageModel(QObject* parent = nullptr);
    ~SchedulePageModel() override;

    DashboardContext* context() const { return m_context; }
    // Binds the page to the context's state model and store; once, before the page shows.
    void setContext(DashboardContext* context);
    // Tests inject the zone of "today" and "tomorrow" and the locale of the times (before the context).
    void setZone(const QTimeZone& zone) { m_zone = zone; }
    void setLocale(std::optional<QString> locale) { m_locale = std::move(locale); }

    ScheduleGridPainter* grid() const { return m_grid.get(); }
    QObject* gridObject() const;

    // "timed", "indefinite" or "running"
    QString pauseRow() const;
    QString pauseTitle() const;
    QString pauseDetail() const;
    bool pauseActionsEnabled() const;
    QVariantList pausePresets() const;
    Q_INVOKABLE void applyPausePreset(const QString& id);
    Q_INVOKABLE void resumeNow();

    // "using" or "away" (any other stored text is away).
    QString tab() const;
    Q_INVOKABLE void selectTab(const QString& tab);

    bool pauseOnMeeting() const;
    bool pauseOnHeavyApp() const;
    bool runWhileUsing() const;
    Q_INVOKABLE void setPauseOnMeeting(bool on);
    Q_INVOKABLE void setPauseOnHeavyApp(bool on);
    Q_INVOKABLE void setRunWhileUsing(bool on);

    ScheduleSliderField* idleField() const { return m_idle.get(); }
    ScheduleSliderField* awayCpuField() const { return m_awayCpu.get(); }
    ScheduleSliderField* awayRamField() const { return m_awayRam.get(); }
    ScheduleSliderField* inUseCpuField() const { return m_inUseCpu.get(); }
    ScheduleSliderField* inUseRamField() const { return m_inUseRam.get(); }
    QObject* idleSlider() const;
    QObject* awayCpuSlider() const;
    QObject* awayRamSlider() const;
    QObject* inUseCpuSlider() const;
    QObject* inUseRamSlider() const;

    const onboarding::PerformanceLimits& limits() const { return *m_limits; }
    bool editsCopy() const { return m_copy.has_value(); }

    // The day-label column of the heatmap for a card this wide (40 before the width is known).
    Q_INVOKABLE static double heatmapDayLabelWidth(double cardWidth);
    // The screenshot variant's grid: "custom" is weekday nights and weekend days (84 hours).
    static ScheduleGrid screenshotScheduleGrid(const QString& variant);

Q_SIGNALS:
    void contextChanged();
    void changed();

private:
    struct Values {
        double idleMinutes = 3;
        double awayCpu = 0;
        double awayRamGB = 0;
        double inUseCpu = 0;
        double inUseRamGB = 0;
        bool pauseOnMeeting = true;
        bool pauseOnHeavyApp = true;
        bool pauseOnActivity = true;
        ScheduleGrid grid;
    };
    enum class Ceiling { idle, awayCpu, awayRam, inUseCpu, inUseRam };

    WorkerConfigStore& store() const;
    double read(Ceiling which) const;
    void write(Ceiling which, double value);
    void clampRamCeilings();
    ScheduleGrid loadedGrid();
    void setSwitch(bool Values::*copied, void (WorkerConfigStore::*stored)(bool), bool on);
    std::unique_ptr<ScheduleSliderField> makeField(const QString& label, const QString& unit, Ceiling which,
                                                   std::function<double()> maximum,
                                                   std::function<double()> recommended,
                                                   std::function<QString(double)> hint);
    QString locale() const;
    // Wakes the page at each local midnight while it is open, so a timed pause's "Resumes tomorrow
    // at …" becomes "today" without a reopen.
    static QCoro::Task<> followDayTurns(QPointer<SchedulePageModel> self, std::stop_token stop);

    QPointer<DashboardContext> m_context;
    std::stop_source m_dayTurns;
    std::optional<Values> m_copy;
    std::optional<QString> m_tabOverride;
    QString m_workerID;
    std::unique_ptr<onboarding::PerformanceLimits> m_limits;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    std::optional<QString> m_locale;
    std::unique_ptr<ScheduleGridPainter> m_grid;
    std::unique_ptr<ScheduleSliderField> m_idle, m_awayCpu, m_awayRam, m_inUseCpu, m_inUseRam;
};

} // namespace mirvo::dashboard

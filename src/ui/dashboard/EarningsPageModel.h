#pragma once

#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/JobFeedTicker.h"
#include "ui/dashboard/PayoutsPage.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace mirvo::dashboard {

// Everything the earnings page shows, from the state model and its earnings and resource models: the
// empty state, the chart card (range control, values, cost series, projection), the metric strip, the
// electricity impact card and the lag note; it owns the live job feed and the payouts panel. The page
// stores only its chart range, in "qel.earnings.range", before asking the state model to switch.
class EarningsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(mirvo::dashboard::DashboardContext* context READ context WRITE setContext NOTIFY contextChanged FINAL)
    Q_PROPERTY(mirvo::dashboard::JobFeedTicker* feed READ feed NOTIFY contextChanged FINAL)
    Q_PROPERTY(mirvo::dashboard::PayoutsPage* payouts READ payouts NOTIFY contextChanged FINAL)
    // Empty state.
    Q_PROPERTY(bool showEmptyState READ showEmptyState NOTIFY changed FINAL)
    Q_PROPERTY(QString emptyPillLabel READ emptyPillLabel NOTIFY changed FINAL)
    Q_PROPERTY(int emptyPillStyle READ emptyPillStyle NOTIFY changed FINAL)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY changed FINAL)
    // Chart card.
    Q_PROPERTY(QStringList rangeOptions READ rangeOptions CONSTANT FINAL)
    Q_PROPERTY(QString rangeSelection READ rangeSelection NOTIFY changed FINAL)
    Q_PROPERTY(QString chartSubtitle READ chartSubtitle NOTIFY changed FINAL)
    Q_PROPERTY(int loadState READ loadState NOTIFY changed FINAL)
    Q_PROPERTY(bool showsLoadingIndicator READ showsLoadingIndicator NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList chartPoints READ chartPoints NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList costPoints READ costPoints NOTIFY changed FINAL)
    Q_PROPERTY(int projectionIndex READ projectionIndex NOTIFY changed FINAL)
    Q_PROPERTY(double projectionProgress READ projectionProgress NOTIFY changed FINAL)
    Q_PROPERTY(bool hasProjection READ hasProjection NOTIFY changed FINAL)
    Q_PROPERTY(QString chartAccessibilityValue READ chartAccessibilityValue NOTIFY changed FINAL)
    // Metric strip.
    Q_PROPERTY(QString weekText READ weekText NOTIFY changed FINAL)
    Q_PROPERTY(QString monthText READ monthText NOTIFY changed FINAL)
    Q_PROPERTY(QString lifetimeText READ lifetimeText NOTIFY changed FINAL)
    Q_PROPERTY(bool hasPace READ hasPace NOTIFY changed FINAL)
    Q_PROPERTY(QString paceText READ paceText NOTIFY changed FINAL)
    Q_PROPERTY(QString paceMonthText READ paceMonthText NOTIFY changed FINAL)
    // Electricity impact.
    Q_PROPERTY(QString impactSubtitle READ impactSubtitle NOTIFY changed FINAL)
    Q_PROPERTY(QString costPerHourText READ costPerHourText NOTIFY changed FINAL)
    Q_PROPERTY(QString grossTodayText READ grossTodayText NOTIFY changed FINAL)
    Q_PROPERTY(QString powerCostText READ powerCostText NOTIFY changed FINAL)
    Q_PROPERTY(QString netTodayText READ netTodayText NOTIFY changed FINAL)
    Q_PROPERTY(QString costShareText READ costShareText NOTIFY changed FINAL)
    // Job feed card.
    Q_PROPERTY(QString lagNote READ lagNote NOTIFY changed FINAL)

public:
    static constexpr QLatin1StringView rangeKey{"qel.earnings.range"};

    explicit EarningsPageModel(QObject* parent = nullptr);
    ~EarningsPageModel() override;

    DashboardContext* context() const { return m_context; }
    void setContext(DashboardContext* context);
    JobFeedTicker* feed() const { return m_feed.get(); }
    PayoutsPage* payouts() const { return m_payouts.get(); }

    // The page came on screen: the stored range becomes the requested one when it is not already.
    Q_INVOKABLE void appear();
    // The range control: stores the picked range's raw value, then asks the state model to switch.
    Q_INVOKABLE void pickRange(const QString& segmentLabel);
    Q_INVOKABLE void retry();

    bool showEmptyState() const;
    QString emptyPillLabel() const;
    int emptyPillStyle() const;
    QString emptyMessage() const;
    QStringList rangeOptions() const;
    QString rangeSelection() const;
    QString chartSubtitle() const;
    int loadState() const;
    bool showsLoadingIndicator() const;
    QList<double> chartValues() const;
    QVariantList chartPoints() const;
    QVariantList costPoints() const;
    int projectionIndex() const;
    double projectionProgress() const;
    bool hasProjection() const;
    QString chartAccessibilityValue() const;
    QString weekText() const;
    QString monthText() const;
    QString lifetimeText() const;
    bool hasPace() const;
    QString paceText() const;
    QString paceMonthText() const;
    QString impactSubtitle() const;
    QString costPerHourText() const;
    QString grossTodayText() const;
    QString powerCostText() const;
    QString netTodayText() const;
    QString costShareText() const;
    QString lagNote() const;

Q_SIGNALS:
    void contextChanged();
    void changed();

private:
    double costPerWorkHour() const;

    QPointer<DashboardContext> m_context;
    std::unique_ptr<JobFeedTicker> m_feed;
    std::unique_ptr<PayoutsPage> m_payouts;
};

} // namespace mirvo::dashboard

#pragma once

#include "account/AccountTypes.h"
#include "account/DashboardTypes.h"
#include "account/EarningsTypes.h"
#include "account/PayoutTypes.h"
#include "presentation/EarningsRange.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariant>

#include <optional>

namespace mirvo::presentation {

// Everything the interface shows about money and work done. The state model owns the one instance
// and writes it from the coordinator's answers; pages only read it. Main thread only.
//
// Each property notifies on its own signal. A write of an equal number, flag, range or list of
// numbers is silent (NaN is never equal, so it always notifies); a write of records always notifies.
// To QML an absent value is undefined, a range is its raw text ("month") and records are their wire
// objects, with "id" where the record has one.
class EarningsModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant todayEarnings READ todayEarningsValue NOTIFY todayEarningsChanged FINAL)
    Q_PROPERTY(QVariant hourlyEstimate READ hourlyEstimateValue NOTIFY hourlyEstimateChanged FINAL)
    Q_PROPERTY(bool hourlyEstimateUsesRecentWindow READ hourlyEstimateUsesRecentWindow NOTIFY
                   hourlyEstimateUsesRecentWindowChanged FINAL)
    Q_PROPERTY(qint64 hourlyEstimateWindowMinutes READ hourlyEstimateWindowMinutes NOTIFY
                   hourlyEstimateWindowMinutesChanged FINAL)
    Q_PROPERTY(QVariant monthEarnings READ monthEarningsValue NOTIFY monthEarningsChanged FINAL)
    Q_PROPERTY(QVariant monthProjection READ monthProjectionValue NOTIFY monthProjectionChanged FINAL)
    Q_PROPERTY(QVariant lifetimeEarnings READ lifetimeEarningsValue NOTIFY lifetimeEarningsChanged FINAL)
    Q_PROPERTY(QVariant heldBalance READ heldBalanceValue NOTIFY heldBalanceChanged FINAL)
    Q_PROPERTY(QVariant availableBalance READ availableBalanceValue NOTIFY availableBalanceChanged FINAL)
    Q_PROPERTY(QVariant deltaVsYesterday READ deltaVsYesterdayValue NOTIFY deltaVsYesterdayChanged FINAL)
    Q_PROPERTY(QVariant activeMinutesToday READ activeMinutesTodayValue NOTIFY activeMinutesTodayChanged FINAL)
    Q_PROPERTY(qint64 jobsCompletedToday READ jobsCompletedToday NOTIFY jobsCompletedTodayChanged FINAL)
    Q_PROPERTY(qint64 recentCompletedShards READ recentCompletedShards NOTIFY recentCompletedShardsChanged FINAL)
    Q_PROPERTY(QVariant rollingRealtimeFactor READ rollingRealtimeFactorValue NOTIFY rollingRealtimeFactorChanged FINAL)
    Q_PROPERTY(int rollingRealtimeFactorSampleCount READ rollingRealtimeFactorSampleCount NOTIFY
                   rollingRealtimeFactorSampleCountChanged FINAL)
    Q_PROPERTY(QList<double> realtimeFactorSamples READ realtimeFactorSamples NOTIFY realtimeFactorSamplesChanged FINAL)
    Q_PROPERTY(QVariantList earningsLast30Rows READ earningsLast30RowsValue NOTIFY earningsLast30RowsChanged FINAL)
    Q_PROPERTY(QList<double> earningsLast30 READ earningsLast30 NOTIFY earningsLast30Changed FINAL)
    Q_PROPERTY(QList<double> earningsHourly READ earningsHourly NOTIFY earningsHourlyChanged FINAL)
    Q_PROPERTY(QString earningsRange READ earningsRangeText NOTIFY earningsRangeChanged FINAL)
    Q_PROPERTY(bool earningsRangeLoading READ earningsRangeLoading NOTIFY earningsRangeLoadingChanged FINAL)
    Q_PROPERTY(QVariantMap earningsRangeSnapshots READ earningsRangeSnapshotsValue NOTIFY
                   earningsRangeSnapshotsChanged FINAL)
    Q_PROPERTY(QString earningsVisibleRange READ earningsVisibleRangeText NOTIFY earningsVisibleRangeChanged FINAL)
    Q_PROPERTY(qint64 earningsRangeRequestGeneration READ earningsRangeRequestGeneration NOTIFY
                   earningsRangeRequestGenerationChanged FINAL)
    Q_PROPERTY(QVariantList topJobs READ topJobsValue NOTIFY topJobsChanged FINAL)
    Q_PROPERTY(QVariant servicesSummary READ servicesSummaryValue NOTIFY servicesSummaryChanged FINAL)
    Q_PROPERTY(QVariant earningsEstimate READ earningsEstimateValue NOTIFY earningsEstimateChanged FINAL)
    Q_PROPERTY(QVariantList payoutHistory READ payoutHistoryValue NOTIFY payoutHistoryChanged FINAL)
    Q_PROPERTY(QVariantList payoutReleaseSchedule READ payoutReleaseScheduleValue NOTIFY
                   payoutReleaseScheduleChanged FINAL)
    Q_PROPERTY(QVariantList recentActivity READ recentActivityValue NOTIFY recentActivityChanged FINAL)

public:
    using RangeSnapshots = QMap<EarningsRange, EarningsRangeSnapshot>;

    static constexpr qint64 defaultWindowMinutes = 15;

    explicit EarningsModel(QObject* parent = nullptr);
    ~EarningsModel() override;

    // ---- Properties ---------------------------------------------------------------------------------
    std::optional<double> todayEarnings() const { return m_todayEarnings; }
    void setTodayEarnings(std::optional<double> value);
    // Dollars per hour of work.
    std::optional<double> hourlyEstimate() const { return m_hourlyEstimate; }
    void setHourlyEstimate(std::optional<double> value);
    // The estimate is the coordinator's rate over the recent window, not a whole-day rate.
    bool hourlyEstimateUsesRecentWindow() const { return m_hourlyEstimateUsesRecentWindow; }
    void setHourlyEstimateUsesRecentWindow(bool value);
    qint64 hourlyEstimateWindowMinutes() const { return m_hourlyEstimateWindowMinutes; }
    void setHourlyEstimateWindowMinutes(qint64 value);
    std::optional<double> monthEarnings() const { return m_monthEarnings; }
    void setMonthEarnings(std::optional<double> value);
    std::optional<double> monthProjection() const { return m_monthProjection; }
    void setMonthProjection(std::optional<double> value);
    std::optional<double> lifetimeEarnings() const { return m_lifetimeEarnings; }
    void setLifetimeEarnings(std::optional<double> value);
    std::optional<double> heldBalance() const { return m_heldBalance; }
    void setHeldBalance(std::optional<double> value);
    std::optional<double> availableBalance() const { return m_availableBalance; }
    void setAvailableBalance(std::optional<double> value);
    std::optional<double> deltaVsYesterday() const { return m_deltaVsYesterday; }
    void setDeltaVsYesterday(std::optional<double> value);
    std::optional<qint64> activeMinutesToday() const { return m_activeMinutesToday; }
    void setActiveMinutesToday(std::optional<qint64> value);
    qint64 jobsCompletedToday() const { return m_jobsCompletedToday; }
    void setJobsCompletedToday(qint64 value);
    qint64 recentCompletedShards() const { return m_recentCompletedShards; }
    void setRecentCompletedShards(qint64 value);
    // The mean of the samples once at least 3 are held.
    std::optional<double> rollingRealtimeFactor() const { return m_rollingRealtimeFactor; }
    void setRollingRealtimeFactor(std::optional<double> value);
    int rollingRealtimeFactorSampleCount() const { return m_rollingRealtimeFactorSampleCount; }
    void setRollingRealtimeFactorSampleCount(int value);
    // The latest shards' realtime factors, oldest first, at most 10.
    const QList<double>& realtimeFactorSamples() const { return m_realtimeFactorSamples; }
    void setRealtimeFactorSamples(QList<double> value);
    // The month range's daily rows, their amounts, and its 24 hourly amounts (hour 0 first).
    const QList<account::DailyEarning>& earningsLast30Rows() const { return m_earningsLast30Rows; }
    void setEarningsLast30Rows(QList<account::DailyEarning> value);
    const QList<double>& earningsLast30() const { return m_earningsLast30; }
    void setEarningsLast30(QList<double> value);
    const QList<double>& earningsHourly() const { return m_earningsHourly; }
    void setEarningsHourly(QList<double> value);
    // The range the owner picked.
    EarningsRange earningsRange() const { return m_earningsRange; }
    void setEarningsRange(EarningsRange value);
    // A range load runs and nothing cached for it can be shown meanwhile.
    bool earningsRangeLoading() const { return m_earningsRangeLoading; }
    void setEarningsRangeLoading(bool value);
    const RangeSnapshots& earningsRangeSnapshots() const { return m_earningsRangeSnapshots; }
    void setEarningsRangeSnapshots(RangeSnapshots value);
    // The range whose data the chart shows; lags the picked one until its data is there.
    EarningsRange earningsVisibleRange() const { return m_earningsVisibleRange; }
    void setEarningsVisibleRange(EarningsRange value);
    // Counts range requests; an answer to an older one is dropped.
    qint64 earningsRangeRequestGeneration() const { return m_earningsRangeRequestGeneration; }
    void setEarningsRangeRequestGeneration(qint64 value);
    const QList<account::JobRecord>& topJobs() const { return m_topJobs; }
    void setTopJobs(QList<account::JobRecord> value);
    const std::optional<account::WorkerServicesSummary>& servicesSummary() const { return m_servicesSummary; }
    void setServicesSummary(std::optional<account::WorkerServicesSummary> value);
    const std::optional<account::EarningsEstimate>& earningsEstimate() const { return m_earningsEstimate; }
    void setEarningsEstimate(std::optional<account::EarningsEstimate> value);
    const QList<account::PayoutDisbursement>& payoutHistory() const { return m_payoutHistory; }
    void setPayoutHistory(QList<account::PayoutDisbursement> value);
    const QList<account::PayoutReleaseScheduleEntry>& payoutReleaseSchedule() const { return m_payoutReleaseSchedule; }
    void setPayoutReleaseSchedule(QList<account::PayoutReleaseScheduleEntry> value);
    const QList<account::WorkerDashboard::ActivityItem>& recentActivity() const { return m_recentActivity; }
    void setRecentActivity(QList<account::WorkerDashboard::ActivityItem> value);

    // ---- Operations ---------------------------------------------------------------------------------
    // Today's figures, the hourly estimate and the month from the coordinator's summary; amounts are
    // rounded to cents. Balances, lifetime earnings, series and lists stay.
    void applySummary(const account::EarningsSummary& summary);
    // Today, the change against yesterday, the month to date and its projection from daily rows, with
    // `referenceDate` as the present and days counted in `zone`. No rows: nothing changes.
    void applyDerivedSummaryFallback(const QList<account::DailyEarning>& rows, const QDateTime& referenceDate,
                                     const QTimeZone& zone = QTimeZone::systemTimeZone());
    // Every property back to its value in a new model.
    void reset();
    void resetRealtimeFactorSamples();

Q_SIGNALS:
    void todayEarningsChanged();
    void hourlyEstimateChanged();
    void hourlyEstimateUsesRecentWindowChanged();
    void hourlyEstimateWindowMinutesChanged();
    void monthEarningsChanged();
    void monthProjectionChanged();
    void lifetimeEarningsChanged();
    void heldBalanceChanged();
    void availableBalanceChanged();
    void deltaVsYesterdayChanged();
    void activeMinutesTodayChanged();
    void jobsCompletedTodayChanged();
    void recentCompletedShardsChanged();
    void rollingRealtimeFactorChanged();
    void rollingRealtimeFactorSampleCountChanged();
    void realtimeFactorSamplesChanged();
    void earningsLast30RowsChanged();
    void earningsLast30Changed();
    void earningsHourlyChanged();
    void earningsRangeChanged();
    void earningsRangeLoadingChanged();
    void earningsRangeSnapshotsChanged();
    void earningsVisibleRangeChanged();
    void earningsRangeRequestGenerationChanged();
    void topJobsChanged();
    void servicesSummaryChanged();
    void earningsEstimateChanged();
    void payoutHistoryChanged();
    void payoutReleaseScheduleChanged();
    void recentActivityChanged();

private:
    QVariant todayEarningsValue() const;
    QVariant hourlyEstimateValue() const;
    QVariant monthEarningsValue() const;
    QVariant monthProjectionValue() const;
    QVariant lifetimeEarningsValue() const;
    QVariant heldBalanceValue() const;
    QVariant availableBalanceValue() const;
    QVariant deltaVsYesterdayValue() const;
    QVariant activeMinutesTodayValue() const;
    QVariant rollingRealtimeFactorValue() const;
    QVariantList earningsLast30RowsValue() const;
    QString earningsRangeText() const;
    QVariantMap earningsRangeSnapshotsValue() const;
    QString earningsVisibleRangeText() const;
    QVariantList topJobsValue() const;
    QVariant servicesSummaryValue() const;
    QVariant earningsEstimateValue() const;
    QVariantList payoutHistoryValue() const;
    QVariantList payoutReleaseScheduleValue() const;
    QVariantList recentActivityValue() const;

    std::optional<double> m_todayEarnings;
    std::optional<double> m_hourlyEstimate;
    bool m_hourlyEstimateUsesRecentWindow = false;
    qint64 m_hourlyEstimateWindowMinutes = defaultWindowMinutes;
    std::optional<double> m_monthEarnings;
    std::optional<double> m_monthProjection;
    std::optional<double> m_lifetimeEarnings;
    std::optional<double> m_heldBalance;
    std::optional<double> m_availableBalance;
    std::optional<double> m_deltaVsYesterday;
    std::optional<qint64> m_activeMinutesToday;
    qint64 m_jobsCompletedToday = 0;
    qint64 m_recentCompletedShards = 0;
    std::optional<double> m_rollingRealtimeFactor;
    int m_rollingRealtimeFactorSampleCount = 0;
    QList<double> m_realtimeFactorSamples;
    QList<account::DailyEarning> m_earningsLast30Rows;
    QList<double> m_earningsLast30;
    QList<double> m_earningsHourly;
    EarningsRange m_earningsRange = EarningsRange::month;
    bool m_earningsRangeLoading = false;
    RangeSnapshots m_earningsRangeSnapshots;
    EarningsRange m_earningsVisibleRange = EarningsRange::month;
    qint64 m_earningsRangeRequestGeneration = 0;
    QList<account::JobRecord> m_topJobs;
    std::optional<account::WorkerServicesSummary> m_servicesSummary;
    std::optional<account::EarningsEstimate> m_earningsEstimate;
    QList<account::PayoutDisbursement> m_payoutHistory;
    QList<account::PayoutReleaseScheduleEntry> m_payoutReleaseSchedule;
    QList<account::WorkerDashboard::ActivityItem> m_recentActivity;
};

} // namespace mirvo::presentation

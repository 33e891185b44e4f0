/*
 * Declares a QML type that turns the state behind a DashboardContext into ready-made texts,
 * numbers and maps for one page. QML sets context, binds to the read-only properties and calls the
 * invokable methods. The properties differ in how they notify: changed covers the texts and cards,
 * resourcesChanged the CPU, memory and thermal figures, and the constant ones have no signal at
 * all. A getter whose value depends on the resource sampler has to sit in the second group, or its
 * binding misses the samples.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace mirvo::dashboard {

class DashboardContext;

// moc's generated code needs the complete type behind the context property's pointer, while this
// header gets by with the forward declaration above.
Q_MOC_INCLUDE("ui/dashboard/DashboardContext.h")

// What the overview page shows and does, read from the state model and its sub-models through the
// page's context. The view binds to it; the rules are OverviewPageCopy's. Main thread only.
class OverviewPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(mirvo::dashboard::DashboardContext* context READ context WRITE setContext NOTIFY contextChanged FINAL)
    // Optional items above the hero.
    Q_PROPERTY(bool showsDownloadCard READ showsDownloadCard NOTIFY changed FINAL)
    Q_PROPERTY(bool showsCoolingTip READ showsCoolingTip NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(bool showsSilentWorkerNudge READ showsSilentWorkerNudge NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap coolingTip READ coolingTip CONSTANT FINAL)
    Q_PROPERTY(QVariantMap silentWorkerNudge READ silentWorkerNudge CONSTANT FINAL)
    // Model download card.
    Q_PROPERTY(QVariantMap download READ download NOTIFY changed FINAL)
    // Hero.
    Q_PROPERTY(QString heroVariant READ heroVariant NOTIFY changed FINAL)
    Q_PROPERTY(QString heroAmount READ heroAmount NOTIFY changed FINAL)
    Q_PROPERTY(bool earning READ earning NOTIFY changed FINAL)
    Q_PROPERTY(QString pillLabel READ pillLabel NOTIFY changed FINAL)
    Q_PROPERTY(int pillStyle READ pillStyle NOTIFY changed FINAL)
    Q_PROPERTY(QString paceHourly READ paceHourly NOTIFY changed FINAL)
    Q_PROPERTY(QString paceMonthly READ paceMonthly NOTIFY changed FINAL)
    Q_PROPERTY(bool earningsLoading READ earningsLoading NOTIFY changed FINAL)
    Q_PROPERTY(QString cpuText READ cpuText NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(double cpuFraction READ cpuFraction NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(QString memoryText READ memoryText NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(double memoryFraction READ memoryFraction NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(QVariantList activeJobs READ activeJobs NOTIFY changed FINAL)
    Q_PROPERTY(QString jobsToday READ jobsToday NOTIFY changed FINAL)
    Q_PROPERTY(QString activeShardsTitle READ activeShardsTitle CONSTANT FINAL)
    // Balance card and footnote.
    Q_PROPERTY(int balanceState READ balanceState NOTIFY changed FINAL)
    Q_PROPERTY(QDateTime balanceStaleSince READ balanceStaleSince NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList paymentColumns READ paymentColumns NOTIFY changed FINAL)
    Q_PROPERTY(QString footnote READ footnote NOTIFY changed FINAL)
    // Resource cards.
    Q_PROPERTY(QList<double> cpuMirvoHistory READ cpuMirvoHistory NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(QList<double> cpuOtherHistory READ cpuOtherHistory NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(QList<double> ramMirvoHistory READ ramMirvoHistory NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(QList<double> ramOtherHistory READ ramOtherHistory NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(double ramCap READ ramCap NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(QString cpuChartValue READ cpuChartValue NOTIFY resourcesChanged FINAL)
    Q_PROPERTY(QString ramChartValue READ ramChartValue NOTIFY resourcesChanged FINAL)
    // {label, accessibilityLabel, accessibilityValue, dot, text}; empty while nominal.
    Q_PROPERTY(QVariantMap thermalBadge READ thermalBadge NOTIFY resourcesChanged FINAL)

public:
    explicit OverviewPresenter(QObject* parent = nullptr);
    ~OverviewPresenter() override;

    // Null before a context is set and again once the context is destroyed, since m_context is a
    // QPointer.
    DashboardContext* context() const { return m_context; }
    // Writes the context property. contextChanged re-reads that property alone; bindings to the
    // others hear changed or resourcesChanged, so a switch of context reaches them through those
    // two signals.
    void setContext(DashboardContext* context);

    bool showsDownloadCard() const;
    bool showsCoolingTip() const;
    bool showsSilentWorkerNudge() const;
    // Declared CONSTANT, as are silentWorkerNudge and activeShardsTitle: QML does not expect a new
    // value later, so these texts must not depend on the context or on time. Whether the tip shows
    // is the separate showsCoolingTip.
    QVariantMap coolingTip() const;
    QVariantMap silentWorkerNudge() const;
    QVariantMap download() const;
    QString heroVariant() const;
    QString heroAmount() const;
    bool earning() const;
    QString pillLabel() const;
    // An int rather than an enum, so QML can use the value without the enum being registered as a
    // type.
    int pillStyle() const;
    QString paceHourly() const;
    QString paceMonthly() const;
    bool earningsLoading() const;
    QString cpuText() const;
    double cpuFraction() const;
    QString memoryText() const;
    double memoryFraction() const;
    QVariantList activeJobs() const;
    QString jobsToday() const;
    // Static because the title needs no instance state; the constant property reads it all the
    // same.
    static QString activeShardsTitle();
    int balanceState() const;
    QDateTime balanceStaleSince() const;
    QVariantList paymentColumns() const;
    QString footnote() const;
    // The four histories are returned by value, so QML works on a copy and sees new samples only
    // after resourcesChanged makes it read again.
    QList<double> cpuMirvoHistory() const;
    QList<double> cpuOtherHistory() const;
    QList<double> ramMirvoHistory() const;
    QList<double> ramOtherHistory() const;
    double ramCap() const;
    QString cpuChartValue() const;
    QString ramChartValue() const;
    QVariantMap thermalBadge() const;

    // The page appeared: the silent-worker nudge is evaluated again.
    Q_INVOKABLE void pageAppeared();
    Q_INVOKABLE void dismissCoolingTip();
    Q_INVOKABLE void dismissSilentWorkerNudge();
    Q_INVOKABLE void retryModelDownload();
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void contextChanged();
    // Anything the page shows may read differently.
    void changed();
    // The figures read from the resource sampler may read differently (every sample; the rest of the page
    // is left alone).
    void resourcesChanged();

private Q_SLOTS:
    void onResourcesChanged();

private:
    void tellResources();

    // Does not keep the context alive; the code behind the getters has to allow for null here.
    QPointer<DashboardContext> m_context;
    // Handles as returned by connect(); passing one to disconnect() cuts that connection and
    // leaves other links between the same objects alone.
    QList<QMetaObject::Connection> m_connections;
    // The local minute the date-dependent texts were last told about.
    qint64 m_notifiedMinute = 0;
    bool m_resourcesPending = false;
};

} // namespace mirvo::dashboard

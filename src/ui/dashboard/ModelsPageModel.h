#pragma once

#include "ui/dashboard/ModelsPageRules.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QTimeZone>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace mirvo::dashboard {

class DashboardContext;

// The models page's state and rules for its view, made afresh with each page: the catalogue's rows as
// the table, the detail and the throughput table show them, the serving mode, the recommendation, the
// storage figures and every action of the page. Reads the state model, the configuration store and the
// user defaults on every read; `changed` tells the view to read again. Main thread.
class ModelsPageModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(mirvo::dashboard::DashboardContext* context READ context WRITE setContext NOTIFY contextChanged FINAL)
    Q_PROPERTY(QString filter READ filterText NOTIFY changed FINAL)
    Q_PROPERTY(QString detailID READ detailID NOTIFY changed FINAL)
    Q_PROPERTY(bool showModelsSection READ showModelsSection NOTIFY changed FINAL)
    Q_PROPERTY(bool showingManualModeConfirmation READ showingManualModeConfirmation NOTIFY changed FINAL)
    Q_PROPERTY(bool manual READ isManual NOTIFY changed FINAL)
    Q_PROPERTY(bool screenshotMode READ screenshotMode NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList shownRows READ shownRowsValue NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList throughputRows READ throughputRowsValue NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap group READ groupValue NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList categories READ categoriesValue NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap storage READ storageValue NOTIFY changed FINAL)
    Q_PROPERTY(bool hasRecommendation READ hasRecommendation NOTIFY changed FINAL)
    Q_PROPERTY(QString recommendationReason READ recommendationReason NOTIFY changed FINAL)
    Q_PROPERTY(QString sectionSummary READ sectionSummary NOTIFY changed FINAL)
    Q_PROPERTY(QString benchmarkDate READ benchmarkDate NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList evictionChips READ evictionChipsValue NOTIFY changed FINAL)
    Q_PROPERTY(QString estimateNote READ estimateNote CONSTANT FINAL)

public:
    static constexpr QLatin1StringView purgeDaysKey{"qel.models.purgeDays"};
    static constexpr QLatin1StringView screenshotVariantKey{"qel.screenshot.models.variant"};

    explicit ModelsPageModel(QObject* parent = nullptr);
    ~ModelsPageModel() override;

    DashboardContext* context() const { return m_context; }
    void setContext(DashboardContext* context);
    // Texts that follow a locale and a time zone use these (the application's, followed while the page
    // is open, unless set).
    void setLocale(const QLocale& locale, const QTimeZone& zone);

    void classBegin() override {}
    void componentComplete() override;
    // What the page does each time it is shown: reads the volume, then corrects the stored budget.
    void appear();
    // Reads the models folder's volume and what the folder holds (real data only).
    void measureDisk();

    QList<ModelsPageRow> models() const;
    QList<ModelsPageRow> installedModels() const;
    double mirvoDiskUsedGB() const;
    std::optional<VolumeInfo> volume() const { return m_volume; }
    double budgetSliderMax() const;
    FullDiskAllocation diskAllocation() const;
    bool computeModelAllow(const ModelsPageRow& row) const;

    ModelsPageFilter filter() const { return m_filter; }
    QString filterText() const;
    const QString& detailID() const { return m_detailID; }
    bool showModelsSection() const { return m_showModelsSection; }
    bool showingManualModeConfirmation() const { return m_showingManualModeConfirmation; }
    bool isManual() const;
    bool screenshotMode() const;
    QVariantList shownRowsValue() const;
    QVariantList throughputRowsValue() const;
    QVariantMap groupValue() const;
    QVariantList categoriesValue() const;
    QVariantMap storageValue() const;
    bool hasRecommendation() const;
    QString recommendationReason() const;
    QString sectionSummary() const;
    QString benchmarkDate() const;
    QVariantList evictionChipsValue() const;
    QString estimateNote() const;

    // The table's variant for the width it is given.
    Q_INVOKABLE static bool isFullTable(double width);

    Q_INVOKABLE void setFilter(const QString& filter);
    Q_INVOKABLE void toggleDetail(const QString& id);
    Q_INVOKABLE void toggleModelsSection();
    Q_INVOKABLE void toggleBlock(const QString& id);
    Q_INVOKABLE void install(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void chooseAutomatic();
    Q_INVOKABLE void requestManualMode();
    Q_INVOKABLE void confirmManualMode();
    Q_INVOKABLE void cancelManualMode();
    Q_INVOKABLE void toggleTranscription();
    Q_INVOKABLE void dismissRecommendation();
    Q_INVOKABLE void installRecommendation();
    Q_INVOKABLE void setDiskBudget(double gigabytes);
    Q_INVOKABLE void setPurgeDays(int days);

Q_SIGNALS:
    void contextChanged();
    void changed();

private:
    std::optional<ModelsPageRow> rowWithID(const QString& id) const;
    QVariantMap rowValue(const ModelsPageRow& row) const;
    void connectSources();

    QPointer<DashboardContext> m_context;
    ModelsPageFilter m_filter = ModelsPageFilter::all;
    QString m_detailID;
    bool m_showModelsSection = false;
    bool m_showingManualModeConfirmation = false;
    std::optional<VolumeInfo> m_volume;
    std::optional<double> m_modelsOnDiskGB;  // measured with the volume; real data only
    QLocale locale() const { return m_locale.value_or(QLocale()); }
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::optional<QLocale> m_locale;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    bool m_completed = false;
};

} // namespace mirvo::dashboard

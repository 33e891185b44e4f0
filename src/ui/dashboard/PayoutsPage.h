#pragma once

#include "account/PayoutTypes.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/PayoutRules.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>
#include <stop_token>

namespace mirvo::account {
enum class ManualPayoutMethodType;
struct WorkerManualPayoutMethod;
} // namespace mirvo::account

namespace mirvo::dashboard {

// The payouts panel: the next two Fridays with the balances, the payment method on file and its card,
// and the payout history with its export. It loads on appearance (again for another worker) and every
// 60 s on the model's clock while shown; on demo data it shows fixed figures and asks nothing.
//
// Refreshes may overlap. Each takes a generation number, and a successful save takes one too: what a
// refresh read is applied only while nothing newer started, so a poll begun before a save cannot put
// back the state the save replaced. Main thread only.
class PayoutsPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the earnings page")
    // Hero card.
    Q_PROPERTY(bool initialLoadComplete READ initialLoadComplete NOTIFY changed FINAL)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed FINAL)
    Q_PROPERTY(bool showsRefreshingRow READ showsRefreshingRow NOTIFY changed FINAL)
    Q_PROPERTY(QString firstFridayLabel READ firstFridayLabel NOTIFY changed FINAL)
    Q_PROPERTY(QString secondFridayLabel READ secondFridayLabel NOTIFY changed FINAL)
    Q_PROPERTY(QString firstAmount READ firstAmount NOTIFY changed FINAL)
    Q_PROPERTY(QString secondAmount READ secondAmount NOTIFY changed FINAL)
    Q_PROPERTY(QString firstCaption READ firstCaption NOTIFY changed FINAL)
    Q_PROPERTY(QString secondCaption READ secondCaption NOTIFY changed FINAL)
    Q_PROPERTY(QString refreshNotice READ refreshNotice NOTIFY changed FINAL)
    Q_PROPERTY(bool showsStaleFooter READ showsStaleFooter NOTIFY changed FINAL)
    Q_PROPERTY(QDateTime lastSuccessfulRefreshAt READ lastSuccessfulRefreshAtValue NOTIFY changed FINAL)
    // Payment method card.
    Q_PROPERTY(bool methodOnFile READ methodOnFile NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedMethod READ selectedMethodText WRITE pickMethod NOTIFY changed FINAL)
    Q_PROPERTY(QString recipient READ recipient WRITE editRecipient NOTIFY changed FINAL)
    Q_PROPERTY(QString recipientError READ recipientErrorText NOTIFY changed FINAL)
    Q_PROPERTY(QString recipientPlaceholder READ recipientPlaceholder NOTIFY changed FINAL)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY changed FINAL)
    Q_PROPERTY(QString bannerError READ bannerErrorText NOTIFY changed FINAL)
    Q_PROPERTY(QString bannerSuccess READ bannerSuccessText NOTIFY changed FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed FINAL)
    Q_PROPERTY(QString saveButtonText READ saveButtonText NOTIFY changed FINAL)
    // Payout history.
    Q_PROPERTY(QVariantList historyRows READ historyRows NOTIFY historyChanged FINAL)
    Q_PROPERTY(bool exportAvailable READ exportAvailable CONSTANT FINAL)
    Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY historyChanged FINAL)
    Q_PROPERTY(QString exportHelp READ exportHelp NOTIFY historyChanged FINAL)
    Q_PROPERTY(QString exportError READ exportError NOTIFY changed FINAL)
    Q_PROPERTY(QString footnote READ footnote NOTIFY footnoteChanged FINAL)

public:
    static constexpr std::chrono::milliseconds pollInterval{60000};
    static constexpr QLatin1StringView promptKey{"qel.payoutSetupPromptVisible"};
    static constexpr QLatin1StringView syncingNotice{
        "Payout data is still syncing. We'll keep trying in the background."};
    static constexpr QLatin1StringView unavailableNotice{
        "Live payouts are unavailable until the coordinator client is configured."};
    static constexpr QLatin1StringView demoRecipient{"demo.worker@example.com"};

    PayoutsPage(appstate::AppModel& model, DashboardServices services, account::ManualPayoutMethodType initialMethod,
                QObject* parent = nullptr);
    ~PayoutsPage() override;

    // The panel came on screen: the load and the poll start. Leaving ends both.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

    // A refresh; with `showBusy` the "Refreshing…" row shows while it runs.
    QCoro::Task<> refreshData(bool showBusy);
    // Copies the method on file into the panel: a typed recipient stays.
    void applyPaymentMethod(const std::optional<account::WorkerManualPayoutMethod>& method);
    QCoro::Task<> saveMethod();
    QCoro::Task<> exportPayoutsCSV();

    // The stale footer's retry.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void save();
    Q_INVOKABLE void exportHistory();
    Q_INVOKABLE void recipientFocusLost();
    void pickMethod(const QString& rawMethod);
    void editRecipient(const QString& text);
    void validateRecipient();

    bool initialLoadComplete() const { return m_initialLoadComplete; }
    bool isLoading() const { return m_isLoading; }
    bool showsRefreshingRow() const { return m_isLoading && m_initialLoadComplete; }
    QString firstFridayLabel() const;
    QString secondFridayLabel() const;
    qint64 availableCents() const { return m_availableCents; }
    qint64 pendingCents() const { return m_pendingCents; }
    // The two Fridays' amounts ("14.37") and captions, from the last answer read (see
    // payouts::fridayColumns): what each Friday pays, or the balances where no schedule came.
    QString firstAmount() const;
    QString secondAmount() const;
    QString firstCaption() const;
    QString secondCaption() const;
    QString refreshNotice() const { return m_refreshNotice.value_or(QString()); }
    bool showsStaleFooter() const;
    const std::optional<QDateTime>& lastSuccessfulRefreshAt() const { return m_lastSuccessfulRefreshAt; }
    bool methodOnFile() const { return m_methodOnFile; }
    account::ManualPayoutMethodType selectedMethod() const { return m_selectedMethod; }
    QString selectedMethodText() const;
    const QString& recipient() const { return m_recipient; }
    QString recipientErrorText() const { return m_recipientError.value_or(QString()); }
    QString recipientPlaceholder() const;
    bool isSubmitting() const { return m_isSubmitting; }
    QString bannerErrorText() const { return m_bannerError.value_or(QString()); }
    QString bannerSuccessText() const { return m_bannerSuccess.value_or(QString()); }
    bool canSave() const;
    QString saveButtonText() const;
    QVariantList historyRows() const;
    bool exportAvailable() const { return bool(m_services.saveLocation); }
    // Only a history can be exported: with none the button stays disabled.
    bool exportEnabled() const;
    QString exportHelp() const;
    QString footnote() const;
    QString exportError() const { return m_exportError; }
    bool isPolling() const { return m_polling; }

Q_SIGNALS:
    void changed();
    void footnoteChanged();
    void historyChanged();

private:
    std::pair<payouts::FridayColumn, payouts::FridayColumn> fridayColumns() const;
    QDateTime lastSuccessfulRefreshAtValue() const { return m_lastSuccessfulRefreshAt.value_or(QDateTime()); }
    QCoro::Task<> refresh(bool showBusy, std::stop_token stop);
    QCoro::Task<> poll(std::stop_token stop);
    void start();
    void applyDemoFigures();
    void finishRefresh();
    void onMachineChanged();

    appstate::AppModel& m_model;
    DashboardServices m_services;
    std::stop_source m_tasks{std::nostopstate};
    QString m_workerKey;
    quint64 m_generation = 0;
    bool m_polling = false;

    account::ManualPayoutMethodType m_selectedMethod;
    QString m_recipient;
    std::optional<QString> m_recipientError;
    qint64 m_availableCents = 0;
    qint64 m_pendingCents = 0;
    QList<account::PayoutReleaseScheduleEntry> m_releaseSchedule;
    bool m_methodOnFile = false;
    bool m_initialLoadComplete = false;
    bool m_isLoading = false;
    bool m_isSubmitting = false;
    std::optional<QString> m_refreshNotice;
    std::optional<QString> m_bannerError;
    std::optional<QString> m_bannerSuccess;
    std::optional<QDateTime> m_lastSuccessfulRefreshAt;
    bool m_balanceRefreshFailed = false;
    QString m_exportError;
};

} // namespace mirvo::dashboard

#pragma once

#include "ui/dashboard/WeeklySummaryCopy.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <stop_token>

namespace mirvo::dashboard {

class DashboardContext;

Q_MOC_INCLUDE("ui/dashboard/DashboardContext.h")

// The weekly summary card: with demo data one of the two fixed summaries, chosen from the demo
// earnings; with real data this week's summary, loaded when the card is shown, after each coordinator
// refresh and on Retry. A load that a newer one superseded applies nothing, and loads end with the
// card. Main thread only.
class WeeklySummaryCardModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(mirvo::dashboard::DashboardContext* context READ context WRITE setContext NOTIFY contextChanged FINAL)
    // "success", "sparse", "zero", "loading" or "unavailable".
    Q_PROPERTY(QString state READ stateText NOTIFY changed FINAL)
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)
    Q_PROPERTY(QString worked READ worked NOTIFY changed FINAL)
    Q_PROPERTY(QString earned READ earned NOTIFY changed FINAL)
    Q_PROPERTY(QString coverage READ coverage NOTIFY changed FINAL)
    Q_PROPERTY(QString quietTime READ quietTime NOTIFY changed FINAL)
    Q_PROPERTY(QString tip READ tip NOTIFY changed FINAL)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed FINAL)

public:
    explicit WeeklySummaryCardModel(QObject* parent = nullptr);
    ~WeeklySummaryCardModel() override;

    DashboardContext* context() const { return m_context; }
    void setContext(DashboardContext* context);

    WeeklySummaryCardState cardState() const;
    // The summary on screen in the three summary states.
    std::optional<account::WorkerWeeklySummary> shownSummary() const;

    QString stateText() const;
    QString title() const;
    QString worked() const;
    QString earned() const;
    QString coverage() const;
    QString quietTime() const;
    QString tip() const;
    QString accessibilityLabel() const;

    // The card is shown: the first load (real data only). QML calls it once the card is complete.
    void start();
    // A new load that supersedes any running one; the failure notice stays until it succeeds.
    Q_INVOKABLE void retry();

    void classBegin() override {}
    void componentComplete() override { start(); }

Q_SIGNALS:
    void contextChanged();
    void changed();

private:
    void reload();
    void apply(const std::expected<account::WorkerWeeklySummary, account::CoordinatorAPIError>& result);

    QPointer<DashboardContext> m_context;
    QList<QMetaObject::Connection> m_connections;
    bool m_started = false;
    WeeklySummaryCardState m_liveState = WeeklySummaryCardState::loading;
    std::optional<account::WorkerWeeklySummary> m_liveSummary;
    quint64 m_generation = 0;
    std::optional<std::stop_source> m_load;
};

} // namespace mirvo::dashboard

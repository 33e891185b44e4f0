#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace mirvo {
class UserDefaults;
namespace appstate {
class AppModel;
struct ScreenshotScenario;
} // namespace appstate
} // namespace mirvo

namespace mirvo::tooling {

// The review mode's curated list: ten dashboard and popover states a reviewer may switch to.
namespace UIReviewMode {
inline constexpr QLatin1StringView defaultScenarioID{"overview-empty"};
const QStringList& scenarioIDs();
// The scenarios of the list that the catalogue has, in list order; read anew each time.
QList<appstate::ScreenshotScenario> resolvedScenarios();
// "payouts-approved" → "Payout Approved", "popover-looking-for-work" → "Looking For Work".
QString displayName(const QString& scenarioID);
} // namespace UIReviewMode

// Scenarios write a few of the owner's own settings ("notify.daily", "qel.schedule.tab", …). The review
// mode keeps them in one entry while it is on and puts them back when it goes off, or at the next launch
// when a run ended with the mode on.
namespace UIReviewSettingsBackup {
inline constexpr QLatin1StringView storageKey{"mirvo.uiReview.savedSettings"};
bool isHeld(const UserDefaults& defaults);
// Records the keys that scenarios write or remove, present or absent; an entry already held is kept (it has the owner's values).
void save(UserDefaults& defaults);
// Writes the recorded values back, removes the keys recorded absent and drops the entry; false when no
// entry was held. An unreadable entry is dropped and changes nothing.
bool restore(UserDefaults& defaults);
} // namespace UIReviewSettingsBackup

// The settings page's review block: the on/off switch and the scenario picker, over the state model's
// active review scenario. Made once by the shell, for the life of the state model.
class UIReviewModeController : public QObject {
    Q_OBJECT
    // Shown when the account may review and no design fixtures run (their picker stands in then).
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged FINAL)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged FINAL)
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY activeChanged FINAL)
    Q_PROPERTY(int selectionIndex READ selectionIndex NOTIFY activeChanged FINAL)
    // [{ id, name }] in list order.
    Q_PROPERTY(QVariantList entries READ entries CONSTANT FINAL)

public:
    explicit UIReviewModeController(appstate::AppModel& model, QObject* parent = nullptr);

    // At launch, before anything reads the settings: puts back what a run left while reviewing.
    static bool restoreAtLaunch(UserDefaults& defaults) { return UIReviewSettingsBackup::restore(defaults); }

    bool isVisible() const;
    bool isActive() const;
    // On applies the active scenario (overview-empty when none); off hands the model back to live data.
    void setActive(bool on);
    QString selection() const;
    int selectionIndex() const;
    // Applies the named scenario; an unknown one changes nothing.
    void setSelection(const QString& scenarioID);
    QVariantList entries() const;

Q_SIGNALS:
    void visibleChanged();
    void activeChanged();

private:
    void apply(const QString& scenarioID);
    void restoreSettingsIfCleared();

    appstate::AppModel& m_model;
};

} // namespace mirvo::tooling

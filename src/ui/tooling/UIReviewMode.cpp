/*
 * Switches the app model in and out of a short list of catalogue scenarios and gives the user's
 * settings back afterwards. Picking an id looks it up in ScreenshotCatalog, saves the user
 * defaults that scenarios may write, then hands the scenario to the model. Leaving runs the other
 * way: the model clears its scenario first, then the defaults are restored. The saved copy sits in
 * the same user defaults under one storage key, and that key's presence alone says settings are
 * held.
 */
#include "ui/tooling/UIReviewMode.h"

#include "appstate/AppModel.h"
#include "appstate/ScreenshotScenario.h"
#include "config/UserDefaults.h"
#include "platform/Log.h"
#include "presentation/ResourcePresentationModel.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace mirvo::tooling {

MIRVO_LOG_CATEGORY(lcUIReview, "UIReviewMode")

// ---- The list ------------------------------------------------------------------------------------------

const QStringList& UIReviewMode::scenarioIDs()
{
    // The order here is the order of the picker's rows, and each id must match the catalogue's
    // exactly, case included.
    static const QStringList ids{
        u"overview-empty"_s,   u"overview-earning"_s, u"earnings-empty"_s,           u"earnings-default"_s,
        u"payouts-pending"_s,  u"payouts-approved"_s, u"overview-offline"_s,         u"overview-paused"_s,
        u"popover-looking-for-work"_s, u"popover-needs-attention"_s,
    };
    return ids;
}

QList<appstate::ScreenshotScenario> UIReviewMode::resolvedScenarios()
{
    QList<appstate::ScreenshotScenario> out;
    for (const QString& id : scenarioIDs()) {
        // An id the catalogue doesn't know is dropped silently. selectionIndex() counts in
        // scenarioIDs(), so its rows match entries() only while every id resolves.
        if (std::optional<appstate::ScreenshotScenario> scenario = ScreenshotCatalog::named(id))
            out.append(std::move(*scenario));
    }
    return out;
}

// For example, "payouts-pending" gives "Payout Pending" and "popover-looking-for-work" gives
// "Looking For Work". Names can repeat ("overview-empty" and "earnings-empty" both give "Empty"),
// so tell entries apart by id.
QString UIReviewMode::displayName(const QString& scenarioID)
{
    QString text = scenarioID;
    text.replace(u"overview-"_s, QString());
    text.replace(u"earnings-"_s, QString());
    text.replace(u"payouts-"_s, u"payout "_s);
    text.replace(u"popover-"_s, QString());
    // Has to follow the prefix replacements, which match on the hyphen.
    text.replace(u'-', u' ');
    QStringList words = text.split(u' ');
    for (QString& word : words) {
        // sliced(1) needs at least one character.
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.sliced(1).toLower();
    }
    return words.join(u' ');
}

// ---- The owner's settings while reviewing ----------------------------------------------------------------

bool UIReviewSettingsBackup::isHeld(const UserDefaults& defaults)
{
    return defaults.contains(storageKey);
}

void UIReviewSettingsBackup::save(UserDefaults& defaults)
{
    // The first save wins. Moving from one scenario to another comes through here again, and by
    // then the defaults may hold the scenario's values.
    if (isHeld(defaults))
        return;
    QJsonObject present;
    for (const QString& key : ScreenshotCatalog::userDefaultsKeys()) {
        // An unset key is left out, which is how restore() knows to remove it. With none set the
        // copy is "{}", which still counts as held.
        if (const std::optional<UserDefaults::Value> value = defaults.object(key))
            present.insert(key, UserDefaults::encodeValue(*value));
    }
    defaults.setString(storageKey, QString::fromUtf8(QJsonDocument(present).toJson(QJsonDocument::Compact)));
}

bool UIReviewSettingsBackup::restore(UserDefaults& defaults)
{
    if (!isHeld(defaults))
        return false;
    const std::optional<QString> text = defaults.string(storageKey);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.value_or(QString()).toUtf8(), &error);
    if (!text || error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcUIReview, "the saved settings of a review session are unreadable; left as they are");
        // Dropping the unreadable copy ends the held state, so the next save() can store a new
        // one.
        defaults.remove(storageKey);
        return false;
    }
    const QJsonObject present = document.object();
    for (const QString& key : ScreenshotCatalog::userDefaultsKeys()) {
        const std::optional<UserDefaults::Value> value =
            present.contains(key) ? UserDefaults::decodeValue(present.value(key)) : std::nullopt;
        // Three outcomes: a decoded value is written back, a key missing from the copy is removed,
        // and a value that won't decode leaves the current setting alone.
        if (value)
            defaults.set(key, *value);
        else if (!present.contains(key))
            defaults.remove(key);
        else
            qCWarning(lcUIReview, "the saved value of %s is unreadable; left as it is", qUtf8Printable(key));
    }
    // Removed last, so a restore cut short can still be run again from the copy.
    defaults.remove(storageKey);
    return true;
}

// ---- The block's controller ------------------------------------------------------------------------------

UIReviewModeController::UIReviewModeController(appstate::AppModel& model, QObject* parent)
    : QObject(parent), m_model(model)
{
    connect(&model, &appstate::AppModel::activeUIReviewScenarioIDChanged, this, &UIReviewModeController::activeChanged);
    connect(&model, &appstate::AppModel::isUIReviewModeAvailableChanged, this, &UIReviewModeController::visibleChanged);
    connect(&model, &appstate::AppModel::designFixturesActiveChanged, this, &UIReviewModeController::visibleChanged);
    // The model also leaves review on its own (the entitlement lapsed, sign-out): the settings come back
    // then too, once the clearing has run.
    connect(&model, &appstate::AppModel::activeUIReviewScenarioIDChanged, this,
            &UIReviewModeController::restoreSettingsIfCleared, Qt::QueuedConnection);
}

bool UIReviewModeController::isVisible() const
{
    return m_model.isUIReviewModeAvailable() && !m_model.designFixturesActive();
}

bool UIReviewModeController::isActive() const
{
    return m_model.isUIReviewScenarioActive();
}

void UIReviewModeController::setActive(bool on)
{
    if (on) {
        // Switching on while a scenario is active applies that same one again.
        apply(m_model.activeUIReviewScenarioID().value_or(QString(UIReviewMode::defaultScenarioID)));
        return;
    }
    m_model.clearUIReviewScenario();
    // Restores at once; the queued call that follows the model's change then finds nothing held.
    restoreSettingsIfCleared();
}

QString UIReviewModeController::selection() const
{
    return m_model.activeUIReviewScenarioID().value_or(QString(UIReviewMode::defaultScenarioID));
}

int UIReviewModeController::selectionIndex() const
{
    // Gives -1 when the active scenario isn't in the review list.
    return int(UIReviewMode::scenarioIDs().indexOf(selection()));
}

void UIReviewModeController::setSelection(const QString& scenarioID)
{
    apply(scenarioID);
}

QVariantList UIReviewModeController::entries() const
{
    QVariantList out;
    for (const appstate::ScreenshotScenario& scenario : UIReviewMode::resolvedScenarios())
        out.append(QVariantMap{{u"id"_s, scenario.id}, {u"name"_s, UIReviewMode::displayName(scenario.id)}});
    return out;
}

void UIReviewModeController::apply(const QString& scenarioID)
{
    const std::optional<appstate::ScreenshotScenario> scenario = ScreenshotCatalog::named(scenarioID);
    // An unknown id changes nothing: no settings are saved and the current scenario stays.
    if (!scenario)
        return;
    const bool fixtures = m_model.designFixturesActive();
    // Design fixtures never leave review, so there is nothing to give back.
    if (!fixtures)
        UIReviewSettingsBackup::save(m_model.userDefaults());
    m_model.applyUIReviewScenario(*scenario, !fixtures);
}

void UIReviewModeController::restoreSettingsIfCleared()
{
    // The order of the tests matters, since restore() writes the defaults and must not run under
    // an active scenario.
    if (m_model.isUIReviewScenarioActive() || !UIReviewSettingsBackup::restore(m_model.userDefaults()))
        return;
    m_model.resourcePresentation().refreshEnergyDashboardEnabledFromDefaults();
}

} // namespace mirvo::tooling

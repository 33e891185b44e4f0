/*
 * Turns the setup model's state and the desktop's tray availability into ready-made texts and
 * flags for the setup pages. The getters compute on each read and cache nothing; changes to the
 * model, the tray flag or the battery search path are all announced through changed(), so QML
 * reads the values again. The completion and tour texts are built from the same two facts,
 * livesInTray() and the tray flag, and so describe the same surface. Without a model, the getters
 * that need one fall back to empty or false.
 */
#include "ui/onboarding/SetupPageFacts.h"

#include "onboarding/OnboardingPageCopy.h"
#include "onboarding/OnboardingViewModel.h"
#include "platform/BatterySettingsDestination.h"

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

SetupPageFacts::SetupPageFacts(QObject* parent) : QObject(parent) {}

QObject* SetupPageFacts::modelObject() const
{
    return m_model.data();
}

void SetupPageFacts::setModelObject(QObject* model)
{
    auto* typed = qobject_cast<OnboardingViewModel*>(model);
    if (typed == m_model)
        return;
    // Drops the old model's connections before the pointer is replaced; otherwise the old model
    // would go on triggering refreshes here.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = typed;
    if (m_model) {
        // The list deduces a single element type, so these signals must share one signature. A
        // signal with other parameters needs a connect of its own.
        for (auto signal : {&OnboardingViewModel::diskBudgetChanged, &OnboardingViewModel::surfacesChanged,
                            &OnboardingViewModel::summaryChanged, &OnboardingViewModel::configurationChanged,
                            &OnboardingViewModel::workerIDChanged})
            connect(m_model, signal, this, &SetupPageFacts::changed);
    }
    Q_EMIT changed();
}

void SetupPageFacts::setTrayAvailable(bool available)
{
    if (m_trayAvailable == available)
        return;
    m_trayAvailable = available;
    Q_EMIT changed();
}

void SetupPageFacts::setBatterySettingsSearchPath(const QString& path)
{
    if (m_batterySearchPath == path)
        return;
    m_batterySearchPath = path;
    // The search path decides what canOpenBatterySettings() finds, so QML has to ask again.
    Q_EMIT changed();
}

QString SetupPageFacts::budgetText() const
{
    return m_model ? OnboardingStorageCopy::sliderValue(m_model->diskBudgetGB()) : QString();
}

QString SetupPageFacts::freeSpaceText() const
{
    return m_model ? OnboardingStorageCopy::freeSpaceLine(m_model->diskFreeGB()) : QString();
}

bool SetupPageFacts::isLowDisk() const
{
    return m_model && OnboardingStorageCopy::isLowDisk(m_model->diskFreeGB(), m_model->diskBudgetGB());
}

QString SetupPageFacts::lowDiskWarning() const
{
    // isLowDisk() is false without a model, so the model is dereferenced only when there is one.
    return isLowDisk() ? OnboardingStorageCopy::lowDiskWarning(m_model->diskFreeGB(), m_model->diskBudgetGB())
                       : QString();
}

QString SetupPageFacts::minimumHint() const
{
    return OnboardingStorageCopy::minimumHint();
}

QString SetupPageFacts::defaultHint() const
{
    return OnboardingStorageCopy::defaultHint();
}

bool SetupPageFacts::hasBattery() const
{
    return m_model && m_model->batteryCharge().has_value();
}

bool SetupPageFacts::isHighCharge() const
{
    // The qualified name is needed: inside the class, the plain name finds this member and hides
    // the free function. The same holds for the other onboarding:: calls below.
    return m_model && onboarding::isHighCharge(m_model->batteryCharge());
}

bool SetupPageFacts::canOpenBatterySettings() const
{
    return BatterySettingsDestination::find(m_batterySearchPath).has_value();
}

bool SetupPageFacts::openBatterySettings() const
{
    // Searches again instead of relying on an earlier canOpenBatterySettings(). The result is
    // false both when no destination is found and when opening it reports failure.
    const auto destination = BatterySettingsDestination::find(m_batterySearchPath);
    return destination && destination->open();
}

QString SetupPageFacts::trayRowHint() const
{
    return onboarding::trayRowHint(m_trayAvailable);
}

QString SetupPageFacts::taskbarRowHint() const
{
    return onboarding::taskbarRowHint(m_trayAvailable);
}

QString SetupPageFacts::openAtLoginHint() const
{
    // Takes precedence over the tray-dependent hint. Without a model the ordinary hint is shown.
    if (m_model && !m_model->openAtLoginAvailable())
        return loginItemUnavailableHint();
    return onboarding::openAtLoginHint(m_trayAvailable);
}

QString SetupPageFacts::surfacesIntro() const
{
    return onboarding::surfacesIntro(m_trayAvailable);
}

bool SetupPageFacts::taskbarSwitchOn() const
{
    return onboarding::taskbarEntryShown(m_model && m_model->showInDock(), m_trayAvailable);
}

bool SetupPageFacts::livesInTray() const
{
    // Takes both the user's choice and a tray to show it: with the choice on but no tray
    // available, the texts describe the other surface.
    return m_model && m_model->showInMenuBar() && m_trayAvailable;
}

QString SetupPageFacts::completionBody() const
{
    // A replay gets its own text whatever the surface, as it has set nothing up.
    if (m_model && m_model->isDemoReplay())
        return withoutLoneLastWord(u"Demo replay complete. No credentials were written — this is a preview only."_s);
    return withoutLoneLastWord(DoneStepSurfaceCopy::make(livesInTray(), m_trayAvailable).completionBody);
}

// Joins the last two words with a no-break space so that a line wrap can't leave the last word
// alone: in "Setup is complete." the blank before "complete." is replaced.
QString SetupPageFacts::withoutLoneLastWord(const QString& text)
{
    // Trimmed first, since a trailing blank would otherwise be found as the last one and the words
    // would stay unjoined.
    const QString trimmed = text.trimmed();
    const qsizetype blank = trimmed.lastIndexOf(u' ');
    // A single word or an empty text has no blank to replace and is returned as it came,
    // untrimmed.
    if (blank <= 0)
        return text;
    QString held = trimmed;
    held[blank] = QChar(0x00A0);
    return held;
}

QString SetupPageFacts::tourTitle() const
{
    return DoneStepSurfaceCopy::make(livesInTray(), m_trayAvailable).tourTitle;
}

QString SetupPageFacts::tourBody() const
{
    return DoneStepSurfaceCopy::make(livesInTray(), m_trayAvailable).tourBody;
}

QString SetupPageFacts::statusDotsBody() const
{
    return DoneStepSurfaceCopy::make(livesInTray(), m_trayAvailable).statusDotsBody;
}

QString SetupPageFacts::earningsTourBody() const
{
    return DoneStepSurfaceCopy::make(livesInTray(), m_trayAvailable).earningsTourBody;
}

QString SetupPageFacts::dashboardTourBody() const
{
    return DoneStepSurfaceCopy::make(livesInTray(), m_trayAvailable).dashboardTourBody;
}

QVariantList SetupPageFacts::summaryCells() const
{
    if (!m_model)
        return {};
    // The summary's worker ID is preferred once there is a summary; until then the model's current
    // ID fills the cell.
    const QString worker = m_model->summary() ? m_model->summary()->workerID : m_model->workerID();
    QVariantList out;
    for (const auto& cell : doneSummaryCells(m_model->configuration(), worker))
        out << QVariantMap{{u"label"_s, cell.label}, {u"value"_s, cell.value}};
    return out;
}

QVariantList SetupPageFacts::statusLegend() const
{
    QVariantList out;
    // Reads neither the model nor the tray flag, so the legend is the same with no model set.
    for (const auto& entry : onboarding::statusLegend())
        out << QVariantMap{{u"bucket"_s, entry.bucket}, {u"title"_s, entry.title},
                           {u"description"_s, entry.description}};
    return out;
}

} // namespace mirvo::onboarding

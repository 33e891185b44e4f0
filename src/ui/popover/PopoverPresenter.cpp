/*
 * Turns the app's state model into the texts, flags and commands of the popover. Nearly all values
 * are computed on each read: the member getters fetch the current state and pass it to static
 * rules that need no presenter. The constructor funnels the models' signals into one changed
 * signal, and from that derives layoutChanged, which fires only when the layout really differs.
 * Commands run the host's callback when one was given; pausing, running outside the schedule and
 * retrying a download otherwise fall back to the state model.
 */
#include "ui/popover/PopoverPresenter.h"

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "config/AppSettings.h"
#include "config/UserDefaults.h"
#include "domain/ByteCountFormatter.h"
#include "presentation/EarningsModel.h"
#include "presentation/ModelDownloadCopy.h"
#include "ui/dashboard/DashboardCopy.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace mirvo::popover {

using appstate::AppModel;
using appstate::ModelDownloadProgress;
using appstate::WorkerStatus;
using Kind = ModelDownloadProgress::Phase::Kind;

// The model is held by reference and must outlive the presenter. m_layout is initialised by
// calling layout(), which reads m_model, so m_model has to stay declared before it.
PopoverPresenter::PopoverPresenter(AppModel& model, Actions actions, QObject* parent)
    : QObject(parent), m_model(model), m_actions(std::move(actions)), m_layout(layout())
{
    // Connected before any view can bind, so on each change this slot runs first and layoutChanged
    // goes out ahead of the view's own handlers for changed.
    connect(this, &PopoverPresenter::changed, this, [this] {
        if (const Layout now = layout(); now != m_layout) {
            m_layout = now;
            Q_EMIT layoutChanged();
        }
    });
    // One signal for the view: the popover is small, so every binding re-reads on any change.
    for (auto signal : {&AppModel::phaseChanged, &AppModel::machineChanged, &AppModel::statusStageChanged,
                        &AppModel::statusChanged, &AppModel::statusLabelChanged, &AppModel::statusSubtitleChanged,
                        &AppModel::statusPillStyleChanged, &AppModel::liveShardsChanged,
                        &AppModel::pauseActionsChanged, &AppModel::modelDownloadProgressChanged,
                        &AppModel::updateAvailableChanged, &AppModel::updatePhaseChanged,
                        &AppModel::latestAppVersionChanged})
        connect(&model, signal, this, &PopoverPresenter::changed);
    // The acceptance status decides between the Reacceptance and Main layouts, so it has to reach
    // the layout check above.
    connect(&model.legalModel(), &account::LegalModel::acceptanceStatusChanged, this, &PopoverPresenter::changed);
    const presentation::EarningsModel& earnings = model.earningsModel();
    for (auto signal : {&presentation::EarningsModel::todayEarningsChanged,
                        &presentation::EarningsModel::hourlyEstimateChanged,
                        &presentation::EarningsModel::deltaVsYesterdayChanged})
        connect(&earnings, signal, this, &PopoverPresenter::changed);
    // Another popover (or a reset) may change the coach's flag.
    connect(&model.userDefaults(), &UserDefaults::valueChanged, this, [this](const QString& key) {
        // coachVisible() reads both keys; other defaults don't affect the popover through this
        // path.
        if (key == coachDismissedKey || key == AppSettings::setupFinishedKey)
            Q_EMIT changed();
    });
}

PopoverPresenter::~PopoverPresenter() = default;

QObject* PopoverPresenter::appModelObject() const
{
    return &m_model;
}

// ---- Rules ----------------------------------------------------------------------------------------------

QList<PopoverPresenter::FooterAction> PopoverPresenter::footerActions(bool includeDashboard)
{
    QList<FooterAction> entries;
    // Quit comes last in either case, so its index is 1 with the dashboard entry and 0 without it.
    if (includeDashboard)
        entries.append({FooterAction::Kind::dashboard, u"ext"_s, u"Open dashboard"_s});
    entries.append({FooterAction::Kind::quit, u"power"_s, u"Quit"_s});
    return entries;
}

PopoverPresenter::PrimaryAction PopoverPresenter::primaryAction(bool resumeAvailable, bool runAnywayAvailable,
                                                                bool pauseEnabled)
{
    // Resuming wins over running anyway when both are on offer. Pause is the fallback and the only
    // action that can be disabled, so a button is shown in every state.
    if (resumeAvailable)
        return {PrimaryKind::resume, u"Resume work"_s, u"play"_s, true, true};
    if (runAnywayAvailable)
        return {PrimaryKind::runAnyway, u"Run anyway"_s, u"play"_s, true, true};
    return {PrimaryKind::pause, u"Pause work"_s, u"pause"_s, false, pauseEnabled};
}

QString PopoverPresenter::headline(WorkerStatus status, const QString& label, const QString& subtitle)
{
    const std::optional<QString> explanation = appstate::inlineExplanation(status, label, subtitle);
    return explanation ? label + u" · "_s + *explanation : label;
}

std::optional<double> PopoverPresenter::barFraction(std::optional<double> fraction)
{
    // NaN has to be rejected before the clamp, as comparisons with it are false and it would pass
    // through. A fraction of 1.2 becomes 1.0, while -0.1 gives no bar at all.
    if (!fraction || !std::isfinite(*fraction) || *fraction < 0)
        return std::nullopt;
    return std::min(*fraction, 1.0);
}

QString PopoverPresenter::percentAnnouncement(double fraction)
{
    // Callers pass a bar fraction (0 to 1), so the rounding cannot overflow.
    return QString::asprintf("%lld percent", std::llround(fraction * 100));
}

QString PopoverPresenter::dollarText(double amount)
{
    return QString::asprintf("$%.2f", amount);
}

QString PopoverPresenter::todayText(std::optional<double> amount)
{
    return amount && std::isfinite(*amount) ? dollarText(*amount) : u"$\u2014"_s;
}

QString PopoverPresenter::paceText(std::optional<double> perHour)
{
    return perHour && std::isfinite(*perHour) ? dollarText(*perHour) + u"/hr"_s : QString();
}

QString PopoverPresenter::formattedDelta(double difference)
{
    // -0.0 compares equal to 0 and takes the plus sign.
    const QString sign = difference >= 0 ? u"+"_s : u"\u2212"_s;
    // The sign is written separately, so the amount is formatted without its own: -1.5 gives the
    // minus sign, then $, then 1.50.
    return sign + u'$' + QString::asprintf("%.2f", std::fabs(difference));
}

QString PopoverPresenter::byteText(quint64 bytes)
{
    // The formatter takes a signed count; a value above the signed maximum is capped there instead
    // of turning negative.
    const auto count = qint64(std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max())));
    return ByteCountFormatter::format(count, ByteCountFormatter::megabytes | ByteCountFormatter::gigabytes);
}

PopoverPresenter::DownloadRow PopoverPresenter::downloadRow(const ModelDownloadProgress& progress)
{
    DownloadRow row;
    const ModelDownloadProgress::Phase& phase = progress.phase;
    if (phase.kind == Kind::failed) {
        row.failed = true;
        row.title = progress.modelDisplayName + u" download failed"_s;
        // A failure of five lines keeps its first three, with an ellipsis added to the third; one
        // of three lines or fewer is kept whole.
        QStringList lines = phase.description.split(u'\n');
        if (lines.size() > failureMaximumLines) {
            lines = lines.first(failureMaximumLines);
            lines.last() += u'\u2026';
        }
        row.description = lines.join(u'\n');
        return row;
    }
    // Any other phase yields the default row: no title, no amounts, not failed.
    if (phase.kind != Kind::downloading)
        return row;

    row.title = u"Downloading "_s + progress.modelDisplayName + u" transcription model"_s;
    const std::optional<double> fraction = progress.fractionComplete();
    // Without a known fraction the bar is indeterminate and the amounts show only the bytes
    // received so far.
    row.indeterminate = !fraction;
    row.fraction = presentation::ModelDownloadCopy::barFraction(fraction);
    // phase.total is dereferenced only on the branch with a fraction, so this relies on
    // fractionComplete() returning one only when the total is set.
    row.amounts = fraction ? presentation::ModelDownloadCopy::percentText(fraction) + u" · "_s + byteText(phase.bytes)
                                 + u" / "_s + byteText(*phase.total)
                           : byteText(phase.bytes);
    // A resume from byte zero is the same as a fresh start and gets no line.
    if (progress.resumedFromBytes && *progress.resumedFromBytes != 0)
        row.resumed = u"Resumed from "_s + byteText(*progress.resumedFromBytes);
    // A missing, zero, negative or non-finite rate leaves the connection text empty, which hides
    // its line.
    if (const std::optional<double> rate = progress.bytesPerSecond; rate && std::isfinite(*rate) && *rate > 0) {
        // Clamped below 2^63 before the conversion; round() takes halves away from zero.
        const double whole = std::round(std::min(*rate, 9.0e18));
        row.connection = u"Connection: ~"_s + byteText(quint64(whole)) + u"/s"_s;
    }
    return row;
}

// ---- What the view binds to -----------------------------------------------------------------------------

PopoverPresenter::Layout PopoverPresenter::layout() const
{
    // Enrollment is tested first, so a machine that is not enrolled sees the setup layout even
    // when terms also await acceptance.
    if (m_model.phase() == appstate::AppPhase::notEnrolled)
        return Layout::PreSetup;
    if (m_model.legalModel().requiresAcceptance())
        return Layout::Reacceptance;
    return Layout::Main;
}

QString PopoverPresenter::machineName() const
{
    return m_model.workerName();
}

bool PopoverPresenter::showsUpdateRow() const
{
    return layout() == Layout::Main && m_model.updateAvailable();
}

QString PopoverPresenter::updateRowDetail() const
{
    const std::optional<account::AppVersion>& latest = m_model.latestAppVersion();
    return dashboard::DashboardCopy::updateRowDetail(latest ? std::optional(latest->version) : std::nullopt,
                                                     m_model.updatePhase());
}

QVariantList PopoverPresenter::footerEntries() const
{
    QVariantList out;
    // triggerFooter() rebuilds this list with the same condition and picks by position; the two
    // must stay in step or a click would run the wrong entry.
    for (const FooterAction& entry : footerActions(layout() != Layout::PreSetup))
        out.append(QVariantMap{{u"icon"_s, entry.icon}, {u"title"_s, entry.title}});
    return out;
}

bool PopoverPresenter::showsDownloadRow() const
{
    const std::optional<ModelDownloadProgress>& progress = m_model.modelDownloadProgress();
    return progress && progress->isVisible();
}

QString PopoverPresenter::headline() const
{
    return headline(m_model.status(), m_model.statusLabel(), m_model.statusSubtitle());
}

int PopoverPresenter::statusPillStyle() const
{
    return int(m_model.statusPillStyle());
}

QString PopoverPresenter::liveSubtitle() const
{
    // Gated on the detailed stage; the bar below on the coarse status.
    if (m_model.statusStage() != appstate::PopoverStage::earning)
        return {};
    return m_model.liveShardStatusSubtitle().value_or(QString());
}

bool PopoverPresenter::showsLiveProgress() const
{
    if (m_model.status() != WorkerStatus::earning)
        return false;
    const std::optional<AppModel::LiveShardSnapshot> live = m_model.liveShardSnapshot();
    return live && barFraction(live->progressFraction);
}

double PopoverPresenter::liveProgress() const
{
    if (!showsLiveProgress())
        return 0;
    // The check above has just found a usable fraction in the same model state, so both optionals
    // hold a value here.
    return *barFraction(m_model.liveShardSnapshot()->progressFraction);
}

QString PopoverPresenter::liveProgressAccessibleValue() const
{
    return showsLiveProgress() ? percentAnnouncement(liveProgress()) : QString();
}

PopoverPresenter::DownloadRow PopoverPresenter::currentDownloadRow() const
{
    const std::optional<ModelDownloadProgress>& progress = m_model.modelDownloadProgress();
    // Built anew for each download property the view reads; with no download the default row
    // stands in.
    return progress ? downloadRow(*progress) : DownloadRow{};
}

QString PopoverPresenter::todayText() const
{
    return todayText(m_model.earningsModel().todayEarnings());
}

QString PopoverPresenter::paceText() const
{
    return paceText(m_model.earningsModel().hourlyEstimate());
}

QString PopoverPresenter::deltaText() const
{
    const std::optional<double> delta = m_model.earningsModel().deltaVsYesterday();
    return delta && std::isfinite(*delta) ? formattedDelta(*delta) : QString();
}

bool PopoverPresenter::amountsEarning() const
{
    return m_model.status() == WorkerStatus::earning;
}

bool PopoverPresenter::coachVisible() const
{
    // The note follows a setup this profile finished (demo data stands for one); a profile enrolled some
    // other way never went through setup.
    const UserDefaults& defaults = m_model.userDefaults();
    // Dismissal overrides everything else, demo data included.
    return !defaults.boolValue(coachDismissedKey)
        && (m_model.isDemo() || defaults.boolValue(AppSettings::setupFinishedKey));
}

PopoverPresenter::PrimaryAction PopoverPresenter::primaryAction() const
{
    return primaryAction(m_model.isResumeActionAvailable(), m_model.isRunOutsideScheduleActionAvailable(),
                         m_model.isPauseActionEnabled());
}

// ---- Commands -------------------------------------------------------------------------------------------

void PopoverPresenter::dismissCoach()
{
    // A call while the note is hidden stores nothing, so the flag can't be set before the note has
    // had its chance to show.
    if (!coachVisible())
        return;
    m_model.userDefaults().setBool(coachDismissedKey, true);
    // Emitted here directly, so the view updates without depending on the defaults' own change
    // signal.
    Q_EMIT changed();
}

void PopoverPresenter::openDashboard()
{
    // Calling an empty std::function throws, hence the test before each host callback.
    if (m_actions.openDashboard)
        m_actions.openDashboard();
}

void PopoverPresenter::quit()
{
    if (m_actions.quit)
        m_actions.quit();
}

void PopoverPresenter::triggerFooter(int index)
{
    const QList<FooterAction> entries = footerActions(layout() != Layout::PreSetup);
    // The index comes from the view and is checked against the current layout's list, which may be
    // shorter than the one the view was built from.
    if (index < 0 || index >= entries.size())
        return;
    if (entries[index].kind == FooterAction::Kind::dashboard)
        openDashboard();
    else
        quit();
}

void PopoverPresenter::triggerPrimary()
{
    // Decided again at the moment of the press, so the command follows the model's present state
    // and not the title last drawn.
    const PrimaryAction action = primaryAction();
    if (!action.enabled)
        return;
    if (action.kind == PrimaryKind::runAnyway) {
        if (m_actions.runOutsideScheduleNow)
            m_actions.runOutsideScheduleNow();
        else
            m_model.runOutsideScheduleNow();
        return;
    }
    // Resume and pause share this one toggle; only running anyway has a command of its own.
    if (m_actions.togglePause)
        m_actions.togglePause();
    else
        m_model.togglePause();
}

void PopoverPresenter::retryDownload()
{
    if (m_actions.retryModelDownload)
        m_actions.retryModelDownload();
    else
        m_model.retryModelDownload();
}

} // namespace mirvo::popover

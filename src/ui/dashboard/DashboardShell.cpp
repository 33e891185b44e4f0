/*
 * Drives the dashboard's frame for its views: which layout shows, which page is selected, and the
 * texts and actions of header, export, update banner and sidebar. The selected page lives in the
 * user defaults; selecting or requesting a page writes the key, and the change signal leads back
 * to refreshPage(), which updates m_page. Most other values are read from the model when asked
 * for, with the changed() signal telling the views to read again. Without a context, getters
 * return neutral values and actions do nothing.
 */
#include "ui/dashboard/DashboardShell.h"

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "appstate/DashPage.h"
#include "config/UserDefaults.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "presentation/EarningsModel.h"
#include "services/CSVExporter.h"
#include "ui/dashboard/DashboardCopy.h"
#include "ui/dashboard/PerfIntervals.h"
#include "ui/popover/PopoverPresenter.h"

#include <QFuture>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

MIRVO_LOG_CATEGORY(lcDashboardShell, "DashboardView")

using appstate::AppModel;
using appstate::DashPage;

DashboardShell::DashboardShell(QObject* parent) : QObject(parent), m_page(DashPage::overview) {}

DashboardShell::~DashboardShell() = default;

void DashboardShell::setContext(DashboardContext* context)
{
    if (m_context == context)
        return;
    // Only the connections made by observe() are dropped. Left in place, the previous model's
    // signals would keep refreshing a shell that now shows another model.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_context = context;
    if (m_context)
        observe();
    Q_EMIT contextChanged();
    // The layout goes first because entering the main layout may write a requested page to the
    // defaults, which refreshPage() then reads.
    refreshLayout();
    refreshPage();
    // Sent even when layout and page stay the same, since names, status and update texts come from
    // the new model.
    Q_EMIT changed();
}

void DashboardShell::setFixedPage(const QString& page)
{
    if (m_fixedPage == page)
        return;
    m_fixedPage = page;
    refreshPage();
}

void DashboardShell::observe()
{
    AppModel& model = m_context->model();
    // Chains a model signal straight to changed(), and records the connection so that setContext()
    // can undo it.
    const auto changedOn = [this](const auto* sender, auto signal) {
        m_connections << connect(sender, signal, this, &DashboardShell::changed);
    };
    for (auto signal : {&AppModel::machineChanged, &AppModel::statusChanged, &AppModel::statusLabelChanged,
                        &AppModel::statusSubtitleChanged, &AppModel::statusPillStyleChanged,
                        &AppModel::liveShardsChanged, &AppModel::updateAvailableChanged,
                        &AppModel::latestAppVersionChanged, &AppModel::updatePhaseChanged,
                        &AppModel::screenshotModeChanged})
        changedOn(&model, signal);
    changedOn(&model.earningsModel(), &presentation::EarningsModel::earningsLast30Changed);
    m_connections << connect(&model, &AppModel::phaseChanged, this, &DashboardShell::refreshLayout);
    m_connections << connect(&model.legalModel(), &account::LegalModel::acceptanceStatusChanged, this,
                             &DashboardShell::refreshLayout);
    // Setup, the payouts panel or another window may write either key: the frame follows at once.
    m_connections << connect(&model.userDefaults(), &UserDefaults::valueChanged, this, [this](const QString& key) {
        // The page key goes through refreshPage(), which signals only if the selection really
        // differs. The payout prompt is read straight from the defaults, so a plain changed() is
        // enough.
        if (key == pageKey)
            refreshPage();
        else if (key == payoutPromptKey)
            Q_EMIT changed();
    });
    // While a setup or acceptance card is shown, the request stays in the model and
    // refreshLayout() takes it once the main layout appears.
    m_connections << connect(&model, &AppModel::requestedPageSequenceChanged, this, [this] {
        if (layout() == Layout::Main)
            applyRequestedPage();
    });
}

// ---- Gate, page and requests --------------------------------------------------------------------------

DashboardShell::Layout DashboardShell::layout() const
{
    if (!m_context)
        return Layout::PreSetup;
    const AppModel& model = m_context->model();
    // Enrolment is tested before the legal terms, so a machine that is not enrolled gets the setup
    // card even if acceptance is due as well.
    if (!model.isEnrolled())
        return Layout::PreSetup;
    if (model.legalModel().requiresAcceptance())
        return Layout::Reacceptance;
    return Layout::Main;
}

void DashboardShell::refreshLayout()
{
    const Layout now = layout();
    if (now == m_layout)
        return;
    // Stored before the steps below, so a nested call set off by the defaults write or by a
    // listener finds no difference and returns.
    m_layout = now;
    // The main layout appearing takes a request made while a card was shown, before its first page is made.
    if (now == Layout::Main)
        applyRequestedPage();
    Q_EMIT layoutChanged();
}

void DashboardShell::applyRequestedPage()
{
    if (!m_context)
        return;
    AppModel& model = m_context->model();
    const std::optional<DashPage> requested = model.requestedPage();
    if (!requested)
        return;
    // The request is cleared before the write, so each one is applied once and a call re-entered
    // from the write finds nothing pending. The page was copied out above and outlives the
    // clearing.
    model.clearRequestedPage();
    model.userDefaults().setString(pageKey, rawString(*requested));
}

void DashboardShell::refreshPage()
{
    // A fixed page wins over the stored one, and the overview is the fallback. A fixed text that
    // names no page also gives the overview, not the stored page.
    DashPage now = DashPage::overview;
    if (!m_fixedPage.isEmpty())
        now = DashboardCopy::selectedPage(m_fixedPage);
    else if (m_context)
        now = DashboardCopy::selectedPage(m_context->model().userDefaults().string(pageKey));
    if (now == m_page)
        return;
    m_page = now;
    // From the change of selection to the new page's first appearance; the dashboard's own first
    // appearance measures nothing.
    if (m_pageHasAppeared && layout() == Layout::Main) {
        // Ends the running interval before the next begins when pages are switched quickly.
        // Assignment alone would construct the new interval first and destroy the old one
        // afterwards, so the two would overlap.
        m_tabSwitch.reset();
        m_tabSwitch = std::make_unique<PerfInterval>(u"tab-switch"_s,
                                                     m_context ? m_context->services().perfRecorder : PerfRecorder());
    }
    Q_EMIT pageChanged();
    Q_EMIT changed();
}

void DashboardShell::pageAppeared()
{
    // Stays true from the first appearance on, which is what lets refreshPage() start measuring.
    // The reset then closes the interval that the switch opened.
    m_pageHasAppeared = true;
    m_tabSwitch.reset();
}

void DashboardShell::selectPage(const QString& raw)
{
    // Unknown texts are dropped here instead of being stored, where they would later read as the
    // overview.
    if (!m_context || !fromRawValue<DashPage>(raw))
        return;
    // m_page is not touched directly; it follows through the observer on the defaults. While a
    // fixed page is set, the key is still written but the shown page does not move.
    m_context->model().userDefaults().setString(pageKey, raw);
}

void DashboardShell::openPayoutSetup()
{
    selectPage(rawString(DashPage::earnings));
}

bool DashboardShell::screenshotMode() const
{
    return m_context && m_context->model().screenshotMode();
}

QString DashboardShell::screenshotSection() const
{
    // The section key counts only in screenshot mode, so a value left in the defaults does not
    // affect an ordinary window.
    if (!screenshotMode())
        return {};
    return m_context->model().userDefaults().string(screenshotSectionKey).value_or(QString());
}

QString DashboardShell::pageRaw() const
{
    return rawString(m_page);
}

QString DashboardShell::pageTitle() const
{
    return QString(appstate::title(m_page));
}

QString DashboardShell::windowTitle() const
{
    return windowTitle(m_page);
}

QString DashboardShell::windowTitle(DashPage page)
{
    return u"Mirvo \u2014 "_s + QString(appstate::title(page));
}

QString DashboardShell::pageSubtitle() const
{
    return DashboardCopy::pageSubtitle(m_page);
}

bool DashboardShell::showsHeader() const
{
    return m_page != DashPage::overview;
}

int DashboardShell::headerTopPadding() const
{
    return DashboardCopy::headerTopPadding(m_page);
}

int DashboardShell::bannerTopPadding() const
{
    return DashboardCopy::bannerTopPadding(m_page);
}

int DashboardShell::pageTopPadding() const
{
    // The offer of an update stands for the banner being shown, so the overview's padding switches
    // between 24 and 0 as that offer comes and goes.
    return DashboardCopy::pageTopPadding(m_page, updateAvailable());
}

// ---- Export ------------------------------------------------------------------------------------------

bool DashboardShell::showsExport() const
{
    return m_page == DashPage::earnings;
}

bool DashboardShell::exportEnabled() const
{
    return m_context && DashboardCopy::hasEarningsToExport(m_context->model().earningsModel().earningsLast30());
}

QString DashboardShell::exportTooltip() const
{
    return DashboardCopy::exportTooltip(exportEnabled());
}

void DashboardShell::exportEarnings()
{
    // exportEnabled() is false without a context, so the second test may dereference it. The order
    // of the two matters.
    if (!exportEnabled() || !m_context->services().saveLocation)
        return;
    // Takes down the message of an earlier failure before the dialog opens, so an old error does
    // not stand beside a new attempt.
    setExportError({});
    const AppModel& model = m_context->model();
    // The clock's time is converted to the system zone so that the name carries the owner's date:
    // at UTC+2, 23:30 UTC on the 1st is named for the 2nd.
    const QString name =
        DashboardCopy::earningsExportName(model.machine().workerID, model.clock().now().toTimeZone(QTimeZone::systemTimeZone()));
    // A cancelled answer runs no continuation: nothing is written.
    m_context->services().saveLocation(name, QString(csvNameFilter)).then(this, [this](const QString& path) {
        // The shell is the continuation's context object, so this runs in the shell's thread, and
        // not at all if the shell is destroyed while the dialog is open.
        finishExport(path);
    });
}

void DashboardShell::finishExport(const QString& path)
{
    // Both can happen after the dialog opened: an empty path means the owner cancelled, and the
    // context may have been taken away in the meantime.
    if (path.isEmpty() || !m_context)
        return;
    // Read again: the days may have moved on while the dialog was open.
    const AppModel& model = m_context->model();
    const auto written = CSVExporter::writeEarningsDoubles(model.earningsModel().earningsLast30(), path,
                                                           model.clock().now(), QTimeZone::systemTimeZone());
    if (!written) {
        // The cause goes to the log only; the page shows the fixed message, which remains until
        // the next export attempt clears it.
        qCWarning(lcDashboardShell, "earnings export failed: %s", qUtf8Printable(written.error()));
        setExportError(QString(DashboardCopy::exportFailedMessage));
    }
}

void DashboardShell::setExportError(const QString& error)
{
    if (m_exportError == error)
        return;
    m_exportError = error;
    Q_EMIT changed();
}

// ---- Update banner -------------------------------------------------------------------------------------

namespace {
// Reduces the model's optional version record to its text, so the banner and the sidebar row share
// one rule for an unknown version.
std::optional<QString> latestVersion(const AppModel& model)
{
    if (const auto& version = model.latestAppVersion())
        return version->version;
    return std::nullopt;
}
} // namespace

bool DashboardShell::updateAvailable() const
{
    return m_context && m_context->model().updateAvailable();
}

QString DashboardShell::bannerHeadline() const
{
    return DashboardCopy::bannerHeadline(m_context ? latestVersion(m_context->model()) : std::nullopt);
}

QString DashboardShell::bannerBody() const
{
    return DashboardCopy::bannerBody(m_context ? m_context->model().updatePhase() : std::nullopt);
}

bool DashboardShell::bannerShowsLater() const
{
    // A missing context is passed on as a missing phase, which DashboardCopy treats as an update
    // merely on offer. Visibility is decided by updateAvailable(), which is false in that case.
    return DashboardCopy::bannerShowsLater(m_context ? m_context->model().updatePhase() : std::nullopt);
}

bool DashboardShell::bannerInstallEnabled() const
{
    return DashboardCopy::bannerInstallEnabled(m_context ? m_context->model().updatePhase() : std::nullopt);
}

QString DashboardShell::bannerInstallTooltip() const
{
    return DashboardCopy::bannerInstallTooltip(m_context ? m_context->model().updatePhase() : std::nullopt);
}

QString DashboardShell::updateRowDetail() const
{
    if (!m_context)
        return DashboardCopy::updateRowDetail(std::nullopt, std::nullopt);
    return DashboardCopy::updateRowDetail(latestVersion(m_context->model()), m_context->model().updatePhase());
}

void DashboardShell::installUpdate()
{
    // The phase is checked again at the click, because it may have moved on since the button was
    // drawn. An update waiting for idle passes only when it can be forced.
    if (!m_context || !bannerInstallEnabled())
        return;
    // The model's handler may be unset, and then the click has no effect.
    if (const auto& install = m_context->model().requestInstallUpdate())
        install();
}

void DashboardShell::dismissUpdate()
{
    if (!m_context)
        return;
    if (const auto& dismiss = m_context->model().requestDismissUpdate())
        dismiss();
}

// ---- Sidebar -----------------------------------------------------------------------------------------

QVariantList DashboardShell::pages()
{
    QVariantList rows;
    // The sidebar's order is that of allCases(). Each row's "page" is the raw text that
    // selectPage() accepts, so a view can hand it back unchanged.
    for (DashPage page : allCases<DashPage>()) {
        rows.append(QVariantMap{{u"page"_s, rawString(page)},
                                {u"title"_s, QString(appstate::title(page))},
                                {u"icon"_s, QString(appstate::sidebarIcon(page))}});
    }
    return rows;
}

QString DashboardShell::machineName() const
{
    return m_context ? m_context->model().workerName() : QString();
}

QString DashboardShell::machineLine() const
{
    if (!m_context)
        return {};
    const MachineInfo& machine = m_context->model().machine();
    return DashboardCopy::machineLine(machine.modelDisplay, machine.totalRAM_GB);
}

QString DashboardShell::statusText() const
{
    if (!m_context)
        return {};
    const AppModel& model = m_context->model();
    // Uses the popover's own headline rule, so both places describe the same status in the same
    // words.
    return popover::PopoverPresenter::headline(model.status(), model.statusLabel(), model.statusSubtitle());
}

int DashboardShell::statusPillStyle() const
{
    return m_context ? int(m_context->model().statusPillStyle()) : 0;
}

QString DashboardShell::shardIndicator() const
{
    // No indicator becomes an empty text, so the view needs a single test for nothing to show.
    return m_context ? m_context->model().sidebarShardIndicator().value_or(QString()) : QString();
}

bool DashboardShell::payoutPromptVisible() const
{
    // Read from the defaults on each call; observe() emits changed() when this key is written, so
    // the prompt follows without a cached copy.
    return m_context && m_context->model().userDefaults().boolValue(payoutPromptKey);
}

void DashboardShell::quit()
{
    if (m_context && m_context->services().quit)
        m_context->services().quit();
}

} // namespace mirvo::dashboard

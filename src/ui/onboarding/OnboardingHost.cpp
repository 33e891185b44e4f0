/*
 * Feeds the setup window's rail, page and footer from the model and passes the user's clicks back
 * to it. Setting a model wires its parameterless signals, and the demo controller's changed
 * signal, to refresh(), which emits changed and, when the page name differs, pageChanged. The
 * getters then read the model again, most footer values by way of OnboardingHostRules. Actions
 * check their conditions once more before they reach the model, whose own signals bring the result
 * back to the view.
 */
#include "ui/onboarding/OnboardingHost.h"

#include "onboarding/EarningLoopDemonstration.h"
#include "onboarding/OnboardingViewModel.h"

#include <QDesktopServices>
#include <QMetaMethod>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

namespace {

QString hostPageName(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::tradeoff: return u"tradeoff"_s;
    case OnboardingStep::identity: return u"identity"_s;
    case OnboardingStep::performance: return u"performance"_s;
    case OnboardingStep::schedule: return u"schedule"_s;
    case OnboardingStep::storage: return u"storage"_s;
    case OnboardingStep::permissions: return u"permissions"_s;
    case OnboardingStep::done: return u"done"_s;
    }
    return {};
}

QString glyphName(OnboardingHostRules::RailItem::Glyph glyph)
{
    using Glyph = OnboardingHostRules::RailItem::Glyph;
    switch (glyph) {
    case Glyph::check: return u"check"_s;
    case Glyph::dot: return u"dot"_s;
    case Glyph::dash: return u"dash"_s;
    case Glyph::none: return {};
    }
    return {};
}

// Consent links open only over https.
void openInBrowser(const QUrl& url)
{
    // QUrl keeps schemes in lower case, so a plain comparison suffices; a link with another scheme
    // is dropped silently.
    if (url.scheme() == u"https"_s)
        QDesktopServices::openUrl(url);
}

} // namespace

QUrl OnboardingHost::workerAgreementURL()
{
    return QUrl(u"https://mirvo.computer/worker-agreement"_s);
}

QUrl OnboardingHost::privacyPolicyURL()
{
    return QUrl(u"https://mirvo.computer/privacy"_s);
}

OnboardingHost::OnboardingHost(QObject* parent) : QObject(parent), m_openLink(&openInBrowser) {}

QObject* OnboardingHost::modelObject() const
{
    return m_model;
}

void OnboardingHost::setModelObject(QObject* object)
{
    // An object of another type casts to null and so unsets the model.
    auto* model = qobject_cast<OnboardingViewModel*>(object);
    if (model == m_model)
        return;
    // Also drops the connections made by index below; otherwise the old model would go on
    // refreshing this host.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        // Everything shown here derives from the model: any of its changes re-reads it all.
        const QMetaObject* meta = m_model->metaObject();
        // Found by this text among the meta-object's methods, so refresh() must stay a slot under
        // that name and without parameters.
        const int refreshIndex = metaObject()->indexOfMethod("refresh()");
        // Starts past QObject's own methods, which leaves out destroyed and objectNameChanged.
        // Only signals without parameters are wired: a model change announced solely by a signal
        // with arguments does not refresh the host through this loop.
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal && meta->method(i).parameterCount() == 0)
                QMetaObject::connect(m_model, i, this, refreshIndex);
        }
        connect(m_model, &OnboardingViewModel::demoChanged, this, &OnboardingHost::watchDemo);
    }
    // Comes before the signals, so a demo the new model already has is watched when the views
    // read; with no model it ends the old watch.
    watchDemo();
    Q_EMIT modelChanged();
    refresh();
}

// Handlers of changed still get the old name from page(); m_page is stored just before
// pageChanged, whose handlers read the new one.
void OnboardingHost::refresh()
{
    Q_EMIT changed();
    if (QString page = computePage(); page != m_page) {
        m_page = std::move(page);
        Q_EMIT pageChanged();
    }
}

void OnboardingHost::setTrayAvailable(bool available)
{
    if (available == m_trayAvailable)
        return;
    // No refresh() is needed: computePage() does not look at the tray, while the headline, lead
    // and footer do.
    m_trayAvailable = available;
    Q_EMIT changed();
}

// Follows the model's current demo object, so that its changes refresh the host too. The early
// return keeps one connection per demo; a second would double each refresh.
void OnboardingHost::watchDemo()
{
    QObject* demo = m_model ? m_model->earningLoopDemoObject() : nullptr;
    if (demo == m_watchedDemo)
        return;
    if (m_watchedDemo)
        disconnect(m_watchedDemo, nullptr, this, nullptr);
    m_watchedDemo = demo;
    if (auto* controller = qobject_cast<EarningLoopDemoController*>(demo))
        connect(controller, &EarningLoopDemoController::changed, this, &OnboardingHost::refresh);
}

// Gathers the facts afresh at each call and leaves the decisions to the rules. Each footer getter
// below calls it, so one changed signal runs it once for every footer value read again.
OnboardingHostRules::Footer OnboardingHost::footer() const
{
    if (!m_model)
        return {};
    OnboardingHostRules::FooterFacts facts;
    facts.step = m_model->step();
    facts.isReEnrollment = m_model->isReEnrollment();
    facts.isWorking = m_model->isWorking();
    facts.hasAcceptedLegalTerms = m_model->hasAcceptedLegalTerms();
    // Needs both the setting and a tray: with the setting on and no tray host this is false.
    facts.livesInTray = m_model->showInMenuBar() && m_trayAvailable;
    facts.hasTrayHost = m_trayAvailable;
    facts.openAtLoginAvailable = m_model->openAtLoginAvailable();
    facts.isDemoReplay = m_model->isDemoReplay();
    facts.isShowingEarningLoopDemo = m_model->isShowingEarningLoopDemo();
    // Without a demo controller the two demo facts keep their defaults.
    if (auto* controller = qobject_cast<EarningLoopDemoController*>(m_model->earningLoopDemoObject())) {
        facts.demoPrimaryCTA = controller->primaryCTA();
        facts.demoInLastPhase = controller->isInLastPhase();
    }
    facts.shouldOfferEarningLoopDemo = m_model->shouldOfferEarningLoopDemo();
    facts.canContinueFromIdentity = m_model->canContinueFromIdentity();
    facts.contactEmailIsValid = m_model->contactEmailIsValid();
    return OnboardingHostRules::footer(facts);
}

QVariantList OnboardingHost::railItems() const
{
    QVariantList list;
    if (!m_model)
        return list;
    const auto items = OnboardingHostRules::railItems(
        m_model->step(), m_model->isReEnrollment(),
        [model = m_model.data()](OnboardingStep s) { return model->canJumpToStepFromRail(s); });
    for (const auto& item : items) {
        const QString title = OnboardingHostRules::railTitle(item.step);
        // The step goes out as an int, the form in which selectStep() takes it back.
        list << QVariantMap{{u"step"_s, int(item.step)},
                            {u"title"_s, title},
                            {u"label"_s, title.toUpper()},
                            {u"isActive"_s, item.isActive},
                            {u"isDone"_s, item.isDone},
                            {u"isSkipped"_s, item.isSkipped},
                            {u"isEnabled"_s, item.isEnabled},
                            {u"isLast"_s, item.isLast},
                            {u"glyph"_s, glyphName(item.glyph())},
                            {u"accessibilityValue"_s, item.accessibilityValue()}};
    }
    return list;
}

// Gives the name stored by the last refresh(), not a fresh computation, so it changes in step with
// pageChanged.
QString OnboardingHost::page() const
{
    return m_page;
}

QString OnboardingHost::computePage() const
{
    if (!m_model)
        return {};
    // The demo is not a step of its own: it takes the place of the done page while the model shows
    // it and its object exists.
    if (m_model->step() == OnboardingStep::done && m_model->isShowingEarningLoopDemo()
        && m_model->earningLoopDemoObject())
        return u"demo"_s;
    return hostPageName(m_model->step());
}

int OnboardingHost::step() const
{
    return m_model ? int(m_model->step()) : 0;
}

QString OnboardingHost::pageEyebrow() const
{
    return m_model ? OnboardingHostRules::pageHeading(m_model->step()).eyebrow : QString();
}

QString OnboardingHost::pageHeadline() const
{
    return m_model ? OnboardingHostRules::pageHeading(m_model->step(), m_trayAvailable, m_model->openAtLoginAvailable())
                         .headline
                   : QString();
}

QString OnboardingHost::pageLead() const
{
    return m_model
               ? OnboardingHostRules::pageHeading(m_model->step(), m_trayAvailable, m_model->openAtLoginAvailable()).lead
               : QString();
}

QString OnboardingHost::hint() const { return footer().hint; }
bool OnboardingHost::showsConsent() const { return footer().showsConsent; }
bool OnboardingHost::showsSkipDemo() const { return footer().showsSkipDemo; }
bool OnboardingHost::showsBack() const { return footer().showsBack; }
bool OnboardingHost::secondaryEnabled() const { return footer().secondaryEnabled; }
QString OnboardingHost::primaryLabel() const { return footer().primaryLabel; }
bool OnboardingHost::primaryEnabled() const { return footer().primaryEnabled; }
QString OnboardingHost::primaryAccessibilityHint() const { return footer().primaryAccessibilityHint; }
bool OnboardingHost::isWorking() const { return m_model && m_model->isWorking(); }
bool OnboardingHost::hasAcceptedLegalTerms() const { return m_model && m_model->hasAcceptedLegalTerms(); }

QObject* OnboardingHost::demo() const
{
    return m_model ? m_model->earningLoopDemoObject() : nullptr;
}

void OnboardingHost::selectStep(int step)
{
    if (m_model)
        m_model->selectStepFromRail(step);
}

// Asks the footer again at the moment of the click, so a button whose shown state has gone stale
// does nothing.
void OnboardingHost::primary()
{
    // The model raises isWorking during its long steps; the footer neither waits nor disables itself.
    if (m_model && primaryEnabled())
        m_model->goNext();
}

// Ignored when the footer offers no way back or the model is at work, whatever the view shows.
void OnboardingHost::back()
{
    if (m_model && showsBack() && !m_model->isWorking())
        m_model->goBack();
}

void OnboardingHost::skipDemo()
{
    if (m_model && showsSkipDemo() && !m_model->isWorking())
        m_model->skipEarningLoopDemo();
}

// Keeps no copy here: the view sees the new value once the model signals it. A change while the
// model works is dropped.
void OnboardingHost::setHasAcceptedLegalTerms(bool accepted)
{
    if (m_model && !m_model->isWorking())
        m_model->setHasAcceptedLegalTerms(accepted);
}

void OnboardingHost::openWorkerAgreement()
{
    // Calling an empty std::function throws, so with an empty opener from setLinkOpener() the
    // click does nothing.
    if (m_openLink)
        m_openLink(workerAgreementURL());
}

void OnboardingHost::openPrivacyPolicy()
{
    if (m_openLink)
        m_openLink(privacyPolicyURL());
}

} // namespace mirvo::onboarding

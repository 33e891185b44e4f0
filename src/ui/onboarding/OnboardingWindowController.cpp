/*
 * Runs one setup session: it creates the model, shows it in a fixed-size Qt Quick window unless
 * views are off, and takes both down once. show() completes the model's dependencies and
 * buildWindow() binds the view to the model. The window's close button and closeWindow() both lead
 * to windowWillClose(), where m_closed lets the teardown run a single time. A finish reaches the
 * owner through onFinish, and a close that no finish has claimed abandons the session and calls
 * onClose.
 */
#include "ui/onboarding/OnboardingWindowController.h"

#include "config/AppSettings.h"
#include "config/UserDefaults.h"
#include "onboarding/EarningLoopDemonstration.h"
#include "services/ProductAnalytics.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlError>
#include <QQuickView>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

namespace {

// Brings a window forward; a window manager may refuse to activate it, and the window shows regardless.
void bringForward(QQuickWindow* window)
{
    window->show();
    // Offscreen (tests, captures) has no stacking order to change.
    if (QGuiApplication::platformName() != u"offscreen"_s)
        window->raise();
    window->requestActivate();
}

Q_LOGGING_CATEGORY(lcSetupWindow, "computer.mirvo.OnboardingWindowController")

EarningLoopDemoController::AnalyticsSink demoAnalyticsSink(PostHogAnalytics* analytics)
{
    // Without analytics the sink is an empty function. Otherwise it holds the raw pointer, so the
    // analytics object has to outlive any demonstration that uses the sink.
    if (!analytics)
        return {};
    // The gate drops events while analytics is unconfigured or telemetry is off.
    return [analytics](const EarningLoopDemoAnalyticsEvent& event, const QHash<QString, QString>& properties) {
        analytics->capture(event.kind == EarningLoopDemoAnalyticsEvent::Kind::started
                               ? PostHogProductAnalyticsEvent::demoStarted(properties)
                               : PostHogProductAnalyticsEvent::demoCompleted(properties));
    };
}

} // namespace

OnboardingWindowController::OnboardingWindowController(bool demoReplay, OnboardingStep startStep,
                                                       std::function<void()> onFinish, std::function<void()> onClose,
                                                       Options options, QObject* parent)
    : QObject(parent),
      m_demoReplay(demoReplay),
      m_startStep(startStep),
      m_onFinish(std::move(onFinish)),
      m_onClose(std::move(onClose)),
      m_options(std::move(options))
{
}

QQuickWindow* OnboardingWindowController::window() const
{
    // The cast relies on buildWindow() being the one place that stores a window in m_window, and
    // it stores a QQuickView. A null pointer passes through as null.
    return static_cast<QQuickWindow*>(m_window.data());
}

OnboardingWindowController::~OnboardingWindowController()
{
    // Dropped without a close (the application quits): nothing of the session may finish later.
    if (!m_closed && m_viewModel)
        m_viewModel->abandonSession();
    // Deletes the view before QObject's destructor deletes the children, so the bindings go before
    // the model they read. After a close m_window is already null and this does nothing.
    delete m_window.data();
}

std::unique_ptr<EarningLoopDemo> OnboardingWindowController::makeDemo()
{
    // Runs later than show(), when the model asks for a demonstration. It can still read these
    // because show() moves a copy into the model, not the originals.
    const OnboardingDependencies& deps = m_options.dependencies;
    EarningLoopDemoController::Options demo;
    demo.clock = deps.clock;
    demo.analyticsSink = demoAnalyticsSink(m_options.analytics);
    // The store in which the model looks for the completion flag.
    return std::make_unique<EarningLoopDemoController>(deps.defaults ? *deps.defaults : UserDefaults::standard(),
                                                       std::move(demo));
}

void OnboardingWindowController::show()
{
    if (m_closed)
        return;
    if (QQuickWindow* shown = window()) {
        bringForward(shown);
        return;
    }
    // Reached when a model was built without a window; a second show() then leaves that model as
    // it is.
    if (m_built)
        return;
    m_built = true;

    // The replay flag and onFinish overwrite whatever the options brought, while the demonstration
    // factory and the appearance hook are filled in only where the options left them empty.
    OnboardingDependencies deps = m_options.dependencies;
    deps.isDemoReplay = m_demoReplay;
    // After a close the model belongs to the closing window and can outlive this controller. The
    // guarded pointer turns a late callback into a no-op.
    QPointer<OnboardingWindowController> self(this);
    deps.onFinish = [self] {
        if (self && self->m_onFinish)
            self->m_onFinish();
    };
    if (!deps.earningLoopDemoFactory)
        deps.earningLoopDemoFactory = [self]() -> std::unique_ptr<EarningLoopDemo> {
            return self ? self->makeDemo() : nullptr;
        };
    if (!deps.postAppearanceSurfacesChanged)
        deps.postAppearanceSurfacesChanged = [] { AppSettings::postAppearanceSurfacesDidChange(); };
    m_viewModel = new OnboardingViewModel(std::move(deps), this);
    // Only a replay jumps; in a real setup m_startStep goes unused and the model picks its own
    // first step.
    if (m_demoReplay)
        m_viewModel->jumpToStep(m_startStep);

    if (m_options.loadsView)
        buildWindow();
}

void OnboardingWindowController::buildWindow()
{
    auto* view = new QQuickView();
    view->setTitle(u"Mirvo Setup"_s);
    // Close button only: no minimise, no maximise, no resizing.
    view->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    const QSize size(windowWidth, windowHeight);
    // Equal minimum and maximum sizes pin the window at 880 × 660.
    view->setMinimumSize(size);
    view->setMaximumSize(size);
    view->resize(size);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    const bool tray = m_options.trayAvailable ? m_options.trayAvailable() : true;
    // Has to come before loadFromModule(), which creates the root object; properties set
    // afterwards would not reach it.
    view->setInitialProperties({{u"model"_s, QVariant::fromValue<QObject*>(m_viewModel.data())},
                                {u"trayAvailable"_s, tray}});
    view->loadFromModule(u"Mirvo"_s, u"OnboardingView"_s);
    // Load errors are only logged: the window is still positioned and shown.
    for (const QQmlError& error : view->errors())
        qCWarning(lcSetupWindow, "setup view: %s", qUtf8Printable(error.toString()));
    if (QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres in the area left free by panels. With 1920 × 1040 available at the origin,
        // QRect's centre is (959, 519), and taking off (440, 330) puts the corner at (519, 189).
        view->setPosition(area.center() - QPoint(windowWidth / 2, windowHeight / 2));
    }
    connect(view, &QQuickWindow::closing, this, [this] { windowWillClose(); });
    m_window = view;

    bringForward(view);
}

bool OnboardingWindowController::isVisible() const
{
    if (m_window)
        return window()->isVisible();
    // Without views, an open session counts as visible from the show() that builds the model until
    // the close.
    return !m_options.loadsView && m_viewModel && !m_closed;
}

void OnboardingWindowController::closeWindow()
{
    if (m_window)
        window()->close(); // runs windowWillClose through the window's closing signal
    // Does the closing when there is no window. After a window's own close it returns at the
    // m_closed check.
    windowWillClose();
}

void OnboardingWindowController::windowWillClose()
{
    if (m_closed)
        return;
    // Set before any callback runs, so an owner that calls closeWindow() from onClose doesn't
    // start a second teardown.
    m_closed = true;
    QPointer<QObject> closing = m_window;
    if (m_window) {
        window()->hide();
        // Deferred because this can run inside the window's own closing signal, where deleting the
        // sender at once would pull it from under the emission.
        m_window->deleteLater();
        m_window = nullptr;
    }
    // The flag has to be true before the window closes after a finish; otherwise the close counts
    // as abandoning the session.
    if (!finishConsumedByAppDelegate) {
        m_didAbandonOnClose = true;
        if (m_viewModel)
            m_viewModel->abandonSession();
        if (m_onClose)
            m_onClose();
    }
    // The model goes after the view that binds to it; a registration or save still suspended inside
    // it unwinds first.
    if (m_viewModel) {
        if (closing)
            m_viewModel->setParent(closing); // the window deletes its view before its children
        else
            m_viewModel->deleteLater();
        m_viewModel = nullptr;
    }
}

} // namespace mirvo::onboarding

/*
 * Draws the setup screens offscreen, light and dark, and checks the pictures and the items behind
 * them. A case's _data function fills the rows; the case builds a model, hands it to QML as a
 * QObject property and lets the shared m_renderer draw it. Where the finished picture is enough,
 * the case calls render() and reads the result's error, warnings and pixels. Where positions
 * matter, it calls open(), grabs a frame and then walks the live items, so the scene has to stay
 * alive until the last check. Pictures go through keep(), which writes them out on request.
 */
#include "AppStateTestSupport.h"
#include "OnboardingTestSupport.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "account/LegalModel.h"
#include "modelstore/ModelCatalog.h"
#include "onboarding/EarningLoopDemonstration.h"
#include "account/RegistrationTypes.h"
#include "appstate/ScreenshotScenario.h"
#include "onboarding/OnboardingViewModel.h"
#include "platform/LoginItemManager.h"
#include "ui/OffscreenRenderer.h"
#include "ui/capture/OnboardingCapture.h"
#include "ui/capture/ScreenshotController.h"
#include "ui/onboarding/OnboardingHost.h"
#include "ui/design/ColorTokens.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QDir>
#include <QScopeGuard>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Set MIRVO_RENDER_OUT to a folder to keep the pictures.
void keep(const QImage& image, const QString& name)
{
    // An unset variable reads as an empty string, which skips both the folder and the save, so an
    // ordinary run writes nothing.
    const QString dir = qEnvironmentVariable("MIRVO_RENDER_OUT");
    // mkpath also succeeds when the folder already exists, so the many calls of one run can share
    // it. The test for an empty name comes first, so no folder is asked for without a name.
    if (!dir.isEmpty() && QDir().mkpath(dir))
        image.save(dir + u'/' + name + u".png"_s);
}

// A replay model at a step: it simulates registration and saving, and touches nothing outside.
struct PreparedModel {
    // The clock and the defaults are declared before the model, since members are destroyed in
    // reverse order and the model's dependencies are built from both.
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<OnboardingViewModel> model;

    // Starts from the replay dependencies and overrides what a case wants to vary. The overrides
    // have to come before the model is made, because deps is moved into it.
    PreparedModel(OnboardingStep step, bool reEnrollment, double freeGB = 100,
                  std::shared_ptr<LoginItemControlling> loginItems = nullptr)
    {
        OnboardingDependencies deps = replayDependencies(clock, *defaults);
        // Null keeps the controller that replayDependencies supplied; a case that needs another
        // passes its own.
        if (loginItems)
            deps.loginItemController = std::move(loginItems);
        deps.isReEnrollment = reEnrollment;
        // The machine and the disk reading below take the same figure, so the page cannot be shown
        // two different amounts of free space.
        deps.machine = testMachine(freeGB);
        deps.diskFreeGB = freeGB;
        model = std::make_unique<OnboardingViewModel>(std::move(deps));
        // The jump puts the model straight on the page under test, so a case does not have to fill
        // in the steps before it.
        model->jumpToStep(step);
    }
};

// An item by name along the visual tree (a repeater's and a scroll view's items live there).
QQuickItem* visualChild(QQuickItem* item, const QString& name)
{
    // Depth first, and the item handed in is not compared itself. The item must not be null, as
    // its children are read at once.
    for (QQuickItem* c : item->childItems()) {
        // A child is compared before its own children, so an outer item wins over one nested in
        // it. A match deep inside an earlier sibling still wins over a later sibling.
        if (c->objectName() == name)
            return c;
        if (QQuickItem* found = visualChild(c, name))
            return found;
    }
    // Null means that nothing below the item has the name; the cases check for it before they use
    // the result.
    return nullptr;
}
// The setup view's page area and its vertical scroll bar.
QQuickItem* pageScroller(QQuickItem* view)
{
    // May be null, and must be checked before it goes to scrollBar(), which searches below it.
    return visualChild(view, u"pageScroller"_s);
}
QQuickItem* scrollBar(QQuickItem* scroller)
{
    // The search starts at the scroller and not at the view, so a bar of the same name elsewhere
    // in the view would not be taken for the page's.
    return visualChild(scroller, u"pageScrollBar"_s);
}

// Each scheme is paired with the word used for it in the row names. The rows carry the scheme as
// an int, and the cases cast it back.
const std::array appearances{std::pair{Qt::ColorScheme::Light, "light"}, std::pair{Qt::ColorScheme::Dark, "dark"}};

// The setup host view at every step of a first setup and of a re-enrolment, and the demonstration at
// each phase, light and dark, without a single warning.
class TestOnboardingRender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first case. The order of the two steps matters.
    void initTestCase()
    {
        // The storage page reads the shipped catalogue, which logs its own refusals once on first use.
        (void)ModelCatalog::shipped();
        // One renderer serves the whole run. It is made after the catalogue's first use, so the
        // lines logged there come before any render whose warnings have to be empty.
        m_renderer = std::make_unique<OffscreenRenderer>();
    }
    // Lets the renderer go while QTest is still running the object, instead of leaving it to the
    // object's destructor.
    void cleanupTestCase() { m_renderer.reset(); }

    // A step gives four rows, first setup and re-enrolment in two appearances; the local run adds
    // two more at the end.
    void hostView_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("reEnrollment");
        QTest::addColumn<int>("appearance");
        QTest::addColumn<bool>("localRun");
        // Relies on the steps being numbered from 0 without a gap and on done being the last. A
        // step added after done would not be drawn.
        for (int step = 0; step <= int(OnboardingStep::done); ++step) {
            for (bool re : {false, true}) {
                for (const auto& [scheme, name] : appearances)
                    QTest::addRow("%d %s %s", step, re ? "re-enrolment" : "first", name)
                        << step << re << int(scheme) << false;
            }
        }
        // The startup step in a local run, where Open at Login cannot be had: its lead, row and footer say so.
        for (const auto& [scheme, name] : appearances)
            QTest::addRow("startup local run %s", name)
                << int(OnboardingStep::permissions) << false << int(scheme) << true;
    }
    // Draws the whole window at one step and checks its size, its two background bands and that
    // QML had nothing to complain about.
    void hostView()
    {
        QFETCH(int, step);
        QFETCH(bool, reEnrollment);
        QFETCH(int, appearance);
        QFETCH(bool, localRun);
        // Set before the model is built, so the system controller is consulted under a local run
        // from the start.
        if (localRun)
            qputenv("MIRVO_LOCAL_RUN", "/tmp/profile");
        // A failed check returns from the function at once, and the guard still runs then. Without
        // it the rows that follow would be drawn as local runs too. Unsetting a variable that was
        // not set does no harm.
        const auto restore = qScopeGuard([] { qunsetenv("MIRVO_LOCAL_RUN"); });
        // The real login item controller is used just for the local run, because its refusal is
        // what the row is about. The null in the other rows keeps the replay's own.
        PreparedModel prepared(OnboardingStep(step), reEnrollment, 100,
                               localRun ? std::make_shared<SystemLoginItemController>() : nullptr);
        // Checked before drawing, so a wrong starting state shows up as such and not as an odd
        // picture.
        QCOMPARE(prepared.model->openAtLoginAvailable(), !localRun);
        const auto scheme = Qt::ColorScheme(appearance);
        // The row gives no width or height, so the view's own size decides, and the size check
        // below holds it to 880 by 660.
        const RenderResult result = m_renderer->render(
            {.type = u"OnboardingView"_s,
             .properties = {{u"model"_s, QVariant::fromValue<QObject*>(prepared.model.get())}},
             .appearance = scheme});
        // The error is checked before the image, since its text tells why a picture is missing and
        // a size mismatch would not.
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        // Compared with an empty list rather than tested for emptiness, so a failure prints what
        // was warned about.
        QCOMPARE(result.warnings, QStringList());
        QCOMPARE(result.image.size(), QSize(880, 660));
        // Two pixels in from the corner lies on the plain background, clear of any text or
        // control.
        QCOMPARE(result.image.pixelColor(2, 2), ColorTokens::color(ColorToken::bg1, scheme));
        // The footer band.
        QCOMPARE(result.image.pixelColor(2, 640), ColorTokens::color(ColorToken::bg2, scheme));
        // The local run is asked first, as its rows also have reEnrollment false and would
        // otherwise overwrite the first-setup pictures. Step 3 of a re-enrolment in dark becomes
        // setup-3-re-dark.png.
        const QString kind = localRun ? u"local-run"_s : reEnrollment ? u"re"_s : u"first"_s;
        keep(result.image, u"setup-%1-%2-%3"_s.arg(step).arg(kind).arg(
                               QLatin1StringView(scheme == Qt::ColorScheme::Dark ? "dark" : "light")));
    }

    // Three phases in two appearances, six rows.
    void demoPhases_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("appearance");
        for (int phase = 0; phase <= 2; ++phase) {
            for (const auto& [scheme, name] : appearances)
                QTest::addRow("%d %s", phase, name) << phase << int(scheme);
        }
    }
    // Brings the demonstration to a phase by hand and checks that drawing it leaves the phase
    // alone.
    void demoPhases()
    {
        QFETCH(int, phase);
        QFETCH(int, appearance);
        auto defaults = UserDefaults::inMemory();
        // With automatic advance off, the phase changes by advance() and not by time passing while
        // the view loads and draws.
        EarningLoopDemoController::Options still;
        still.autoAdvance = false;
        EarningLoopDemoController controller(*defaults, still);
        // start() leaves the controller at phase 0, so phase 2 takes two calls of advance(). The
        // comparison after the render would catch a start that lands elsewhere.
        controller.start();
        for (int i = 0; i < phase; ++i)
            controller.advance();
        const auto scheme = Qt::ColorScheme(appearance);
        const RenderResult result = m_renderer->render(
            {.type = u"EarningLoopDemoView"_s,
             .properties = {{u"controller"_s, QVariant::fromValue<QObject*>(&controller)}},
             .width = 816,
             .appearance = scheme});
        // The controller is a local object that the view points to, and render() has finished with
        // the view by the time it returns its result.
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        QCOMPARE(int(controller.phase()), phase); // drawing started nothing new
        keep(result.image, u"demo-%1-%2"_s.arg(phase).arg(QLatin1StringView(
                                                 scheme == Qt::ColorScheme::Dark ? "dark" : "light")));
    }

    // Capture mode's setup window for each setup scenario of the catalogue.
    void captureScenarios_data()
    {
        // The row carries the scenario's id and not the scenario; the case looks it up again by
        // name, which also tests that lookup.
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("appearance");
        // A scenario added to the catalogue gets its two rows here without a change to this test.
        for (const appstate::ScreenshotScenario& scenario : tooling::ScreenshotCatalog::onboarding()) {
            for (const auto& [scheme, name] : appearances)
                QTest::addRow("%s %s", qPrintable(scenario.id), name) << scenario.id << int(scheme);
        }
    }
    // Goes through the capture controller and not m_renderer, so the path that makes the real
    // screenshots is the one under test.
    void captureScenarios()
    {
        QFETCH(QString, id);
        QFETCH(int, appearance);
        test::DemoModel demo;
        const auto scenario = tooling::ScreenshotCatalog::named(id);
        // Stops both on an id the catalogue does not know and on a scenario whose surface is not a
        // setup step, before either is dereferenced.
        QVERIFY(scenario && scenario->surface.onboardingStep());
        // Must come before the render, which reads the same demo model that the scenario is
        // applied to.
        scenario->apply(*demo.model);
        const auto scheme = Qt::ColorScheme(appearance);
        const RenderResult result = capture::ScreenshotController::renderOnboarding(*demo.model, *scenario, scheme);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        // As tall as the page needs: the footer band stays at the bottom.
        QCOMPARE(result.image.width(), 880);
        // The height is a lower bound: a short page still fills the window's 660, a longer one
        // makes the picture taller.
        QVERIFY(result.image.height() >= 660);
        QCOMPARE(result.image.pixelColor(2, 2), ColorTokens::color(ColorToken::bg1, scheme));
        // Measured from the bottom because the height varies. In a picture of 660 this is row 640,
        // the same pixel that hostView checks.
        QCOMPARE(result.image.pixelColor(2, result.image.height() - 20), ColorTokens::color(ColorToken::bg2, scheme));
        keep(result.image, id + (scheme == Qt::ColorScheme::Dark ? u"-dark"_s : u"-light"_s));
    }

    // A capture shows its page whole: nothing of it lies below the picture's fold, and no scroll bar
    // is drawn over it.
    // The rail's track runs unbroken: each segment reaches under the next, so no scale factor rounds a
    // gap between two that would only touch.
    void railTrackHasNoGaps()
    {
        // The capture owns the model behind the scene, so it is declared first and outlives the
        // scene that is opened from it.
        capture::OnboardingCapture setup(OnboardingStep::schedule);
        RenderResult failure;
        // The scene has to stay open, as the items collected below belong to it. A null result
        // leaves the reason in failure.
        const auto scene = m_renderer->open(setup.request(Qt::ColorScheme::Light), &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        // A frame is drawn before positions are read, so the layouts have settled by then.
        QVERIFY(scene->grab().ok());
        QList<QQuickItem*> tracks;
        // A std::function, because the lambda calls itself for the children and needs a name to do
        // so.
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            // isVisible() also accounts for hidden parents, so a segment inside a hidden item is
            // left out as well.
            if (item->objectName() == u"railTrack"_s && item->isVisible())
                tracks.append(item);
            for (QQuickItem* child : item->childItems())
                collect(child);
        };
        collect(scene->item());
        // A fixed count, so a renamed or missing segment fails here instead of leaving the loop
        // below with less to compare.
        QCOMPARE(tracks.size(), 6);
        // The tree's order need not be the order on screen. Sorting by the left edge makes
        // neighbours in the list neighbours in the rail.
        std::ranges::sort(tracks, {}, [](QQuickItem* t) { return t->mapToScene(QPointF(0, 0)).x(); });
        for (qsizetype i = 1; i < tracks.size(); ++i) {
            // Both edges are mapped to the scene, because the segments may have different parents
            // and their own x values could not be compared. With an end at 120, a next start at
            // 119 passes and one at 119.5 fails, since the comparison is strict.
            const qreal end = tracks[i - 1]->mapToScene(QPointF(tracks[i - 1]->width(), 0)).x();
            const qreal start = tracks[i]->mapToScene(QPointF(0, 0)).x();
            // More than half a pixel: a whole device pixel at a scale factor of 2.
            QVERIFY2(end > start + 0.5, qPrintable(u"segment %1 ends at %2, the next starts at %3"_s.arg(i).arg(end).arg(start)));
        }
    }

    // One row for a scenario and no appearance column: the case measures the layout and draws it
    // in light alone.
    void captureShowsTheWholePage_data()
    {
        QTest::addColumn<QString>("id");
        for (const appstate::ScreenshotScenario& scenario : tooling::ScreenshotCatalog::onboarding())
            QTest::newRow(qPrintable(scenario.id)) << scenario.id;
    }
    // Opens the capture's scene directly, since the finished picture alone could not tell how much
    // of the page is left to scroll.
    void captureShowsTheWholePage()
    {
        QFETCH(QString, id);
        test::DemoModel demo;
        const auto scenario = tooling::ScreenshotCatalog::named(id);
        QVERIFY(scenario && scenario->surface.onboardingStep());
        scenario->apply(*demo.model);
        // The scenario leaves its variant in the demo model's defaults, so it must have been
        // applied before this reads it. A scenario without a variant gives an empty string.
        capture::OnboardingCapture setup(
            *scenario->surface.onboardingStep(),
            demo.model->userDefaults().string(tooling::ScreenshotCatalog::onboardingVariantKey).value_or(QString()));
        RenderResult failure;
        const auto scene = m_renderer->open(setup.request(Qt::ColorScheme::Light), &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        const RenderResult picture = scene->grab();
        QVERIFY2(picture.ok(), qPrintable(picture.warnings.join(u'\n') + picture.error));
        // The page area is looked up by name in the live scene; a missing one stops the case
        // before its properties are read.
        QQuickItem* scroller = pageScroller(scene->item());
        QVERIFY(scroller);
        // Content no taller than the room for it means there is nothing to scroll to. On failure
        // both figures are printed.
        QVERIFY2(scroller->property("contentHeight").toReal() <= scroller->property("availableHeight").toReal(),
                 qPrintable(u"%1 of %2"_s.arg(scroller->property("contentHeight").toReal())
                                .arg(scroller->property("availableHeight").toReal())));
        // The bar has to exist and be hidden. Asking for a hidden bar alone would also pass if its
        // name had changed.
        QVERIFY(scrollBar(scroller) && !scrollBar(scroller)->isVisible());
        // The picture ends where the root item ends. The item's height may be a fraction, so it is
        // rounded to whole pixels first.
        QCOMPARE(picture.image.height(), qRound(scene->item()->height()));
    }

    // In the window (880 × 660) a page that runs past the fold keeps its scroll indicator in sight, in
    // the page's right margin; a page that fits shows none.
    void windowScrollsItsPage_data()
    {
        // A row for a step, in a first setup and dark only.
        QTest::addColumn<int>("step");
        for (int step = 0; step <= int(OnboardingStep::done); ++step)
            QTest::addRow("%d", step) << step;
    }
    // The counterpart of captureShowsTheWholePage: the window keeps its fixed size, so a page may
    // run past the fold, and then the bar has to show it.
    void windowScrollsItsPage()
    {
        QFETCH(int, step);
        PreparedModel prepared(OnboardingStep(step), false);
        RenderResult failure;
        const auto scene = m_renderer->open(
            {.type = u"OnboardingView"_s,
             .properties = {{u"model"_s, QVariant::fromValue<QObject*>(prepared.model.get())}},
             .appearance = Qt::ColorScheme::Dark},
            &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        const RenderResult picture = scene->grab();
        QVERIFY2(picture.ok(), qPrintable(picture.warnings.join(u'\n') + picture.error));
        // The size is fixed here also because the positions below are used as pixel coordinates of
        // this picture.
        QCOMPARE(picture.image.size(), QSize(880, 660));
        QQuickItem* scroller = pageScroller(scene->item());
        QVERIFY(scroller);
        QQuickItem* bar = scrollBar(scroller);
        QVERIFY(bar);
        // Whether a page overflows is measured and not listed by step, so a page may grow or
        // shrink without a change here. What has to hold is that the bar agrees with the
        // measurement.
        const bool overflows =
            scroller->property("contentHeight").toReal() > scroller->property("availableHeight").toReal();
        QCOMPARE(bar->isVisible(), overflows);
        // A page that fits has no indicator to look at, and the row has passed.
        if (!overflows)
            return;
        // The content item is the moving handle. A bar can be visible while its handle has faded
        // out or shrunk to nothing, so its opacity and height are checked as well.
        auto* indicator = bar->property("contentItem").value<QQuickItem*>();
        QVERIFY(indicator && indicator->isVisible() && indicator->opacity() > 0.5 && indicator->height() > 20);
        // The handle's centre in scene coordinates, which are also the picture's pixels.
        const QPointF at = indicator->mapToScene(QPointF(indicator->width() / 2, indicator->height() / 2));
        // The right margin is 32 pixels wide, so the centre has to lie between 848 and 880 and the
        // handle does not cover the page's content.
        QVERIFY(at.x() > 880 - 32 && at.x() < 880);
        // Drawn: the indicator's middle differs from the page around it.
        QVERIFY(picture.image.pixelColor(at.toPoint()) != picture.image.pixelColor(at.toPoint() - QPoint(12, 0)));
    }

    // The identity step after a taken Worker ID: the long error wraps and the retry is offered; then
    // the state once a fresh ID is back.
    void identityWithErrorAndRecovery_data()
    {
        // Two states in two appearances, four rows.
        QTest::addColumn<int>("appearance");
        QTest::addColumn<bool>("recovered");
        for (const auto& [scheme, name] : appearances) {
            QTest::addRow("error %s", name) << int(scheme) << false;
            QTest::addRow("recovered %s", name) << int(scheme) << true;
        }
    }
    // Hands the model the refusal directly, so the state is reached without running a
    // registration.
    void identityWithErrorAndRecovery()
    {
        QFETCH(int, appearance);
        QFETCH(bool, recovered);
        capture::OnboardingCapture setup(OnboardingStep::identity);
        setup.model().handleRegistrationError(account::CoordinatorRegistrationError::make(
            account::CoordinatorRegistrationError::Kind::existingWorkerTokenRequired));
        // Makes sure the offer is there first. Otherwise the recovered rows would show nothing
        // more than a page that had no error to begin with.
        QVERIFY(setup.model().recoveryAction());
        if (recovered) {
            // Another word on a drum withdraws the error and the offer.
            setup.model().replaceWorkerIDWord(2, setup.model().wordsForSlot(2).value(1));
            // Both have to be gone, since the page shows them together.
            QVERIFY(!setup.model().errorMessage() && !setup.model().recoveryAction());
        }
        // The host is declared after the capture whose model it points to, so it is destroyed
        // first.
        OnboardingHost host;
        host.setModelObject(&setup.model());
        // The page alone, at its whole height: the error and the button lie below the window's fold.
        const auto scheme = Qt::ColorScheme(appearance);
        // A page drawn alone takes the host as its property, where the whole view takes the model.
        const RenderResult result = m_renderer->render(
            {.type = u"SetupIdentityPage"_s,
             .properties = {{u"host"_s, QVariant::fromValue<QObject*>(&host)}},
             .width = 816,
             .appearance = scheme});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        keep(result.image, u"identity-%1-%2"_s.arg(recovered ? u"recovered"_s : u"error"_s,
                                                  scheme == Qt::ColorScheme::Dark ? u"dark"_s : u"light"_s));
    }

    // The performance step on its in-use tab, with work while in use switched on.
    void performanceInUseTab_data()
    {
        // One row for an appearance.
        QTest::addColumn<int>("appearance");
        for (const auto& [scheme, name] : appearances)
            QTest::addRow("%s", name) << int(scheme);
    }
    void performanceInUseTab()
    {
        QFETCH(int, appearance);
        capture::OnboardingCapture setup(OnboardingStep::performance);
        // A copy is changed and set back as a whole, which leaves the other settings as the
        // capture prepared them.
        OnboardingConfiguration configuration = setup.model().configuration();
        // False lets work go on while the computer is in use; with true the in-use limits would
        // not apply.
        configuration.pauseOnActivity = false;
        setup.model().setConfiguration(configuration);
        OnboardingHost host;
        host.setModelObject(&setup.model());
        const auto scheme = Qt::ColorScheme(appearance);
        // The page is opened on its second tab by a property, so no click has to be simulated.
        const RenderResult result = m_renderer->render(
            {.type = u"SetupPerformancePage"_s,
             .properties = {{u"host"_s, QVariant::fromValue<QObject*>(&host)}, {u"initialProfile"_s, 1}},
             .width = 816,
             .appearance = scheme});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        keep(result.image, u"performance-in-use-"_s + (scheme == Qt::ColorScheme::Dark ? u"dark"_s : u"light"_s));
    }

    // The storage page with and without room for the first model.
    void storage_data()
    {
        // 100 GB leaves ample room. 5 GB is too little even for the smallest budget, which needs 5
        // GB in reserve plus the model itself.
        QTest::addColumn<double>("freeGB");
        QTest::addColumn<int>("appearance");
        for (const auto& [scheme, name] : appearances) {
            QTest::addRow("plain %s", name) << 100.0 << int(scheme);
            QTest::addRow("low disk %s", name) << 5.0 << int(scheme);
        }
    }
    void storage()
    {
        QFETCH(double, freeGB);
        QFETCH(int, appearance);
        // The free space is fixed when the model is made, so a row needs a model of its own.
        PreparedModel prepared(OnboardingStep::storage, false, freeGB);
        const auto scheme = Qt::ColorScheme(appearance);
        const RenderResult result = m_renderer->render(
            {.type = u"OnboardingView"_s,
             .properties = {{u"model"_s, QVariant::fromValue<QObject*>(prepared.model.get())}},
             .appearance = scheme});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        // The limit of 6 does no more than choose the file name: 5 becomes low and 100 becomes
        // plain.
        keep(result.image, u"storage-%1-%2"_s.arg(freeGB < 6 ? u"low"_s : u"plain"_s)
                               .arg(QLatin1StringView(scheme == Qt::ColorScheme::Dark ? "dark" : "light")));
    }

    // The two cards before and after setup, in their layouts and states.
    void cards_data()
    {
        // Six rows for an appearance: two of the pre-setup card and four of the legal one. The
        // width goes with the layout, 360 for the popover.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("appearance");
        for (const auto& [scheme, name] : appearances) {
            QTest::addRow("pre-setup dashboard %s", name) << u"PreOnboardingView"_s << u"dashboard"_s << QString()
                                                          << 1000 << int(scheme);
            QTest::addRow("pre-setup popover %s", name) << u"PreOnboardingView"_s << u"popover"_s << QString() << 360
                                                        << int(scheme);
            // The state is a word that cards() turns into calls on the legal model. Plain and the
            // empty string change nothing there.
            for (const QString& state : {u"plain"_s, u"error"_s, u"accepting"_s})
                QTest::addRow("legal %s %s", qPrintable(state), name)
                    << u"LegalReacceptView"_s << u"dashboard"_s << state << 560 << int(scheme);
            QTest::addRow("legal popover %s", name) << u"LegalReacceptView"_s << u"popover"_s << u"plain"_s << 360
                                                    << int(scheme);
        }
    }
    void cards()
    {
        QFETCH(QString, type);
        QFETCH(QString, layout);
        QFETCH(QString, state);
        QFETCH(int, width);
        QFETCH(int, appearance);
        // Declared before the model, which is built on its gate and sampler and has to be
        // destroyed first.
        ModelSurroundings s;
        appstate::AppModel model(s.gate, s.sampler, s.options(DataMode::real));
        // Error and accepting are set on the legal model directly, so no request runs and the
        // state cannot move on while the card is drawn.
        if (state == u"error"_s)
            model.legalModel().setAcceptanceErrorMessage(
                u"Mirvo could not record acceptance. Check your connection and try again."_s);
        if (state == u"accepting"_s)
            model.legalModel().setAcceptingVersions(true);
        const auto scheme = Qt::ColorScheme(appearance);
        // Both cards take the same two properties, so a single call serves every row.
        const RenderResult result = m_renderer->render(
            {.type = type,
             .properties = {{u"appModel"_s, QVariant::fromValue<QObject*>(&model)}, {u"layout"_s, layout}},
             .width = width,
             .appearance = scheme});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        // The height is left to the card. The width has to be the one asked for, or the content
        // has pushed the card wider.
        QCOMPARE(result.image.width(), width);
        // The three-argument form fills its places in one pass, and the appearance follows as the
        // fourth. Examples are LegalReacceptView-dashboard-error-dark and, without a state,
        // PreOnboardingView-popover-light.
        keep(result.image, u"%1-%2%3-%4"_s.arg(type, layout, state.isEmpty() ? QString() : u"-"_s + state)
                               .arg(QLatin1StringView(scheme == Qt::ColorScheme::Dark ? "dark" : "light")));
    }

    // The documents' buttons span the card, their icon and title at the leading edge and the rest
    // empty, in both layouts.
    void legalLinksAreLeading_data()
    {
        // The wide and the narrow layout, as alignment could be right in one and wrong in the
        // other.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("width");
        QTest::newRow("dashboard") << u"dashboard"_s << 560;
        QTest::newRow("popover") << u"popover"_s << 360;
    }
    void legalLinksAreLeading()
    {
        QFETCH(QString, layout);
        QFETCH(int, width);
        ModelSurroundings s;
        appstate::AppModel model(s.gate, s.sampler, s.options(DataMode::real));
        RenderResult failure;
        const auto scene = m_renderer->open(
            {.type = u"LegalReacceptView"_s,
             .properties = {{u"appModel"_s, QVariant::fromValue<QObject*>(&model)}, {u"layout"_s, layout}},
             .width = width},
            &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        const RenderResult drawn = scene->grab();
        QVERIFY2(drawn.ok(), qPrintable(drawn.warnings.join(u'\n') + drawn.error));
        // The two buttons are held to the same measures, so their icons and titles line up under
        // each other.
        for (const char* name : {"workerAgreementButton", "privacyPolicyButton"}) {
            auto* button = scene->item()->findChild<QQuickItem*>(QString::fromLatin1(name));
            QVERIFY(button);
            auto* icon = button->findChild<QQuickItem*>(u"buttonIcon"_s);
            auto* label = button->findChild<QQuickItem*>(u"buttonLabel"_s);
            QVERIFY(icon && label);
            // The button's left edge in the scene; the icon and the label are mapped the same way,
            // so their nesting does not matter.
            const qreal left = button->mapToScene(QPointF(0, 0)).x();
            // With a button at 20 and a left padding of 12, the 16 pixel icon has to start at 32
            // and the label at 56, which is the icon's end plus a gap of 8.
            QCOMPARE(icon->width(), 16.0);
            QCOMPARE(icon->mapToScene(QPointF(0, 0)).x(), left + button->property("leftPadding").toReal());
            QCOMPARE(label->mapToScene(QPointF(0, 0)).x(), icon->mapToScene(QPointF(icon->width() + 8, 0)).x());
            // The icon, gap and label must take up less than half of the button. A label of 100
            // makes 124, so the button has to be wider than 248; one shrunk around its content
            // would fail.
            QVERIFY(button->width() > 2 * (icon->width() + 8 + label->width()));
        }
    }

    // The pages a replay cannot show: the done page of a real setup (tray or taskbar) and the startup
    // page on a laptop at a high charge.
    void livePages_data()
    {
        // Three rows for an appearance. The startup page also gets a tray value, as the host needs
        // one for any page.
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("appearance");
        for (const auto& [scheme, name] : appearances) {
            QTest::addRow("done tray %s", name) << u"SetupDonePage"_s << true << int(scheme);
            QTest::addRow("done taskbar %s", name) << u"SetupDonePage"_s << false << int(scheme);
            QTest::addRow("startup battery %s", name) << u"SetupPermissionsPage"_s << true << int(scheme);
        }
    }
    void livePages()
    {
        QFETCH(QString, page);
        QFETCH(bool, tray);
        QFETCH(int, appearance);
        ManualClock clock;
        auto defaults = UserDefaults::inMemory();
        // Filled by hand and not by replayDependencies, since a replay would show its own texts.
        // Fakes take the place of the keyring and the login entry.
        OnboardingDependencies deps;
        deps.isReEnrollment = false;
        deps.coordinatorURL = u"https://api.mirvo.computer"_s;
        deps.keychain = std::make_shared<FakeKeychain>();
        deps.loginItemController = std::make_shared<FakeLoginItems>();
        // One in-memory store serves both roles. The model gets plain pointers, so the store and
        // the clock are declared before it.
        deps.defaults = defaults.get();
        deps.userDefaults = defaults.get();
        deps.clock = &clock;
        // A fixed seed, so that pictures of two runs can be compared.
        deps.nameSeed = 7;
        auto machine = testMachine();
        // On mains and above 80 percent, which is what makes the startup page show its battery
        // part.
        machine.batteryCharge = BatteryCharge{92, true, true};
        deps.machine = machine;
        deps.postAppearanceSurfacesChanged = [] {};
        OnboardingViewModel model(std::move(deps));
        // Declared after the model it points to, so it goes first.
        OnboardingHost host;
        host.setModelObject(&model);
        host.setTrayAvailable(tray);
        const auto scheme = Qt::ColorScheme(appearance);
        // The page's type comes from the row, which works because these pages all take the host
        // alone.
        const RenderResult result = m_renderer->render(
            {.type = page,
             .properties = {{u"host"_s, QVariant::fromValue<QObject*>(&host)}},
             .width = 816,
             .appearance = scheme});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        // The startup rows carry tray as true and so end up with tray in their file name.
        keep(result.image, u"%1-%2-%3"_s.arg(page, tray ? u"tray"_s : u"taskbar"_s)
                               .arg(QLatin1StringView(scheme == Qt::ColorScheme::Dark ? "dark" : "light")));
    }

private:
    // Declared before the renderer, so the environment is set up first and taken down last.
    test::TestEnvironment m_env;
    std::unique_ptr<OffscreenRenderer> m_renderer;
};

} // namespace

// The GUI variant of the test main, as Quick items and pictures need a GUI application. The moc
// file is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
MIRVO_TEST_GUI_MAIN(TestOnboardingRender)
#include "tst_onboardingrender.moc"

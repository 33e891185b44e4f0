// Setup's schedule step in the setup window: a pointer drag along a row paints it into the setup
// model, once, and a preset button sets the grid.

#include "OnboardingTestSupport.h"
#include "ScheduleViewProbe.h"
#include "TestMain.h"
#include "ui/OffscreenRenderer.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Drives the real setup view with synthetic mouse events and reads the result back from the model
// and from the view's texts.
class SetupScheduleViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dragPaintsARow()
    {
        ManualClock clock;
        auto defaults = UserDefaults::inMemory();
        OnboardingViewModel model(replayDependencies(clock, *defaults));
        model.jumpToStep(OnboardingStep::schedule);

        OffscreenRenderer renderer;
        RenderResult failure;
        // When the scene cannot be built, open returns null and leaves the reason in failure.
        const std::unique_ptr<RenderedScene> scene = renderer.open(
            {.type = u"OnboardingView"_s, .properties = {{u"model"_s, QVariant::fromValue<QObject*>(&model)}}},
            &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        const RenderResult drawn = scene->grab();
        QVERIFY2(drawn.warnings.isEmpty(), qPrintable(drawn.warnings.join(u"; "_s)));
        QQuickItem* root = scene->item();
        QQuickWindow* window = root->window();
        // Cells are named by day, then hour: this row is day 1 from hour 0 to hour 23.
        QQuickItem* first = findNamedItem(root, u"cell_1_0"_s);
        QQuickItem* last = findNamedItem(root, u"cell_1_23"_s);
        QVERIFY(first && last);

        QSignalSpy changed(&model, &OnboardingViewModel::configurationChanged);
        QTest::mousePress(window, Qt::LeftButton, {}, itemCentre(first));
        // A single move jumps across the whole row; the cells between have to come from the
        // stroke, not from events over them.
        QTest::mouseMove(window, itemCentre(last));
        QTest::mouseRelease(window, Qt::LeftButton, {}, itemCentre(last));
        QCOMPARE(changed.count(), 1);
        for (int hour = 0; hour < 24; ++hour)
            QVERIFY(!model.configuration().schedule.isAllowed(1, hour));
        // The grid opens with all hours on, so the drag turns its 24 cells off: 168 - 24 = 144.
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(model.configuration().schedule), 144);
        QCOMPARE(findNamedItem(root, u"hoursLine"_s)->property("text").toString(), u"144 / 168 hours per week"_s);

        QQuickItem* weekends = findNamedItem(root, u"schedulePreset_3"_s);
        QVERIFY(weekends);
        QTest::mouseClick(window, Qt::LeftButton, {}, itemCentre(weekends));
        // The preset replaces the whole grid, so nothing of the painted row is left; it is the
        // second write.
        QCOMPARE(model.configuration().schedule, WeeklySchedule::weekendsOnly());
        QCOMPARE(changed.count(), 2);
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(SetupScheduleViewTest)
#include "tst_setupscheduleview.moc"

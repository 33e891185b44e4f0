// The models page's view driven with the mouse, offscreen, over a demo state model: the budget slider
// writes while it is dragged, the open detail survives a resize across the table's breakpoint, and a
// serve switch in automatic serving ignores clicks.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "config/DiskBudgetPolicy.h"
#include "domain/EngineFacts.h"
#include "ui/OffscreenRenderer.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/ModelsPageModel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <cmath>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace mirvo::dashboard;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Declaration order matters here: members are destroyed in reverse, so the scene goes before the
// context it was given a pointer to, and the context before the model it refers to. The renderer
// is only borrowed and must outlive the page.
struct ShownPage {
    OffscreenRenderer& renderer;
    test::TestEnvironment env;
    test::ModelSurroundings s;
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(s.gate, s.sampler, s.options(DataMode::dummy));
    DashboardContext context{*model, {}};
    std::unique_ptr<RenderedScene> scene;
    QStringList warnings;

    // A failed open leaves `scene` null, and `root()`, `window()` and `page()` all go through it,
    // so each test checks `scene` before anything else.
    ShownPage(OffscreenRenderer& r, int width) : renderer(r)
    {
        // With Whisper installed its row carries a serve switch, which the toggle test needs.
        model->setInstalledModelIDs({whisperEngineFacts.identifier()});
        RenderRequest request;
        request.type = u"ModelsPage"_s;
        request.properties = {{u"context"_s, QVariant::fromValue(static_cast<QObject*>(&context))}};
        request.width = width;
        RenderResult failure;
        scene = renderer.open(request, &failure);
        if (!scene) {
            qWarning() << failure.error;
            return;
        }
        // The first grab renders the page once and collects the warnings that the tests require to
        // be empty.
        warnings = scene->grab().warnings;
    }
    QQuickItem* root() const { return scene->item(); }
    QQuickWindow* window() const { return root()->window(); }
    ModelsPageModel* page() const { return root()->findChild<ModelsPageModel*>(); }
    // The one shown item of that name in the visual tree (both table variants hold one of each).
    QQuickItem* shown(const QString& name) const
    {
        // Breadth-first walk from the root item. `isVisible()` is false for an item under a hidden
        // parent, so the table variant not in use is passed over; the width check also drops items
        // laid out to nothing. Without a match the result is null, which `centre()` and `click()`
        // do not accept.
        QList<QQuickItem*> pending{root()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == name && item->isVisible() && item->width() > 0)
                return item;
            pending += item->childItems();
        }
        return nullptr;
    }
    QPoint centre(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem* item) const { QTest::mouseClick(window(), Qt::LeftButton, {}, centre(item)); }
    // Lets bindings, polish and layout catch up at the item's current width.
    void settle() const
    {
        // The implicit height can change once the new size has been laid out, so each round
        // applies the height it read and compares again after a grab, which forces polish and
        // rendering. If 900 becomes 1200, the next round applies 1200 and stops if it holds. Ten
        // rounds bound the loop should the height never settle.
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::processEvents();
            const qreal height = root()->implicitHeight();
            root()->setHeight(height);
            window()->resize(int(std::ceil(root()->width())), int(std::ceil(height)));
            (void) window()->grabWindow();
            if (qFuzzyCompare(root()->implicitHeight(), height))
                break;
        }
    }
};

class ModelsPageViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // One renderer serves every test; each page borrows it by reference.
        m_renderer = std::make_unique<OffscreenRenderer>();
    }

    void sliderWritesStepsDuringTheDrag()
    {
        ShownPage p(*m_renderer, 1000);
        QVERIFY(p.scene);
        QVERIFY2(p.warnings.isEmpty(), qPrintable(p.warnings.join(u'\n')));
        p.settle();
        QQuickItem* slider = p.shown(u"budgetSlider"_s);
        QVERIFY(slider);
        QList<double> written;
        // Records the stored value at each write of the budget key; writes to other keys do not
        // count.
        connect(p.s.defaults.get(), &UserDefaults::valueChanged, this, [&](const QString& key) {
            if (key == DiskBudgetPolicy::defaultsKey)
                written.append(p.s.defaults->doubleValue(key));
        });

        // From the handle at 20 GB of 5…145 towards the right end, in small moves.
        const double from = (20.0 - 5) / (145 - 5);
        // The handle's centre travels between 9 px from either end. At 20 GB the fraction is
        // 15/140, so a slider 298 px wide has its handle at 9 + 30 = 39 px.
        const QPointF start = slider->mapToScene(QPointF(9 + from * (slider->width() - 18), slider->height() / 2));
        QTest::mousePress(p.window(), Qt::LeftButton, {}, start.toPoint());
        for (int dx = 4; dx <= 200; dx += 4)
            QTest::mouseMove(p.window(), (start + QPointF(dx, 0)).toPoint());
        QVERIFY2(written.size() >= 3, qPrintable(QString::number(written.size())));
        // Copied before the release, so that the checks below cover only writes made while the
        // button was down.
        const QList<double> beforeRelease = written;
        QTest::mouseRelease(p.window(), Qt::LeftButton, {}, (start + QPointF(200, 0)).toPoint());

        for (qsizetype i = 0; i < beforeRelease.size(); ++i) {
            QCOMPARE(std::fmod(beforeRelease[i], 5.0), 0.0);
            QVERIFY(beforeRelease[i] >= 5 && beforeRelease[i] <= 145);
            // Strictly rising values also rule out repeated writes: 25, 30, 35 passes, 25, 25 does
            // not.
            if (i > 0)
                QVERIFY(beforeRelease[i] > beforeRelease[i - 1]);
        }
        QVERIFY(written.last() > 20);
        QCOMPARE(p.page()->storageValue().value(u"budget"_s).toDouble(), written.last());
    }

    void resizeAcrossTheBreakpointKeepsTheOpenDetail()
    {
        ShownPage p(*m_renderer, 1000);
        QVERIFY(p.scene);
        QVERIFY2(p.warnings.isEmpty(), qPrintable(p.warnings.join(u'\n')));
        p.settle();
        p.click(p.shown(u"modelsSectionToggle"_s));
        p.settle();
        QVERIFY(p.page()->showModelsSection());
        QVERIFY(p.shown(u"fullTable"_s));
        QQuickItem* row = p.shown(u"modelRow_whisper-large-v3-turbo"_s);
        QVERIFY(row);
        // The row's name, away from its controls.
        QTest::mouseClick(p.window(), Qt::LeftButton, {}, row->mapToScene(QPointF(60, 14)).toPoint());
        p.settle();
        QCOMPARE(p.page()->detailID(), u"whisper-large-v3-turbo"_s);
        QVERIFY(p.shown(u"inlineDetail_whisper-large-v3-turbo"_s));

        // 880 lies on the compact side of the breakpoint and 1000 on the full side; `settle()`
        // then brings the window to the new width.
        p.root()->setWidth(880);
        p.settle();
        QVERIFY(!p.shown(u"fullTable"_s));
        QQuickItem* compact = p.shown(u"compactTable"_s);
        QVERIFY(compact);
        QQuickItem* detail = p.shown(u"inlineDetail_whisper-large-v3-turbo"_s);
        QVERIFY(detail);
        // Ancestry shows that the detail belongs to the compact table and is not one left over
        // from the full table.
        QVERIFY(compact->isAncestorOf(detail));
        QCOMPARE(p.page()->detailID(), u"whisper-large-v3-turbo"_s);
    }

    void automaticServingIgnoresToggleClicks()
    {
        ShownPage p(*m_renderer, 1000);
        QVERIFY(p.scene);
        QVERIFY2(p.warnings.isEmpty(), qPrintable(p.warnings.join(u'\n')));
        p.page()->toggleModelsSection();
        p.settle();
        QQuickItem* toggle = p.shown(u"serveToggle_whisper-large-v3-turbo"_s);
        QVERIFY(toggle);
        QSignalSpy edits(&p.s.config, &WorkerConfigStore::blockedModelIdentifiersChanged);
        // A click outside the window would change nothing either, and the checks below would pass
        // without testing the switch.
        QVERIFY(QRect(QPoint(), p.window()->size()).contains(p.centre(toggle)));
        p.click(toggle);
        p.settle();
        QCOMPARE(edits.count(), 0);
        QVERIFY(p.s.config.blockedModelIdentifiers().isEmpty());
        // The click must not reach the row beneath and open its detail.
        QCOMPARE(p.page()->detailID(), QString());
        QCOMPARE(p.s.config.modelServingMode(), u"auto"_s);

        // In manual serving the same click blocks the model.
        p.s.config.setModelServingMode(u"manual"_s);
        p.settle();
        p.click(p.shown(u"serveToggle_whisper-large-v3-turbo"_s));
        QCOMPARE(p.s.config.blockedModelIdentifiers(), QSet<QString>{u"whisper-cpp||whisper-large-v3-turbo-q4||1"_s});
    }

private:
    std::unique_ptr<OffscreenRenderer> m_renderer;
};

} // namespace

MIRVO_TEST_GUI_MAIN(ModelsPageViewTest)
#include "tst_modelspageview.moc"

// Every settings and energy scenario renders through the dashboard in light and dark with no QML
// warning, and so do both sheets in each of their states.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "appstate/DashPage.h"
#include "appstate/ScreenshotScenario.h"
#include "presentation/MachineDisclosure.h"
#include "ui/OffscreenRenderer.h"
#include "ui/capture/ScreenshotController.h"
#include "ui/dashboard/SettingsPageModel.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirvo;
using capture::ScreenshotController;

namespace {

bool isSettingsScenario(const QString& id)
{
    return id == u"settings"_s || id.startsWith(u"settings-"_s) || id.startsWith(u"energy-"_s);
}

void addAppearances(const char* name, const QVariant& value)
{
    QTest::addRow("%s light", name) << value << int(Qt::ColorScheme::Light);
    QTest::addRow("%s dark", name) << value << int(Qt::ColorScheme::Dark);
}

// With MIRVO_RENDER_OUT set, each picture is kept there under its row's name, to look at.
void requireClean(const RenderResult& result)
{
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY2(result.warnings.isEmpty(), qPrintable(result.warnings.join(u'\n')));
    QVERIFY(!result.image.isNull());
    if (const QString out = qEnvironmentVariable("MIRVO_RENDER_OUT"); !out.isEmpty()) {
        QDir().mkpath(out);
        const QString name = QString::fromLatin1(QTest::currentTestFunction()) + u'-'
            + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        result.image.save(out + u'/' + name + u".png"_s);
    }
}

class SettingsRenderTest : public QObject {
    Q_OBJECT

    test::TestEnvironment m_env;

private Q_SLOTS:
    void everySettingsScenario_data()
    {
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<int>("appearance");
        int count = 0;
        for (const appstate::ScreenshotScenario& scenario : tooling::ScreenshotCatalog::all()) {
            if (!isSettingsScenario(scenario.id))
                continue;
            addAppearances(qPrintable(scenario.id), scenario.id);
            ++count;
        }
        QVERIFY(count >= 7);
    }
    void everySettingsScenario()
    {
        QFETCH(QVariant, id);
        QFETCH(int, appearance);
        test::DemoModel demo;
        demo.model->refreshFromAPI();
        const auto scenario = tooling::ScreenshotCatalog::named(id.toString());
        QVERIFY(scenario);
        scenario->apply(*demo.model);
        const RenderResult result = ScreenshotController::renderDashboard(*demo.model, appstate::DashPage::settings,
                                                                          1180, 0, Qt::ColorScheme(appearance));
        requireClean(result);
        QCOMPARE(result.image.width(), 1180);
        // Every card is laid out: far taller than a placeholder.
        QVERIFY(result.image.height() > 1600);
    }

    void disclosureSheet_data()
    {
        QTest::addColumn<QVariant>("state");
        QTest::addColumn<int>("appearance");
        const QVariantList sections = dashboard::SettingsPageModel::disclosureSections(
            *presentation::MachineDisclosure::fromJson(test::AccountProtocol::defaultMachineDisclosure(u"wk"_s)));
        addAppearances("loading", QVariantMap{{u"isLoading"_s, true}});
        addAppearances("error", QVariantMap{{u"loadError"_s, u"<b>The coordinator</b> is away."_s},
                                            {u"canRetry"_s, true}});
        addAppearances("sections", QVariantMap{{u"sections"_s, sections}});
        addAppearances("header only", QVariantMap{});
    }
    void disclosureSheet()
    {
        QFETCH(QVariant, state);
        QFETCH(int, appearance);
        OffscreenRenderer renderer;
        RenderRequest request;
        request.type = u"MachineDisclosureSheet"_s;
        request.properties = state.toMap();
        request.appearance = Qt::ColorScheme(appearance);
        const RenderResult result = renderer.render(request);
        requireClean(result);
        QCOMPARE(result.image.width(), 520);
        QVERIFY(result.image.height() >= 360 && result.image.height() <= 640);
    }

    void hardwareSheet_data()
    {
        QTest::addColumn<QVariant>("state");
        QTest::addColumn<int>("appearance");
        addAppearances("desktop", QVariantMap{});
        addAppearances("battery", QVariantMap{{u"hasBattery"_s, true}, {u"batterySettingsAvailable"_s, true}});
        addAppearances("above the limit", QVariantMap{{u"hasBattery"_s, true}, {u"aboveLimit"_s, true},
                                                      {u"batterySettingsAvailable"_s, true}});
    }
    void hardwareSheet()
    {
        QFETCH(QVariant, state);
        QFETCH(int, appearance);
        OffscreenRenderer renderer;
        RenderRequest request;
        request.type = u"HardwareWearDetailSheet"_s;
        request.properties = state.toMap();
        request.appearance = Qt::ColorScheme(appearance);
        const RenderResult result = renderer.render(request);
        requireClean(result);
        QCOMPARE(result.image.width(), 460);
        QVERIFY(result.image.height() >= 220);
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(SettingsRenderTest)
#include "tst_settingsrender.moc"

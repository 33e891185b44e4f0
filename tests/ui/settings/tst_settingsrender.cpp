// Every settings and energy scenario renders through the dashboard in light and dark with no QML
// warning, and so do both sheets in each of their states.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "appstate/DashPage.h"
#include "appstate/ScreenshotScenario.h"
#include "config/WorkerConfigStore.h"
#include "onboarding/LoginItemPermissionHandler.h"
#include "platform/LoginItemManager.h"
#include "presentation/MachineDisclosure.h"
#include "ui/OffscreenRenderer.h"
#include "ui/capture/ScreenshotController.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/SettingsPageModel.h"
#include "ui/design/ColorTokens.h"
#include "ui/tooling/DesignFixtures.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <QQuickItem>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace mirvo;
using capture::ScreenshotController;

namespace MIRVO_TEST_UNIT {

// Takes the exact id "settings" or a "settings-" or "energy-" prefix. The hyphen is part of the
// prefix, so an id that merely begins with the same letters, such as "settingsx", is left out, and
// so is a bare "energy".
bool isSettingsScenario(const QString& id)
{
    return id == u"settings"_s || id.startsWith(u"settings-"_s) || id.startsWith(u"energy-"_s);
}

// Adds two rows to the table being built, so the calling _data function must already have declared
// a QVariant column followed by an int column. The colour scheme travels as an int and is cast
// back where the row is fetched. The name "battery" gives the rows "battery light" and "battery
// dark".
void addAppearances(const char* name, const QVariant& value)
{
    QTest::addRow("%s light", name) << value << int(Qt::ColorScheme::Light);
    QTest::addRow("%s dark", name) << value << int(Qt::ColorScheme::Dark);
}

// With MIRVO_RENDER_OUT set, each picture is kept there under its row's name, to look at.
void requireClean(const RenderResult& result)
{
    // The renderer's own error comes first: when a render fails, its text says more than the null
    // image check further down would.
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY2(result.warnings.isEmpty(), qPrintable(result.warnings.join(u'\n')));
    QVERIFY(!result.image.isNull());
    if (const QString out = qEnvironmentVariable("MIRVO_RENDER_OUT"); !out.isEmpty()) {
        QDir().mkpath(out);
        // Spaces in the row's name become hyphens, so row "settings light" of
        // everySettingsScenario is saved as everySettingsScenario-settings-light.png.
        const QString name = QString::fromLatin1(QTest::currentTestFunction()) + u'-'
            + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        result.image.save(out + u'/' + name + u".png"_s);
    }
}

// WCAG luminance and contrast of opaque colours.
double luminance(const QColor& c)
{
    // Undoes the sRGB transfer curve, because the weights below hold for linear light only. A
    // channel of 0.5 comes out at about 0.214.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
// The lighter colour always goes on top, so the order of the arguments does not matter. The result
// runs from 1 for equal luminance to 21 for black against white, (1 + 0.05) / (0 + 0.05).
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Qt Test runs each slot once per row of the _data slot that shares its name. Whole pages go
// through ScreenshotController::renderDashboard and single sheets through renderSheet, while the
// tests that click or open something keep a live scene from OffscreenRenderer::open and grab it
// afterwards. Pictures that must be flawless pass through requireClean.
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
        // The rows come from a filter over the catalog, so renamed ids would drop out silently.
        // This floor turns a shrunken table into a failure.
        QVERIFY(count >= 7);
    }
    void everySettingsScenario()
    {
        QFETCH(QVariant, id);
        QFETCH(int, appearance);
        test::DemoModel demo;
        demo.model->refreshFromAPI();
        const auto scenario = tooling::ScreenshotCatalog::named(id.toString());
        // An id the catalog does not know stops the test here, before the result is dereferenced.
        QVERIFY(scenario);
        scenario->apply(*demo.model);
        // The height passed is 0, yet the picture must come out over 1600 tall, so the height has
        // to come from the page and not from this call.
        const RenderResult result = ScreenshotController::renderDashboard(*demo.model, appstate::DashPage::settings,
                                                                          1180, 0, Qt::ColorScheme(appearance));
        requireClean(result);
        QCOMPARE(result.image.width(), 1180);
        // Every card is laid out: far taller than a placeholder.
        QVERIFY(result.image.height() > 1600);
    }

    // A sheet stands off the dimmed page in its frame: rounded corners, a hairline edge, a shadow below.
    void sheetFrame_data()
    {
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<int>("appearance");
        QTest::addColumn<int>("width");
        // The widths are the ones that hardwareSheet and disclosureSheet expect, so a sheet that
        // changes width needs both places updated. The rows are written out here because
        // addAppearances has no room for a third column.
        for (const auto& [id, width] : {std::pair{"settings-hardware-wear", 460}, std::pair{"settings-machine-disclosure", 520}}) {
            QTest::addRow("%s light", id) << QVariant(QString::fromLatin1(id)) << int(Qt::ColorScheme::Light) << width;
            QTest::addRow("%s dark", id) << QVariant(QString::fromLatin1(id)) << int(Qt::ColorScheme::Dark) << width;
        }
    }
    void sheetFrame()
    {
        QFETCH(QVariant, id);
        QFETCH(int, appearance);
        QFETCH(int, width);
        test::DemoModel demo;
        demo.model->refreshFromAPI();
        const auto scenario = tooling::ScreenshotCatalog::named(id.toString());
        QVERIFY(scenario);
        scenario->apply(*demo.model);
        demo.model->setScreenshotMode(true); // the scenario's sheet opens with the page
        const auto scheme = Qt::ColorScheme(appearance);
        const RenderResult result =
            ScreenshotController::renderDashboard(*demo.model, appstate::DashPage::settings, 1180, 0, scheme);
        requireClean(result);
        const QImage& image = result.image;
        // Pixels are compared with this colour exactly, so the sheet's surface has to be painted
        // flat and opaque in bg1 for the edge search to work.
        const QColor surface = ColorTokens::color(ColorToken::bg1, scheme);
        // The sheet's surface, centred in the window: its edges where the surface ends, left of its content.
        const int left = (image.width() - width) / 2, right = left + width - 1, x = left + 8;
        int top = image.height() / 2, bottom = top;
        // The search starts from the middle of the picture, so that pixel must already lie on the
        // sheet; otherwise both loops would measure something else.
        QCOMPARE(image.pixelColor(x, top), surface);
        while (top > 0 && image.pixelColor(x, top - 1) == surface)
            --top;
        while (bottom < image.height() - 1 && image.pixelColor(x, bottom + 1) == surface)
            ++bottom;
        --top, ++bottom; // the hairline
        // The margins also keep later samples inside the picture: the shadow is read at bottom +
        // 60, which needs bottom to be below height - 60.
        QVERIFY2(bottom - top > 200 && top > 40 && bottom < image.height() - 60, qPrintable(u"%1 to %2"_s.arg(top).arg(bottom)));
        const int middle = (top + bottom) / 2;

        // Rounded: the surface does not reach into its corners.
        for (const QPoint corner : {QPoint(left + 2, top + 2), QPoint(right - 2, top + 2), QPoint(left + 2, bottom - 2),
                                    QPoint(right - 2, bottom - 2)})
            QVERIFY2(image.pixelColor(corner) != surface, qPrintable(u"%1,%2"_s.arg(corner.x()).arg(corner.y())));
        // The hairline: the edge stands out from the surface and from the dimmed page beside it.
        const QColor edge = image.pixelColor(left, middle), page = image.pixelColor(left - 60, middle);
        // Two neighbouring pixels are tested. The one at left, inside the sheet's width, must
        // differ from the surface, and the one at left - 1, just outside it, must differ from the
        // page 60 pixels further out.
        QVERIFY2(contrast(edge, surface) >= 1.2, qPrintable(QString::number(contrast(edge, surface))));
        QVERIFY2(contrast(image.pixelColor(left - 1, middle), page) >= 1.2,
                 qPrintable(QString::number(contrast(image.pixelColor(left - 1, middle), page))));
        // The shadow: darker just below the sheet than further away.
        const QColor under = image.pixelColor(left + width / 2, bottom + 4),
                     away = image.pixelColor(left + width / 2, bottom + 60);
        // Luminance is compared instead of exact colours, so the same limit serves light and dark:
        // the pixel 4 below the edge must have less than 85% of the luminance of the one 60 below.
        QVERIFY2(luminance(under) < luminance(away) * 0.85, qPrintable(u"%1 against %2"_s.arg(under.name(), away.name())));
    }

    void disclosureSheet_data()
    {
        // Each state is a map from property name to value that renderSheet hands to the sheet
        // unchanged, so the keys must match the sheet's QML property names.
        QTest::addColumn<QVariant>("state");
        QTest::addColumn<int>("appearance");
        const QVariantList sections = dashboard::SettingsPageModel::disclosureSections(
            *presentation::MachineDisclosure::fromJson(test::AccountProtocol::defaultMachineDisclosure(u"wk"_s)));
        addAppearances("loading", QVariantMap{{u"isLoading"_s, true}});
        // The message contains markup, but the checks cover only warnings and size, not how the
        // text is shown.
        addAppearances("error", QVariantMap{{u"loadError"_s, u"<b>The coordinator</b> is away."_s},
                                            {u"canRetry"_s, true}});
        addAppearances("sections", QVariantMap{{u"sections"_s, sections}});
        // An empty map sets nothing, so the sheet renders with its own default values.
        addAppearances("header only", QVariantMap{});
    }
    void disclosureSheet()
    {
        renderSheet(u"MachineDisclosureSheet"_s, 520, 360, 640);
    }

    // While design fixtures run, the fixture picker's list shows one titled section per group, each
    // group's scenarios under its title in the group's order.
    void fixturePickerSections_data()
    {
        // The test never reads this column. It is there because addAppearances writes a QVariant
        // before the appearance.
        QTest::addColumn<QVariant>("unused");
        QTest::addColumn<int>("appearance");
        addAppearances("open", QVariant());
    }
    void fixturePickerSections()
    {
        QFETCH(int, appearance);
        test::DemoModel demo;
        demo.model->refreshFromAPI();
        demo.model->setDesignFixturesActive(true);
        dashboard::DashboardContext context(*demo.model, {});
        OffscreenRenderer renderer;
        RenderRequest request;
        request.type = u"SettingsDesignReviewCard"_s;
        dashboard::SettingsPageModel page;
        page.setContext(&context);
        // The scene works on this object through a plain pointer. The page and its context are
        // declared before the scene and so are destroyed after it; keep that order.
        request.properties = {{u"page"_s, QVariant::fromValue(static_cast<QObject*>(&page))}};
        request.width = 640;
        request.minimumHeight = 1500;
        request.appearance = Qt::ColorScheme(appearance);
        RenderResult failure;
        // Opened instead of rendered in one go, because the popup has to be opened and its items
        // inspected while the scene is alive.
        auto scene = renderer.open(request, &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        QObject* picker = scene->item()->findChild<QObject*>(u"fixturePicker"_s);
        QVERIFY(picker);
        auto* popup = picker->property("popup").value<QObject*>();
        QVERIFY(popup);
        QMetaObject::invokeMethod(popup, "open");
        // Opening may take several turns of the event loop, so the test waits for the popup to
        // report that it is open before taking the picture.
        QTRY_VERIFY(popup->property("opened").toBool());
        const RenderResult result = scene->grab();
        requireClean(result);

        // The section headings in the open list, top to bottom, are the groups' titles.
        auto* list = popup->property("contentItem").value<QQuickItem*>();
        QVERIFY(list);
        QList<std::pair<qreal, QString>> headings;
        const QStringList titles = [] {
            QStringList out;
            for (const auto& group : tooling::DesignFixtures::scenarioGroups())
                out << group.title;
            return out;
        }();
        // findChildren follows the object tree, not the order on screen, so each heading is stored
        // with its scene y and sorted by it. An item without a text property yields an empty
        // string.
        for (QQuickItem* item : list->findChildren<QQuickItem*>()) {
            const QString text = item->property("text").toString();
            // Hidden items are skipped, and only real text items count, since a control can carry
            // the same string in its own text property. A title shown twice would be listed twice
            // and fail the comparison.
            if (item->isVisible() && titles.contains(text) && item->inherits("QQuickText"))
                headings.append({item->mapToScene(QPointF(0, 0)).y(), text});
        }
        std::ranges::sort(headings);
        QStringList shown;
        for (const auto& [y, text] : headings)
            shown << text;
        QCOMPARE(shown, titles);
    }

    // The view hands the owner's actions to the model: one click, one login request, the refusal's
    // message under the row; a submitted time is stored and shown in the locale's form; the time row
    // goes with the daily summary.
    void viewWiring()
    {
        // The expected "7:30 AM" depends on the default locale, so it is set before the view is
        // built.
        QLocale::setDefault(QLocale(u"en_US"_s));
        // Login items that are off and refuse every change, counting the attempts. The "no" it
        // returns is not what the row is expected to show; that is the handler's failureMessage().
        struct Refusing final : LoginItemControlling {
            int calls = 0;
            bool isEnabled() const override { return false; }
            std::expected<void, QString> setEnabled(bool) override
            {
                ++calls;
                return std::unexpected(u"no"_s);
            }
        } items;
        test::DemoModel demo;
        dashboard::DashboardServices services;
        // Only a pointer is handed over, so items must outlive the context, which its earlier
        // declaration ensures.
        services.settings.loginItems = &items;
        dashboard::DashboardContext context(*demo.model, std::move(services));
        OffscreenRenderer renderer;
        RenderRequest request;
        request.type = u"SettingsPage"_s;
        request.properties = {{u"context"_s, QVariant::fromValue(static_cast<QObject*>(&context))}};
        request.width = 1000;
        RenderResult failure;
        auto scene = renderer.open(request, &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        const auto find = [&](const char* name) { return scene->item()->findChild<QObject*>(QLatin1StringView(name)); };

        QObject* toggle = find("launchAtLoginToggle");
        QVERIFY(toggle);
        // Emits the signal by name, which runs the handlers attached to it without any mouse
        // event.
        QMetaObject::invokeMethod(toggle, "clicked");
        QCOMPARE(items.calls, 1);
        // The request was refused, so the switch must still show off.
        QCOMPARE(toggle->property("isOn").toBool(), false);
        QObject* message = find("launchAtLoginMessage");
        QVERIFY(message->property("visible").toBool());
        QCOMPARE(message->property("text").toString(), onboarding::LoginItemPermissionHandler::failureMessage());

        QObject* field = find("dailySummaryTimeField");
        QVERIFY(field);
        QVERIFY(field->property("visible").toBool());
        // Setting text from code does not count as typing, so textEdited is emitted by hand, and
        // accepted then submits the time as Return would.
        field->setProperty("text", u"7:30 AM"_s);
        QMetaObject::invokeMethod(field, "textEdited");
        QMetaObject::invokeMethod(field, "accepted");
        QCOMPARE(demo.s.defaults->integerValue(NotificationBridge::dailyHourKey), 7);
        QCOMPARE(demo.s.defaults->integerValue(NotificationBridge::dailyMinuteKey), 30);
        // Locale data may put a narrow no-break space (U+202F) before AM, so it is turned into an
        // ordinary space before comparing.
        QCOMPARE(field->property("text").toString().replace(QChar(0x202F), u' '), u"7:30 AM"_s);

        QMetaObject::invokeMethod(find("notifyDailyToggle"), "clicked");
        QVERIFY(!demo.s.defaults->boolValue(NotificationBridge::dailyKey));
        QTRY_VERIFY(!field->property("visible").toBool());

        // The Details sheet says what the card says, and both follow the settings.
        QObject* cardSentence = find("runConditions");
        QObject* sheetSentence = find("sheetRunConditions");
        QVERIFY(cardSentence && sheetSentence);
        QCOMPARE(sheetSentence->property("text").toString(), cardSentence->property("text").toString());
        const QString before = cardSentence->property("text").toString();
        demo.model->configStore().setRunMode(u"always"_s);
        // There is no waiting here: both sentences must have changed by the time setRunMode
        // returns. The check also relies on the starting mode having a different sentence from
        // "always".
        QVERIFY(cardSentence->property("text").toString() != before);
        QCOMPARE(sheetSentence->property("text").toString(), cardSentence->property("text").toString());
        QVERIFY(scene->grab().warnings.isEmpty());
        // The default locale belongs to the whole process, so en_US would otherwise carry over
        // into the test functions that run after this one.
        QLocale::setDefault(QLocale::c());
    }

    void hardwareSheet_data()
    {
        QTest::addColumn<QVariant>("state");
        QTest::addColumn<int>("appearance");
        addAppearances("desktop", QVariantMap{{u"runConditionsText"_s, u"Mirvo runs only while this computer is idle."_s}});
        addAppearances("battery", QVariantMap{{u"hasBattery"_s, true}, {u"batterySettingsAvailable"_s, true}});
        addAppearances("above the limit", QVariantMap{{u"hasBattery"_s, true}, {u"aboveLimit"_s, true},
                                                      {u"batterySettingsAvailable"_s, true}});
    }
    void hardwareSheet()
    {
        // The upper limit of 10000 leaves this sheet's height practically open; the floor of 220
        // is the check that matters.
        renderSheet(u"HardwareWearDetailSheet"_s, 460, 220, 10000);
    }

private:
    // The row's sheet in the row's state and appearance: clean, at its fixed width, within its heights.
    static void renderSheet(const QString& type, int width, int minimumHeight, int maximumHeight)
    {
        QFETCH(QVariant, state);
        QFETCH(int, appearance);
        OffscreenRenderer renderer;
        RenderRequest request;
        request.type = type;
        request.properties = state.toMap();
        request.appearance = Qt::ColorScheme(appearance);
        // The request names no width, so the comparison below tests the width the sheet gives
        // itself.
        const RenderResult result = renderer.render(request);
        requireClean(result);
        QCOMPARE(result.image.width(), width);
        QVERIFY(result.image.height() >= minimumHeight && result.image.height() <= maximumHeight);
    }
};

} // namespace

// The class with Q_OBJECT is defined in a .cpp file, so its generated .moc has to be included
// here, after the class.
MIRVO_TEST_GUI_MAIN(SettingsRenderTest)
#include "tst_settingsrender.moc"

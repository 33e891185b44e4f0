/*
 * Pins the design rules to literal values: colours per scheme, pill and button looks, font faces,
 * number and rate text, and status wording. Most tests are data-driven: a _data slot declares
 * typed columns and adds rows, then Qt Test runs the slot of the same name once per row, where
 * QFETCH reads the columns by name. Nearly all expected colours are hex literals turned into
 * QColor by rgb(), so they do not lean on the tables being tested. The requested colour scheme and
 * the default QLocale are process-wide, so the tests that change them end by setting a known
 * value.
 */
#include "config/AppSettings.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/DesignRules.h"
#include "ui/design/FontFaces.h"
#include "ui/design/MirvoFormat.h"
#include "ui/design/Theme.h"

#include "TestMain.h"
#include "ui/design/DesignText.h"

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Unpacks 0xRRGGBB, so 0x6B4FCE becomes 107, 79, 206. Alpha is a separate argument because the hex
// holds none, and it matters: QColor equality compares alpha as well.
QColor rgb(quint32 hex, double alpha = 1.0)
{
    QColor c = QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
    c.setAlphaF(float(alpha));
    return c;
}

// These feed the rate tests. NaN fails every ordered comparison, so a plain clamp to a range would
// not reliably catch it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class TestDesignRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokens_data()
    {
        // The values streamed into a row must follow the order and the exact types of these
        // columns, and QFETCH must name the same types; Qt Test asserts on a mismatch.
        QTest::addColumn<ColorToken>("token");
        QTest::addColumn<quint32>("light");
        QTest::addColumn<quint32>("dark");
        // The name does double duty: it is the row's tag and, in tokens(), the expected token name
        // after the "mirvo." prefix. It must therefore be spelled exactly as the token's own name.
        const auto row = [](const char* name, ColorToken token, quint32 light, quint32 dark) {
            QTest::newRow(name) << token << light << dark;
        };
        row("fg1", ColorToken::fg1, 0x1A1814, 0xF5F3ED);
        row("fg2", ColorToken::fg2, 0x3A3731, 0xD9D3C5);
        row("fg3", ColorToken::fg3, 0x6B6659, 0xA9A394);
        // fg3 and fg4 swap values between the schemes, so the order of these two hex numbers is
        // easy to get wrong.
        row("fg4", ColorToken::fg4, 0xA9A394, 0x6B6659);
        row("fgInv", ColorToken::fgInv, 0xFBFAF7, 0x1A1814);
        row("fgAccent", ColorToken::fgAccent, 0x5A3DB8, 0x9B80E0);
        row("earningText", ColorToken::earningText, 0x0A6E43, 0x62AA7E);
        row("earningDot", ColorToken::earningDot, 0x19C27A, 0x1FD688);
        row("earningBorder", ColorToken::earningBorder, 0xC6DFCC, 0x0D2B1D);
        row("bg1", ColorToken::bg1, 0xFBFAF7, 0x1C1A16);
        row("bg2", ColorToken::bg2, 0xF5F3ED, 0x242119);
        row("bg3", ColorToken::bg3, 0xECE8DE, 0x302D27);
        row("bgInv", ColorToken::bgInv, 0x1A1814, 0xFBFAF7);
        row("rule1", ColorToken::rule1, 0xECE8DE, 0x2E2B25);
        row("rule2", ColorToken::rule2, 0xD9D3C5, 0x3A3731);
        row("ruleFocus", ColorToken::ruleFocus, 0x6B4FCE, 0x8067D8);
        row("accentBg", ColorToken::accentBg, 0xF4F0FA, 0x1A1228);
        row("accentHalo", ColorToken::accentHalo, 0xE4DAF0, 0x261A38);
        row("accentBorder", ColorToken::accentBorder, 0xC9BEE8, 0x4A3578);
        row("accentMuted", ColorToken::accentMuted, 0x8A6FA5, 0x9B80BC);
        row("accentFill", ColorToken::accentFill, 0x6B4FCE, 0x8B72D9);
        row("accentStrong", ColorToken::accentStrong, 0x3D2B8A, 0xC4B2E8);
        row("okColor", ColorToken::okColor, 0x19C27A, 0x1FD688);
        row("okBg", ColorToken::okBg, 0xECF4EE, 0x0A2518);
        row("warnColor", ColorToken::warnColor, 0xB88A2E, 0xD4A840);
        row("errorColor", ColorToken::errorColor, 0xD14E3E, 0xE06B5D);
        row("infoColor", ColorToken::infoColor, 0x4A6B8A, 0x6A92B8);
        row("pausedColor", ColorToken::pausedColor, 0xA16018, 0xC47A2A);
        // Same pair as pausedColor; fixedColorsAndTheTrayGlyph() expects these numbers from
        // StatusColorHex too, so a change has to reach all three.
        row("statusNotNowDot", ColorToken::statusNotNowDot, 0xA16018, 0xC47A2A);
    }
    void tokens()
    {
        QFETCH(ColorToken, token);
        QFETCH(quint32, light);
        QFETCH(quint32, dark);
        QCOMPARE(ColorTokens::color(token, Qt::ColorScheme::Light), rgb(light));
        QCOMPARE(ColorTokens::color(token, Qt::ColorScheme::Dark), rgb(dark));
        // A scheme that is neither takes the light value.
        QCOMPARE(ColorTokens::color(token, Qt::ColorScheme::Unknown), rgb(light));
        // Tokens are opaque in themselves; the translucent pill backgrounds get their alpha
        // elsewhere.
        QCOMPARE(ColorTokens::color(token, Qt::ColorScheme::Dark).alphaF(), 1.0f);
        // For the row "fg1" this expects "mirvo.fg1".
        QCOMPARE(ColorTokens::name(token), u"mirvo."_s + QString::fromLatin1(QTest::currentDataTag()));
    }

    void fixedColorsAndTheTrayGlyph()
    {
        // The count matches the seven entries listed below, so a fixed colour that is added
        // without an expected value here makes the test fail.
        QCOMPARE(ColorTokens::allFixed().size(), 7u);
        // These colours take no scheme: one value serves light and dark alike.
        const std::pair<FixedColor, quint32> fixed[] = {
            {FixedColor::statusIdleDot, 0xA9A394}, {FixedColor::statusUpdatingDot, 0x4A6B8A},
            {FixedColor::statusUnpluggedDot, 0xE0B366}, {FixedColor::statusNeedsYouDot, 0xD14E3E},
            {FixedColor::bone900, 0x1A1814}, {FixedColor::signalWarn, 0xB88A2E}, {FixedColor::signalError, 0xD14E3E},
        };
        for (const auto& [color, hex] : fixed)
            QCOMPARE(ColorTokens::color(color), rgb(hex));
        // Here the colour comes as a plain number instead of a QColor, hence the unsigned
        // literals. As with the tokens, an unknown scheme gives the light value.
        QCOMPARE(StatusColorHex::notNow(Qt::ColorScheme::Dark), 0xC47A2Au);
        QCOMPARE(StatusColorHex::notNow(Qt::ColorScheme::Light), 0xA16018u);
        QCOMPARE(StatusColorHex::notNow(Qt::ColorScheme::Unknown), 0xA16018u);
    }

    void effectiveAppearance_data()
    {
        QTest::addColumn<Qt::ColorScheme>("requested");
        QTest::addColumn<Qt::ColorScheme>("desktop");
        QTest::addColumn<Qt::ColorScheme>("drawn");
        using S = Qt::ColorScheme;
        // Unknown means two things: as a request it says to follow the desktop, and as the
        // desktop's answer it says that there is no preference, which ends in light.
        QTest::newRow("follow a dark desktop") << S::Unknown << S::Dark << S::Dark;
        QTest::newRow("follow an unknown desktop") << S::Unknown << S::Unknown << S::Light;
        // An explicit request wins over the desktop in both directions.
        QTest::newRow("light over a dark desktop") << S::Light << S::Dark << S::Light;
        QTest::newRow("dark over a light desktop") << S::Dark << S::Light << S::Dark;
    }
    void effectiveAppearance()
    {
        QFETCH(Qt::ColorScheme, requested);
        QFETCH(Qt::ColorScheme, desktop);
        QFETCH(Qt::ColorScheme, drawn);
        QCOMPARE(Appearance::effective(requested, desktop), drawn);
    }

    void themeColoursChangeInPlace()
    {
        // The scheme is set before the Theme exists, so the spy starts from a known light state
        // and counts just the changes made below.
        AppSettings::requestColorScheme(Qt::ColorScheme::Light);
        Theme theme;
        QSignalSpy changed(&theme, &Theme::colorsChanged);
        QCOMPARE(theme.bg1(), rgb(0xFBFAF7));
        AppSettings::requestColorScheme(Qt::ColorScheme::Dark);
        // The count is read straight after the request with no event loop in between, so the
        // signal has to arrive synchronously, and once per change rather than once per colour.
        QCOMPARE(changed.count(), 1);
        QVERIFY(theme.dark());
        QCOMPARE(theme.bg1(), rgb(0x1C1A16));
        // A fixed colour: it keeps this value although the theme is now dark.
        QCOMPARE(theme.statusIdleDot(), rgb(0xA9A394));
        // Switching back checks the other direction and leaves light as the requested scheme for
        // the tests that follow.
        AppSettings::requestColorScheme(Qt::ColorScheme::Light);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(theme.bg1(), rgb(0xFBFAF7));
    }

    void pills_data()
    {
        QTest::addColumn<PillStyle>("style");
        QTest::addColumn<Qt::ColorScheme>("scheme");
        QTest::addColumn<QColor>("bg");
        QTest::addColumn<QColor>("dot");
        QTest::addColumn<QColor>("fg");
        using S = Qt::ColorScheme;
        QTest::newRow("earning") << PillStyle::earning << S::Light << rgb(0xECF4EE) << rgb(0x19C27A) << rgb(0x0A6E43);
        QTest::newRow("earning dark") << PillStyle::earning << S::Dark << rgb(0x0A2518) << rgb(0x1FD688) << rgb(0x62AA7E);
        QTest::newRow("idle") << PillStyle::idle << S::Light << rgb(0xF5F3ED) << rgb(0xA9A394) << rgb(0x6B6659);
        // The dot keeps its fixed value in the dark scheme, where it happens to equal the text
        // colour; in the light row above the two differ.
        QTest::newRow("idle dark, fixed dot") << PillStyle::idle << S::Dark << rgb(0x242119) << rgb(0xA9A394) << rgb(0xA9A394);
        // Tinted pills use one colour three times: opaque for dot and text, and at low alpha for
        // the background. The share varies by style, 10 % here and 12 % for paused and warn.
        QTest::newRow("info at 10 %") << PillStyle::info << S::Light << rgb(0x4A6B8A, 0.10) << rgb(0x4A6B8A) << rgb(0x4A6B8A);
        QTest::newRow("paused at 12 %") << PillStyle::paused << S::Dark << rgb(0xC47A2A, 0.12) << rgb(0xC47A2A) << rgb(0xC47A2A);
        QTest::newRow("offline at 10 %") << PillStyle::offline << S::Light << rgb(0xD14E3E, 0.10) << rgb(0xD14E3E) << rgb(0xD14E3E);
        QTest::newRow("warn at 12 %") << PillStyle::warn << S::Light << rgb(0xB88A2E, 0.12) << rgb(0xB88A2E) << rgb(0xB88A2E);
        // Dot and text stay at the fixed 0x4A6B8A in dark, where the infoColor token would be
        // 0x6A92B8; only the background follows the scheme.
        QTest::newRow("updating") << PillStyle::updating << S::Dark << rgb(0x1A1228) << rgb(0x4A6B8A) << rgb(0x4A6B8A);
        QTest::newRow("waiting, fixed at 10 %") << PillStyle::waiting << S::Dark << rgb(0xE0B366, 0.10) << rgb(0xE0B366) << rgb(0xE0B366);
    }
    void pills()
    {
        QFETCH(PillStyle, style);
        QFETCH(Qt::ColorScheme, scheme);
        QFETCH(QColor, bg);
        QFETCH(QColor, dot);
        QFETCH(QColor, fg);
        const PillColors colors = pillColors(style, scheme);
        // This comparison includes alpha, so a background tinted at 10 % instead of 12 % fails
        // even when its hex is right.
        QCOMPARE(colors.bg, bg);
        QCOMPARE(colors.dot, dot);
        QCOMPARE(colors.fg, fg);
    }

    void buttons_data()
    {
        QTest::addColumn<ButtonVariant>("variant");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<Qt::ColorScheme>("scheme");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("label");
        QTest::addColumn<QColor>("border");
        using S = Qt::ColorScheme;
        using V = ButtonVariant;
        // Qt::transparent is black with zero alpha. QColor equality also compares the colour
        // channels, so another colour at zero alpha would not match it.
        const QColor clear(Qt::transparent);
        QTest::newRow("primary") << V::primary << true << false << S::Light << rgb(0x6B4FCE) << rgb(0xFBFAF7) << clear;
        QTest::newRow("primary pressed") << V::primary << true << true << S::Light << rgb(0x3D2B8A) << rgb(0xFBFAF7) << clear;
        // In dark, pressing makes the fill lighter, not darker, so the label has to be the dark
        // 0x1A1814 to stay readable.
        QTest::newRow("primary pressed dark") << V::primary << true << true << S::Dark << rgb(0xC4B2E8) << rgb(0x1A1814) << clear;
        QTest::newRow("ghost") << V::ghost << true << false << S::Light << clear << rgb(0x1A1814) << rgb(0xD9D3C5);
        QTest::newRow("ghost pressed") << V::ghost << true << true << S::Light << rgb(0xECE8DE) << rgb(0x1A1814) << rgb(0xD9D3C5);
        // Despite the variant's name, no warning colour appears: the fill is the bg3 value and the
        // label the fg1 value.
        QTest::newRow("warn is neutral") << V::warn << true << false << S::Light << rgb(0xECE8DE) << rgb(0x1A1814) << rgb(0xECE8DE);
        QTest::newRow("warn pressed") << V::warn << true << true << S::Dark << rgb(0x3A3731) << rgb(0xF5F3ED) << rgb(0x2E2B25);
        // Disabled takes precedence over pressed and over the variant: these four combinations
        // share one look. The variant's number goes into the tag to keep the row names apart.
        for (V variant : {V::primary, V::warn}) {
            for (bool pressed : {false, true}) {
                QTest::addRow("disabled %d%s", int(variant), pressed ? " pressed" : "")
                    << variant << false << pressed << S::Light << rgb(0xECE8DE) << rgb(0x6B6659) << rgb(0xECE8DE);
            }
        }
        // A disabled ghost is dimmer than an enabled one, never filled like a live button.
        for (bool pressed : {false, true}) {
            // Label and border both step down from the enabled ghost: the label from 0x1A1814 to
            // fg4, the border from 0xD9D3C5 to 0xECE8DE. Pressing adds no fill, unlike on an
            // enabled ghost.
            QTest::addRow("disabled ghost%s", pressed ? " pressed" : "")
                << V::ghost << false << pressed << S::Light << clear
                << ColorTokens::color(ColorToken::fg4, S::Light) << rgb(0xECE8DE);
        }
    }
    void buttons()
    {
        QFETCH(ButtonVariant, variant);
        QFETCH(bool, enabled);
        QFETCH(bool, pressed);
        QFETCH(Qt::ColorScheme, scheme);
        QFETCH(QColor, fill);
        QFETCH(QColor, label);
        QFETCH(QColor, border);
        const ButtonColors colors = buttonColors(variant, enabled, pressed, scheme);
        QCOMPARE(colors.fill, fill);
        QCOMPARE(colors.label, label);
        QCOMPARE(colors.border, border);
    }

    void buttonSizes()
    {
        // Packs the metrics into a tuple so that one comparison covers a size. The order is
        // vertical padding, horizontal padding, font size, so sm reads as 5 by 10 with 12 px or pt
        // text left to the caller.
        const auto metrics = [](ButtonSize size) {
            const ButtonMetrics m = buttonMetrics(size);
            return std::tuple{m.verticalPadding, m.horizontalPadding, m.fontSize};
        };
        QCOMPARE(metrics(ButtonSize::sm), std::tuple(5, 10, 12));
        QCOMPARE(metrics(ButtonSize::regular), std::tuple(7, 12, 13));
        QCOMPARE(metrics(ButtonSize::lg), std::tuple(11, 20, 15));
    }

    void faces_data()
    {
        QTest::addColumn<FontFamily>("family");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("face");
        // Weights lighter than regular fall back to the regular face, in each of the three
        // families.
        QTest::newRow("sans thin") << FontFamily::sans << int(QFont::Thin) << u"Geist-Regular"_s;
        QTest::newRow("sans light") << FontFamily::sans << int(QFont::Light) << u"Geist-Regular"_s;
        QTest::newRow("sans regular") << FontFamily::sans << int(QFont::Normal) << u"Geist-Regular"_s;
        QTest::newRow("sans medium") << FontFamily::sans << int(QFont::Medium) << u"Geist-Medium"_s;
        QTest::newRow("sans semibold") << FontFamily::sans << int(QFont::DemiBold) << u"Geist-SemiBold"_s;
        QTest::newRow("sans bold") << FontFamily::sans << int(QFont::Bold) << u"Geist-Bold"_s;
        // Weights above the heaviest face use that face. For sans this is Bold; for mono and serif
        // it is SemiBold, which is why their bold rows expect SemiBold.
        QTest::newRow("sans black") << FontFamily::sans << int(QFont::Black) << u"Geist-Bold"_s;
        // 550 lies between Medium (500) and DemiBold (600) yet gives Regular, so the choice is not
        // made by the nearest weight.
        QTest::newRow("sans between weights") << FontFamily::sans << 550 << u"Geist-Regular"_s;
        QTest::newRow("mono ultralight") << FontFamily::mono << int(QFont::ExtraLight) << u"JetBrainsMono-Regular"_s;
        QTest::newRow("mono medium") << FontFamily::mono << int(QFont::Medium) << u"JetBrainsMono-Medium"_s;
        QTest::newRow("mono bold") << FontFamily::mono << int(QFont::Bold) << u"JetBrainsMono-SemiBold"_s;
        QTest::newRow("mono heavy") << FontFamily::mono << int(QFont::ExtraBold) << u"JetBrainsMono-SemiBold"_s;
        QTest::newRow("serif thin") << FontFamily::serif << int(QFont::Thin) << u"Newsreader16pt-Regular"_s;
        QTest::newRow("serif medium") << FontFamily::serif << int(QFont::Medium) << u"Newsreader16pt-Medium"_s;
        QTest::newRow("serif bold") << FontFamily::serif << int(QFont::Bold) << u"Newsreader16pt-SemiBold"_s;
    }
    void faces()
    {
        QFETCH(FontFamily, family);
        QFETCH(int, weight);
        QFETCH(QString, face);
        QCOMPARE(QString(FontFaces::face(family, weight).name), face);
    }

    void formatGBValue_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<bool>("trim");
        QTest::addColumn<QString>("text");
        // Trimming drops the decimals when the value is less than 0.05 from a whole number: 12.03
        // is 0.03 away and gives 12, while 12.06 is 0.06 away and is rounded to 12.1.
        QTest::newRow("near a whole") << 12.03 << 1 << true << u"12"_s;
        QTest::newRow("not near") << 12.06 << 1 << true << u"12.1"_s;
        QTest::newRow("half") << 12.5 << 1 << true << u"12.5"_s;
        QTest::newRow("below a whole") << 11.96 << 1 << true << u"12"_s;
        QTest::newRow("untrimmed") << 11.96 << 1 << false << u"12.0"_s;
        // The limit itself is excluded: at a distance of exactly 0.05 the decimals stay. Two
        // digits are asked for so that the kept value is visible.
        QTest::newRow("exactly 0.05 away") << 0.05 << 2 << true << u"0.05"_s;
        // Rounding -0.02 yields negative zero, which would print as "-0" if its sign were not
        // dropped.
        QTest::newRow("no minus on zero") << -0.02 << 1 << true << u"0"_s;
        QTest::newRow("negative whole") << -3.01 << 1 << true << u"-3"_s;
        // The digit count is held to 0 to 6: -3 acts as 0 and 9 acts as 6.
        QTest::newRow("negative count") << 12.34 << -3 << false << u"12"_s;
        QTest::newRow("count above 6") << 1.5 << 9 << false << u"1.500000"_s;
        // 1e19 exceeds the largest signed 64-bit integer, about 9.22e18, so a whole value cannot
        // be printed by way of a qint64.
        QTest::newRow("beyond 64 bits") << 1e19 << 0 << true << u"10000000000000000000"_s;
    }
    void formatGBValue()
    {
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(bool, trim);
        QFETCH(QString, text);
        // Never localised, whatever the default locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(MirvoFormat::formatGBValue(value, precision, trim), text);
        QLocale::setDefault(QLocale::c());
    }

    void rateSanitising_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("sanitized");
        QTest::addColumn<bool>("repair");
        // Values that are not finite become the default 0.162. That holds for infinity too, which
        // is not clamped to the upper bound as 3.0 is.
        QTest::newRow("not a number") << nan << 0.162 << true;
        QTest::newRow("plus infinity") << inf << 0.162 << true;
        QTest::newRow("minus infinity") << -inf << 0.162 << true;
        QTest::newRow("negative") << -0.5 << 0.0 << true;
        QTest::newRow("above 2") << 3.0 << 2.0 << true;
        // Both bounds, 0 and 2, are valid as they stand and need no repair.
        QTest::newRow("zero") << 0.0 << 0.0 << false;
        QTest::newRow("two") << 2.0 << 2.0 << false;
        QTest::newRow("inside") << 0.1625 << 0.1625 << false;
    }
    void rateSanitising()
    {
        QFETCH(double, rate);
        QFETCH(double, sanitized);
        QFETCH(bool, repair);
        QCOMPARE(ElectricityRate::sanitized(rate), sanitized);
        // In these rows repair is true exactly where sanitising changes the value; the two
        // functions have to stay in step.
        QCOMPARE(ElectricityRate::needsRepair(rate), repair);
    }

    void rateText()
    {
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale de(QLocale::German, QLocale::Germany);
        // The text has at least two decimals and at most three: 0.1 is padded to 0.10 and 0.1625
        // is rounded to 0.163.
        QCOMPARE(ElectricityRate::format(0.1, us), u"0.10"_s);
        QCOMPARE(ElectricityRate::format(0.1, de), u"0,10"_s);
        QCOMPARE(ElectricityRate::format(0.162, us), u"0.162"_s);
        QCOMPARE(ElectricityRate::format(0.1625, us), u"0.163"_s);
        // Formatting sanitises first, so 5 shows as the bound 2.00 and NaN as the default.
        QCOMPARE(ElectricityRate::format(5, us), u"2.00"_s);
        QCOMPARE(ElectricityRate::format(nan, us), u"0.162"_s);
        // Parsing ignores surrounding blanks and reads the decimal sign of the given locale. Text
        // that is no number, or no text at all, gives nullopt rather than a zero rate.
        QCOMPARE(ElectricityRate::parse(u" 0,1 "_s, de), std::optional(0.1));
        QCOMPARE(ElectricityRate::parse(u"0.1"_s, us), std::optional(0.1));
        QCOMPARE(ElectricityRate::parse(u"abc"_s, us), std::nullopt);
        QCOMPARE(ElectricityRate::parse(QString(), us), std::nullopt);
    }

    // Left with the text it showed, the field stores nothing; any other number is the new rate.
    void rateEdited_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("shown");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<std::optional<double>>("stored");
        // 0.1625 is shown as 0.163, so storing the unchanged text would silently replace the finer
        // value with the rounded one.
        QTest::newRow("as shown, rounded") << u"0.163"_s << 0.1625 << u"en_US"_s << std::optional<double>();
        // The comparison is by number, not by characters: 0.1630 equals the shown 0.163.
        QTest::newRow("as shown, more digits") << u" 0.1630 "_s << 0.1625 << u"en_US"_s << std::optional<double>();
        QTest::newRow("as shown, German") << u"0,163"_s << 0.1625 << u"de_DE"_s << std::optional<double>();
        // What counts is the shown 0.163, not the rate behind it, so typing 0.1625 is an edit and
        // is stored.
        QTest::newRow("the unrounded value") << u"0.1625"_s << 0.1625 << u"en_US"_s << std::optional(0.1625);
        QTest::newRow("another value") << u"0.2"_s << 0.1625 << u"en_US"_s << std::optional(0.2);
        QTest::newRow("above the bound") << u"5"_s << 0.15 << u"en_US"_s << std::optional(2.0);
        QTest::newRow("not a number") << u"abc"_s << 0.15 << u"en_US"_s << std::optional<double>();
        QTest::newRow("empty") << QString() << 0.15 << u"en_US"_s << std::optional<double>();
        // The rate 5.0 was shown sanitised as 2.00. Leaving that text alone stores nothing, so
        // merely visiting the field does not write the repaired rate.
        QTest::newRow("shown repaired, left as shown") << u"2.00"_s << 5.0 << u"en_US"_s << std::optional<double>();
    }
    void rateEdited()
    {
        QFETCH(QString, text);
        QFETCH(double, shown);
        QFETCH(QString, locale);
        QTEST(ElectricityRate::edited(text, shown, QLocale(locale)), "stored");
    }

    void rateStepper()
    {
        // A step is 0.01 and the result is held to 0 to 2, so 1.995 + 0.01 = 2.005 ends at 2.0.
        QCOMPARE(ElectricityRate::stepped(0.15, +1), 0.16);
        QCOMPARE(ElectricityRate::stepped(0.15, -1), 0.14);
        QCOMPARE(ElectricityRate::stepped(2.0, +1), 2.0);
        QCOMPARE(ElectricityRate::stepped(1.995, +1), 2.0);
        QCOMPARE(ElectricityRate::stepped(0.0, -1), 0.0);
        // A rate that is no number is sanitised before the step: 0.162 + 0.01 = 0.172.
        QCOMPARE(ElectricityRate::stepped(nan, +1), 0.172);
        // 200 steps of 0.01 go from one bound to the other. QCOMPARE on doubles allows a tiny
        // relative difference, but steps that drift or stall would still show.
        double rate = 0.0;
        for (int i = 0; i < 200; ++i)
            rate = ElectricityRate::stepped(rate, +1);
        QCOMPARE(rate, 2.0);
    }

    // A wrapped status line never ends with one word alone: its last two words stay together.
    void lastWordsTogether_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Only the last blank turns into a no-break space (U+00A0); the earlier ones still allow a
        // line break.
        QTest::newRow("words") << u"Looking for work · Online and ready for paid work"_s
                               << u"Looking for work · Online and ready for paid\u00A0work"_s;
        // The blank at the very end separates no words, so it stays and the one before "act." is
        // replaced.
        QTest::newRow("trailing blank") << u"need to act. "_s << u"need to\u00A0act. "_s;
        QTest::newRow("one word") << u"Earning"_s << u"Earning"_s;
        // A run of blanks is left as it is; changing only one of the two would still allow a break
        // at the other.
        QTest::newRow("double blank kept") << u"a  b"_s << u"a  b"_s;
        // There is no word before this blank, so there is nothing to join.
        QTest::newRow("leading blank only") << u" word"_s << u" word"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void lastWordsTogether()
    {
        QFETCH(QString, text);
        QTEST(DesignText::keepLastWordsTogether(text), "shown");
    }

    void lastUpdated()
    {
        const QDateTime when(QDate(2026, 4, 20), QTime(15, 24));
        const QString us = lastUpdatedText(when, QLocale(QLocale::English, QLocale::UnitedStates));
        // Only the start and the end are checked, because the blank before PM differs between
        // versions of the locale data and may be a narrow no-break space.
        QVERIFY2(us.startsWith(u"Last updated 3:24"_s) && us.endsWith(u"PM"_s), qPrintable(us));
        // The German short time uses 24 hours and has no suffix, so the whole text can be
        // compared.
        QCOMPARE(lastUpdatedText(when, QLocale(QLocale::German, QLocale::Germany)), u"Last updated 15:24"_s);
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(TestDesignRules)
#include "tst_designrules.moc"

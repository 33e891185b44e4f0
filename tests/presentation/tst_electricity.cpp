/*
 * Tests the electricity settings and the sums that turn watts, a rate and a time into dollars.
 * Settings cases write raw values into an in-memory store through `store` and read them back with
 * the loaders, so bad stored types and ranges reach the code as they would on disk. The remaining
 * cases call functions that take plain arguments. Where a slot has a partner ending in `_data`, Qt
 * Test runs the partner first and then calls the slot once per row, with QFETCH reading the row's
 * cells by column name.
 */
#include "TestMain.h"

#include "config/UserDefaults.h"
#include "presentation/Electricity.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace mirvo;
using namespace mirvo::presentation;

namespace MIRVO_TEST_UNIT {

// Both serve as inputs only: the expected columns stay finite, because the code under test has to
// replace such values or drop them.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const QString rateKey = QString::fromLatin1(ElectricityCostSettings::rateKey);
const QString presetKey = QString::fromLatin1(ElectricityCostSettings::presetKey);
const QString workKey = QString::fromLatin1(ElectricityCostSettings::workCPUPercentKey);

// Table cells: an invalid QVariant leaves the key unset.
void store(UserDefaults& defaults, const QString& key, const QVariant& value)
{
    if (!value.isValid())
        return;
    if (value.typeId() == QMetaType::QString)
        defaults.setString(key, value.toString());
    else if (value.typeId() == QMetaType::QStringList)
        defaults.setStringList(key, value.toStringList());
    else
        defaults.setDouble(key, value.toDouble());
}

class ElectricityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadSettings_data()
    {
        // Three stored inputs, then three expected results. The cells must follow the column order
        // and match the column types exactly, hence QVariant(0.25) and not a bare 0.25. An invalid
        // `work` cell means that no value is expected.
        QTest::addColumn<QVariant>("storedRate");
        QTest::addColumn<QVariant>("storedPreset");
        QTest::addColumn<QVariant>("storedWork");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QVariant>("work");
        const QVariant none;
        QTest::newRow("nothing") << none << none << none << 0.162 << u"national-average"_s << none;
        QTest::newRow("rate only: custom") << QVariant(0.25) << none << none << 0.25 << u"custom"_s << none;
        // Rates are held to the range 0 to 2, so 5 becomes 2 and -1 becomes 0.
        QTest::newRow("5 reads as 2") << QVariant(5.0) << none << none << 2.0 << u"custom"_s << none;
        QTest::newRow("-1 reads as 0") << QVariant(-1.0) << none << none << 0.0 << u"custom"_s << none;
        // An unusable rate falls back to 0.162, yet the preset still reads as custom: the presence
        // of a stored rate decides that, not whether it can be used.
        QTest::newRow("not finite") << QVariant(nan) << none << none << 0.162 << u"custom"_s << none;
        QTest::newRow("a word is no free rate") << QVariant(u"cheap"_s) << none << none << 0.162 << u"custom"_s << none;
        QTest::newRow("a list is no rate") << QVariant(QStringList{u"0.1"_s}) << none << none << 0.162 << u"custom"_s
                                           << none;
        QTest::newRow("numeric text") << QVariant(u" 0.3 "_s) << none << none << 0.3 << u"custom"_s << none;
        QTest::newRow("a preset") << QVariant(0.108) << QVariant(u"texas"_s) << none << 0.108 << u"texas"_s << none;
        // Preset names match by exact case, so "Texas" counts as no preset. Without a stored rate
        // that gives national-average; with one, as in the next row, it gives custom.
        QTest::newRow("wrong-case preset") << none << QVariant(u"Texas"_s) << none << 0.162 << u"national-average"_s
                                           << none;
        QTest::newRow("wrong-case preset with a rate")
            << QVariant(0.2) << QVariant(u"TEXAS"_s) << none << 0.2 << u"custom"_s << none;
        // A stored 0 reads as unset, while 12345 is cut to 10000. Infinity, further down, is
        // dropped and not cut to the limit.
        QTest::newRow("work 0") << none << none << QVariant(0.0) << 0.162 << u"national-average"_s << none;
        QTest::newRow("work 12345") << none << none << QVariant(12345.0) << 0.162 << u"national-average"_s
                                    << QVariant(10000.0);
        QTest::newRow("work not finite") << none << none << QVariant(inf) << 0.162 << u"national-average"_s << none;
        QTest::newRow("work a word") << none << none << QVariant(u"busy"_s) << 0.162 << u"national-average"_s << none;
        QTest::newRow("work 42") << none << none << QVariant(42.0) << 0.162 << u"national-average"_s << QVariant(42.0);
    }
    void loadSettings()
    {
        QFETCH(QVariant, storedRate);
        QFETCH(QVariant, storedPreset);
        QFETCH(QVariant, storedWork);
        QFETCH(double, rate);
        QFETCH(QString, preset);
        QFETCH(QVariant, work);
        // A new store for each row keeps a key set by one row from reaching the next.
        auto defaults = UserDefaults::inMemory();
        store(*defaults, rateKey, storedRate);
        store(*defaults, presetKey, storedPreset);
        store(*defaults, workKey, storedWork);
        QCOMPARE(ElectricityCostSettings::loadRate(*defaults), rate);
        QCOMPARE(rawString(ElectricityCostSettings::loadRatePreset(*defaults)), preset);
        const auto loaded = ElectricityCostSettings::loadWorkCPUPercent(*defaults);
        // Presence is compared first. QCOMPARE leaves the slot on a mismatch, so the value below
        // is compared only when both sides have one.
        QCOMPARE(loaded.has_value(), work.isValid());
        if (loaded)
            QCOMPARE(*loaded, work.toDouble());
    }

    void storeWorkCPU()
    {
        auto defaults = UserDefaults::inMemory();
        ElectricityCostSettings::storeWorkCPUPercent(12345, *defaults);
        // Looks at the stored value itself. Reading it through the loader would prove nothing, as
        // the loader cuts 12345 to 10000 too.
        QCOMPARE(defaults->object(workKey), std::optional<UserDefaults::Value>(10000.0));
        ElectricityCostSettings::storeWorkCPUPercent(0, *defaults);
        QVERIFY(!defaults->contains(workKey));
        // Stores a good value first, so that the missing key afterwards shows that NaN removed it.
        ElectricityCostSettings::storeWorkCPUPercent(30, *defaults);
        ElectricityCostSettings::storeWorkCPUPercent(nan, *defaults);
        QVERIFY(!defaults->contains(workKey));
        ElectricityCostSettings::storeRatePreset(ElectricityRatePreset::nationalAverage, *defaults);
        QCOMPARE(defaults->string(presetKey), u"national-average"_s);
    }

    void envelopes_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<double>("watts");
        QTest::newRow("Apple M1") << u"Apple M1"_s << 10.0;
        QTest::newRow("Apple M1 Ultra") << u"Apple M1 Ultra"_s << 100.0;
        // "Apple M3 Max" also contains "M3", which alone gives 15 W (last row), so the longer name
        // has to win to reach 65.
        QTest::newRow("Apple M3 Max, not M3") << u"Apple M3 Max"_s << 65.0;
        QTest::newRow("Apple M4 Pro") << u"Apple M4 Pro"_s << 40.0;
        QTest::newRow("upper case") << u"APPLE M2 PRO"_s << 35.0;
        // Names that match no row get 20 W, the empty name included.
        QTest::newRow("Apple M5: no row") << u"Apple M5"_s << 20.0;
        QTest::newRow("empty") << QString() << 20.0;
        QTest::newRow("a Linux brand") << u"AMD Ryzen 9 7950X 16-Core Processor"_s << 20.0;
        // The table matches text, not chips: a brand holding "m3" takes its row.
        QTest::newRow("text containing m3") << u"Intel(R) Core(TM) m3-8100Y CPU @ 1.10GHz"_s << 15.0;
    }
    void envelopes()
    {
        QFETCH(QString, chip);
        QFETCH(double, watts);
        QCOMPARE(PowerMonitor::calibratedEnvelopeWatts(chip), watts);
    }

    void costs_data()
    {
        QTest::addColumn<double>("watts");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("perHour");
        QTest::addColumn<double>("forDuration");
        // Cost per hour is watts / 1000 * rate: 0.035 * 0.162 = 0.00567. One hour costs the same.
        QTest::newRow("35 W at 0.162") << 35.0 << 0.162 << 3600.0 << 0.00567 << 0.00567;
        // The rate is capped at 2, giving 0.035 * 2 = 0.07 an hour, and 7200 s is two hours, so
        // 0.14.
        QTest::newRow("rate 3 taken as 2") << 35.0 << 3.0 << 7200.0 << 0.07 << 0.14;
        QTest::newRow("-5 W") << -5.0 << 0.162 << 3600.0 << 0.0 << 0.0;
        QTest::newRow("negative rate") << 35.0 << -1.0 << 3600.0 << 0.0 << 0.0;
        QTest::newRow("20 W, 0.2, 1800 s") << 20.0 << 0.2 << 1800.0 << 0.004 << 0.002;
        QTest::newRow("0 s") << 20.0 << 0.2 << 0.0 << 0.004 << 0.0;
        QTest::newRow("negative duration") << 20.0 << 0.2 << -60.0 << 0.004 << 0.0;
        // A bad duration zeroes only the second result; the hourly cost stays 0.004.
        QTest::newRow("duration not finite") << 20.0 << 0.2 << inf << 0.004 << 0.0;
        QTest::newRow("watts not finite") << inf << 0.2 << 60.0 << 0.0 << 0.0;
        // Here a NaN rate costs 0, unlike loadRate, which replaces it with 0.162.
        QTest::newRow("rate not a number") << 20.0 << nan << 60.0 << 0.0 << 0.0;
    }
    void costs()
    {
        QFETCH(double, watts);
        QFETCH(double, rate);
        QFETCH(double, seconds);
        QFETCH(double, perHour);
        QFETCH(double, forDuration);
        // QCOMPARE on doubles allows a tiny relative error, so rounding in the product does not
        // fail a row.
        QCOMPARE(PowerMonitor::costPerHourUSD(watts, rate), perHour);
        QCOMPARE(PowerMonitor::costForDurationUSD(watts, rate, seconds), forDuration);
    }

    void costSeries_data()
    {
        QTest::addColumn<QList<double>>("earnings");
        QTest::addColumn<double>("costPerHour");
        QTest::addColumn<QVariant>("grossPerHour");
        QTest::addColumn<QList<double>>("series");
        const QList<double> earnings{1, 0, -2, 4};
        // The factor is 0.01 / 0.5 = 0.02 per dollar earned: 1 gives 0.02, 4 gives 0.08, and the
        // loss of -2 gives 0.
        QTest::newRow("cost per dollar earned") << earnings << 0.01 << QVariant(0.5) << QList<double>{0.02, 0, 0, 0.08};
        // With no usable gross there is nothing to divide by; the result is zeros, still one per
        // point.
        QTest::newRow("no gross earnings") << earnings << 0.01 << QVariant() << QList<double>{0, 0, 0, 0};
        QTest::newRow("gross 0") << earnings << 0.01 << QVariant(0.0) << QList<double>{0, 0, 0, 0};
        QTest::newRow("gross not finite") << earnings << 0.01 << QVariant(inf) << QList<double>{0, 0, 0, 0};
        QTest::newRow("negative cost") << earnings << -0.01 << QVariant(0.5) << QList<double>{0, 0, 0, 0};
        QTest::newRow("points not finite") << QList<double>{nan, inf, 2} << 0.01 << QVariant(0.5)
                                           << QList<double>{0, 0, 0.04};
        QTest::newRow("empty") << QList<double>{} << 0.01 << QVariant(0.5) << QList<double>{};
    }
    void costSeries()
    {
        QFETCH(QList<double>, earnings);
        QFETCH(double, costPerHour);
        QFETCH(QVariant, grossPerHour);
        QFETCH(QList<double>, series);
        const auto gross = grossPerHour.isValid() ? std::optional(grossPerHour.toDouble()) : std::nullopt;
        QCOMPARE(PowerMonitor::estimatedCostSeries(earnings, costPerHour, gross), series);
    }

    void presets_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("shortText");
        QTest::newRow("national average") << u"national-average"_s << u"National average \u00B7 $0.162/kWh"_s << u"US avg"_s;
        QTest::newRow("california") << u"california"_s << u"California \u00B7 $0.329/kWh"_s << u"CA"_s;
        QTest::newRow("texas") << u"texas"_s << u"Texas \u00B7 $0.108/kWh"_s << u"TX"_s;
        QTest::newRow("florida") << u"florida"_s << u"Florida \u00B7 $0.145/kWh"_s << u"FL"_s;
        QTest::newRow("custom shows the default") << u"custom"_s << u"Custom \u00B7 $0.162/kWh"_s << u"Custom"_s;
    }
    void presets()
    {
        QFETCH(QString, raw);
        QFETCH(QString, detail);
        QFETCH(QString, shortText);
        const auto preset = fromRawValue<ElectricityRatePreset>(raw);
        QVERIFY(preset);
        // Point decimals whatever the locale.
        const QLocale previous;
        // German writes 0,162, so a label built with the default locale would fail the comparison.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(detailLabel(*preset), detail);
        QLocale::setDefault(previous);
        QCOMPARE(shortLabel(*preset), shortText);
        QCOMPARE(presetFromShortLabel(shortText), preset);
        // The short labels in the table each hold a capital letter, so lower-casing changes them
        // and the lookup must find nothing.
        QVERIFY(!presetFromShortLabel(shortText.toLower()));
    }
};

} // namespace

MIRVO_TEST_MAIN(ElectricityTest)
#include "tst_electricity.moc"

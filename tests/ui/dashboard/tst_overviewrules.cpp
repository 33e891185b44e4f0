// The overview page's rules and texts, and the weekly summary card's, as tables.

#include "TestMain.h"

#include "account/WeeklySummary.h"
#include "platform/ThermalState.h"
#include "presentation/ModelDownloadCopy.h"
#include "ui/dashboard/OverviewPageCopy.h"
#include "ui/dashboard/WeeklySummaryCopy.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace mirvo;
using namespace mirvo::dashboard;

namespace MIRVO_TEST_UNIT {

namespace Copy = mirvo::dashboard::OverviewPageCopy;
using Copy::HeroEarningsVariant;
using Copy::LoadCase;

// A NaN fails each ordered comparison, so a plain "less than zero" guard lets it through. The
// tables feed it in beside zero and negative numbers to show that it is caught separately.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// An invalid QVariant marks a missing value in the tables. A QVariant column can hold either a
// number or nothing, which a plain double column cannot.
const QVariant none;

// Turns a table cell into the optional the copy functions take. Only an invalid cell becomes
// nullopt: a stored 0.0 or NaN stays a present value, and several rows depend on that difference.
std::optional<double> opt(const QVariant& v)
{
    return v.isValid() ? std::optional(v.toDouble()) : std::nullopt;
}

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row.
// The class has no fields, so no test depends on another having run first.
class OverviewRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void heroVariant_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QVariant>("today");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QVariant>("value");
        using V = HeroEarningsVariant;
        // The typed parameters let the compiler check each row's states and variants. They are
        // stored as int, which needs no meta-type registration, and heroVariant casts the state
        // back.
        const auto row = [](const char* name, LoadCase state, QVariant today, V variant, QVariant value) {
            QTest::newRow(name) << int(state) << today << int(variant) << value;
        };
        // For loading, empty and error the state decides alone: the 3.0 passed with them must not
        // reach the result.
        row("loading, earned", LoadCase::loading, 3.0, V::loading, none);
        row("empty", LoadCase::empty, 3.0, V::noEarnings, none);
        row("error", LoadCase::error, 3.0, V::unavailable, none);
        row("loaded, no figure", LoadCase::loaded, none, V::unavailable, none);
        row("loaded, 12.4", LoadCase::loaded, 12.4, V::amount, 12.4);
        // Zero, negative and NaN figures all count as no earnings once loaded, and the value is
        // then absent rather than 0. Only a figure above zero is handed on as an amount.
        row("loaded, 0", LoadCase::loaded, 0.0, V::noEarnings, none);
        row("loaded, negative", LoadCase::loaded, -1.0, V::noEarnings, none);
        row("loaded, NaN", LoadCase::loaded, nan, V::noEarnings, none);
        // Staleness changes the answer for a missing figure: loaded without one is unavailable,
        // while stale without one stays staleAmount with no value. A stale zero has a variant of
        // its own.
        row("stale, no figure", LoadCase::stale, none, V::staleAmount, none);
        row("stale, 3.5", LoadCase::stale, 3.5, V::staleAmount, 3.5);
        row("stale, 0", LoadCase::stale, 0.0, V::noEarningsStale, none);
    }

    void heroVariant()
    {
        QFETCH(int, state);
        QFETCH(QVariant, today);
        QFETCH(int, variant);
        QFETCH(QVariant, value);
        const Copy::HeroEarnings hero = Copy::heroEarningsVariant(LoadCase(state), opt(today));
        QCOMPARE(int(hero.variant), variant);
        // This compares optionals, so a result of 0 does not pass where the row expects no value.
        QCOMPARE(hero.value, opt(value));
    }

    void heroTexts()
    {
        // The hero amount has two decimals but no currency sign and no thousands separator, unlike
        // the monthly pace below.
        QCOMPARE(Copy::heroAmount(12.4), u"12.40"_s);
        QCOMPARE(Copy::heroAmount(1234.5), u"1234.50"_s);
        // Only the status word is upper-cased; the units keep their case. 125 minutes split into 2
        // hr and 5 min, and an unknown time becomes a dash instead of 0 min.
        QCOMPARE(Copy::statusPillLabel(u"Earning"_s, 125), u"EARNING · 2 hr 5 min WORKED"_s);
        QCOMPARE(Copy::statusPillLabel(u"Idle"_s, std::nullopt), u"IDLE · \u2014 WORKED"_s);
        // 3000 minutes are 2 × 1440 plus 120, hence 2 day 2 hr.
        QCOMPARE(Copy::statusPillLabel(u"Earning"_s, 3000), u"EARNING · 2 day 2 hr WORKED"_s);
        // The projection needs the hourly estimate; rounding is half away from zero.
        QCOMPARE(Copy::paceHourlyText(1.5), u"~$1.50/hr"_s);
        QCOMPARE(Copy::paceMonthlyText(1.5, 37.6), u"~$38/mo"_s);
        // 12.5 is the telling case: rounding half to even would give 12, while 13 is required.
        QCOMPARE(Copy::paceMonthlyText(1.5, 12.5), u"~$13/mo"_s);
        // Thousands grouped as the rest of the money.
        QCOMPARE(Copy::paceMonthlyText(139.32, 101703.6), u"~$101,704/mo"_s);
        // 1,000 is the smallest amount that needs a separator.
        QCOMPARE(Copy::paceMonthlyText(2.5, 1000), u"~$1,000/mo"_s);
        QCOMPARE(Copy::paceMonthlyText(2.5, 1234567.5), u"~$1,234,568/mo"_s);
        QCOMPARE(Copy::paceHourlyText(std::nullopt), QString());
        // A monthly figure alone yields an empty text when the hourly one is absent. A NaN hourly
        // rate is likewise shown as nothing.
        QCOMPARE(Copy::paceMonthlyText(std::nullopt, 37.6), QString());
        QCOMPARE(Copy::paceHourlyText(nan), QString());
    }

    void loadBlock_data()
    {
        QTest::addColumn<double>("cpu");
        QTest::addColumn<QString>("cpuText");
        QTest::addColumn<double>("fraction");
        QTest::newRow("zero") << 0.0 << u"0.0%"_s << 0.0;
        QTest::newRow("negative") << -3.0 << u"0.0%"_s << 0.0;
        // The bar is computed from the figure as displayed, not from the raw reading: 0.42 reads
        // 0.4%, so the fraction is 0.004 and not 0.0042. In the next row 37.6 reads 38% and fills
        // 0.38.
        QTest::newRow("0.42") << 0.42 << u"0.4%"_s << 0.004;
        QTest::newRow("37.6 bar follows the figure") << 37.6 << u"38%"_s << 0.38;
        QTest::newRow("not a number") << nan << u"0.0%"_s << 0.0;
    }

    void loadBlock()
    {
        QFETCH(double, cpu);
        QFETCH(QString, cpuText);
        QFETCH(double, fraction);
        QCOMPARE(Copy::cpuUsageText(cpu), cpuText);
        // QCOMPARE on doubles allows a tiny relative error only, so 0.0042 in place of 0.004 would
        // still fail. Against an expected 0.0 the match has to be exact.
        QCOMPARE(Copy::cpuUsageFraction(cpu), fraction);
    }

    void memoryAndCasts()
    {
        QCOMPARE(Copy::memoryUsageText(3.24, 16), u"3.2 / 16 GB"_s);
        // The installed size loses its fraction, so 24.9 reads 24, while the used amount keeps one
        // decimal.
        QCOMPARE(Copy::memoryUsageText(3.24, 24.9), u"3.2 / 24 GB"_s);
        // Installed memory that is unknown or absurd never reaches an integer conversion unchecked.
        QCOMPARE(Copy::memoryUsageText(3.24, nan), u"3.2 GB"_s);
        QCOMPARE(Copy::memoryUsageText(3.24, inf), u"3.2 GB"_s);
        // Zero is treated like an unknown size: the total is dropped and the used amount stands
        // alone.
        QCOMPARE(Copy::memoryUsageText(3.24, 0), u"3.2 GB"_s);
        // Converting a double beyond the range of qint64 is undefined behaviour, so the value is
        // capped first. The cap of 9e15 lies below 2^53, where a double still holds every whole
        // number exactly.
        QCOMPARE(Copy::wholeGigabytes(1e300), std::optional<qint64>(9000000000000000));
        // NaN ends at the full track here, whereas cpuUsageFraction turns it into 0. Values inside
        // 0 to 1 pass through unrounded, as 0.97 shows.
        QCOMPARE(Copy::trackFraction(nan), 1.0);
        QCOMPARE(Copy::trackFraction(-0.5), 0.0);
        QCOMPARE(Copy::trackFraction(1.7), 1.0);
        QCOMPARE(Copy::trackFraction(0.97), 0.97);
        // Infinity is not handled as a very large number: it reads 0s. The finite 1e300 is capped
        // at 9e15 seconds, and 9e15 / 60 gives the 150000000000000 minutes of the next check.
        QCOMPARE(Copy::formatActiveJobDuration(inf), u"0s"_s);
        QCOMPARE(Copy::formatActiveJobDuration(1e300), u"150000000000000m"_s);
    }

    void activeTime_data()
    {
        QTest::addColumn<QVariant>("minutes");
        QTest::addColumn<QString>("text");
        // Absent and zero must stay distinguishable: no data shows a dash, while 0 and negative
        // minutes show 0 min.
        QTest::newRow("absent") << none << u"\u2014"_s;
        QTest::newRow("negative") << QVariant(-5) << u"0 min"_s;
        QTest::newRow("0") << QVariant(0) << u"0 min"_s;
        QTest::newRow("45") << QVariant(45) << u"45 min"_s;
        // A part that is zero is left out, so 60 reads 1 hr and not 1 hr 0 min. The same holds for
        // 1440 and 2880 further down.
        QTest::newRow("60") << QVariant(60) << u"1 hr"_s;
        QTest::newRow("90") << QVariant(90) << u"1 hr 30 min"_s;
        QTest::newRow("125") << QVariant(125) << u"2 hr 5 min"_s;
        // The last minute before the day unit starts: 23 × 60 + 59 = 1439.
        QTest::newRow("1439") << QVariant(1439) << u"23 hr 59 min"_s;
        QTest::newRow("1440") << QVariant(1440) << u"1 day"_s;
        QTest::newRow("1500") << QVariant(1500) << u"1 day 1 hr"_s;
        // The unit words have no plural form, so two days read 2 day.
        QTest::newRow("2880") << QVariant(2880) << u"2 day"_s;
    }

    void activeTime()
    {
        QFETCH(QVariant, minutes);
        QFETCH(QString, text);
        // The cell is read as a 64-bit integer because the function takes whole minutes; opt()
        // would make it a double.
        QCOMPARE(Copy::formatActiveTime(minutes.isValid() ? std::optional<qint64>(minutes.toLongLong()) : std::nullopt),
                 text);
    }

    void jobRows_data()
    {
        QTest::addColumn<QString>("jobType");
        QTest::addColumn<QVariant>("elapsed");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<bool>("audioReady");
        QTest::addColumn<QVariant>("progress");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("eta");
        QTest::addColumn<double>("bar");
        // While the audio is missing, the detail says so after the model name, where a running job
        // has its elapsed time.
        QTest::newRow("audio not ready") << u"transcription"_s << none << none << false << none << u"Transcription"_s
                                         << u"Large · downloading audio"_s << QString() << 0.0;
        // An expected duration without an elapsed one gives no time left, since there is nothing
        // to subtract. The detail is then just the model name.
        QTest::newRow("audio ready") << u"transcription"_s << none << QVariant(90.0) << true << none
                                     << u"Transcription"_s << u"Large"_s << QString() << 0.0;
        // Elapsed seconds round up, so 42.2 becomes 43s. No expected duration means no time left.
        QTest::newRow("42.2 s rounds up") << u"speech-to-text"_s << QVariant(42.2) << none << true << QVariant(0.2)
                                          << u"Text gen"_s << u"Large · 43s"_s << QString() << 0.2;
        // 100 − 30 leaves 70 seconds, which read as whole minutes rounded down, ~1m. The elapsed
        // 30 is under a minute and stays in seconds.
        QTest::newRow("70 s left: minutes") << u"text-embedding"_s << QVariant(30.0) << QVariant(100.0) << true
                                            << QVariant(0.3) << u"Embeddings"_s << u"Large · 30s"_s << u"~1m"_s << 0.3;
        // 100 − 50 leaves 50 seconds, shown as seconds. The mixed-case type also shows that
        // matching ignores case.
        QTest::newRow("50 s left") << u"Image-Captioning"_s << QVariant(50.0) << QVariant(100.0) << true
                                   << QVariant(0.97) << u"Image gen"_s << u"Large · 50s"_s << u"~50s"_s << 0.97;
        // Once elapsed passes expected, 100 against 90, the time left disappears instead of going
        // negative. A type that matches no known kind gets the general label Job.
        QTest::newRow("past the expectation") << u"asr"_s << QVariant(100.0) << QVariant(90.0) << true << none
                                              << u"Job"_s << u"Large · 1m"_s << QString() << 0.0;
        QTest::newRow("llm, audio") << u"LLM"_s << QVariant(125.0) << none << true << none << u"Text gen"_s
                                    << u"Large · 2m"_s << QString() << 0.0;
        // An elapsed 0 is a real value and shows 0s, unlike an absent one. Half a second left
        // rounds up to ~1s, so the text does not claim zero while time remains.
        QTest::newRow("audio job") << u"audio"_s << QVariant(0.0) << QVariant(0.5) << true << none
                                   << u"Transcription"_s << u"Large · 0s"_s << u"~1s"_s << 0.0;
    }

    void jobRows()
    {
        QFETCH(QString, jobType);
        QFETCH(QVariant, elapsed);
        QFETCH(QVariant, expected);
        QFETCH(bool, audioReady);
        QFETCH(QVariant, progress);
        QFETCH(QString, label);
        QFETCH(QString, detail);
        QFETCH(QString, eta);
        QFETCH(double, bar);
        // The id and model name are fixed, so each expected detail starts with Large and the rows
        // vary only in what decides the wording.
        appstate::AppModel::ActiveShard shard;
        shard.id = u"s-1"_s;
        shard.jobType = jobType;
        shard.modelName = u"Large"_s;
        shard.elapsedSeconds = opt(elapsed);
        shard.expectedSeconds = opt(expected);
        shard.progressFraction = opt(progress);
        shard.isAudioReady = audioReady;
        const Copy::ActiveJobDisplay row = Copy::activeJobDisplay(shard);
        QCOMPARE(row.id, u"s-1"_s);
        // The label is not part of the display row. It is derived from row.type, so this also
        // checks that activeJobDisplay fills in a usable type.
        QCOMPARE(Copy::jobTypeLabel(row.type), label);
        QCOMPARE(row.detail, detail);
        QCOMPARE(row.eta, eta);
        // An absent progress fraction has to arrive as 0.0, because the row's progress is a plain
        // number.
        QCOMPARE(row.progress, bar);
        QCOMPARE(Copy::jobsTodayText(1), u"1 job today"_s);
        QCOMPARE(Copy::jobsTodayText(0), u"0 jobs today"_s);
        QCOMPARE(Copy::jobsTodayText(3), u"3 jobs today"_s);
    }

    void balanceAndHold()
    {
        const std::pair<QString, QString> local{u"Friday Mar 6"_s, u"Friday Mar 13"_s};
        // No block: local labels and balances, absent amounts read as zero.
        auto [first, second] = Copy::paymentColumns(std::nullopt, local, 12.5, std::nullopt);
        QCOMPARE(first, (Copy::PaymentColumn{u"Friday Mar 6"_s, 12.5, true}));
        // The missing amount stays absent in the column. It turns into $0.00 only in
        // paymentAmountText, so the column still tells unknown from zero.
        QCOMPARE(second, (Copy::PaymentColumn{u"Friday Mar 13"_s, std::nullopt, false}));
        QCOMPARE(Copy::paymentAmountText(first.amount), u"$12.50"_s);
        QCOMPARE(Copy::paymentAmountText(second.amount), u"$0.00"_s);
        // Payment amounts are not grouped, and the minus sign follows the dollar sign.
        // formatMicrousd, tested below, puts the sign first.
        QCOMPARE(Copy::paymentAmountText(1234.5), u"$1234.50"_s);
        QCOMPARE(Copy::paymentAmountText(-2.0), u"$-2.00"_s);
        QCOMPARE(Copy::paymentAmountText(nan), u"$0.00"_s);
        // A block is used whole, labels as sent, a zero included.
        const auto sent = std::pair{Copy::DisbursementEntry{u"FRI, JUL 17"_s, 0}, Copy::DisbursementEntry{u"Jul 24"_s, 9}};
        // The local amounts 12.5 and 3 are passed on purpose although a block is present: neither
        // may show up in the result. The sent 0 in particular must not fall back to 12.5.
        std::tie(first, second) = Copy::paymentColumns(sent, local, 12.5, 3);
        QCOMPARE(first, (Copy::PaymentColumn{u"FRI, JUL 17"_s, 0.0, true}));
        QCOMPARE(second, (Copy::PaymentColumn{u"Jul 24"_s, 9.0, false}));
        QCOMPARE(Copy::paymentCaption(true), u"Payable by this date"_s);
        QCOMPARE(Copy::paymentCaption(false), u"Estimated payment"_s);
        // The balance card has no empty or error look of its own: both map to loaded, while stale
        // and loading pass through unchanged.
        QCOMPARE(Copy::balanceCardState(LoadCase::empty), LoadCase::loaded);
        QCOMPARE(Copy::balanceCardState(LoadCase::error), LoadCase::loaded);
        QCOMPARE(Copy::balanceCardState(LoadCase::stale), LoadCase::stale);
        QCOMPARE(Copy::balanceCardState(LoadCase::loading), LoadCase::loading);

        // Only exactly 1 takes the singular; 0 is plural. An unknown hold gets a different
        // sentence rather than a guessed number.
        QCOMPARE(Copy::holdCopy(1), u"your current hold is 1 day"_s);
        QCOMPARE(Copy::holdCopy(0), u"your current hold is 0 days"_s);
        QCOMPARE(Copy::holdCopy(14), u"your current hold is 14 days"_s);
        QCOMPARE(Copy::holdCopy(std::nullopt), u"completed work clears after your hold period"_s);
        // holdCopy returns a lower-case fragment without a full stop. footnoteText joins it on as
        // a sentence, adding both the capital and the stop.
        QVERIFY(Copy::footnoteText(Copy::holdCopy(7)).endsWith(u"marks them sent. Your current hold is 7 days."_s));
        QVERIFY(Copy::footnoteText(Copy::holdCopy(std::nullopt)).endsWith(u"after your hold period."_s));
    }

    void thermal_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("dot");
        QTest::addColumn<QString>("text");
        // The empty label is a signal to thermal(): it means that no indicator is expected. A row
        // that expects one therefore needs a label. The badge colours are given even here.
        QTest::newRow("nominal") << int(ThermalState::Nominal) << QString() << QString() << QString()
                                 << u"earningText"_s << u"earningText"_s;
        // Fair colours only the dot as a warning and leaves the text neutral. From serious on, dot
        // and text share one colour.
        QTest::newRow("fair") << int(ThermalState::Fair) << u"Warm"_s << u"Warm"_s
                              << u"This computer is running warm."_s << u"warnColor"_s << u"fg2"_s;
        QTest::newRow("serious") << int(ThermalState::Serious) << u"Hot"_s << u"Hot"_s
                                 << u"This computer is hot and may reduce sustained performance."_s << u"warnColor"_s
                                 << u"warnColor"_s;
        QTest::newRow("critical") << int(ThermalState::Critical) << u"Throttling"_s << u"Throttling"_s
                                  << u"The system reports critical thermal pressure."_s << u"errorColor"_s
                                  << u"errorColor"_s;
        // Unknown is reported as elevated pressure and not as nominal. It is also the one row
        // whose value is longer than its label, so swapping the two fields would fail here.
        QTest::newRow("other") << int(ThermalState::Unknown) << u"Thermal pressure"_s
                               << u"Elevated thermal pressure"_s << u"The system reports elevated thermal pressure."_s
                               << u"fg3"_s << u"fg2"_s;
    }

    void thermal()
    {
        QFETCH(int, state);
        QFETCH(QString, label);
        QFETCH(QString, value);
        QFETCH(QString, caption);
        QFETCH(QString, dot);
        QFETCH(QString, text);
        const auto indicator = Copy::thermalIndicator(ThermalState(state));
        QCOMPARE(indicator.has_value(), !label.isEmpty());
        // Nominal yields no indicator, so there is nothing to dereference. The colour check stands
        // outside the condition because it applies to that state too.
        if (indicator)
            QCOMPARE(*indicator, (Copy::ThermalIndicator{label, caption, u"Thermal state"_s, value}));
        QCOMPARE(Copy::thermalBadgeColors(ThermalState(state)), std::pair(dot, text));
    }

    void chartAccessibility()
    {
        QCOMPARE(Copy::cpuChartAccessibilityValue(0.4, 37.6), u"Mirvo 0.4% of computer CPU, other apps 38% of computer CPU."_s);
        // The total goes through wholeGigabytes first, so 17.9 is spoken as 17 GB below. For NaN
        // the whole "on a … computer" part is dropped.
        QCOMPARE(Copy::ramChartAccessibilityValue(2.24, 9.5, Copy::wholeGigabytes(16)),
                 u"Mirvo 2.2 GB, all other measured memory 9.5 GB, on a 16 GB computer."_s);
        QVERIFY(Copy::ramChartAccessibilityValue(1, 1, Copy::wholeGigabytes(17.9)).endsWith(u"on a 17 GB computer."_s));
        QCOMPARE(Copy::ramChartAccessibilityValue(1, 1, Copy::wholeGigabytes(nan)),
                 u"Mirvo 1.0 GB, all other measured memory 1.0 GB."_s);
    }

    void downloadTexts()
    {
        using presentation::ModelDownloadCopy::percentText;
        // 99.9 % must not read 100 % before the download is complete. Out-of-range fractions are
        // clamped to 0 and 100.
        QCOMPARE(percentText(0.999), u"99%"_s);
        QCOMPARE(percentText(1.5), u"100%"_s);
        QCOMPARE(percentText(-0.2), u"0%"_s);
        // 241.1 MB of 574 MB is 42.0 %: it reads 42 % and its bar stands at the same 42 %.
        using presentation::ModelDownloadCopy::barFraction;
        // The quotient is about 0.4199999984, just under 42 %. Plain truncation would read 41 %,
        // and plain rounding would turn the 0.999 above into 100 %, so neither alone meets both
        // checks.
        const double fraction = 241'097'301.0 / 574'041'195.0;
        QCOMPARE(percentText(fraction), u"42%"_s);
        // The bar follows the displayed percentage: the raw quotient differs from 0.42 by more
        // than QCOMPARE tolerates.
        QCOMPARE(barFraction(fraction), 0.42);
        QCOMPARE(percentText(0.414), u"41%"_s);
        QCOMPARE(barFraction(1.5), 1.0);
        QCOMPARE(barFraction(std::nullopt), 0.0);
        // Sizes use decimal units, a million bytes to the MB.
        QCOMPARE(Copy::downloadBytesText(512'000'000, std::nullopt), u"512 MB downloaded"_s);
        QVERIFY(Copy::downloadBytesText(512'000'000, 1'600'000'000).contains(u" of 1.6 GB"_s));
        // A total of 0 means unknown, so it must give the same text as no total at all.
        QCOMPARE(Copy::downloadBytesText(5, 0), Copy::downloadBytesText(5, std::nullopt));
        QCOMPARE(Copy::downloadResumedText(0), QString());
        QVERIFY(Copy::downloadResumedText(200'000'000).startsWith(u"Resumed from 200"_s));
        // With no measurable speed the line is empty instead of showing 0 MB/s; NaN is treated the
        // same way.
        QCOMPARE(Copy::downloadConnectionText(0), QString());
        QCOMPARE(Copy::downloadConnectionText(nan), QString());
        QCOMPARE(Copy::downloadConnectionText(2'500'000), u"Connection: ~2.5 MB/s"_s);
        QCOMPARE(Copy::downloadSentence(u"Whisper small"_s),
                 u"Downloading Whisper small transcription model so Mirvo can earn on this computer. This usually happens once."_s);
    }

    void remainingTime_data()
    {
        QTest::addColumn<QVariant>("seconds");
        QTest::addColumn<QString>("text");
        // Without a finite time above zero there is no line at all; these first five rows cover
        // the ways that happens.
        QTest::newRow("absent") << none << QString();
        QTest::newRow("0") << QVariant(0.0) << QString();
        QTest::newRow("negative") << QVariant(-4.0) << QString();
        QTest::newRow("infinite") << QVariant(inf) << QString();
        QTest::newRow("NaN") << QVariant(nan) << QString();
        QTest::newRow("45") << QVariant(45.0) << u"About 1 min remaining"_s;
        // Minutes round to the nearest: 89.9 s is 1.498 and stays 1, while 90 s is 1.5 and becomes
        // 2.
        QTest::newRow("89.9") << QVariant(89.9) << u"About 1 min remaining"_s;
        QTest::newRow("90") << QVariant(90.0) << u"About 2 min remaining"_s;
        // The unit is chosen from the raw seconds, before rounding. 3599 is still under an hour,
        // so it reads 60 min although it rounds to a full hour.
        QTest::newRow("3599") << QVariant(3599.0) << u"About 60 min remaining"_s;
        QTest::newRow("3600") << QVariant(3600.0) << u"About 1 hr remaining"_s;
        QTest::newRow("5400") << QVariant(5400.0) << u"About 1 hr 30 min remaining"_s;
        // 7230 s are 120.5 minutes, rounded to 121 and then split into 2 hr 1 min.
        QTest::newRow("7230 rounds up") << QVariant(7230.0) << u"About 2 hr 1 min remaining"_s;
        // 7170 s are 119.5 minutes. Rounding the total to 120 before splitting gives 2 hr;
        // rounding the remainder after the split would give 1 hr 60 min.
        QTest::newRow("7170 carries into the hour") << QVariant(7170.0) << u"About 2 hr remaining"_s;
        // The result corresponds to a cap of 1e15 seconds: 16666666666667 minutes, which are
        // 277777777777 × 60 + 47.
        QTest::newRow("huge") << QVariant(1e300) << u"About 277777777777 hr 47 min remaining"_s;
    }

    void remainingTime()
    {
        QFETCH(QVariant, seconds);
        QFETCH(QString, text);
        // value_or folds a missing line into an empty string, so the rows do not tell nullopt from
        // an empty text.
        QCOMPARE(presentation::ModelDownloadCopy::remainingTimeLine(opt(seconds)).value_or(QString()), text);
    }

    // ---- Weekly summary -------------------------------------------------------------------------------

    void classification_data()
    {
        QTest::addColumn<qint64>("work");
        QTest::addColumn<qint64>("earnings");
        QTest::addColumn<bool>("sufficient");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("title");
        // Zero work and zero earnings decide the state even when the data is marked sufficient.
        // The title looks at that flag alone.
        QTest::newRow("nothing, though settled") << qint64(0) << qint64(0) << true
                                                 << int(WeeklySummaryCardState::zero) << u"This week"_s;
        QTest::newRow("one minute, sparse") << qint64(1) << qint64(0) << false
                                            << int(WeeklySummaryCardState::sparse) << u"Learning your week"_s;
        // Earnings count when they differ from zero, not only when positive: −5 with no work is
        // still a success.
        QTest::newRow("earned only") << qint64(0) << qint64(-5) << true << int(WeeklySummaryCardState::success)
                                     << u"This week"_s;
    }

    void classification()
    {
        QFETCH(qint64, work);
        QFETCH(qint64, earnings);
        QFETCH(bool, sufficient);
        QFETCH(int, state);
        QFETCH(QString, title);
        // The demo summary supplies the remaining fields; only the three that matter for the state
        // are overwritten.
        account::WorkerWeeklySummary summary = account::WeeklySummaryClient::demoSummary();
        summary.workMinutes = work;
        summary.earningsMicrousd = earnings;
        summary.dataSufficient = sufficient;
        QCOMPARE(int(WeeklySummaryCopy::classify(summary)), state);
        QCOMPARE(WeeklySummaryCopy::title(summary.dataSufficient), title);
    }

    void weeklyTexts()
    {
        using namespace WeeklySummaryCopy;
        QCOMPARE(formatWorkHours(0), u"0 min"_s);
        QCOMPARE(formatWorkHours(-3), u"0 min"_s);
        QCOMPARE(formatWorkHours(59), u"59 min"_s);
        QCOMPARE(formatWorkHours(60), u"1 hr"_s);
        QCOMPARE(formatWorkHours(61), u"1 hr 1 min"_s);
        // 2 × 60 + 15. This format stops at hours: the coverage captions below show 167 hr 59 min,
        // where formatActiveTime would switch to days.
        QCOMPARE(formatWorkHours(135), u"2 hr 15 min"_s);

        QCOMPARE(formatMicrousd(4250000, u"USD"_s), u"$4.25"_s);
        QCOMPARE(formatMicrousd(0, u"USD"_s), u"$0.00"_s);
        // A million micro-dollars make a dollar and cents are truncated: 9999 is just under one
        // cent and shows $0.00.
        QCOMPARE(formatMicrousd(9999, u"USD"_s), u"$0.00"_s);
        QCOMPARE(formatMicrousd(-1234567, u"USD"_s), u"-$1.23"_s);
        // Half a cent below zero truncates to nothing, and the minus sign goes with it, so no
        // -$0.00 appears.
        QCOMPARE(formatMicrousd(-5000, u"USD"_s), u"$0.00"_s);
        // The dollar sign is reserved for exactly USD. Any other code, even in lower case, is
        // written in front as it came.
        QCOMPARE(formatMicrousd(1500000, u"usd"_s), u"usd 1.50"_s);
        QCOMPARE(formatMicrousd(1500000, u"EUR"_s), u"EUR 1.50"_s);
        // The smallest qint64 has no positive counterpart, so simply negating it would overflow.
        QCOMPARE(formatMicrousd(std::numeric_limits<qint64>::min(), u"USD"_s), u"-$9223372036854.77"_s);
        QCOMPARE(formatMicrousd(std::numeric_limits<qint64>::max(), u"USD"_s), u"$9223372036854.77"_s);

        QCOMPARE(coverageCaption(840, 10079, false), u"Partial week \u2014 14 hr observed of 167 hr 59 min eligible since enrollment."_s);
        QCOMPARE(coverageCaption(840, 10079, true), u"Based on 14 hr observed of 167 hr 59 min eligible since enrollment."_s);
        // 10080 minutes are 7 × 24 × 60, a full week, and the eligible time is then left out. One
        // minute less, 167 × 60 + 59, still names it.
        QCOMPARE(coverageCaption(840, 10080, true), u"Based on 14 hr of host observations this week."_s);
        QCOMPARE(coverageCaption(0, 0, false),
                 u"Partial week so far \u2014 0 min observed. Numbers grow as Mirvo learns."_s);
    }

    void peakCaption_data()
    {
        QTest::addColumn<QVariant>("peak");
        QTest::addColumn<double>("share");
        QTest::addColumn<double>("weight");
        QTest::addColumn<QString>("text");
        // Each unusable input leads to this one sentence, so the caption never shows a partial or
        // invented figure.
        const QString fallback = u"Not enough availability data yet to show when this computer is usually quiet."_s;
        QTest::newRow("night 0.45") << QVariant(u"night"_s) << 0.45 << 45.0
                                    << u"Usually available in the night (45% of quiet weight)."_s;
        // 12.5 % rounds up to 13; half to even would give 12.
        QTest::newRow("0.125 rounds up") << QVariant(u"night"_s) << 0.125 << 1.0
                                         << u"Usually available in the night (13% of quiet weight)."_s;
        // A share that rounds to 0% is still shown, because it is the weight that must be above
        // zero, and 0.1 is.
        QTest::newRow("0.004 with weight") << QVariant(u"night"_s) << 0.004 << 0.1
                                           << u"Usually available in the night (0% of quiet weight)."_s;
        // The percentage is capped at 1e15 before it becomes a whole number.
        QTest::newRow("huge share clamps") << QVariant(u"night"_s) << 1e300 << 1.0
                                           << u"Usually available in the night (1000000000000000% of quiet weight)."_s;
        QTest::newRow("share not a number") << QVariant(u"night"_s) << nan << 1.0 << fallback;
        QTest::newRow("weight 0") << QVariant(u"night"_s) << 0.45 << 0.0 << fallback;
        QTest::newRow("weight NaN") << QVariant(u"night"_s) << 0.45 << nan << fallback;
        QTest::newRow("unknown id") << QVariant(u"dawn"_s) << 0.45 << 45.0 << fallback;
        // The id is matched exactly. Night is the first bucket's label, so this also shows that
        // labels are not searched.
        QTest::newRow("case differs") << QVariant(u"Night"_s) << 0.45 << 45.0 << fallback;
        QTest::newRow("no peak") << none << 0.45 << 45.0 << fallback;
    }

    void peakCaption()
    {
        QFETCH(QVariant, peak);
        QFETCH(double, share);
        QFETCH(double, weight);
        QFETCH(QString, text);
        // The second bucket of the same id never counts.
        const QList<account::WorkerWeeklySummary::DaypartBucket> buckets{
            {u"night"_s, u"Night"_s, share, weight}, {u"night"_s, u"Late"_s, 0.9, 90}};
        // The later bucket has a usable share and weight, yet the rows with a bad first one still
        // expect the fallback: the search stops at the first match and does not go on to a better
        // one.
        QCOMPARE(WeeklySummaryCopy::peakCaption(peak.isValid() ? std::optional(peak.toString()) : std::nullopt, buckets),
                 text);
    }

    void demoSummaries()
    {
        using account::WeeklySummaryClient::demoSummary;
        using account::WeeklySummaryClient::zeroSummary;
        // The spoken label reuses the visible formats: hours as in formatWorkHours and money as in
        // formatMicrousd.
        QCOMPARE(WeeklySummaryCopy::accessibilityLabel(demoSummary()),
                 u"This week. Worked 2 hr. Earned $4.25. Most quiet time is overnight."_s);
        QCOMPARE(WeeklySummaryCopy::classify(demoSummary()), WeeklySummaryCardState::success);
        QCOMPARE(WeeklySummaryCopy::classify(zeroSummary()), WeeklySummaryCardState::zero);
        QCOMPARE(WeeklySummaryCopy::coverageCaption(zeroSummary().observedMinutes, zeroSummary().eligibleMinutes,
                                                    zeroSummary().dataSufficient),
                 u"Partial week so far \u2014 0 min observed. Numbers grow as Mirvo learns."_s);
        // The accepted call has no first amount, a zero second one, zero counts and the flag off.
        // Raising only the second amount to 0.01 is enough to refuse it.
        QVERIFY(WeeklySummaryCopy::showsZeroDemoSummary(std::nullopt, 0.0, 0, 0, false));
        QVERIFY(!WeeklySummaryCopy::showsZeroDemoSummary(std::nullopt, 0.01, 0, 0, false));
        QVERIFY(!WeeklySummaryCopy::showsZeroDemoSummary(std::nullopt, std::nullopt, 0, 0, true));
        QVERIFY(!WeeklySummaryCopy::showsZeroDemoSummary(3.0, std::nullopt, 0, 0, false));
        QVERIFY(!WeeklySummaryCopy::showsZeroDemoSummary(std::nullopt, std::nullopt, 1, 0, false));
    }
};

} // namespace

// The class with Q_OBJECT is defined in this source file, so the moc output is included at the
// end, where the full class definition is known.
MIRVO_TEST_MAIN(OverviewRulesTest)
#include "tst_overviewrules.moc"

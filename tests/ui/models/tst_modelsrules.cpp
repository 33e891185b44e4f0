// The models page's rules without a view: the catalogue's rows from downloads, memory and earnings,
// last served, serving permission, the storage budget's bound, correction and allocation, the row and
// detail texts, and the wrapping row's geometry.

#include "TestMain.h"
#include "account/AccountTypes.h"
#include "account/EarningsTypes.h"
#include "appstate/ModelDownloadProgress.h"
#include "config/DiskBudgetPolicy.h"
#include "config/UserDefaults.h"
#include "domain/EngineFacts.h"
#include "ui/dashboard/FlowRow.h"
#include "ui/dashboard/ModelsPageCopy.h"
#include "ui/dashboard/ModelsPageRules.h"

#include <cmath>

using namespace mirvo;
using namespace mirvo::dashboard;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Phase = appstate::ModelDownloadProgress::Phase;
namespace Copy = ModelsPageCopy;

// Decimal megabytes, in bytes. The download rows depend only on ratios: 50 MB of 200 MB gives
// 0.25.
constexpr quint64 MB = 1000 * 1000;
// The fixed clock behind the relative times and the benchmark date. Timestamps in the tests are
// written against it, so 10:00Z on the same day reads as two hours ago. Moving it changes those
// expected texts.
const QDateTime now(QDate(2026, 3, 2), QTime(12, 0), QTimeZone::UTC);

// The result always holds a value. Callers pass its address into the inputs, so they must keep the
// optional in a local that outlives the catalogue call.
std::optional<appstate::ModelDownloadProgress> download(const QString& name, Phase phase)
{
    return appstate::ModelDownloadProgress{name, std::move(phase), std::nullopt, std::nullopt};
}

// A baseline in which both catalogue rows can run: 16 GB is exactly the least that Whisper
// accepts. Nothing is installed here, and downloads, service entries and jobs are left for each
// test to attach. Those are attached as pointers to the test's own locals.
ModelsCatalogInputs inputs()
{
    ModelsCatalogInputs in;
    in.machineRAMGB = 16;
    in.now = now;
    in.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return in;
}

// Only the backend is set, because it ties an entry to a catalogue row. Times, earnings and
// estimates stay at their defaults, so a test that needs one sets it itself.
account::WorkerServiceEntry entry(const QString& backend)
{
    account::WorkerServiceEntry e;
    e.backend = backend;
    return e;
}

// The identifier and the name are separate optionals because a job can be matched to a model by
// either. Passing {} means the field is absent, which is not the same as an empty string. The job
// id is a fixed filler, so jobs in one list share it.
account::JobRecord job(std::optional<QString> id, std::optional<QString> name, std::optional<QString> completed)
{
    account::JobRecord j;
    j.jobId = u"j"_s;
    j.modelIdentifier = std::move(id);
    j.modelName = std::move(name);
    j.completedAt = std::move(completed);
    return j;
}

// Builds a row directly, without the catalogue, so the text and filter tests can combine flags
// freely, such as an installed model that is both queued and unsupported. The size is one that
// prints as 0.53 GB, which the footer and summary tests expect.
ModelsPageRow rowWith(ModelStatus status, bool queued = false, bool unsupported = false,
                      std::optional<double> progress = std::nullopt)
{
    ModelsPageRow row;
    row.id = u"whisper-large-v3-turbo"_s;
    row.name = u"Whisper large-v3-turbo"_s;
    row.modelIdentifier = whisperEngineFacts.identifier();
    row.sizeGB = 0.534617523662746;
    row.status = status;
    row.isQueued = queued;
    row.progress = progress;
    // Installed follows from the status, so a row can't contradict itself. Serving, idle and
    // update imply files on disk; available, downloading and failed don't. The footer test relies
    // on this when it expects nothing to remove after a failed download.
    row.installed = status != ModelStatus::available && status != ModelStatus::downloading
        && status != ModelStatus::failed;
    if (unsupported)
        row.unsupportedReason = u"Requires at least 16 GB RAM; this computer has 8 GB."_s;
    return row;
}

// Qt Test runs each private slot as a test and feeds it from the slot of the same name ending in
// _data, once per row. Renaming one of a pair breaks the link. The class has no fields, so the
// tests share no state here and can run in any order.
class ModelsRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A download belongs to the row whose name it carries exactly; its phase decides the row's state.
    void rowsFollowTheirDownload_data()
    {
        QTest::addColumn<QString>("downloadName");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("parakeetStatus");
        QTest::addColumn<double>("fraction"); // NaN: none

        // NaN stands for an absent fraction, which keeps the column a plain double. NaN never
        // equals itself, so the test body has to ask std::isnan instead of comparing.
        const double none = std::nan("");
        QTest::newRow("quarter") << u"Parakeet TDT v2"_s << Phase::downloading(50 * MB, 200 * MB) << false
                                 << int(ModelStatus::downloading) << 0.25;
        // The bytes alone would give 0.25, but the name differs in case, so the download reaches
        // neither row and Parakeet stays available with no fraction.
        QTest::newRow("name in other case matches nothing") << u"parakeet tdt v2"_s << Phase::downloading(50, 200)
                                                            << false << int(ModelStatus::available) << none;
        QTest::newRow("no total") << u"Parakeet TDT v2"_s << Phase::downloading(50, std::nullopt) << false
                                  << int(ModelStatus::downloading) << none;
        // A total of zero counts as unknown. Dividing by it would give no usable fraction, so the
        // row still shows as downloading but carries none.
        QTest::newRow("zero total") << u"Parakeet TDT v2"_s << Phase::downloading(50, 0) << false
                                    << int(ModelStatus::downloading) << none;
        // 300 of 200 would be 1.5. The fraction is capped at 1.0 so that a bar can't run past its
        // end.
        QTest::newRow("over the total") << u"Parakeet TDT v2"_s << Phase::downloading(300 * MB, 200 * MB) << false
                                        << int(ModelStatus::downloading) << 1.0;
        // The model is in the installed set here, yet the failure decides the status. A failed
        // download is therefore visible even for a model that is already installed.
        QTest::newRow("failed") << u"Parakeet TDT v2"_s << Phase::failed(u"disk"_s) << true
                                << int(ModelStatus::failed) << none;
        // A finished download makes the row idle even though the installed set doesn't list the
        // model yet. Without this the row would drop back to available until the set caught up.
        QTest::newRow("ready before the installed set") << u"Parakeet TDT v2"_s << Phase::ready() << false
                                                        << int(ModelStatus::idle) << none;
        // A download that hasn't started says nothing about the row, so the installed set decides.
        QTest::newRow("not started, installed") << u"Parakeet TDT v2"_s << Phase::notStarted() << true
                                                << int(ModelStatus::idle) << none;
    }
    void rowsFollowTheirDownload()
    {
        QFETCH(QString, downloadName);
        QFETCH(Phase, phase);
        QFETCH(bool, installed);
        QFETCH(int, parakeetStatus);
        QFETCH(double, fraction);

        const auto progress = download(downloadName, phase);
        ModelsCatalogInputs in = inputs();
        // The inputs borrow the progress through a raw pointer, so the local above must stay alive
        // until the catalogue is built.
        in.download = &*progress;
        if (installed)
            in.installed.insert(parakeetEngineFacts.identifier());
        const QList<ModelsPageRow> rows = buildModelsCatalog(in);
        // QCOMPARE leaves the test on failure, so this check also guards the indexes below.
        // Whisper is expected at 0 and Parakeet at 1, and the other catalogue tests use the same
        // order.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].id, u"whisper-large-v3-turbo"_s);
        QCOMPARE(rows[0].status, ModelStatus::available); // untouched
        QCOMPARE(rows[0].progress, std::nullopt);
        QCOMPARE(int(rows[1].status), parakeetStatus);
        // Presence is compared before the value, so a missing fraction fails here and is never
        // dereferenced.
        QCOMPARE(rows[1].progress.has_value(), !std::isnan(fraction));
        if (rows[1].progress)
            QCOMPARE(*rows[1].progress, fraction);
    }

    void catalogueSizesComeFromTheEngines()
    {
        const QList<ModelsPageRow> rows = buildModelsCatalog(inputs());
        QCOMPARE(rows[0].modelIdentifier, (ModelIdentifier{u"whisper-cpp"_s, u"whisper-large-v3-turbo-q4"_s, u"1"_s}));
        // Sizes are shown in units of 2^30 bytes with two decimals. 427 million bytes divided by
        // 1,073,741,824 is 0.398, which prints as 0.40; decimal gigabytes would print 0.43.
        QCOMPARE(Copy::gbText(rows[0].sizeGB), u"0.53 GB"_s);
        // The Parakeet weights file as published (427 MB).
        QCOMPARE(Copy::gbText(rows[1].sizeGB), u"0.40 GB"_s);
        // The identifier is optional on a row, so the arrow here relies on the catalogue having
        // filled it in for Parakeet.
        QCOMPARE(rows[1].modelIdentifier->backend, u"parakeet-tdt"_s);
    }

    // The descriptions promise no speed: none was measured on this computer (the throughput panel shows
    // what was), and no other platform's chips or graphics interface run here.
    void descriptionsPromiseNoSpeed()
    {
        // The search ignores case and also matches inside longer words, so new wording that merely
        // contains one of these terms fails too. The message prints the offending description.
        for (const ModelsCatalogEntry& entry : modelsCatalog()) {
            for (const QString& word : {u"realtime"_s, u"×"_s, u"Metal"_s, u"M-series"_s, u"Apple"_s})
                QVERIFY2(!entry.desc.contains(word, Qt::CaseInsensitive), qPrintable(entry.desc));
        }
        QCOMPARE(modelsCatalog().front().desc,
                 u"Transcribes audio in 99 languages — strong on accented speech and noisy recordings. This is the "
                 u"model Mirvo uses to earn you money from transcription jobs."_s);
    }

    // Installed memory decides: 16 GB keeps Whisper.
    void memoryReason_data()
    {
        QTest::addColumn<double>("ram");
        QTest::addColumn<QString>("whisperReason");
        QTest::newRow("8 GB") << 8.0 << u"Requires at least 16 GB RAM; this computer has 8 GB."_s;
        // The comparison uses the unrounded figure while the text rounds it. 15.6 is below 16 and
        // is refused, although the sentence then names 16 GB on both sides.
        QTest::newRow("15.6 GB rounds") << 15.6 << u"Requires at least 16 GB RAM; this computer has 16 GB."_s;
        QTest::newRow("16 GB") << 16.0 << QString();
    }
    void memoryReason()
    {
        QFETCH(double, ram);
        QFETCH(QString, whisperReason);
        ModelsCatalogInputs in = inputs();
        in.machineRAMGB = ram;
        const QList<ModelsPageRow> rows = buildModelsCatalog(in);
        // An absent reason is folded into an empty string so that one column can cover both the
        // refused and the supported rows.
        QCOMPARE(rows[0].unsupportedReason.value_or(QString()), whisperReason);
        // Parakeet has no reason in any of the rows, including the one with 8 GB, so the memory
        // limit tested here is Whisper's alone.
        QCOMPARE(rows[1].unsupportedReason, std::nullopt);
    }

    void otherReasonsJoinInOrder()
    {
        // All three conditions fail at once: 8 GB against 16, T1 against T2, and a build that
        // can't serve the model. The sentences are joined by single spaces in the order memory,
        // chip, build, and none hides another.
        QCOMPARE(modelsPageUnsupportedReason(16, ChipTier::t2, 8, ChipTier::t1, false),
                 u"Requires at least 16 GB RAM; this computer has 8 GB. Requires a T2 chip or newer; this "
                 u"computer's is T1. This catalog model requires a newer Mirvo build before this computer can serve it."_s);
    }

    void estimateChain_data()
    {
        QTest::addColumn<int>("kind"); // 0 no entry, 1 entry with estimate, 2 entry with shards, 3 entry without either
        QTest::addColumn<bool>("withEstimate");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<double>("expected");
        // The entry's own estimate comes first, and -1 is raised to 0. The chip's rate of 0.2
        // isn't used in its place, so a negative figure still counts as an answer.
        QTest::newRow("entry's own, negative to 0") << 1 << true << u"Apple M1"_s << 0.0;
        // 0.50 over 10 shards is 0.05 each, and the expected 3.0 an hour is 60 times that. It wins
        // over the chip's rate of 0.2.
        QTest::newRow("shards: 0.50 over 10") << 2 << true << u"Apple M1"_s << 3.0;
        QTest::newRow("no shards falls through") << 3 << true << u"Apple M1 Pro"_s << 0.3;
        // The chip name contains both "M1" and "M1 Pro". Trying longer keys first gives 0.3;
        // taking the first match could give the plain M1's 0.2.
        QTest::newRow("longest key first") << 0 << true << u"Apple M1 Pro"_s << 0.3;
        QTest::newRow("shorter key") << 0 << true << u"Apple M1"_s << 0.2;
        // No key matches M3, so the general payout rate of 0.5 is used, ahead of the M2 rate of
        // 0.25 that is also in the table.
        QTest::newRow("no key: payout rate") << 0 << true << u"Apple M3"_s << 0.5;
        // Without an entry or an estimate, the figure passed as the last argument is what remains.
        QTest::newRow("no estimate: hourly") << 0 << false << u"Apple M3"_s << 0.11;
    }
    void estimateChain()
    {
        QFETCH(int, kind);
        QFETCH(bool, withEstimate);
        QFETCH(QString, chip);
        QFETCH(double, expected);
        account::WorkerServiceEntry e = entry(u"whisper-cpp"_s);
        if (kind == 1)
            e.hourlyEstimateUSD = -1;
        if (kind == 2) {
            // Both figures are needed for a rate per shard: the count to divide by and the
            // earnings to divide. Kind 3 leaves them unset and so falls through to the chip's
            // rate.
            e.shards7dCount = 10;
            e.earnings7dUSD = 0.5;
        }
        account::EarningsEstimate estimate;
        estimate.chipHourlyRatesUsd = {{u"M1"_s, 0.2}, {u"M1 Pro"_s, 0.3}, {u"M2"_s, 0.25}};
        estimate.workerPayoutRatePerHourUsd = 0.5;
        // Kind 0 passes a null entry, which is a different case from kind 3, where an entry exists
        // but offers nothing to compute from.
        QCOMPARE(hourlyEstimateUSD(kind ? &e : nullptr, withEstimate ? &estimate : nullptr, chip, 0.11), expected);
    }

    void estimateFallbacks()
    {
        account::EarningsEstimate estimate;
        estimate.chipHourlyRatesUsd = {{u"M2"_s, 0.25}};
        QCOMPARE(hourlyEstimateUSD(nullptr, &estimate, u"Intel Core i7"_s, std::nullopt), 0.25);
        estimate.chipHourlyRatesUsd.clear();
        // With the rate table empty as well, a fixed 0.24 is used as long as an estimate object
        // exists. The next check drops the object too and gets 0.07.
        QCOMPARE(hourlyEstimateUSD(nullptr, &estimate, u"Intel Core i7"_s, std::nullopt), 0.24);
        QCOMPARE(hourlyEstimateUSD(nullptr, nullptr, u"Intel Core i7"_s, std::nullopt), 0.07);
        // The fallback argument is also raised to 0 when negative, so no path tested here yields a
        // negative hourly figure.
        QCOMPARE(hourlyEstimateUSD(nullptr, nullptr, u"Intel Core i7"_s, -2.0), 0.0);
    }

    void lastServed_data()
    {
        QTest::addColumn<std::optional<QString>>("entryTime"); // none: no entry
        QTest::addColumn<QList<account::JobRecord>>("jobs");
        QTest::addColumn<QString>("whisper");
        QTest::addColumn<QString>("parakeet");

        const QString twoHoursAgo = u"2026-03-02T10:00:00Z"_s;
        // The job alone would give "2 hr. ago". Once a service entry carries a time, that entry
        // decides, even if its text can't be parsed, and the jobs aren't consulted.
        QTest::newRow("unparseable entry beats a job")
            << std::optional(u"yesterday"_s)
            << QList{job(u"whisper-large-v3-turbo-q4"_s, {}, twoHoursAgo)} << u"No work yet"_s << u"No work yet"_s;
        // From 11:30:00.5 to 12:00 is 29 minutes and 59.5 seconds. The expected 29 shows that the
        // interval is cut to whole minutes, not rounded, and that fractional seconds and a numeric
        // offset both parse.
        QTest::newRow("entry's time") << std::optional(u"2026-03-02T11:30:00.500+00:00"_s)
                                      << QList<account::JobRecord>{} << u"29 min. ago"_s << u"No work yet"_s;
        // A timestamp without a zone could mean any local time, so it counts as no time at all
        // instead of being read as UTC, which would give two hours.
        QTest::newRow("time without zone is none") << std::optional(u"2026-03-02T10:00:00"_s)
                                                   << QList<account::JobRecord>{} << u"No work yet"_s << u"No work yet"_s;
        // The match works in both directions. Here the job's identifier contains the model's alias
        // and adds to it.
        QTest::newRow("alias with more characters")
            << std::optional<QString>() << QList{job(u"whisper-large-v3-turbo-q4-extra"_s, {}, twoHoursAgo)}
            << u"2 hr. ago"_s << u"No work yet"_s;
        // This is the reverse direction: the shorter identifier lies inside an alias, in another
        // case. From 27 February to 2 March 2026 is three days, as that February has 28.
        QTest::newRow("identifier inside an alias")
            << std::optional<QString>() << QList{job(u"WHISPER-LARGE"_s, {}, u"2026-02-27T12:00:00Z"_s)}
            << u"3 days ago"_s << u"No work yet"_s;
        // Without an identifier the job's name is searched for the model's word. Of the matching
        // jobs, 10:00 beats 9:00, and the one with an unreadable time is passed over without
        // spoiling the others.
        QTest::newRow("needle in any case, latest wins")
            << std::optional<QString>()
            << QList{job({}, u"The PARAKEET model"_s, u"2026-03-02T09:00:00Z"_s),
                     job({}, u"parakeet"_s, twoHoursAgo), job({}, u"parakeet"_s, u"garbage"_s)}
            << u"No work yet"_s << u"2 hr. ago"_s;
        QTest::newRow("empty identifier, no needle") << std::optional<QString>()
                                                     << QList{job(u""_s, u"Other model"_s, twoHoursAgo)}
                                                     << u"No work yet"_s << u"No work yet"_s;
    }
    void lastServed()
    {
        QFETCH(std::optional<QString>, entryTime);
        QFETCH(QList<account::JobRecord>, jobs);
        QFETCH(QString, whisper);
        QFETCH(QString, parakeet);
        QList<account::WorkerServiceEntry> entries;
        // When there is no time the list stays empty but is still handed over, so this covers an
        // empty list and not a null pointer. The entry names Whisper's backend, so Parakeet's text
        // comes from the jobs in every row.
        if (entryTime) {
            entries.append(entry(u"whisper-cpp"_s));
            entries.last().lastServedAt = entryTime;
        }
        ModelsCatalogInputs in = inputs();
        in.serviceEntries = &entries;
        in.jobs = &jobs;
        const QList<ModelsPageRow> rows = buildModelsCatalog(in);
        QCOMPARE(rows[0].lastServed, whisper);
        QCOMPARE(rows[1].lastServed, parakeet);
    }

    void servePermission_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("allowTranscription");
        QTest::addColumn<bool>("whisperAllowed");
        QTest::addColumn<bool>("parakeetAllowed");
        QTest::newRow("manual, Whisper blocked") << u"manual"_s << true << false << true;
        QTest::newRow("manual, category off") << u"manual"_s << false << false << false;
        // In automatic mode neither the switched-off category nor the blocked list counts, so both
        // models are allowed.
        QTest::newRow("auto ignores the block") << u"auto"_s << false << true << true;
        // The mode is compared with its case. Only the exact word "manual" turns the user's
        // restrictions on here, and this spelling falls back to automatic.
        QTest::newRow("\"Manual\" is automatic") << u"Manual"_s << false << true << true;
        QTest::newRow("empty is automatic") << u""_s << false << true << true;
    }
    void servePermission()
    {
        QFETCH(QString, mode);
        QFETCH(bool, allowTranscription);
        QFETCH(bool, whisperAllowed);
        QFETCH(bool, parakeetAllowed);
        const QList<ModelsPageRow> rows = buildModelsCatalog(inputs());
        // A blocked key is the backend, model and version joined by "||". It must match the
        // identifier's parts exactly, so changing the format would leave stored blocks without
        // effect.
        const QSet<QString> blocked{u"whisper-cpp||whisper-large-v3-turbo-q4||1"_s};
        QCOMPARE(computeModelAllow(mode, allowTranscription, blocked, rows[0]), whisperAllowed);
        QCOMPARE(computeModelAllow(mode, allowTranscription, blocked, rows[1]), parakeetAllowed);
        ModelsPageRow anonymous = rows[0];
        anonymous.modelIdentifier.reset();
        // A row without an identifier can't be on the blocked list, so only the mode and the
        // category matter. In manual mode with the category on it is allowed although Whisper is
        // blocked; in the automatic rows whisperAllowed supplies the true.
        QCOMPARE(computeModelAllow(mode, allowTranscription, blocked, anonymous), allowTranscription || whisperAllowed);
    }

    // The bound: the largest 5 GB step whose budget and reserve fit in the whole free gigabytes.
    void sliderBound_data()
    {
        QTest::addColumn<double>("freeGB");
        QTest::addColumn<double>("bound");
        // A reading of zero gives the smallest bound, 15, instead of an empty slider range.
        QTest::newRow("unreadable") << 0.0 << 15.0;
        QTest::newRow("NaN") << std::nan("") << 15.0;
        QTest::newRow("25") << 25.0 << 15.0;
        // 29.9 is cut to 29. Taking off the least reserve of 10 leaves 19, and the step below that
        // is 15.
        QTest::newRow("29.9 floors to 29") << 29.9 << 15.0;
        QTest::newRow("30") << 30.0 << 20.0;
        // A flat reserve of 10 would allow 90. The expected 80 shows that the policy's reserve has
        // grown: at a budget of 85 it must already exceed 15, or that step would fit as well.
        QTest::newRow("100") << 100.0 << 80.0;
        QTest::newRow("182.6") << 182.6 << 145.0;
        // Here the disk is no longer the limit. The bound stops at the largest step of 5 that the
        // policy still accepts.
        QTest::newRow("6,000 stays within the policy") << 6000.0 << 4095.0;
    }
    void sliderBound()
    {
        QFETCH(double, freeGB);
        QFETCH(double, bound);
        const double b = diskBudgetSliderUpperBoundGB(freeGB);
        QCOMPARE(b, bound);
        // Whatever it offers, the policy accepts and the disk holds with the reserve.
        const auto policy = diskBudgetPolicy(b);
        QVERIFY(policy.has_value());
        // Below 25 GB the minimum bound of 15 and the reserve of 10 can't both fit, so the check
        // is skipped. NaN is skipped too, because comparing it with 25 is false.
        if (freeGB >= 25)
            QVERIFY(b + std::max(double(policy->reserveBytes) / modelsPageGiB, 10.0) <= std::floor(freeGB));
    }

    void correctionOnAppearance_data()
    {
        QTest::addColumn<std::optional<double>>("stored"); // none: absent
        QTest::addColumn<std::optional<double>>("freeGB"); // none: unreadable volume
        QTest::addColumn<double>("modelsGB");
        QTest::addColumn<std::optional<double>>("written");
        // 100 GB free allows at most 80, so a stored 90 is brought down to that bound.
        QTest::newRow("90 on 100 free becomes 80") << std::optional(90.0) << std::optional(100.0) << 0.0
                                                   << std::optional(80.0);
        // An absent setting still stands for a default, and here that default is above the bound
        // of 15, so the lower figure has to be written out.
        QTest::newRow("absent on 25 free stores 15") << std::optional<double>() << std::optional(25.0) << 0.0
                                                     << std::optional(15.0);
        // Nothing is written while the default fits. The setting stays absent, so it keeps
        // following the default and isn't pinned to a number.
        QTest::newRow("absent within range stays absent") << std::optional<double>() << std::optional(100.0) << 0.0
                                                          << std::optional<double>();
        QTest::newRow("80 on 100 stays") << std::optional(80.0) << std::optional(100.0) << 0.0
                                         << std::optional<double>();
        // A stored value below 5 is replaced, not merely raised to 5. Four times 6 GB of models is
        // 24, which exceeds the floor of 20.
        QTest::newRow("3 becomes 4x models, at least 20") << std::optional(3.0) << std::optional(100.0) << 6.0
                                                          << std::optional(24.0);
        // Four times 0.5 is 2, the floor lifts it to 20, and the bound for 25 GB free then cuts it
        // to 15. The bound has to be applied last, or the result wouldn't fit the disk.
        QTest::newRow("3 on a small disk becomes the bound") << std::optional(3.0) << std::optional(25.0) << 0.5
                                                             << std::optional(15.0);
        QTest::newRow("above the policy on 6,000 free") << std::optional(5000.0) << std::optional(6000.0) << 0.0
                                                        << std::optional(4095.0);
        // Without a readable volume there is no bound to correct against, so the user's figure is
        // left alone. The next row shows that even a value below 5 is kept then.
        QTest::newRow("unreadable volume writes nothing") << std::optional(90.0) << std::optional<double>() << 0.0
                                                          << std::optional<double>();
        QTest::newRow("unreadable, below 5, nothing") << std::optional(3.0) << std::optional<double>() << 0.0
                                                      << std::optional<double>();
    }
    void correctionOnAppearance()
    {
        QFETCH(std::optional<double>, stored);
        QFETCH(std::optional<double>, freeGB);
        QFETCH(double, modelsGB);
        QFETCH(std::optional<double>, written);
        // Settings live in memory, so each row starts without a stored budget and the user's real
        // settings aren't touched.
        const auto defaults = UserDefaults::inMemory();
        if (stored)
            defaults->setDouble(DiskBudgetPolicy::defaultsKey, *stored);
        std::optional<VolumeInfo> volume;
        if (freeGB)
            volume = VolumeInfo{512, *freeGB};
        // The function returns the value to store, and an empty result means that nothing needs
        // writing.
        QCOMPARE(correctedDiskBudgetGB(*defaults, volume, modelsGB), written);
    }

    void allocation_data()
    {
        QTest::addColumn<VolumeInfo>("volume");
        QTest::addColumn<double>("models");
        QTest::addColumn<double>("budget");
        QTest::addColumn<FullDiskAllocation>("expected");
        // 60 GB are used, of which 0.53 are models, leaving 59.47 for the rest. The budget keeps
        // 20 - 0.53 = 19.47 reserved, and 40 - 19.47 = 20.53 stays free.
        QTest::newRow("100 GB, 40 free, 0.53 of models, 20 budget")
            << VolumeInfo{100, 40} << 0.53 << 20.0 << FullDiskAllocation{100, 59.47, 0.53, 19.47, 20.53};
        // The total is raised to 1 so that shares of it can be computed without dividing by zero.
        // All of it counts as other files, and with nothing free, nothing can be reserved.
        QTest::newRow("unreadable volume is 1 GB") << VolumeInfo{0, 0} << 0.0 << 20.0
                                                   << FullDiskAllocation{1, 1, 0, 0, 0};
        QTest::newRow("budget 3 shows as 5") << VolumeInfo{100, 40} << 0.0 << 3.0
                                             << FullDiskAllocation{100, 60, 0, 5, 35};
        // With 40 GB free the slider's bound is 30, so a budget of 500 reserves 30 and leaves 10.
        QTest::newRow("budget above the bound clamps") << VolumeInfo{100, 40} << 0.0 << 500.0
                                                       << FullDiskAllocation{100, 60, 0, 30, 10};
        // Free space is cut to the total of 10, so nothing counts as used by other files and that
        // part stops at 0. The models take 2, and the reserve gets the 8 that remain instead of
        // the 18 the budget asks for.
        QTest::newRow("free above total") << VolumeInfo{10, 50} << 2.0 << 20.0 << FullDiskAllocation{10, 0, 2, 8, 0};
    }
    void allocation()
    {
        QFETCH(VolumeInfo, volume);
        QFETCH(double, models);
        QFETCH(double, budget);
        QFETCH(FullDiskAllocation, expected);
        const FullDiskAllocation a =
            diskAllocation(volume, models, budget, diskBudgetSliderUpperBoundGB(volume.freeGB));
        // An absolute tolerance is used because differences such as 20 - 0.53 aren't exact in
        // binary, and because a relative comparison works poorly where the expected part is 0.
        const auto close = [](double x, double y) { return std::abs(x - y) < 1e-9; };
        QVERIFY2(close(a.totalGB, expected.totalGB) && close(a.osUserGB, expected.osUserGB) &&
                     close(a.mirvoGB, expected.mirvoGB) && close(a.reservedGB, expected.reservedGB) &&
                     close(a.freeGB, expected.freeGB),
                 qPrintable(u"%1 %2 %3 %4 %5"_s.arg(a.totalGB).arg(a.osUserGB).arg(a.mirvoGB).arg(a.reservedGB).arg(a.freeGB)));
        // The four parts must fill the disk exactly, whatever was clamped, or the segments of a
        // bar drawn from them would leave a gap or overflow.
        QVERIFY(close(a.osUserGB + a.mirvoGB + a.reservedGB + a.freeGB, a.totalGB));
    }

    // Unsupported wins over queued, queued over the status.
    void rowPresentation_data()
    {
        QTest::addColumn<ModelsPageRow>("row");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("percent"); // -1: none
        QTest::addColumn<PillStyle>("tagStyle");
        QTest::addColumn<PillStyle>("dot");
        QTest::addColumn<PillStyle>("throughputDot");
        QTest::addColumn<QString>("trailing");
        // The tag, the table dot and the trailing control all follow the unsupported state. The
        // throughput dot takes only the status, so it still shows idle.
        QTest::newRow("unsupported, installed, queued") << rowWith(ModelStatus::idle, true, true) << u"Disabled"_s << -1
                                                        << PillStyle::paused << PillStyle::paused << PillStyle::idle
                                                        << u"dash"_s;
        // The throughput dot is paused because of the available status, not because of the queue,
        // which it can't see.
        QTest::newRow("queued") << rowWith(ModelStatus::available, true) << u"Queued"_s << -1 << PillStyle::paused
                                << PillStyle::paused << PillStyle::paused << u"queued"_s;
        QTest::newRow("serving") << rowWith(ModelStatus::serving) << u"Serving now"_s << -1 << PillStyle::earning
                                 << PillStyle::earning << PillStyle::earning << u"toggle"_s;
        QTest::newRow("idle") << rowWith(ModelStatus::idle) << u"Ready"_s << -1 << PillStyle::idle << PillStyle::idle
                              << PillStyle::idle << u"toggle"_s;
        // The nearest whole percent, as the bar beside it stands.
        QTest::newRow("downloading 42.7 %") << rowWith(ModelStatus::downloading, false, false, 0.427)
                                            << u"Downloading"_s << 43 << PillStyle::updating << PillStyle::updating
                                            << PillStyle::updating << u"toggle"_s;
        // An unknown fraction shows as 0 percent while downloading, whereas the other statuses
        // carry no percentage at all.
        QTest::newRow("downloading, no fraction") << rowWith(ModelStatus::downloading) << u"Downloading"_s << 0
                                                  << PillStyle::updating << PillStyle::updating << PillStyle::updating
                                                  << u"toggle"_s;
        QTest::newRow("update") << rowWith(ModelStatus::update) << u"Update available"_s << -1 << PillStyle::warn
                                << PillStyle::warn << PillStyle::warn << u"toggle"_s;
        QTest::newRow("available") << rowWith(ModelStatus::available) << u"Not installed"_s << -1 << PillStyle::paused
                                   << PillStyle::paused << PillStyle::paused << u"install"_s;
        // The two dots differ on purpose of the table: a failed download marks the table row
        // offline, while the throughput dot treats it as idle.
        QTest::newRow("failed") << rowWith(ModelStatus::failed) << u"Download failed"_s << -1 << PillStyle::offline
                                << PillStyle::offline << PillStyle::idle << u"retry"_s;
    }
    void rowPresentation()
    {
        QFETCH(ModelsPageRow, row);
        QFETCH(QString, tag);
        QFETCH(int, percent);
        QFETCH(PillStyle, tagStyle);
        QFETCH(PillStyle, dot);
        QFETCH(PillStyle, throughputDot);
        QFETCH(QString, trailing);
        const Copy::StatusTagText t = Copy::statusTag(row);
        QCOMPARE(t.label, tag);
        // -1 stands for no percentage. It can't be confused with the 0 that a download without a
        // known fraction shows.
        QCOMPARE(t.percent.value_or(-1), percent);
        QCOMPARE(t.style, tagStyle);
        QCOMPARE(Copy::tableDotStyle(row), dot);
        QCOMPARE(Copy::throughputDotStyle(row.status), throughputDot);
        QCOMPARE(Copy::trailingControl(row), trailing);
    }

    // Figures keep a point and the relative time follows the locale.
    void cellsUnderAGermanLocale()
    {
        const QLocale german(QLocale::German, QLocale::Germany);
        ModelsCatalogInputs in = inputs();
        in.locale = german;
        QList<account::WorkerServiceEntry> entries{entry(u"whisper-cpp"_s)};
        entries[0].lastServedAt = u"2026-03-02T10:00:00Z"_s;
        entries[0].earnings7dUSD = 3.1;
        entries[0].hourlyEstimateUSD = 0.24;
        in.serviceEntries = &entries;
        // The row is copied out, because the list it comes from is a temporary that ends with this
        // statement.
        const ModelsPageRow row = buildModelsCatalog(in)[0];
        QCOMPARE(row.lastServed, u"vor 2 Std."_s);
        // Money and sizes keep the point even under a locale that writes a comma; only the
        // relative time is translated.
        QCOMPARE(Copy::compactSummary(row), u"0.53 GB · ~$0.24/hr · $3.10 7d · vor 2 Std."_s);
        QCOMPARE(Copy::benchmarkDate(now, german, QTimeZone::UTC), u"02.03.2026, 12:00"_s);
        // The expected text has a narrow no-break space before PM. An ordinary space looks the
        // same in an editor but fails the comparison.
        QCOMPARE(Copy::benchmarkDate(now, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::UTC),
                 u"Mar 2, 2026, 12:00\u202fPM"_s);
    }

    void compactSummaryWithoutEarnings()
    {
        ModelsPageRow row = rowWith(ModelStatus::idle);
        row.hourlyEstimateUSD = 0.24;
        row.earnings7dUSD = 3.1;
        row.lastServed = u"No work yet"_s;
        QCOMPARE(Copy::compactSummary(row), u"0.53 GB · ~$0.24/hr · $3.10 7d · No work yet"_s);
        // Absent earnings show a dash, so a figure that isn't known can't be read as having earned
        // nothing.
        row.earnings7dUSD.reset();
        QVERIFY(Copy::compactSummary(row).contains(u"— 7d"_s));
    }

    void filters_data()
    {
        QTest::addColumn<ModelsPageRow>("row");
        QTest::addColumn<QList<bool>>("kept"); // all, installed, available, update
        QTest::newRow("available") << rowWith(ModelStatus::available) << QList{true, false, true, false};
        // The available filter leaves out a model this computer can't run, since installing it
        // would be no use. It then appears only under all.
        QTest::newRow("available, cannot run") << rowWith(ModelStatus::available, false, true)
                                               << QList{true, false, false, false};
        // This filter goes by the status and not by the row's installed flag, which is false for a
        // failed download. Failed and downloading rows therefore stay in view beside the installed
        // ones.
        QTest::newRow("failed counts as installed") << rowWith(ModelStatus::failed) << QList{true, true, false, false};
        QTest::newRow("downloading") << rowWith(ModelStatus::downloading) << QList{true, true, false, false};
        QTest::newRow("update") << rowWith(ModelStatus::update) << QList{true, true, false, true};
    }
    void filters()
    {
        QFETCH(ModelsPageRow, row);
        QFETCH(QList<bool>, kept);
        // The order must match the four flags in the kept column, because the loop pairs them by
        // index.
        const QList<ModelsPageFilter> all{ModelsPageFilter::all, ModelsPageFilter::installed,
                                          ModelsPageFilter::available, ModelsPageFilter::update};
        for (qsizetype i = 0; i < all.size(); ++i)
            QCOMPARE(filterKeeps(all[i], row), kept[i]);
    }

    void tableWidthRule()
    {
        // The limit of 900 belongs to the full table. 899.5 isn't rounded up to it, and a width
        // that hasn't been measured yet gets the compact form.
        QCOMPARE(modelsTableLayout(900.0), ModelsTableLayout::full);
        QCOMPARE(modelsTableLayout(899.5), ModelsTableLayout::compact);
        QCOMPARE(modelsTableLayout(std::nullopt), ModelsTableLayout::compact);
    }

    void throughputTexts()
    {
        QCOMPARE(Copy::optionalMinutes(12), u"12 min"_s);
        QCOMPARE(Copy::optionalMinutes(std::nullopt), u"—"_s);
        QCOMPARE(Copy::optionalMoney(3.1), u"$3.10"_s);
        // Zero is a known amount and prints as one; only an absent value becomes a dash.
        QCOMPARE(Copy::optionalMoney(0.0), u"$0.00"_s);
        QCOMPARE(Copy::optionalMoney(std::nullopt), u"—"_s);
        // A negative estimate is shown as zero, so the text never carries a minus sign after the
        // tilde.
        QCOMPARE(Copy::estimateText(-0.5), u"~$0.00"_s);
    }

    void detailFooter_data()
    {
        QTest::addColumn<ModelsPageRow>("row");
        QTest::addColumn<bool>("managed");
        QTest::addColumn<Copy::DetailFooter>("footer");
        // The install and remove labels are filled in for every row, even where the footer offers
        // no such action. Only a failed download changes the install label to the retry wording.
        const QString install = u"Install · 0.53 GB"_s, retry = u"Retry download · 0.53 GB"_s,
                      remove = u"Remove · 0.53 GB"_s;
        // Although the row is installed and managed, being unsupported turns both flags off. The
        // queued action still shows, as the model waits in the queue.
        QTest::newRow("unsupported, queued") << rowWith(ModelStatus::idle, true, true) << true
                                             << Copy::DetailFooter{false, u"queued"_s, false, install, remove};
        QTest::newRow("queued, not installed") << rowWith(ModelStatus::available, true) << false
                                               << Copy::DetailFooter{false, u"queued"_s, false, install, remove};
        // Compared with the row above, only the third flag changes, and it follows from the model
        // being on disk.
        QTest::newRow("queued, installed") << rowWith(ModelStatus::idle, true) << false
                                           << Copy::DetailFooter{false, u"queued"_s, true, install, remove};
        // Nothing of a failed or unfinished download is on disk to remove.
        QTest::newRow("failed: retry, nothing to remove") << rowWith(ModelStatus::failed) << false
                                                          << Copy::DetailFooter{false, u"retry"_s, false, retry, remove};
        QTest::newRow("installed, managed") << rowWith(ModelStatus::idle) << true
                                            << Copy::DetailFooter{true, QString(), true, install, remove};
        // A running download offers neither a second install nor a removal, since the model isn't
        // installed yet.
        QTest::newRow("downloading") << rowWith(ModelStatus::downloading) << false
                                     << Copy::DetailFooter{false, QString(), false, install, remove};
        QTest::newRow("available, managed") << rowWith(ModelStatus::available) << true
                                            << Copy::DetailFooter{true, u"install"_s, false, install, remove};
    }
    void detailFooter()
    {
        QFETCH(ModelsPageRow, row);
        QFETCH(bool, managed);
        QFETCH(Copy::DetailFooter, footer);
        QCOMPARE(Copy::detailFooter(row, managed), footer);
    }

    void detailFactsDropMaxInputWithoutContext()
    {
        const QList<ModelsPageRow> rows = buildModelsCatalog(inputs());
        const auto titles = [](const ModelsPageRow& row) {
            QStringList out;
            for (const auto& [title, value] : Copy::detailFacts(row))
                out << title;
            return out;
        };
        // Not installed: the size is what it would take.
        QCOMPARE(titles(rows[0]), (QStringList{u"Download size"_s, u"Peak memory"_s, u"Network demand"_s,
                                               u"Hourly estimate"_s, u"Max input"_s, u"License"_s, u"Published"_s}));
        // The index relies on the order of titles checked just above: the maximum input is fifth.
        QCOMPARE(Copy::detailFacts(rows[0]).at(4).second, u"30s audio window"_s);
        QCOMPARE(Copy::detailFacts(rows[0]).at(0).second, u"0.53 GB · Q5_0"_s);
        // Parakeet has no context figure, so the line is dropped altogether, leaving six of the
        // seven titles rather than one with a blank value.
        QCOMPARE(titles(rows[1]).size(), 6);
        QVERIFY(!titles(rows[1]).contains(u"Max input"_s));
        ModelsCatalogInputs installed = inputs();
        installed.installed.insert(*rows[0].modelIdentifier);
        // Installing changes only the input set, yet the first title turns from what must be
        // downloaded into what is held on disk.
        QCOMPARE(titles(buildModelsCatalog(installed)[0]).first(), u"On disk"_s);
    }

    void flowRow_data()
    {
        QTest::addColumn<QList<QSizeF>>("children");
        QTest::addColumn<std::optional<qreal>>("limit");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QList<QPointF>>("positions");
        const QList<QSizeF> four{{60, 20}, {60, 10}, {60, 20}, {60, 14}};
        // Three children take 3 × 60 + 2 × 6 = 192, and a fourth would need 258, more than 200.
        // The second line starts at 26: the tallest child of the first line, 20, plus the spacing
        // of 6. Shorter children stay at the top of their line.
        QTest::newRow("three then one") << four << std::optional<qreal>(200) << QSizeF(192, 20 + 6 + 14)
                                        << QList<QPointF>{{0, 0}, {66, 0}, {132, 0}, {0, 26}};
        QTest::newRow("unlimited: one line") << four << std::optional<qreal>() << QSizeF(258, 20)
                                             << QList<QPointF>{{0, 0}, {66, 0}, {132, 0}, {198, 0}};
        // The wide child is placed anyway, since no line could hold it. The reported width stops
        // at the limit of 100 instead of 300, and the next child starts at 10 + 6 = 16.
        QTest::newRow("a child wider than the line stays alone")
            << QList<QSizeF>{{300, 10}, {50, 10}} << std::optional<qreal>(100) << QSizeF(100, 26)
            << QList<QPointF>{{0, 0}, {0, 16}};
        QTest::newRow("no children") << QList<QSizeF>{} << std::optional<qreal>(100) << QSizeF(0, 0)
                                     << QList<QPointF>{};
    }
    void flowRow()
    {
        QFETCH(QList<QSizeF>, children);
        QFETCH(std::optional<qreal>, limit);
        QFETCH(QSizeF, size);
        QFETCH(QList<QPointF>, positions);
        QCOMPARE(flowRowSize(children, 6, limit), size);
        // Positions need a concrete width, so 1e9 stands for no limit. Size and positions must be
        // asked with the same children and spacing, or the children won't fit the area reserved
        // for them.
        QCOMPARE(flowRowPositions(children, 6, limit.value_or(1e9)), positions);
    }

    void storageAndAccessibilityTexts()
    {
        const FullDiskAllocation a{512, 327.4, 1.5, 0, 182.6};
        // Larger figures are cut to whole gigabytes, so 182.6 shows as 182 and free space isn't
        // overstated. The small Mirvo figures keep two decimals, as 1.5 would otherwise lose a
        // third of its value.
        QCOMPARE(Copy::legendValues(a), (QStringList{u"327 GB"_s, u"1.50 GB"_s, u"0.00 GB"_s, u"182 GB"_s}));
        QCOMPARE(Copy::fullDiskHoverText(a),
                 u"Full disk: 327 GB Non Mirvo files, 1.50 GB Mirvo models/cache, 0.00 GB reserved headroom, 182 GB free."_s);
        QCOMPARE(Copy::fullDiskAccessibilityValue(a),
                 u"512 GB total. 327 GB Non Mirvo files. 1.50 GB Mirvo models and cache. 0.00 GB reserved headroom. 182 GB free."_s);
        // The slider's spoken value is cut in the same way: 145.9 reads as 145, not 146.
        QCOMPARE(ModelsPageAccessibilityCopy::diskBudgetSliderValue(145.9), u"145 GB"_s);
        QCOMPARE(ModelsPageAccessibilityCopy::diskBudgetSliderHint(5, 15), u"Between 5 and 15 GB."_s);
        QCOMPARE(Copy::sectionSummary(1, 2),
                 u"1 model installed · 2 in catalog. Model selection, throughput, and downloads."_s);
        QCOMPARE(Copy::sectionSummary(2, 2),
                 u"2 models installed · 2 in catalog. Model selection, throughput, and downloads."_s);
        QCOMPARE(Copy::categoryKey(ModelsPageCategory::imagegen), u"image-gen"_s);
        // The effective budget lies between 5 and the bound: 3 is raised to 5, and 200 is lowered
        // to 80. This only affects the value used and is separate from the correction that gets
        // stored.
        QCOMPARE(effectiveDiskBudgetGB(3, 80), 5.0);
        QCOMPARE(effectiveDiskBudgetGB(200, 80), 80.0);
    }
};

} // namespace

// The class declares Q_OBJECT inside a .cpp file, so the generated moc source has to be included
// after its definition. Without that include the class's meta-object code would be missing at link
// time.
MIRVO_TEST_MAIN(ModelsRulesTest)
#include "tst_modelsrules.moc"

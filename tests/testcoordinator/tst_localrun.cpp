// The local run's coordinator: its catalogue of the test models, its endless sample-speech work and the
// earnings it credits, in-process; and the executable's --local-run, which also enrols a profile.

#include "HttpTestClient.h"
#include "KeyringDaemon.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "ManualClock.h"
#include "TestAudio.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "config/KeychainStore.h"
#include "config/OnboardingLaunchGate.h"
#include "modelstore/ModelCatalog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Why an outcome failed, for a check's message (empty when it did not).
template <typename T, typename E>
QByteArray failureOf(const std::expected<T, E>& outcome)
{
    if (outcome)
        return {};
    // Chosen at compile time, because the branch not taken would not compile: a QString has no
    // text member, and the other error types are read through theirs.
    if constexpr (std::is_same_v<E, QString>)
        return outcome.error().toLocal8Bit();
    else
        return outcome.error().text.toLocal8Bit();
}

// A file that cannot be opened reads as empty, so a caller that compares against the result has to
// rule out empty itself, as the catalogue test does for the models.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same ID and token that executableEnrolsTheProfile expects in the enrolled profile, so its
// poll with these headers stands for the enrolled worker's.
const QList<std::pair<QByteArray, QByteArray>> workerHeaders{{"Authorization", "Bearer test-worker-token"},
                                                             {"X-Worker-ID", "test-worker"}};

// A 16 kHz mono 16-bit WAV file of `samples` samples, in a given format tag and bit depth.
QByteArray wav(qsizetype samples, quint16 format = 1, quint16 bits = 16)
{
    // With one channel a block is one sample, so 16 bits give 2 bytes and the byte rate becomes
    // 16000 * 2 = 32000. The fields go in at the offsets a PCM fmt chunk has, little-endian
    // whatever the host.
    const quint16 blockAlign = bits / 8;
    QByteArray fmt(16, '\0');
    qToLittleEndian<quint16>(format, fmt.data());
    qToLittleEndian<quint16>(1, fmt.data() + 2);
    qToLittleEndian<quint32>(16000, fmt.data() + 4);
    qToLittleEndian<quint32>(16000 * blockAlign, fmt.data() + 8);
    qToLittleEndian<quint16>(blockAlign, fmt.data() + 12);
    qToLittleEndian<quint16>(bits, fmt.data() + 14);
    // Each sample its own value, so that where the audio repeats shows.
    QByteArray data(samples * blockAlign, '\0');
    // The bytes run from 0 to 250 and start over, so 16-bit samples repeat after 251. A source of
    // 112123 samples ends 177 into that cycle, which makes the seam visible where it is played
    // over.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    auto u32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian<quint32>(v, b.data());
        return b;
    };
    // The RIFF size counts what follows it: 4 for WAVE, 24 for the fmt chunk with its header, 8
    // for the data header, then the audio. wav(1) has 2 bytes of audio, so 38 is written and the
    // file is 46 bytes long.
    return "RIFF" + u32(4 + 24 + 8 + data.size()) + "WAVEfmt " + u32(16) + fmt + "data" + u32(data.size()) + data;
}

// Cases that talk to a coordinator in-process each make their own and install a LocalRun before
// the first request, so job numbers start at 1 and no case depends on another.
class LocalRunTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The application's default entries, served from here: same names, the test models' size and digest,
    // fetched whole or in ranges; the file for --model-catalog is the same document.
    void catalogueNamesTheTestModels()
    {
        TestCoordinator coordinator;
        auto run = LocalRun::install(coordinator, localRunTestOptions());
        QVERIFY2(run.has_value(), failureOf(run).constData());
        Client client;
        auto served = client.run({"GET", coordinator.url(u"/local/catalog.json"_s)});
        QCOMPARE(served->status(), 200);
        const auto catalog = ModelCatalog::fromJson(served->body);
        QVERIFY2(catalog.has_value(), failureOf(catalog).constData());
        QCOMPARE(catalog->all().size(), 2);

        // The shipped entries, read whole: the shipped Parakeet entry names no download (none is published
        // with a digest), so the local run serves its test model under the file name the engine reads.
        const auto shipped = ModelCacheRegistry::catalogModels(fileBytes(localRunTestOptions().shippedCatalog));
        QVERIFY(shipped.has_value());
        const QString files[] = {localRunTestOptions().whisperModel, localRunTestOptions().parakeetModel};
        // The index pairs a catalogue entry with its file, so the local run has to list whisper
        // first and Parakeet second. The shipped entries are searched by identifier, so their
        // order and number do not matter.
        for (int i = 0; i < 2; ++i) {
            const ModelSpec& local = catalog->all().at(i);
            const auto entry = std::ranges::find_if(*shipped, [&](const auto& m) { return m.identifier == local.identifier; });
            QVERIFY2(entry != shipped->end(), qPrintable(local.identifier.model));
            const QString name = entry->manifest.artifacts.isEmpty() ? u"ggml-%1-q5_0.bin"_s.arg(local.identifier.model)
                                                                     : entry->manifest.artifacts.first().filename;
            if (entry->manifest.artifacts.isEmpty())
                QCOMPARE(name, u"ggml-parakeet-tdt-0.6b-v2-q5_0.bin"_s);
            QCOMPARE(local.filename, name);
            QCOMPARE(local.downloadURL, coordinator.url(u"/local/models/"_s + name));
            const QByteArray model = fileBytes(files[i]);
            // Without this, an unreadable model would be compared as zero bytes with the hash of
            // nothing.
            QVERIFY(!model.isEmpty());
            QCOMPARE(local.expectedSizeBytes, quint64(model.size()));
            QCOMPARE(local.sha256, QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex()));
            auto whole = client.run({"GET", local.downloadURL});
            QCOMPARE(whole->status(), 200);
            QCOMPARE(whole->body, model);
            auto tail = client.run({"GET", local.downloadURL, {{"Range", "bytes=100-"}}});
            QCOMPARE(tail->status(), 206);
            QCOMPARE(tail->body, model.mid(100));
        }
        QCOMPARE(catalog->all().at(0).identifier.backend, u"whisper-cpp"_s);

        QTemporaryDir dir;
        QVERIFY((*run)->writeCatalog(dir.filePath(u"catalog.json"_s)).has_value());
        QCOMPARE(fileBytes(dir.filePath(u"catalog.json"_s)), served->body);
    }

    // Every poll that finds the queue empty gets a new job: the clip, then the sample from five starting
    // points, each a minute of audio; each accepted result is credited to the account's earnings, where the worker's terms are accepted.
    void endlessWorkIsCredited()
    {
        // One reading of the clock for the results and the days they are counted on: a run across
        // midnight counts them on the same day it asks about.
        ManualClock clock(QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59)));
        // Declared after the clock and so destroyed before it, as the run installed here is given
        // the clock's address.
        TestCoordinator coordinator;
        LocalRun::Options options = localRunTestOptions();
        options.clock = &clock;
        auto installed = LocalRun::install(coordinator, options);
        QVERIFY2(installed.has_value(), failureOf(installed).constData());
        LocalRun& run = **installed;
        Client client;

        // Asks for more than one job holds: the answer is the six shards of a single job, one from
        // the clip and five from the sample.
        auto poll = client.run({"GET", coordinator.url(u"/api/v1/workers/poll?max_shards=16"_s), workerHeaders});
        QCOMPARE(poll->status(), 200);
        const QJsonArray items = QJsonDocument::fromJson(poll->body).object().value(u"items"_s).toArray();
        QCOMPARE(items.size(), 6);
        QCOMPARE(run.audioPaths().size(), 6);
        const auto clip = readPcm16MonoWav(fixturesDir() + u"/speech-16k.wav"_s, 1 << 24);
        const auto sample = readPcm16MonoWav(qEnvironmentVariable("MIRVO_TEST_SAMPLE_SPEECH_WAV"), 1 << 24);
        QVERIFY(clip && sample);
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject claim = items.at(i).toObject();
            QCOMPARE(claim.value(u"job_id"_s).toString(), u"job_00000001"_s);
            QCOMPARE(claim.value(u"audio_url"_s).toString(), coordinator.url(run.audioPaths().at(i)).toString());
            QVERIFY(claim.value(u"audio_url"_s).toString().contains(u"/local/audio/"_s));
            auto audio = client.run({"GET", QUrl(claim.value(u"audio_url"_s).toString())});
            QCOMPARE(audio->status(), 200);
            QTemporaryDir dir;
            QFile file(dir.filePath(u"a.wav"_s));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(audio->body) == audio->body.size());
            file.close();
            const auto samples = readPcm16MonoWav(file.fileName(), 1 << 24);
            QVERIFY2(samples.has_value(), failureOf(samples).constData());
            // What the claim says, what the file holds and what the figures count a shard as: one minute.
            QCOMPARE(claim.value(u"start_seconds"_s).toDouble(), 0.0);
            QCOMPARE(claim.value(u"end_seconds"_s).toDouble(), 60.0);
            QCOMPARE(qsizetype(samples->size()), qsizetype(60 * 16000));
            // The clip from its start, the sample from 0, 10, ... 40 s on.
            const std::vector<float>& source = i == 0 ? *clip : *sample;
            // The last shard, i = 5, starts at 4 * 10 * 16000 = 640000 samples, which is 40 s. The
            // comparison ends with the source, so it covers the audio before the first repeat; the
            // sample must be longer than 40 s, and neither source longer than a minute. The
            // repeats are checked in looping.
            const size_t from = i == 0 ? 0 : size_t(i - 1) * 10 * 16000;
            QVERIFY(std::equal(source.begin() + qsizetype(from), source.end(), samples->begin()));
        }
        // All six shards are claimed by now, so this poll makes a second job. Without max_shards
        // the claim is the answer itself, not an entry in items.
        auto refill = client.run({"GET", coordinator.url(u"/api/v1/workers/poll"_s), workerHeaders});
        QCOMPARE(QJsonDocument::fromJson(refill->body).object().value(u"job_id"_s).toString(), u"job_00000002"_s);

        // Two results, a minute of audio each.
        const QJsonObject result{{u"transcript"_s, u"words"_s}, {u"model"_s, u"m"_s}, {u"backend"_s, u"whisper-cpp"_s},
                                 {u"language"_s, u"en"_s}};
        for (int i : {0, 1}) {
            const QJsonObject claim = items.at(i).toObject();
            auto posted = client.run({"POST",
                                      coordinator.url(u"/api/v1/jobs/%1/result?shard_id=%2"_s.arg(
                                          claim.value(u"job_id"_s).toString(), claim.value(u"shard_id"_s).toString())),
                                      workerHeaders + QList<std::pair<QByteArray, QByteArray>>{{"Content-Type", "application/json"}},
                                      QJsonDocument(result).toJson()});
            QCOMPARE(posted->status(), 200);
        }
        QCOMPARE(run.creditedResults(), 2);
        // Each shard is 60 s at $0.002 a second, so 0.12, and two give 0.24. The job's other four
        // shards are still out and earn nothing.
        QCOMPARE(run.earnedUsd(), 0.24);

        auto dashboard = client.run({"GET", coordinator.url(u"/api/v1/workers/me/dashboard"_s), workerHeaders});
        QCOMPARE(dashboard->status(), 200);
        const QJsonObject board = QJsonDocument::fromJson(dashboard->body).object();
        // Two of the job's six shards: no job is done yet.
        QCOMPARE(board.value(u"jobs_completed"_s).toObject().value(u"today"_s).toInt(), 0);
        QCOMPARE(board.value(u"earnings_usd"_s).toObject().value(u"total"_s).toDouble(), 0.24);
        const QJsonArray activity = board.value(u"activity"_s).toArray();
        QCOMPARE(activity.size(), 2);
        // Newest first: the second shard posted leads. The clock stands still, so both results
        // carry the same moment and the order has to follow acceptance.
        QCOMPARE(activity.at(0).toObject().value(u"shard_id"_s).toString(), items.at(1).toObject().value(u"shard_id"_s).toString());
        QCOMPARE(activity.at(0).toObject().value(u"payout_usd"_s).toDouble(), 0.12);

        auto daily = client.run({"GET", coordinator.url(u"/api/v1/workers/me/earnings/daily"_s), workerHeaders});
        const QJsonArray dayList = QJsonDocument::fromJson(daily->body).array();
        // No days parameter, so the default of 30 applies, oldest first with today last.
        QCOMPARE(dayList.size(), 30);
        QCOMPARE(dayList.last().toObject().value(u"date"_s).toString(), clock.now().toLocalTime().date().toString(Qt::ISODate));
        QCOMPARE(dayList.last().toObject().value(u"amount_usd"_s).toDouble(), 0.24);

        // The throughput figures count a shard as a minute of audio: two shards, two minutes.
        auto services = client.run({"GET", coordinator.url(u"/api/v1/workers/me/services/summary"_s), workerHeaders});
        QCOMPARE(services->status(), 200);
        const QJsonObject served = QJsonDocument::fromJson(services->body).object().value(u"entries"_s).toArray().at(0).toObject();
        QCOMPARE(served.value(u"shards_today_count"_s).toInt(), 2);

        auto legal = client.run({"GET", coordinator.url(u"/api/v1/workers/me/legal-acceptance"_s), workerHeaders});
        QCOMPARE(legal->status(), 200);
        const QJsonValue acceptance = QJsonDocument::fromJson(legal->body).object().value(u"requires_acceptance"_s);
        // A missing field would also read as false, so its type is checked first.
        QVERIFY(acceptance.isBool() && !acceptance.toBool());
    }

    void missingFilesAreNamed()
    {
        LocalRun::Options options = localRunTestOptions();
        options.parakeetModel = u"/nonexistent/parakeet.bin"_s;
        TestCoordinator coordinator;
        const auto run = LocalRun::install(coordinator, options);
        QVERIFY(!run);
        // Only the Parakeet path is wrong, and the message has to start with it, so that whoever
        // starts a run can see which file is missing.
        QVERIFY2(run.error().startsWith(u"/nonexistent/parakeet.bin: "_s), qPrintable(run.error()));
    }

    void looping_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("error");
        // Lengths are in samples at 16000 a second, against the 20 s that looping asks for. This
        // one is 7 s and 123 samples, so 112123, and is played nearly three times.
        QTest::newRow("shorter: played over") << wav(16000 * 7 + 123) << 0 << QString();
        QTest::newRow("exact") << wav(16000 * 20) << 0 << QString();
        QTest::newRow("longer: cut") << wav(16000 * 25) << 0 << QString();
        QTest::newRow("from a later second") << wav(16000 * 25) << 10 << QString();
        // 9 s is sample 144000, past the end, so playback starts at 144000 - 112123 = 31877.
        QTest::newRow("from past the end") << wav(16000 * 7 + 123) << 9 << QString();
        QTest::newRow("one sample") << wav(1) << 3 << QString();
        QTest::newRow("no samples") << wav(0) << 0 << u"no audio data"_s;
        QTest::newRow("8-bit") << wav(16000 * 20, 1, 8) << 0 << u"not 16-bit PCM"_s;
        QTest::newRow("float") << wav(16000 * 20, 3, 16) << 0 << u"not 16-bit PCM"_s;
        QTest::newRow("not WAV") << QByteArray("ID3 something else entirely") << 0 << u"not a WAV file"_s;
        // The header still promises 640000 bytes of audio, while the file ends after 10000.
        QTest::newRow("truncated") << wav(16000 * 20).left(10000) << 0 << u"truncated chunk data"_s;
    }

    void looping()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, from);
        QFETCH(QString, error);
        const auto looped = loopWav(file, 20, from);
        if (!error.isEmpty()) {
            QVERIFY(!looped);
            QCOMPARE(looped.error(), error);
            return;
        }
        QVERIFY(looped.has_value());
        QTemporaryDir dir;
        // Source and result go through the same reader, so their floats can be compared exactly. A
        // file that cannot be written or read gives an empty vector, which the checks below
        // reject. The calls share one file name, which works because each reads its file before
        // the next overwrites it.
        auto samplesOf = [&](const QByteArray& bytes) {
            QFile out(dir.filePath(u"s.wav"_s));
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                return std::vector<float>();
            out.close();
            return readPcm16MonoWav(out.fileName(), 1 << 24).value_or(std::vector<float>());
        };
        const std::vector<float> source = samplesOf(file);
        const std::vector<float> samples = samplesOf(*looped);
        QVERIFY(!source.empty());
        QCOMPARE(samples.size(), size_t(20 * 16000));
        // The multiplication comes first, then the remainder, so a start beyond the end wraps
        // round. For the one-sample source it is 48000 % 1 = 0.
        const size_t start = size_t(from) * 16000 % source.size();
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i] != source[(start + i) % source.size()])
                QFAIL(qPrintable(u"sample %1 is not the source's %2"_s.arg(i).arg((start + i) % source.size())));
    }

    // The executable as scripts/run starts it: catalogue file and an enrolled profile, then the URL.
    void executableEnrolsTheProfile()
    {
        KeyringHome home;
        QVERIFY2(home.keyring.isRunning(), qPrintable(home.keyring.error()));
        const QString catalog = home.env.root() + u"/catalog.json"_s;
        QProcess process;
        process.start(QStringLiteral(MIRVO_TEST_COORDINATOR_EXE), {"--local-run", "--catalog-out", catalog, "--enrol-profile"});
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        // Ends early when the process exits, so a failed start does not use up the 20 s. The line
        // is then empty, the URL invalid, and the next check shows the process's error output.
        QVERIFY(QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 20000));
        const QUrl base(QString::fromUtf8(process.readLine().trimmed()));
        QVERIFY2(base.isValid() && base.host() == "127.0.0.1"_L1, process.readAllStandardError().constData());

        // The URL is printed after the catalogue and the profile are written, so having read it is
        // what makes both ready to check.
        QVERIFY(ModelCatalog::fromJson(fileBytes(catalog)).has_value());
        // Another process stored the token, so anything this one has cached must go before
        // launchState reads it.
        KeychainStore::clearWorkerTokenCache();
        const auto state = OnboardingLaunchGate::launchState();
        QCOMPARE(int(state.kind), int(OnboardingLaunchGate::LaunchState::Kind::enrolled));
        QCOMPARE(state.enrollment->baseURL, base);
        QCOMPARE(state.enrollment->config.workerID, u"test-worker"_s);
        QCOMPARE(state.enrollment->token, u"test-worker-token"_s);
        const QByteArray config = fileBytes(home.env.home() + u"/.mirvo/config.yaml"_s);
        // Matched as literal text, quotes included, so a change in how the file is written fails
        // here even if the values stay the same.
        QVERIFY(config.contains("run_mode: 'always'"));
        QVERIFY(config.contains("min_idle_minutes: 0"));
        QVERIFY(config.contains("require_ac_power: false"));

        // The work it serves reaches an enrolled worker's token.
        Client client;
        auto poll = client.run({"GET", QUrl(base.toString() + u"/api/v1/workers/poll"_s), workerHeaders});
        QCOMPARE(poll->status(), 200);
        // The server is still running here. It is waited for after the kill, so that the QProcess
        // is not destroyed while its process still runs.
        process.kill();
        QVERIFY(process.waitForFinished());
    }
};

} // namespace

MIRVO_TEST_MAIN(LocalRunTest)
#include "tst_localrun.moc"

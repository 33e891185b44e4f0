#pragma once

#include "AccountProtocol.h"
#include "LocalLedger.h"
#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <expected>

namespace mirvo::test {

// The coordinator of a local run: every protocol module on one TestCoordinator, with
//  - a model catalogue at "/local/catalog.json" whose default Whisper and Parakeet entries keep the
//    application's names but name the generated test models under "/local/models/" (real size and SHA-256);
//  - endless work: whenever a poll finds the queue empty, one job of sample-speech shards is queued
//    (the 2 s clip, then the recorded sample from five starting points, each played over to one minute,
//    all under "/local/audio/");
//  - one account whose worker has accepted the terms; every account answer (dashboard, earnings by day
//    and hour, summary, top jobs, services, payouts, weekly summary) is derived from the results the run
//    accepted and the worker's check-ins, kept in one ledger.
//
//   auto run = LocalRun::install(coordinator, options);   // an error names the file that is missing
class LocalRun {
public:
    struct Options {
        QString shippedCatalog;  // the application's own catalogue
        QString whisperModel;    // generated test models
        QString parakeetModel;
        QString speechClip;      // 2 s, 16 kHz mono PCM
        QString sampleSpeech;    // recorded speech, 16-bit PCM
        WorkerProtocol::Options worker;
        double usdPerAudioSecond = 0.002;
        Clock* clock = nullptr;  // earnings times; none: the system clock
        // Earnings are held this long, then released and paid on the coming Friday; short, so a run of
        // some minutes shows released money.
        std::chrono::seconds hold{std::chrono::minutes(2)};
        // Days, hours and Fridays are counted here unless a request names its own zone.
        QTimeZone zone = QTimeZone::systemTimeZone();
        // The update feed offers this version (the application's own: nothing newer), signed with the
        // key in this file; none of the two: no feed.
        QString appVersion;
        QString updateSigningKey;
        // The ledger is kept in this file, which a later run with the same file continues; none: the
        // ledger lives as long as the run.
        QString ledgerFile;
    };

    static constexpr auto catalogPath = "/local/catalog.json";
    static constexpr auto modelsPrefix = "/local/models/";
    static constexpr auto audioPrefix = "/local/audio/";
    // Each shard is a minute of audio: what the throughput figures count a shard as.
    static constexpr int shardSeconds = 60;
    static constexpr int sampleShards = 5;
    static constexpr auto accountID = "local-account";
    static constexpr auto accountSessionToken = "local-account-session";

    // Installs the worker, account and telemetry protocols and the local run's routes; the run lives as
    // long as the coordinator.
    static std::expected<LocalRun*, QString> install(TestCoordinator& coordinator, Options options);

    // The catalogue as served, and written to a file for the application's --model-catalog.
    QByteArray catalog() const { return m_catalog; }
    std::expected<void, QString> writeCatalog(const QString& path) const;
    // The shard audio paths of one job, in queue order.
    const QStringList& audioPaths() const { return m_audioPaths; }

    WorkerProtocol& worker() { return m_worker; }
    AccountProtocol& account() { return m_account; }
    const LocalLedger& ledger() const { return m_ledger; }
    int creditedResults() const { return int(m_ledger.entries().size()); }
    double earnedUsd() const { return double(m_ledger.lifetimeMicros()) / 1e6; }

    LocalRun(TestCoordinator& coordinator, Options options);

private:
    std::expected<void, QString> prepare();
    void refill();
    void queueJob(const QString& job, const QList<int>& shards);
    static QString jobName(int number);
    void requeueUnfinishedJobs(bool queueKept);
    void credit(const WorkerProtocol::Claim& claim);
    std::expected<void, QString> loadLedger();
    void saveLedger();
    // The claims still out and their leases, and the work still queued, beside the ledger
    // ("<ledger>.claims"), as a coordinator's database keeps them across its restart.
    QString claimsFile() const;
    // False when no queue was kept (no file, or one from an older run).
    bool loadClaims();
    void saveClaims();
    QByteArray m_savedClaims;
    void serveAccountRecords();
    QDateTime now() const;

    TestCoordinator& m_coordinator;
    Options m_options;
    WorkerProtocol& m_worker;
    AccountProtocol& m_account;
    QByteArray m_catalog;
    QStringList m_audioPaths;
    int m_jobs = 0;
    LocalLedger m_ledger;
};

// A 16-bit PCM WAV file whose audio, from `fromSecond` on (and then from its start), is played over or
// cut until it lasts exactly `seconds`. An error names what is wrong with the file.
std::expected<QByteArray, QString> loopWav(const QByteArray& wav, int seconds, int fromSecond = 0);

} // namespace mirvo::test

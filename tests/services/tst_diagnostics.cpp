// The diagnostics bundle from a fixture home with planted secrets, its redaction rules, and its export.

#include "ServicesTestSupport.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "platform/HardwareInfo.h"
#include "services/DiagnosticBundle.h"
#include "services/DiagnosticRedaction.h"
#include "services/MachineInfo.h"
#include "services/ZipWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <archive.h>
#include <archive_entry.h>
#include <map>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// The zip file's entries in stored order, with their contents.
std::vector<std::pair<QString, QByteArray>> readZip(const QString& path)
{
    std::vector<std::pair<QString, QByteArray>> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 16384) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            QByteArray data;
            char buffer[8192];
            la_ssize_t n = 0;
            while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
                data.append(buffer, n);
            entries.emplace_back(QString::fromUtf8(archive_entry_pathname(entry)), data);
        }
    }
    archive_read_free(a);
    return entries;
}

QDateTime fixed()
{
    return QDateTime(QDate(2026, 1, 5), QTime(12, 0, 7, 250), QTimeZone::UTC);
}

MachineInfo machine()
{
    MachineInfo m;
    m.name = u"Alice's laptop"_s;
    m.modelDisplay = u"ThinkPad X1 Carbon"_s;
    m.chipDisplay = u"Intel Core i7-8650U"_s;
    m.totalCores = 8;
    m.totalRAM_GB = 16;
    m.region = u"EU"_s;
    m.workerID = u"quiet otter/17"_s;
    m.appVersion = u"1.4.0"_s;
    m.buildNumber = u"212"_s;
    m.signedInAs = u"alice@example.com"_s;
    return m;
}

struct Fixture {
    TestEnvironment env;
    FakeHardwareInfo hardware;
    DiagnosticBundleBuilder builder;

    Fixture()
    {
        hardware.model = u"20KGS3JK00"_s;
        builder.paths = DiagnosticBundleBuilder::SourcePaths::current();
        builder.now = [] { return fixed(); };
        builder.uuid = [] { return QUuid(u"{12345678-9ABC-DEF0-1234-56789ABCDEF0}"_s); };
        builder.hardware = &hardware;
        builder.systemVersion = [] { return u"6.12.9"_s; };
    }
    QString home() const { return env.home(); }
};

class DiagnosticsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bundleFromAFixtureHome()
    {
        Fixture f;
        const QString home = f.home();
        const auto& p = f.builder.paths;
        QVERIFY(p.tempDirectory.startsWith(f.env.cacheHome()));
        QVERIFY(writeText(p.configPath, "coordinator_url: https://api.mirvo.computer\nworker_id: otter\n"
                                        "worker_token: PLANTED-1\napi-key = sk-abcdefghijklmnopqrstuv\n"));
        QVERIFY(writeText(p.legacyConfigPath, "legacy: PLANTED-legacy-path /home/PLANTED\n"));
        QByteArray appLog;
        for (int i = 0; i < 240; ++i)
            appLog += "09:00:" + QByteArray::number(i) + " line " + QByteArray::number(i) + "\n";
        appLog += "12:00:01 refreshed token: PLANTED-2\nAuthorization: Bearer PLANTED-3\nopened /home/PLANTED/notes.txt\n"
                  "bus at /run/user/1000/PLANTED and file:///root/PLANTED.txt\nhome " + home.toUtf8() + "/PLANTED\n";
        QVERIFY(writeText(p.appLogPath, appLog));
        QVERIFY(writeText(p.daemonLogDirectory + u"/worker.log"_s, "password=PLANTED-4\nstarted\n"));
        QVERIFY(writeText(p.runtimeStatePath,
                          "{\"worker_token\": \"PLANTED-5\", \"max_tokens\": 5, \"cwd\": \"" + home.toUtf8()
                              + "/PLANTED\", \"nested\": {\"client_secret\": {\"deep\": \"PLANTED-6\"}, \"ok\": true}}"));
        QVERIFY(writeText(p.identityPath, "{\"worker_id\": \"otter\", \"auth\": {\"api_key\": \"PLANTED-7\"}}"));

        MachineInfo m = machine();
        m.batteryCharge = BatteryCharge{80.5, true, false};
        const QString summary = u"Mirvo 1.4.0 (212)\nstatus: running\nAuthorization: Basic PLANTED-8\nlog at "_s + home
                                + u"/PLANTED"_s;
        const auto result = f.builder.makeBundle(m, summary, DiagnosticBundleMode::tail);
        QVERIFY2(result, result ? "" : qPrintable(result.error().errorDescription()));
        QCOMPARE(result->filename, u"mirvo-diagnostics-quiet-otter-17-20260105-120007.zip"_s);
        QCOMPARE(result->zipPath, p.tempDirectory + u'/' + result->filename);
        QCOMPARE(result->sizeBytes, QFileInfo(result->zipPath).size());
        QCOMPARE(result->mode, DiagnosticBundleMode::tail);
        // The work folder is gone; what is left lives in a folder closed to others.
        QCOMPARE(QDir(p.tempDirectory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{result->filename});
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(p.tempDirectory).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));

        const auto entries = readZip(result->zipPath);
        std::map<QString, QByteArray> files(entries.begin(), entries.end());
        QStringList names;
        for (const auto& [name, data] : entries) {
            names << name;
            QVERIFY2(!data.contains("PLANTED"), qPrintable(name + u":\n"_s + QString::fromUtf8(data)));
            QVERIFY2(!data.contains(home.toUtf8()), qPrintable(name));
        }
        QCOMPARE(names, QStringList({u"app.log"_s, u"config.yaml"_s, u"daemon.log"_s, u"manifest.json"_s,
                                     u"recent-health-probes.json"_s, u"system.json"_s, u"worker-identity.json"_s}));

        // The last 200 lines of the log, redacted.
        const QByteArray log = files.at(u"app.log"_s);
        QCOMPARE(log.count('\n'), 199);
        QVERIFY(log.contains("\n12: [REDACTED]\n"));  // cut after the time's first colon
        QVERIFY(log.contains("Authorization: [REDACTED] [REDACTED]\n"));
        QVERIFY(log.contains("opened [REDACTED_PATH]\n"));
        QVERIFY(log.contains("home [REDACTED_PATH]\n"));
        QCOMPARE(files.at(u"config.yaml"_s), QByteArray("coordinator_url: https://api.mirvo.computer\nworker_id: otter\n"
                                                       "worker_token: [REDACTED]\napi-key = [REDACTED]\n"));
        QCOMPARE(files.at(u"daemon.log"_s), QByteArray("===== worker.log =====\npassword=[REDACTED]\nstarted\n"));

        const QJsonObject probes = QJsonDocument::fromJson(files.at(u"recent-health-probes.json"_s)).object();
        QCOMPARE(probes.value("diagnostics_summary"_L1).toString(),
                 u"Mirvo 1.4.0 (212)\nstatus: running\nAuthorization: [REDACTED] [REDACTED]\nlog at [REDACTED_PATH]"_s);
        QCOMPARE(probes.value("generated_at"_L1).toString(), u"2026-01-05T12:00:07.250Z"_s);
        QCOMPARE(probes.value("runtime_state"_L1).toObject(),
                 (QJsonObject{{u"worker_token"_s, u"[REDACTED]"_s}, {u"max_tokens"_s, u"[REDACTED]"_s},
                              {u"cwd"_s, u"[REDACTED_PATH]"_s},
                              {u"nested"_s, QJsonObject{{u"client_secret"_s, u"[REDACTED]"_s}, {u"ok"_s, true}}}}));
        QCOMPARE(QJsonDocument::fromJson(files.at(u"worker-identity.json"_s)).object(),
                 (QJsonObject{{u"worker_id"_s, u"otter"_s}, {u"auth"_s, u"[REDACTED]"_s}}));

        const QJsonObject expectedMachine{
            {u"model"_s, u"ThinkPad X1 Carbon"_s}, {u"chip"_s, u"Intel Core i7-8650U"_s},
            {u"chip_identifier"_s, u"20KGS3JK00"_s}, {u"macos_version"_s, u"6.12.9"_s},
            {u"app_version"_s, u"1.4.0"_s},        {u"build_number"_s, u"212"_s},
            {u"worker_id"_s, u"quiet otter/17"_s}, {u"total_cores"_s, 8},
            {u"total_ram_gb"_s, 16.0},
            {u"battery"_s, QJsonObject{{u"current_percent"_s, 80.5}, {u"is_on_ac_power"_s, true},
                                       {u"is_charging"_s, false}, {u"charge_limit_recommendation_active"_s, true}}}};
        const QJsonObject system = QJsonDocument::fromJson(files.at(u"system.json"_s)).object();
        QCOMPARE(system, (QJsonObject{{u"generated_at"_s, u"2026-01-05T12:00:07.250Z"_s}, {u"machine"_s, expectedMachine}}));

        const QJsonObject manifest = QJsonDocument::fromJson(files.at(u"manifest.json"_s)).object();
        QCOMPARE(manifest.keys(), QStringList({u"entries"_s, u"generated_at"_s, u"machine"_s, u"mode"_s, u"privacy"_s}));
        QCOMPARE(manifest.value("mode"_L1).toString(), u"tail"_s);
        QCOMPARE(manifest.value("machine"_L1).toObject(), expectedMachine);
        QCOMPARE(manifest.value("privacy"_L1).toString(), QString(DiagnosticBundleBuilder::privacyNote));
        const QJsonArray expectedEntries{
            QJsonObject{{u"path"_s, u"app.log"_s}, {u"source"_s, u"app-log"_s}, {u"mode"_s, u"tail"_s}},
            QJsonObject{{u"path"_s, u"daemon.log"_s}, {u"source"_s, u"daemon-log"_s}, {u"mode"_s, u"tail"_s}},
            QJsonObject{{u"path"_s, u"config.yaml"_s}, {u"source"_s, u"config"_s}, {u"sanitized"_s, true}},
            QJsonObject{{u"path"_s, u"recent-health-probes.json"_s}, {u"source"_s, u"runtime-state"_s}},
            QJsonObject{{u"path"_s, u"worker-identity.json"_s}, {u"source"_s, u"worker-identity"_s}},
            QJsonObject{{u"path"_s, u"system.json"_s}, {u"source"_s, u"local-system"_s}},
        };
        QCOMPARE(manifest.value("entries"_L1).toArray(), expectedEntries);
        // Pretty-printed, keys sorted.
        QVERIFY(files.at(u"manifest.json"_s).startsWith("{\n    \"entries\": [\n"));
    }

    void missingSourcesHaveFallbacks()
    {
        Fixture f;
        const auto& p = f.builder.paths;
        QVERIFY(QDir().mkpath(p.configPath));  // a folder where the file should be counts as present
        QVERIFY(writeText(p.legacyConfigPath, "worker_id: old\n"));
        QVERIFY(writeText(p.runtimeStatePath, "\"just a string\""));
        const auto result = f.builder.makeBundle(machine(), QString(), DiagnosticBundleMode::full);
        QVERIFY(result);
        const auto entries = readZip(result->zipPath);
        std::map<QString, QByteArray> files(entries.begin(), entries.end());
        QCOMPARE(files.at(u"app.log"_s), QByteArray("app log not found\n"));
        QCOMPARE(files.at(u"daemon.log"_s), QByteArray("daemon log directory not found\n"));
        QCOMPARE(files.at(u"config.yaml"_s), QByteArray("# config.yaml not found\n"));
        const QJsonObject probes = QJsonDocument::fromJson(files.at(u"recent-health-probes.json"_s)).object();
        QCOMPARE(probes.value("runtime_state"_L1).toObject(), (QJsonObject{{u"status"_s, u"not_found"_s}}));
        QCOMPARE(QJsonDocument::fromJson(files.at(u"worker-identity.json"_s)).object(),
                 (QJsonObject{{u"status"_s, u"not_found"_s}, {u"path"_s, u"[REDACTED_PATH]"_s}}));
        const QJsonObject system = QJsonDocument::fromJson(files.at(u"system.json"_s)).object();
        QVERIFY(!system.value("machine"_L1).toObject().contains("battery"_L1));
        const QJsonArray manifestEntries =
            QJsonDocument::fromJson(files.at(u"manifest.json"_s)).object().value("entries"_L1).toArray();
        QCOMPARE(manifestEntries.at(2).toObject().value("source"_L1).toString(), u"config"_s);
        QCOMPARE(manifestEntries.at(0).toObject().value("mode"_L1).toString(), u"full"_s);

        // Neither config file: the fallback, from the legacy source.
        QDir(p.configPath).removeRecursively();
        QFile::remove(p.legacyConfigPath);
        const auto again = f.builder.makeBundle(machine(), QString(), DiagnosticBundleMode::full);
        QVERIFY(again);
        const auto second = readZip(again->zipPath);
        const std::map<QString, QByteArray> secondFiles(second.begin(), second.end());
        QCOMPARE(secondFiles.at(u"config.yaml"_s), QByteArray("# config.yaml not found\n"));
        QVERIFY(readBytes(again->zipPath).size() > 0);
    }

    // Logs are no configuration: one larger than a config file may be goes into the bundle whole.
    void largeLogsAreBundled()
    {
        Fixture f;
        const auto& p = f.builder.paths;
        QByteArray log;
        for (int i = 0; log.size() < 2 * 1024 * 1024; ++i)
            log += "09:00 line " + QByteArray::number(i) + "\n";
        QVERIFY(writeText(p.appLogPath, log));
        QVERIFY(writeText(p.daemonLogDirectory + u"/worker.log"_s, log));
        const auto result = f.builder.makeBundle(machine(), QString(), DiagnosticBundleMode::full);
        QVERIFY(result);
        const auto entries = readZip(result->zipPath);
        const std::map<QString, QByteArray> files(entries.begin(), entries.end());
        QCOMPARE(files.at(u"app.log"_s), log);
        QCOMPARE(files.at(u"daemon.log"_s), "===== worker.log =====\n" + log);
    }

    // The application's log whatever it holds: invalid bytes read as U+FFFD, the older file a rotation
    // kept comes first, and chunk boundaries cut neither a character nor a secret.
    void appLogIsReadWhateverItHolds_data()
    {
        QTest::addColumn<QByteArray>("older");    // empty: none
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<bool>("tail");
        QTest::addColumn<QByteArray>("expected");
        constexpr qsizetype chunk = 1024 * 1024;
        QTest::newRow("an invalid byte") << QByteArray() << QByteArray("a\n\xff b\ntoken: PLANTED\n") << false
                                         << QByteArray("a\n\xef\xbf\xbd b\ntoken: [REDACTED]\n");
        QTest::newRow("an invalid byte, tail") << QByteArray() << QByteArray("a\n\xc3\x28\n") << true
                                               << QByteArray("a\n\xef\xbf\xbd(\n");
        QTest::newRow("rotated, whole") << QByteArray("old 1\nold 2\n") << QByteArray("new 1\n") << false
                                        << QByteArray("old 1\nold 2\nnew 1\n");
        QByteArray older;
        QByteArray current;
        QByteArray last200;
        for (int i = 0; i < 150; ++i)
            older += "old " + QByteArray::number(i) + '\n';
        for (int i = 0; i < 100; ++i)
            current += "new " + QByteArray::number(i) + '\n';
        for (int i = 51; i < 150; ++i)
            last200 += "old " + QByteArray::number(i) + '\n';
        QTest::newRow("rotated, tail spans both") << older << current << true << QByteArray(last200 + current);
        const QByteArray acrossCharacter = QByteArray(chunk - 1, 'a') + "\xc3\xa9\n";
        QTest::newRow("a character across a chunk boundary") << QByteArray() << acrossCharacter << false << acrossCharacter;
        const QByteArray lines = QByteArray(chunk - 11, 'x') + '\n';  // the secret's line starts 10 bytes before
        QTest::newRow("a secret across a chunk boundary") << QByteArray() << QByteArray(lines + "secret_key=PLANTED-9 end\n")
                                                          << false << QByteArray(lines + "secret_key=[REDACTED] end\n");
    }
    void appLogIsReadWhateverItHolds()
    {
        QFETCH(QByteArray, older);
        QFETCH(QByteArray, current);
        QFETCH(bool, tail);
        QFETCH(QByteArray, expected);
        Fixture f;
        const auto& p = f.builder.paths;
        QVERIFY(writeText(p.appLogPath, current));
        if (!older.isEmpty())
            QVERIFY(writeText(p.appLogPath + u".1"_s, older));
        const auto result = f.builder.makeBundle(machine(), QString(),
                                                 tail ? DiagnosticBundleMode::tail : DiagnosticBundleMode::full);
        QVERIFY(result);
        const auto entries = readZip(result->zipPath);
        const std::map<QString, QByteArray> files(entries.begin(), entries.end());
        QCOMPARE(files.at(u"app.log"_s), expected);
    }

    void redaction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString home = u"/srv/people/alice"_s;
        // Credentials.
        QTest::newRow("authorization header") << u"Authorization: Bearer abc.DEF-123"_s
                                              << u"Authorization: [REDACTED] [REDACTED]"_s;
        QTest::newRow("quoted bearer") << u"curl -H \"Bearer abc123\" x"_s << u"curl -H \"Bearer [REDACTED]\" x"_s;
        QTest::newRow("word and equals") << u"run worker_token=abc123 --verbose"_s
                                         << u"run worker_token=[REDACTED] --verbose"_s;
        QTest::newRow("quoted value after equals") << u"password='abc'"_s << u"password='[REDACTED]'"_s;
        QTest::newRow("quoted value after needle") << u"password: \"abc\""_s << u"password: [REDACTED]"_s;
        QTest::newRow("quoted value after word, space, colon") << u"my token : \"abc\""_s
                                                               << u"my token : \"[REDACTED]\""_s;
        QTest::newRow("double-quoted value with spaces") << u"run token=\"abc def\" --verbose"_s
                                                         << u"run token=\"[REDACTED]\" --verbose"_s;
        QTest::newRow("single-quoted value with spaces") << u"run token='abc def' --verbose"_s
                                                         << u"run token='[REDACTED]' --verbose"_s;
        QTest::newRow("unterminated quote") << u"secret=\"abc def"_s << u"secret=\"[REDACTED]"_s;
        QTest::newRow("JSON text under a quoted key") << u"{\"worker_token\": \"abc def\", \"n\": 1}"_s
                                                      << u"{\"worker_token\": \"[REDACTED]\", \"n\": 1}"_s;
        QTest::newRow("JSON text with an escaped quote") << u"{\"token\":\"a\\\"b c\",\"n\":1}"_s
                                                         << u"{\"token\":\"[REDACTED]\",\"n\":1}"_s;
        QTest::newRow("JSON number under a quoted key") << u"{\"api_key\": 12345}"_s << u"{\"api_key\": [REDACTED]}"_s;
        QTest::newRow("JSON plural key stays") << u"{\"max_tokens\": 5}"_s << u"{\"max_tokens\": 5}"_s;
        QTest::newRow("cookie header") << u"> Cookie: sid=abc; theme=dark"_s << u"> Cookie: [REDACTED]"_s;
        QTest::newRow("set-cookie header") << u"< Set-Cookie: sid=abc; Path=/; HttpOnly"_s
                                           << u"< Set-Cookie: [REDACTED]"_s;
        QTest::newRow("user and password in an address") << u"fetch https://bob:hunter2@example.com/x ok"_s
                                                         << u"fetch https://[REDACTED]@example.com/x ok"_s;
        QTest::newRow("signed address") << u"GET https://cdn.example.com/a.wav?X-Amz-Credential=AK%2F1&"
                                           "X-Amz-Signature=0a1b&expires=9 done"_s
                                        << u"GET https://cdn.example.com/a.wav?X-Amz-Credential=[REDACTED]&"
                                           "X-Amz-Signature=[REDACTED]&expires=9 done"_s;
        QTest::newRow("short signature parameter") << u"https://x.example/a?se=2026&sig=abc%2Bd"_s
                                                   << u"https://x.example/a?se=2026&sig=[REDACTED]"_s;
        QTest::newRow("e-mail address") << u"owner alice.smith+x@mail.example.org wrote"_s << u"owner [REDACTED] wrote"_s;
        QTest::newRow("symbol version stays") << u"at memcpy@GLIBC_2.14 (libc.so.6)"_s
                                              << u"at memcpy@GLIBC_2.14 (libc.so.6)"_s;
        QTest::newRow("api-key any case") << u"API-Key = v1 tail"_s << u"API-Key = [REDACTED] tail"_s;
        QTest::newRow("apikey colon") << u"ApiKey:v2"_s << u"ApiKey: [REDACTED]"_s;
        QTest::newRow("line cut at first colon") << u"09:15:02 got token: abc and more"_s << u"09: [REDACTED]"_s;
        QTest::newRow("plural stays") << u"tokens: 5"_s << u"tokens: 5"_s;
        QTest::newRow("lines stay apart") << u"a\nsecret: x\n\nb\n"_s << u"a\nsecret: [REDACTED]\n\nb\n"_s;
        QTest::newRow("crlf lines one by one") << u"a: 1\r\ntoken: x\r\nb: 2\r\n"_s
                                               << u"a: 1\r\ntoken: [REDACTED]\r\nb: 2\r\n"_s;
        QTest::newRow("key prefix, 15") << u"k sk-abcdefghijklmno"_s << u"k sk-abcdefghijklmno"_s;
        QTest::newRow("key prefix, 16") << u"k sk-abcdefghijklmnop"_s << u"k [REDACTED]"_s;
        QTest::newRow("key prefix in capitals") << u"k SK-abcdefghijklmnopq"_s << u"k SK-abcdefghijklmnopq"_s;
        // Credentials by shape: any authorization scheme, any key naming a credential (with prefixes,
        // suffixes, in camel case), quoted, JSON-escaped or URL-encoded.
        QTest::newRow("basic scheme") << u"Authorization: Basic dXNlcjpwYXNz"_s << u"Authorization: [REDACTED] [REDACTED]"_s;
        QTest::newRow("token scheme") << u"authorization: token ghp_abc1"_s << u"authorization: [REDACTED] [REDACTED]"_s;
        QTest::newRow("digest to the line's end")
            << u"Proxy-Authorization: Digest username=\"bob\", response=\"abc1\"\nnext"_s
            << u"Proxy-Authorization: [REDACTED] [REDACTED]\nnext"_s;
        QTest::newRow("JSON authorization with a scheme") << u"{\"Authorization\": \"Basic abc1\", \"n\": 1}"_s
                                                          << u"{\"Authorization\": \"[REDACTED] [REDACTED]\", \"n\": 1}"_s;
        QTest::newRow("prefixed key") << u"secret_key: abc1"_s << u"secret_key: [REDACTED]"_s;
        QTest::newRow("suffixed key") << u"refresh_token=abc1 def"_s << u"refresh_token=[REDACTED] def"_s;
        QTest::newRow("camel-case key") << u"accessKey=AKIA123 x"_s << u"accessKey=[REDACTED] x"_s;
        QTest::newRow("private key, quoted") << u"private_key = 'abc 1'"_s << u"private_key = '[REDACTED]'"_s;
        QTest::newRow("passwd") << u"passwd=hunter2"_s << u"passwd=[REDACTED]"_s;
        QTest::newRow("session") << u"X-Session: abc1 ok"_s << u"X-Session: [REDACTED] ok"_s;
        QTest::newRow("session id") << u"session_id=abc1&x=2"_s << u"session_id=[REDACTED]&x=2"_s;
        QTest::newRow("credentials") << u"credentials: abc1"_s << u"credentials: [REDACTED]"_s;
        QTest::newRow("auth") << u"auth=abc1 ok"_s << u"auth=[REDACTED] ok"_s;
        QTest::newRow("auth header") << u"X-Auth-Token: abc1"_s << u"X-Auth-Token: [REDACTED]"_s;
        QTest::newRow("JSON-escaped key and value") << u"body=\"{\\\"session_token\\\":\\\"abc 1\\\"}\""_s
                                                    << u"body=\"{\\\"session_token\\\":\\\"[REDACTED]\\\"}\""_s;
        QTest::newRow("JSON-escaped key, bare value") << u"{\\\"api_key\\\":12345}"_s << u"{\\\"api_key\\\":[REDACTED]}"_s;
        QTest::newRow("URL-encoded separator") << u"q=x&token%3Dabc123&n=1"_s << u"q=x&token%3D[REDACTED]&n=1"_s;
        QTest::newRow("URL-encoded JSON") << u"d=%7B%22secret%22%3A%22abc1%22%7D"_s << u"d=%7B%22secret%22%3A%22[REDACTED]%22%7D"_s;
        QTest::newRow("lone cr lines one by one") << u"a: 1\rtoken: x\rb: 2"_s << u"a: 1\rtoken: [REDACTED]\rb: 2"_s;
        QTest::newRow("words that only look alike stay") << u"author: Alice, keyboard: us, sessions: 3"_s
                                                         << u"author: Alice, keyboard: us, sessions: 3"_s;
        // Paths.
        QTest::newRow("mac file URL") << u"at file:///Users/alice/x.txt done"_s << u"at [REDACTED_PATH] done"_s;
        QTest::newRow("mac path with a space") << u"/Users/alice/My Files/x"_s << u"[REDACTED_PATH] Files/x"_s;
        QTest::newRow("lower-case prefix stays") << u"/users/alice/x"_s << u"/users/alice/x"_s;
        QTest::newRow("private var") << u"/private/var/folders/ab/x"_s << u"[REDACTED_PATH]"_s;
        QTest::newRow("var folders") << u"'/var/folders/ab/T/x'"_s << u"'[REDACTED_PATH]'"_s;
        const QString otherRoots = u"/tmp/x /Volumes/Disk/y /var/lib/z"_s;
        QTest::newRow("other roots stay") << otherRoots << otherRoots;
        QTest::newRow("home folders") << u"cd /home/bob/src"_s << u"cd [REDACTED_PATH]"_s;
        QTest::newRow("home file URL") << u"file:///home/bob/a.txt"_s << u"[REDACTED_PATH]"_s;
        QTest::newRow("root's home") << u"/root/.config/x"_s << u"[REDACTED_PATH]"_s;
        QTest::newRow("runtime folder") << u"unix:path=/run/user/1000/bus"_s << u"unix:path=[REDACTED_PATH]"_s;
        QTest::newRow("own home elsewhere") << u"log at " + home + u"/logs/a.log,"_s << u"log at [REDACTED_PATH]"_s;
        QTest::newRow("own home alone") << u"HOME=\""_s + home + u"\""_s << u"HOME=\"[REDACTED_PATH]\""_s;
        QTest::newRow("a longer sibling stays") << home + u"ne/x"_s << home + u"ne/x"_s;
        QTest::newRow("unicode space ends a path") << u"/home/bob\u00a0next"_s << u"[REDACTED_PATH]\u00a0next"_s;
    }
    void redaction()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(DiagnosticRedaction::redact(text, u"/srv/people/alice"_s), expected);
    }

    // Secrets by their own shape, in command lines and files, on the lines after their key, and in other
    // key/value syntaxes; ordinary lines that look a little alike stay as they are.
    void redactionShapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString jwt = u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJlLXBhcnQ"_s;
        QTest::newRow("JWT alone") << u"got "_s + jwt + u" back"_s << u"got [REDACTED] back"_s;
        QTest::newRow("PEM private key block")
            << u"key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA1\nq2w3e4r5==\n-----END RSA PRIVATE KEY-----\nok"_s
            << u"key:\n-----BEGIN RSA PRIVATE KEY-----\n[REDACTED]\n[REDACTED]\n-----END RSA PRIVATE KEY-----\nok"_s;
        QTest::newRow("PEM cut short") << u"-----BEGIN PRIVATE KEY-----\nMIIEowIBAAKCAQEA1\n"_s
                                       << u"-----BEGIN PRIVATE KEY-----\n[REDACTED]\n"_s;
        QTest::newRow("PEM escaped in JSON")
            << u"{\"pk\": \"-----BEGIN PRIVATE KEY-----\\nMIIEow\\nAB==\\n-----END PRIVATE KEY-----\\n\"}"_s
            << u"{\"pk\": \"-----BEGIN PRIVATE KEY-----[REDACTED]\"}"_s;
        QTest::newRow("provider key sk-proj") << u"k sk-proj-AbCdEfGh1234567890xyz"_s << u"k [REDACTED]"_s;
        QTest::newRow("provider key ghp_") << u"t ghp_abcdefghijklmnopqrstuvwxyz0123456789 x"_s << u"t [REDACTED] x"_s;
        QTest::newRow("provider key xoxb-") << u"xoxb-1234567890-abcdefghij,"_s << u"[REDACTED],"_s;
        QTest::newRow("provider key AKIA") << u"id AKIAIOSFODNN7EXAMPLE."_s << u"id [REDACTED]."_s;
        QTest::newRow("curl -u") << u"curl -u bob:hunter2 https://x.example/a"_s << u"curl -u [REDACTED] https://x.example/a"_s;
        QTest::newRow("curl -u, quoted") << u"curl -u 'bob:hunter 2' x"_s << u"curl -u '[REDACTED]' x"_s;
        QTest::newRow("--user") << u"curl --user=bob:hunter2 x"_s << u"curl --user=[REDACTED] x"_s;
        QTest::newRow("--token VALUE") << u"mirvo --token abc123 --verbose"_s << u"mirvo --token [REDACTED] --verbose"_s;
        QTest::newRow("--client-secret 'VALUE'") << u"x --client-secret 'abc 1'"_s << u"x --client-secret '[REDACTED]'"_s;
        QTest::newRow("--password=VALUE") << u"x --password=hunter2 y"_s << u"x --password=[REDACTED] y"_s;
        QTest::newRow(".netrc line") << u"machine api.example.com login bob password hunter2"_s
                                     << u"machine api.example.com login [REDACTED] password [REDACTED]"_s;
        QTest::newRow(".netrc entry on lines") << u"machine h\n  login bob\n  password hunter2\n"_s
                                               << u"machine h\n  login [REDACTED]\n  password [REDACTED]\n"_s;
        QTest::newRow("proxy with user and password") << u"http_proxy=http://bob:p@ss@proxy.example:3128"_s
                                                      << u"http_proxy=http://[REDACTED]@proxy.example:3128"_s;
        QTest::newRow("proxy without a scheme") << u"HTTPS_PROXY=bob:hunter2@proxy:3128"_s
                                                << u"HTTPS_PROXY=[REDACTED]@proxy:3128"_s;
        QTest::newRow("authorization on a continuation line") << u"Authorization: Basic\n dXNlcjpwYXNz\nHost: x"_s
                                                              << u"Authorization: [REDACTED]\n [REDACTED]\nHost: x"_s;
        QTest::newRow("JSON value on the next line") << u"{\"token\":\n\"abc def\",\n\"n\": 1}"_s
                                                     << u"{\"token\":\n[REDACTED],\n\"n\": 1}"_s;
        QTest::newRow("YAML block scalar") << u"worker:\n  private_key: |\n    line one\n\n    line two\n  name: otter\n"_s
                                           << u"worker:\n  private_key: |\n    [REDACTED]\n\n    [REDACTED]\n  name: otter\n"_s;
        QTest::newRow("XML element") << u"<cfg><password>hunter2</password><n>1</n></cfg>"_s
                                     << u"<cfg><password>[REDACTED]</password><n>1</n></cfg>"_s;
        QTest::newRow("XML element with a prefix") << u"<ns:apiKey>abc1</ns:apiKey>"_s << u"<ns:apiKey>[REDACTED]</ns:apiKey>"_s;
        QTest::newRow("XML named string") << u"<string name=\"api_key\">abc1</string>"_s
                                          << u"<string name=\"api_key\">[REDACTED]</string>"_s;
        QTest::newRow("XML key and value attributes") << u"<add key=\"ClientSecret\" value=\"abc1\"/>"_s
                                                      << u"<add key=\"[REDACTED]\" value=\"[REDACTED]\"/>"_s;
        QTest::newRow("XML attribute") << u"<login password=\"abc 1\"/>"_s << u"<login password=\"[REDACTED]\"/>"_s;
        QTest::newRow("arrow") << u"{'password' => 'abc1', :token => \"x y\"}"_s
                               << u"{'password' => '[REDACTED]', :token => \"[REDACTED]\"}"_s;
        QTest::newRow("array key") << u"$cfg['password'] => \"hunter2\";"_s << u"$cfg['password'] => \"[REDACTED]\";"_s;
        QTest::newRow("JSON value below, object closed after it") << u"{\"client_secret\":\n    \"abc\"}"_s
                                                                  << u"{\"client_secret\":\n    [REDACTED]}"_s;
        QTest::newRow("full-width colon") << u"password：hunter2 ok"_s << u"password：[REDACTED] ok"_s;
        QTest::newRow("non-breaking space") << u"api-key =\u00a0abc1 ok"_s << u"api-key =\u00a0[REDACTED] ok"_s;
        QTest::newRow("escaped twice") << u"\"{\\\\\\\"token\\\\\\\":\\\\\\\"abc 1\\\\\\\"}\""_s
                                       << u"\"{\\\\\\\"token\\\\\\\":\\\\\\\"[REDACTED]\\\\\\\"}\""_s;
        QTest::newRow("query jwt, sid, code") << u"GET /cb?code=4/0Ab&state=s1&sid=xyz&jwt=abc HTTP"_s
                                              << u"GET /cb?code=[REDACTED]&state=s1&sid=[REDACTED]&jwt=[REDACTED] HTTP"_s;
        // Ordinary lines stay.
        const QStringList ordinary{
            u"task-abcdefghijklmnopqrst finished; disk-usage-monitoring-enabled"_s,
            u"exit code=1 after 3 tries, error code: 42"_s,
            u"sort -u names.txt; ssh -p 22 host"_s,
            u"login failed for the 3rd time; password reset requested"_s,
            u"machine learning models: 2"_s,
            u"shard 17 done in 1.2 s\n  stage decode 0.3 s\n"_s,
            u"<name>otter</name> <size>12</size>"_s,
            u"x --token-file /tmp/t.txt"_s,
            u"AKIA is a prefix; eyJ alone; BEGIN PUBLIC KEY"_s,
        };
        for (const QString& line : ordinary)
            QTest::newRow(qPrintable(u"stays: "_s + line.left(28))) << line << line;
    }
    void redactionShapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(DiagnosticRedaction::redact(text, u"/srv/people/alice"_s), expected);
    }

    // A key after a run of megabytes of the characters a key's name may hold is still found.
    void secretAfterALongRun_data()
    {
        QTest::addColumn<char>("character");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("expected");
        for (const char c : {'x', '.', '-'}) {
            QTest::addRow("%c, bare", c) << c << u" token=PLANTED end"_s << u" token=[REDACTED] end"_s;
            QTest::addRow("%c, JSON", c) << c << u", \"api_key\": \"PLANTED\"}"_s << u", \"api_key\": \"[REDACTED]\"}"_s;
        }
    }
    void secretAfterALongRun()
    {
        QFETCH(char, character);
        QFETCH(QString, secret);
        QFETCH(QString, expected);
        const QString run(2 * 1024 * 1024, QLatin1Char(character));
        const QString redacted = DiagnosticRedaction::redact(run + secret, u"/srv/people/alice"_s);
        QCOMPARE(redacted.size(), run.size() + expected.size());
        QCOMPARE(redacted.sliced(run.size()), expected);
    }

    // A secret whose label ends one piece of a large log and whose value starts the next, at a line break
    // or at the cut of an over-long line, is still redacted; nothing is written twice or lost.
    void secretAcrossAPieceBoundary_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QByteArray>("expected");
        constexpr qsizetype piece = 1024 * 1024;
        // Each label's line ends exactly where the first piece does.
        const QByteArray toLabel = QByteArray(piece - 21 - 1, 'x') + '\n';
        QTest::newRow("value on the line after the label")
            << QByteArray(toLabel + "Authorization: Basic\n dXNlcjpwYXNz\nafter\n")
            << QByteArray(toLabel + "Authorization: [REDACTED]\n [REDACTED]\nafter\n");
        const QByteArray toBlock = QByteArray(piece - 20 - 1, 'x') + '\n';
        QTest::newRow("YAML block across")
            << QByteArray(toBlock + "worker:\n  secret: |\n    one\n    two\nok\n")
            << QByteArray(toBlock + "worker:\n  secret: [REDACTED]\n    [REDACTED]\n    [REDACTED]\nok\n");
        QByteArray pem = QByteArray(piece - 40, 'y') + "\n-----BEGIN PRIVATE KEY-----\n";
        QByteArray pemExpected = pem;
        for (int i = 0; i < 20; ++i) {
            pem += "MIIEowIBAAKCAQEA" + QByteArray::number(i) + "\n";
            pemExpected += "[REDACTED]\n";
        }
        QTest::newRow("private key across") << QByteArray(pem + "-----END PRIVATE KEY-----\n")
                                            << QByteArray(pemExpected + "-----END PRIVATE KEY-----\n");
        QByteArray words;
        while (words.size() < 5 * piece)
            words += "plain words of a long line ";
        // A label that ends where an over-long line is cut, and others along it.
        const QByteArray head = words.left(5 * piece - 11 - 1) + ' ';
        const QByteArray middle = ' ' + words.left(piece) + "auth_token=";
        QTest::newRow("labels along an over-long line")
            << QByteArray(head + "auth_token=abc123" + middle + "def456 end\n")
            << QByteArray(head + "auth_token=[REDACTED]" + middle + "[REDACTED] end\n");
        // Runs of megabytes without white space: a line taken whole, and lines cut where no word ends (the
        // first cut comes when a line passes four pieces).
        const QByteArray run(3 * piece, 'x');
        QTest::newRow("a secret after a run of 3 MiB")
            << QByteArray(run + " token=PLANTED-3 end\n") << QByteArray(run + " token=[REDACTED] end\n");
        const QByteArray toValue(5 * piece - 10, '-');
        QTest::newRow("a value across the cut of a run")
            << QByteArray(toValue + " token=PLANTED-4 end\n") << QByteArray(toValue + " token=[REDACTED] end\n");
        const QByteArray toLabelEnd(5 * piece - 7, '-');
        QTest::newRow("a label ending at the cut of a run")
            << QByteArray(toLabelEnd + " token=PLANTED-5 end\n") << QByteArray(toLabelEnd + " token=[REDACTED] end\n");
        const QByteArray toLongValue(5 * piece - 2000, 'x');
        QTest::newRow("a long value across the cut of a run")
            << QByteArray(toLongValue + " token=" + QByteArray(3000, 'A') + " end\n")
            << QByteArray(toLongValue + " token=[REDACTED] end\n");
    }
    void secretAcrossAPieceBoundary()
    {
        QFETCH(QByteArray, log);
        QFETCH(QByteArray, expected);
        Fixture f;
        QVERIFY(writeText(f.builder.paths.appLogPath, log));
        const auto result = f.builder.makeBundle(machine(), QString(), DiagnosticBundleMode::full);
        QVERIFY(result);
        const auto entries = readZip(result->zipPath);
        const std::map<QString, QByteArray> files(entries.begin(), entries.end());
        const QByteArray& appLog = files.at(u"app.log"_s);
        QCOMPARE(appLog.size(), expected.size());
        QVERIFY2(appLog == expected, appLog.right(200).constData());
    }

    // What stands in the log's place and is not a regular file is never read (a pipe would block the
    // bundle for good) and the bundle says it was skipped; a regular file beside it is still read.
    void nonRegularLogsAreSkipped_data()
    {
        QTest::addColumn<QString>("place"); // "current" or "older"
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("current log is a pipe") << u"current"_s << u"fifo"_s << u"a named pipe"_s;
        QTest::newRow("older log is a pipe") << u"older"_s << u"fifo"_s << u"a named pipe"_s;
        QTest::newRow("older log is a socket") << u"older"_s << u"socket"_s << u"a socket"_s;
        QTest::newRow("current log is a link to a pipe") << u"current"_s << u"link-fifo"_s << u"a link"_s;
        QTest::newRow("current log is a link to a device") << u"current"_s << u"link-device"_s << u"a link"_s;
        QTest::newRow("older log is a folder") << u"older"_s << u"folder"_s << u"a folder"_s;
    }
    void nonRegularLogsAreSkipped()
    {
        QFETCH(QString, place);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        Fixture f;
        const QString current = f.builder.paths.appLogPath;
        const QString older = current + u".1"_s;
        const QString odd = place == "current"_L1 ? current : older;
        QVERIFY(writeText(place == "current"_L1 ? older : current, "a readable line\n"));
        const QByteArray at = QFile::encodeName(odd);
        const QString pipe = f.env.home() + u"/elsewhere.fifo"_s;
        if (kind == "fifo"_L1)
            QCOMPARE(::mkfifo(at.constData(), 0600), 0);
        else if (kind == "link-fifo"_L1) {
            QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
            QCOMPARE(::symlink(QFile::encodeName(pipe).constData(), at.constData()), 0);
        } else if (kind == "link-device"_L1)
            QCOMPARE(::symlink("/dev/zero", at.constData()), 0);
        else if (kind == "folder"_L1)
            QVERIFY(QDir().mkpath(odd));
        else {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Bound from inside its folder: the full path may be longer than an address holds.
            const QString here = QDir::currentPath();
            QDir::setCurrent(QFileInfo(odd).absolutePath());
            std::strncpy(address.sun_path, "mirvo-app.log.1", sizeof address.sun_path - 1);
            const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            QDir::setCurrent(here);
            ::close(fd);
            QCOMPARE(bound, 0);
        }
        for (const auto mode : {DiagnosticBundleMode::full, DiagnosticBundleMode::tail}) {
            const auto done = f.builder.makeBundle(machine(), QString(), mode);
            QVERIFY(done);
            const auto entries = readZip(done->zipPath);
            const std::map<QString, QByteArray> files(entries.begin(), entries.end());
            const QString name = QFileInfo(odd).fileName();
            QCOMPARE(files.at(u"app.log"_s),
                     u"[%1 skipped: %2, not read]\na readable line\n"_s.arg(name, reason).toUtf8());
            const QJsonArray listed = QJsonDocument::fromJson(files.at(u"manifest.json"_s)).object()
                                          .value("entries"_L1).toArray().first().toObject().value("skipped"_L1).toArray();
            QCOMPARE(listed, QJsonArray({QJsonObject{{"path"_L1, name}, {"reason"_L1, reason}}}));
        }
    }

    // Crash reports lose the same credentials.
    void crashReportRedaction()
    {
        const QString report = u"token=\"a b\" mail bob@example.com url https://u:p@example.com/x\n"
                               "{\"worker_token\": \"t t\"} Cookie: a=b\n/home/bob/lib/x.so"_s;
        QCOMPARE(DiagnosticRedaction::redactCrashReport(report, u"/srv/x"_s),
                 u"token=\"[REDACTED]\" mail [REDACTED] url https://[REDACTED]@example.com/x\n"
                 "{\"worker_token\": \"[REDACTED]\"} Cookie: [REDACTED]\n/home/<redacted>/lib/x.so"_s);
    }

    void jsonSanitizing()
    {
        const QJsonValue in = QJsonObject{
            {u"max_tokens"_s, 4096},
            {u"api-key"_s, u"bare"_s},
            {u"sessionId"_s, u"s1"_s},
            {u"privateKey"_s, u"k1"_s},
            {u"db_passwd"_s, 12},
            {u"author"_s, u"Alice"_s},
            {u"Authorization"_s, QJsonValue::Null},
            {u"list"_s, QJsonArray{u"/home/bob/x"_s, 3, true, QJsonValue::Null}},
            {u"count"_s, 7},
            {u"flag"_s, false},
            {u"Set-Cookie"_s, u"sid=abc"_s},
            {u"contact"_s, u"alice@example.org"_s},
        };
        const QJsonValue expected = QJsonObject{
            {u"max_tokens"_s, u"[REDACTED]"_s},
            {u"api-key"_s, u"[REDACTED]"_s},
            {u"sessionId"_s, u"[REDACTED]"_s},
            {u"privateKey"_s, u"[REDACTED]"_s},
            {u"db_passwd"_s, u"[REDACTED]"_s},
            {u"author"_s, u"Alice"_s},
            {u"Authorization"_s, u"[REDACTED]"_s},
            {u"list"_s, QJsonArray{u"[REDACTED_PATH]"_s, 3, true, QJsonValue::Null}},
            {u"count"_s, 7},
            {u"flag"_s, false},
            {u"Set-Cookie"_s, u"[REDACTED]"_s},
            {u"contact"_s, u"[REDACTED]"_s},
        };
        QCOMPARE(DiagnosticRedaction::sanitizeJSONObject(in, u"/srv/x"_s), expected);
        QCOMPARE(DiagnosticRedaction::sanitizeJSONObject(QJsonArray{u"token: t"_s}, u"/srv/x"_s),
                 QJsonValue(QJsonArray{u"token: [REDACTED]"_s}));
    }

    void fileNameComponent_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("space and slash") << u"My Mac/2"_s << u"My-Mac-2"_s;
        QTest::newRow("dots and dashes only") << u".-.-"_s << u"worker"_s;
        QTest::newRow("empty") << QString() << u"worker"_s;
        QTest::newRow("parent folder") << u".."_s << u"worker"_s;
        QTest::newRow("letters of any script") << u"-Café-"_s << u"Café"_s;
        QTest::newRow("combining mark") << u"Cafe\u0301"_s << u"Cafe\u0301"_s;
        QTest::newRow("one emoji") << u"a\U0001F600b"_s << u"a-b"_s;
        QTest::newRow("kept inner punctuation") << u"w_1.2-x"_s << u"w_1.2-x"_s;
    }
    void fileNameComponent()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(DiagnosticBundleBuilder::safeFilenameComponent(id), expected);
        const QDateTime berlin(QDate(2025, 3, 1), QTime(15, 5, 9), QTimeZone("Europe/Berlin"));
        QCOMPARE(DiagnosticBundleBuilder::filenameTimestamp(berlin), u"20250301-140509"_s);
    }

    void tail_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<std::optional<int>>("limit");
        QTest::addColumn<int>("kept");
        QTest::newRow("201 pieces") << 201 << std::optional(200) << 200;
        QTest::newRow("200 pieces") << 200 << std::optional(200) << 200;
        QTest::newRow("no limit") << 500 << std::optional<int>() << 500;
        QTest::newRow("zero limit") << 500 << std::optional(0) << 500;
        QTest::newRow("one") << 3 << std::optional(1) << 1;
    }
    void tail()
    {
        QFETCH(int, pieces);
        QFETCH(std::optional<int>, limit);
        QFETCH(int, kept);
        QStringList lines;
        for (int i = 0; i < pieces; ++i)
            lines << u"line %1"_s.arg(i);
        const QString out = DiagnosticBundleBuilder::trimLog(lines.join(u'\n'), limit);
        QCOMPARE(out, lines.mid(pieces - kept).join(u'\n'));
    }

    void tailKeepsLineEnds()
    {
        // 250 lines each ending in a line feed: the last 199 lines and the empty piece after them.
        QString text;
        for (int i = 0; i < 250; ++i)
            text += u"l%1\n"_s.arg(i);
        const QString out = DiagnosticBundleBuilder::trimLog(text, 200);
        QVERIFY(out.startsWith(u"l51\n"_s));
        QVERIFY(out.endsWith(u"l249\n"_s));
        QCOMPARE(out.count(u'\n'), 199);
        QCOMPARE(DiagnosticBundleBuilder::trimLog(QString(), 200), QString());
        QCOMPARE(DiagnosticBundleBuilder::trimLog(u"a\r\nb\r\nc"_s, 2), u"b\r\nc"_s);
    }

    void daemonLogs_data()
    {
        QTest::addColumn<QStringList>("files");  // newest last
        QTest::addColumn<QStringList>("shown");  // in order
        QTest::newRow("kinds") << QStringList{u"a.LOG"_s, u"b.out"_s, u"c.err.log"_s, u"d.txt"_s, u".e.log"_s}
                               << QStringList{u"c.err.log"_s, u"b.out"_s, u"a.LOG"_s};
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << u"w%1.log"_s.arg(i);
        QTest::newRow("ten logs") << ten
                                  << QStringList{u"w9.log"_s, u"w8.log"_s, u"w7.log"_s, u"w6.log"_s, u"w5.log"_s,
                                                 u"w4.log"_s, u"w3.log"_s, u"w2.log"_s};
        QTest::newRow("none that count") << QStringList{u"notes.txt"_s} << QStringList();
    }
    void daemonLogs()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, shown);
        Fixture f;
        const QString folder = f.builder.paths.daemonLogDirectory;
        QVERIFY(QDir().mkpath(folder));
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString path = folder + u'/' + files.at(i);
            QVERIFY(writeText(path, files.at(i).toUtf8() + "\n"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(base.addSecs(60 * i), QFileDevice::FileModificationTime));
        }
        const QString text = f.builder.daemonLogText(DiagnosticBundleMode::tail);
        if (shown.isEmpty()) {
            QCOMPARE(text, u"no daemon logs found\n"_s);
            return;
        }
        QStringList sections;
        for (const QString& name : shown)
            sections << u"===== %1 =====\n%1\n"_s.arg(name);
        QCOMPARE(text, sections.join(u'\n'));
    }

    void zipFailureRemovesTheWorkFolder()
    {
        Fixture f;
        QString seenFolder;
        f.builder.zip = [&](const QString& folder, const QString&) -> std::expected<void, QString> {
            seenFolder = folder;
            if (QDir(folder).entryList(QDir::Files).size() != 7)
                return std::unexpected(u"expected seven files"_s);
            return std::unexpected(u"No space left on device"_s);
        };
        const auto result = f.builder.makeBundle(machine(), QString(), DiagnosticBundleMode::tail);
        QVERIFY(!result);
        QCOMPARE(result.error().kind(), DiagnosticBundleError::Kind::zipFailed);
        QCOMPARE(result.error().errorDescription(), u"Could not create diagnostic bundle: No space left on device"_s);
        QCOMPARE(seenFolder, f.builder.paths.tempDirectory + u"/mirvo-diagnostics-12345678-9abc-def0-1234-56789abcdef0"_s);
        QVERIFY(!QFileInfo::exists(seenFolder));

        // libarchive's own refusal.
        const auto refused = writeZipArchive(f.env.root(), f.env.root() + u"/missing/folder/x.zip"_s);
        QVERIFY(!refused);
        QVERIFY(!refused.error().isEmpty());

        // An empty zip is no bundle.
        f.builder.zip = [](const QString&, const QString& zip) -> std::expected<void, QString> {
            writeText(zip, QByteArray());
            return {};
        };
        const auto empty = f.builder.makeBundle(machine(), QString(), DiagnosticBundleMode::tail);
        QCOMPARE(empty.error().errorDescription(), u"Could not create diagnostic bundle zip."_s);
        QCOMPARE(DiagnosticBundleError::bundleTooLarge(12345678).errorDescription(),
                 u"Diagnostic bundle is too large to upload (12.3 MB)."_s);
    }

    void builtInTheBackground()
    {
        Fixture f;
        const auto result = run(f.builder.makeBundleInBackground(machine(), u"s"_s, DiagnosticBundleMode::tail));
        QVERIFY(result);
        QCOMPARE(readZip(result->zipPath).size(), std::size_t(7));
    }

    void exportTo_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << u"bundle"_s << u"bundle.zip"_s;
        QTest::newRow("another extension") << u"bundle.tar"_s << u"bundle.tar"_s;
        QTest::newRow("zip") << u"b.zip"_s << u"b.zip"_s;
    }
    void exportTo()
    {
        QFETCH(QString, destination);
        QFETCH(QString, written);
        Fixture f;
        const QString folder = f.env.root() + u"/Saved"_s;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeText(folder + u'/' + written, "an older file"));
        const auto bundle = f.builder.makeBundle(machine(), QString(), DiagnosticBundleMode::tail);
        QVERIFY(bundle);
        const QByteArray zip = readBytes(bundle->zipPath);

        const auto saved = DiagnosticBundleExporter::exportTo(*bundle, folder + u'/' + destination);
        QVERIFY(saved);
        QCOMPARE(*saved, folder + u'/' + written);
        QCOMPARE(readBytes(*saved), zip);
        QVERIFY(!QFileInfo::exists(bundle->zipPath));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{written});
    }

    void exportRefusesAFolder()
    {
        Fixture f;
        const QString folder = f.env.root() + u"/Saved.zip"_s;
        QVERIFY(QDir().mkpath(folder));
        const auto bundle = f.builder.makeBundle(machine(), QString(), DiagnosticBundleMode::tail);
        QVERIFY(bundle);
        const auto saved = DiagnosticBundleExporter::exportTo(*bundle, folder);
        QVERIFY(!saved);
        QVERIFY(saved.error().errorDescription().contains(u"is a folder"_s));
        QVERIFY(QFileInfo::exists(bundle->zipPath));  // the caller still has it
        QVERIFY(QFileInfo(folder).isDir());
        // A missing folder: the error names the file, and nothing is left behind.
        const auto missing = DiagnosticBundleExporter::exportTo(*bundle, f.env.root() + u"/nope/x.zip"_s);
        QVERIFY(!missing);
        QVERIFY(QFileInfo::exists(bundle->zipPath));
    }

    void battery_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<bool>("onAC");
        QTest::addColumn<bool>("recommended");
        QTest::newRow("80 on mains") << 80.0 << true << false;
        QTest::newRow("80.5 on mains") << 80.5 << true << true;
        QTest::newRow("95 on battery") << 95.0 << false << false;
    }
    void battery()
    {
        QFETCH(double, percent);
        QFETCH(bool, onAC);
        QFETCH(bool, recommended);
        Fixture f;
        MachineInfo m = machine();
        m.batteryCharge = BatteryCharge{percent, onAC, true};
        const QJsonObject battery = f.builder.machineDictionary(m).value("battery"_L1).toObject();
        QCOMPARE(battery.value("charge_limit_recommendation_active"_L1).toBool(), recommended);
        QCOMPARE(battery.value("current_percent"_L1).toDouble(), percent);
        QCOMPARE(DiagnosticBundleBuilder::majorMinorPatch(u"6.1.0-18-amd64"_s), u"6.1.0"_s);
        QCOMPARE(DiagnosticBundleBuilder::majorMinorPatch(u"6.12"_s), u"6.12.0"_s);
    }
};

} // namespace

MIRVO_TEST_MAIN(DiagnosticsTest)
#include "tst_diagnostics.moc"

/*
 * Checks how a worker's build identity is put together and how the identity diagnostics JSON is
 * written next to the config file. The table slots pair a _data function, which fills rows of
 * optionals, with a body that fetches one row and runs it; the other slots are single scenarios.
 * Slots that touch the disk build their own temporary folder, so they can run in any order.
 * Timestamp and machine names are handed to the writer as fixed values, which lets the output be
 * compared exactly.
 */
#include "config/WorkerBuildIdentity.h"
#include "config/WorkerIdentityDiagnostics.h"
#include "platform/HostNameSource.h"
#include "TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// The milliseconds are non-zero on purpose: generated_at must come out as
// 2025-03-14T09:26:53.589Z, so a writer that dropped the fraction or used local time would fail.
const QDateTime writtenAt(QDate(2025, 3, 14), QTime(9, 26, 53, 589), QTimeZone::UTC);

// A file that cannot be opened or parsed yields an empty object, so callers see missing keys and
// not an error. A check that a key is absent therefore needs a check of a present key beside it.
QJsonObject readJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

namespace MIRVO_TEST_UNIT {

class TestIdentity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatIdentity_data()
    {
        QTest::addColumn<std::optional<QString>>("shortVersion");
        QTest::addColumn<std::optional<QString>>("build");
        QTest::addColumn<std::optional<QString>>("hash");
        QTest::addColumn<std::optional<QString>>("coarse");
        QTest::addColumn<std::optional<QString>>("identity");
        // Wraps even "" in an engaged optional, so t("") means present but empty, while none means
        // not there at all.
        const auto t = [](const char* s) { return std::optional(QString::fromUtf8(s)); };
        const std::optional<QString> none;
        QTest::newRow("all three") << t("1.4.0") << t("212") << t("abcdef012345") << t("1.4.0") << t("1.4.0+212 sha256:abcdef012345");
        // A build equal to the version adds nothing: the identity has no "+1.4.0" part.
        QTest::newRow("build equals version") << t("1.4.0") << t("1.4.0") << t("abcdef012345") << t("1.4.0") << t("1.4.0 sha256:abcdef012345");
        // Three spaces count as no version, so the build takes its place and the coarse version
        // becomes 212.
        QTest::newRow("blank version") << t("   ") << t("212") << t("abcdef012345") << t("212") << t("212 sha256:abcdef012345");
        QTest::newRow("no executable") << t("1.4.0") << t("212") << none << t("1.4.0") << t("1.4.0+212");
        QTest::newRow("version only") << t("1.4.0") << none << none << t("1.4.0") << t("1.4.0");
        // Both parts are trimmed before they are joined, so " 1.4.0 " and " 212\n" give 1.4.0+212.
        QTest::newRow("padded build") << t(" 1.4.0 ") << t(" 212\n") << none << t("1.4.0") << t("1.4.0+212");
        QTest::newRow("nothing") << none << none << none << none << none;
        // With no version and an empty build, the hash stands alone without a leading space, and
        // there is no coarse version.
        QTest::newRow("hash only") << none << t("") << t("abcdef012345") << none << t("sha256:abcdef012345");
    }
    void formatIdentity()
    {
        QFETCH(std::optional<QString>, shortVersion);
        QFETCH(std::optional<QString>, build);
        QFETCH(std::optional<QString>, hash);
        QFETCH(std::optional<QString>, coarse);
        QFETCH(std::optional<QString>, identity);
        const auto made = WorkerBuildIdentity::make(shortVersion, build, hash);
        QCOMPARE(made.coarseVersion, coarse);
        // buildNumber keeps the input as given: " 212\n" stays padded and "" stays an engaged
        // optional, although identity uses neither in that form.
        QCOMPARE(made.buildNumber, build);
        QCOMPARE(made.identity, identity);
    }

    void buildOnlyIdentity()
    {
        // Without a short version the build number is the version: no "+b" part, and "build-" only
        // when the version is missing altogether.
        QCOMPARE(WorkerBuildIdentity::formatIdentity(std::nullopt, u"212"_s, std::nullopt), std::optional(u"build-212"_s));
        QCOMPARE(WorkerBuildIdentity::formatIdentity(std::nullopt, u"212"_s, u"abc"_s), std::optional(u"build-212 sha256:abc"_s));
    }

    void executableHash()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(u"exe"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("abc");
        // Closing flushes the three bytes to disk before the file is read again by path.
        f.close();
        // The first 12 hex digits of the SHA-256 of "abc", a published test vector.
        QCOMPARE(WorkerBuildIdentity::executableHashPrefix(f.fileName()), std::optional(u"ba7816bf8f01"_s));
        // A file that is not there gives no value, not the hash of empty input.
        QCOMPARE(WorkerBuildIdentity::executableHashPrefix(dir.filePath(u"missing"_s)), std::nullopt);
    }

    void currentIdentityOfThisBuild()
    {
        WorkerBuildIdentity::prepare();
        const WorkerBuildIdentity& current = WorkerBuildIdentity::current();
        QCOMPARE(&current, &WorkerBuildIdentity::current());  // computed once
        QVERIFY(current.coarseVersion);
        QVERIFY(current.identity);
        // On Linux this link leads to the running test binary, so the hash is worked out a second
        // time, apart from the cached identity.
        const auto hash = WorkerBuildIdentity::executableHashPrefix(u"/proc/self/exe"_s);
        QVERIFY(hash);
        // The space before "sha256:" proves that a version part comes first; a hash-only identity
        // would have none.
        QVERIFY2(current.identity->endsWith(u" sha256:"_s + *hash), qPrintable(*current.identity));
        QVERIFY(current.identity->startsWith(*current.coarseVersion));
        QCOMPARE(WorkerBuildIdentity::appVersion(), *current.coarseVersion);
    }

    void identityFile_data()
    {
        QTest::addColumn<std::optional<QString>>("workerID");
        QTest::addColumn<std::optional<QString>>("coordinatorURL");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("keys");
        // Keys written whether the worker is enrolled or not; each row adds the ones that depend
        // on its input.
        const QStringList always{u"app_version"_s, u"computer_name"_s, u"config_mtime"_s, u"config_path"_s,
                                 u"config_present"_s, u"generated_at"_s, u"host_name"_s, u"schema_version"_s,
                                 u"source"_s, u"status"_s};
        QTest::newRow("enrolled") << std::optional(u"w-1"_s) << std::optional(u"https://c.example/api"_s) << u"enrolled"_s
                                  << always + QStringList{u"coordinator_url"_s, u"worker_id"_s};
        // The URL is present but empty, which counts as missing: the worker is not enrolled and
        // coordinator_url is left out, yet the known worker_id is still written.
        QTest::newRow("empty coordinator") << std::optional(u"w-1"_s) << std::optional(QString()) << u"not_enrolled"_s
                                           << always + QStringList{u"message"_s, u"worker_id"_s};
        QTest::newRow("nothing") << std::optional<QString>() << std::optional<QString>() << u"not_enrolled"_s
                                 << always + QStringList{u"message"_s};
    }
    void identityFile()
    {
        QFETCH(std::optional<QString>, workerID);
        QFETCH(std::optional<QString>, coordinatorURL);
        QFETCH(QString, status);
        QFETCH(QStringList, keys);
        QTemporaryDir dir;
        const QString configPath = dir.filePath(u".mirvo/config.yaml"_s);
        // QFile::open does not create folders, so the parent has to exist first.
        QDir().mkpath(dir.filePath(u".mirvo"_s));
        QFile config(configPath);
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The file names w-1 in every row, even in "nothing", where no worker_id may appear in the
        // output. The identity fields thus come from the arguments and not from this file.
        config.write("worker_id: 'w-1'\n");
        config.close();

        const WorkerIdentityDiagnostics::MachineNames machine{u"Workbench"_s, u"workbench.lan"_s, u"0.1.0"_s};
        QVERIFY(WorkerIdentityDiagnostics::write({workerID, coordinatorURL}, configPath, WorkerIdentitySource::configStore,
                                                 writtenAt, machine));

        const QString target = dir.filePath(u".mirvo/worker-identity.json"_s);
        const QJsonObject o = readJson(target);
        // QJsonObject returns its keys sorted, so the expected list is sorted as well before the
        // two are compared.
        keys.sort();
        QCOMPARE(o.keys(), keys);
        QCOMPARE(o[u"status"_s].toString(), status);
        QCOMPARE(o[u"schema_version"_s].toInt(), 1);
        QCOMPARE(o[u"source"_s].toString(), u"config-store"_s);
        QCOMPARE(o[u"generated_at"_s].toString(), u"2025-03-14T09:26:53.589Z"_s);
        QCOMPARE(o[u"config_path"_s].toString(), configPath);
        QCOMPARE(o[u"config_present"_s], QJsonValue(true));
        QCOMPARE(o[u"computer_name"_s].toString(), u"Workbench"_s);
        QCOMPARE(o[u"host_name"_s].toString(), u"workbench.lan"_s);
        // Read back with milliseconds and compared in UTC; a time cut to whole seconds would
        // differ from the file's own.
        QCOMPARE(QDateTime::fromString(o[u"config_mtime"_s].toString(), Qt::ISODateWithMs),
                 QFileInfo(configPath).lastModified(QTimeZone::UTC));
        if (o.contains(u"message"_s))
            QCOMPARE(o[u"message"_s].toString(), u"Config file is missing required identity field(s)."_s);

        // The mask drops Qt's owner bits, which sit above 0x0fff, and leaves user, group and
        // other: 0x0644, readable by everybody and writable by the user.
        QCOMPARE(QFile::permissions(target) & 0x0fff,
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QFile raw(target);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // Slashes are written as \/ in the raw text, which a JSON parser would hide. The config
        // path is absolute, so an unescaped one would show up as a quote followed by a slash.
        QVERIFY(!bytes.contains("\"/"));
        QVERIFY(bytes.contains("\\/.mirvo\\/config.yaml"));
        // app_version must come before worker_id. In the row without worker_id, indexOf gives -1
        // and the comparison fails, so the second condition lets that row through.
        QVERIFY(bytes.indexOf("\"app_version\"") < bytes.indexOf("\"worker_id\"") || !o.contains(u"worker_id"_s));
    }

    // Neither the folder nor the config file exists beforehand: the write creates new/folder
    // itself and leaves config_mtime out instead of inventing a time.
    void missingConfigFileHasNoModificationTime()
    {
        QTemporaryDir dir;
        const QString configPath = dir.filePath(u"new/folder/config.yaml"_s);
        QVERIFY(WorkerIdentityDiagnostics::write({u"w"_s, u"https://c"_s}, configPath, WorkerIdentitySource::onboarding,
                                                 writtenAt, {u"n"_s, u"h"_s, u"unknown"_s}));
        const QJsonObject o = readJson(dir.filePath(u"new/folder/worker-identity.json"_s));
        QVERIFY(!o.contains(u"config_mtime"_s));
        QCOMPARE(o[u"source"_s].toString(), u"onboarding"_s);
        QCOMPARE(o[u"app_version"_s].toString(), u"unknown"_s);
    }

    // A plain file stands where the folder should be, so creating the folder fails whatever the
    // user's rights, even for root, whom permission bits would not stop.
    void unwritableFolderIsAnError()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(u"blocked"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto result = WorkerIdentityDiagnostics::write({}, dir.filePath(u"blocked/config.yaml"_s),
                                                             WorkerIdentitySource::onboarding, writtenAt, {});
        QVERIFY(!result);
        QCOMPARE(result.error().kind, WorkerIdentityWriteError::Kind::createFolder);
        QVERIFY(result.error().message().contains(u"worker-identity.json"_s));
    }

    // The computer name is the host name without its .local ending, box from box.local, while
    // hostName keeps the full text.
    void machineNamesFromHostNames()
    {
        FakeHostNameSource names;
        names.host = u"box.local"_s;
        const auto machine = WorkerIdentityDiagnostics::MachineNames::from(names);
        QCOMPARE(machine.computerName, u"box"_s);
        QCOMPARE(machine.hostName, u"box.local"_s);
        QCOMPARE(machine.appVersion, WorkerBuildIdentity::appVersion());
    }
};

} // namespace MIRVO_TEST_UNIT

// The .moc include after this is needed because the Q_OBJECT class is declared in a .cpp file,
// where moc's output has to be compiled in the same unit.
MIRVO_TEST_MAIN(TestIdentity)
#include "tst_identity.moc"

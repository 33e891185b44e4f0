// The setup writer: a fresh config.yaml, edits of an existing or older-location file, the identity
// file beside it, refusal of unsafe input, atomic replacement, and the setup defaults.

#include "GoldenFile.h"
#include "ManualClock.h"
#include "TestEnvironment.h"

#include "config/KeychainStore.h"
#include "config/WorkerConfigWriter.h"
#include "config/WorkerConfigYAML.h"
#include "config/YamlLineEditor.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>

#include <cmath>
#include <limits>

using namespace mirvo;

namespace MIRVO_TEST_UNIT {

// A fixed instant with a non-zero millisecond part, used both as the clock's start and as the time
// given to renderYAML. Rendered timestamps can then be compared byte for byte with stored files,
// and the identity writer can be checked for receiving exactly this value.
const QDateTime kNow(QDate(2025, 3, 14), QTime(9, 26, 53, 589), QTimeZone::UTC);

// Builds the valid baseline that tests then break or vary one field at a time. The worker id is
// also used as the keychain account, so an unusable id makes two fields unusable at once. The
// refusal rows that expect "worker_id" as the subject therefore also fix that this field is
// reported ahead of the account.
WorkerConfigWriter makeWriter(const QString& workerID = QStringLiteral("w-42"))
{
    WorkerConfigWriter writer;
    writer.coordinatorURL = QStringLiteral("https://coord.example");
    writer.workerID = workerID;
    writer.workerTokenRef = {QStringLiteral("Mirvo Worker (coord.example)"), workerID};
    writer.configuration = OnboardingConfiguration::make(ScheduleResourceDefaults(ChipTier::t2, ScheduleRAMPlan{16}));
    return writer;
}

QString homePath(const test::TestEnvironment& env, const char* relative)
{
    return env.home() + u'/' + QString::fromLatin1(relative);
}

// Returns 0 when stat fails, so a missing file can never pass a comparison with 0600. The 0777
// mask strips the file type and special bits, leaving just the owner, group and other permissions.
mode_t fileMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Hidden and system entries are listed too, so a temporary file with a leading dot left behind by
// an atomic write would show up in the comparisons. A folder that does not exist gives an empty
// list, the same as an empty folder.
QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Holds the arguments of the latest identity callback along with a running count. The count is
// what lets a refused write prove that the callback was not reached.
struct IdentityCall {
    int calls = 0;
    QString yaml;
    QString path;
    QDateTime now;
};

// The returned function captures the record by reference, so the record must outlive each write
// that uses it. It reports success without creating a file, which keeps worker-identity.json out
// of the folder listings.
WorkerConfigWriter::IdentityFileWriter recordingIdentity(IdentityCall& call)
{
    return [&call](const QString& yaml, const QString& path, const QDateTime& now) -> std::expected<void, QString> {
        ++call.calls;
        call.yaml = yaml;
        call.path = path;
        call.now = now;
        return {};
    };
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs each private slot as a test and uses a slot of the same name ending in _data to
// supply its rows. Tests that touch the disk create their own TestEnvironment inside the function,
// so every row starts with its own home folder and no files carry over.
class WorkerConfigWriterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshFile_data()
    {
        QTest::addColumn<QString>("golden");
        QTest::addColumn<WorkerConfigWriter>("writer");

        QTest::newRow("setup defaults") << QStringLiteral("fresh-defaults.yaml") << makeWriter();

        // The apostrophe in the id puts a quote character into the rendered text, so the stored
        // file also covers how such a value is escaped.
        WorkerConfigWriter custom = makeWriter(QStringLiteral("o'neil-mac"));
        // This is a reference into the writer, not a copy. The edits below must therefore come
        // before the row is added, because the row stores the writer as it is at that moment.
        OnboardingConfiguration& c = custom.configuration;
        c.pauseOnActivity = false;
        c.pauseOnMeeting = false;
        c.requireACPower = false;
        c.runMode = OnboardingRunMode::idle;
        c.schedule = WeeklySchedule::nightsOnly();
        c.batchDepth = 12;
        // The fractional disk and RAM sizes make the stored file fix how fractions of a gigabyte
        // are turned into text. Whole numbers would hide a change in rounding.
        c.diskBudgetGB = 20.5;
        c.awayRamCeilingGB = 11.9;
        c.inUseRamCeilingGB = 6.7;
        c.activeCpuCapPercent = 40;
        c.minIdleMinutes = 15;
        c.permissionOpenAtLogin = true;
        QTest::newRow("custom choices") << QStringLiteral("fresh-custom.yaml") << custom;
    }

    void freshFile()
    {
        QFETCH(QString, golden);
        QFETCH(WorkerConfigWriter, writer);
        test::TestEnvironment env;
        test::ManualClock clock(kNow);
        IdentityCall identity;

        const auto written = writer.write(clock, recordingIdentity(identity));
        // The error may be read only when no value is present, so the message is chosen by the
        // same condition that is being verified. QVERIFY2 leaves the test on failure, which makes
        // the dereferences below valid.
        QVERIFY2(written, written ? "" : qPrintable(written.error().message()));
        QCOMPARE(*written, homePath(env, ".mirvo/config.yaml"));
        const QByteArray bytes = test::readBytes(*written);
        MIRVO_COMPARE_GOLDEN(bytes, test::configFixture(QStringLiteral("setup/") + golden));
        // Both rows must give 50 line feeds, so changing the choices alters values but not the
        // number of lines.
        QCOMPARE(bytes.count('\n'), 50);
        // Exactly one line break ends the file: a missing one fails the first half, a blank last
        // line the second.
        QVERIFY(bytes.endsWith('\n') && !bytes.endsWith("\n\n"));
        QCOMPARE(fileMode(*written), mode_t(0600));
        // The recording callback creates nothing, so any second entry here would be a leftover of
        // the write itself.
        QCOMPARE(folderEntries(env.home() + QStringLiteral("/.mirvo")), QStringList{QStringLiteral("config.yaml")});

        // The identity file follows, from the text just written.
        QCOMPARE(identity.calls, 1);
        QCOMPARE(identity.yaml.toUtf8(), bytes);
        QCOMPARE(identity.path, *written);
        QCOMPARE(identity.now, kNow);
        // A freshly written file must at once count as finished setup. That depends on the
        // completion key being present at the top level with a value, as the configFileExists rows
        // show.
        QVERIFY(WorkerConfigWriter::configFileExists());
    }

    // The rows give the rule for the enabled flag: it is true in schedule mode even with every
    // hour open, and otherwise true only if some hour is blocked. Idle with 168 open hours gives
    // false, while idle with 167 gives true.
    void runScheduleEnabled_data()
    {
        // The enumeration travels through the row as an int and is cast back in the test, so the
        // column needs no type beyond a built-in one.
        QTest::addColumn<int>("runMode");
        QTest::addColumn<bool>("blockOneHour");
        QTest::addColumn<QString>("enabled");
        QTest::newRow("idle, all hours") << int(OnboardingRunMode::idle) << false << QStringLiteral("false");
        QTest::newRow("idle, one blocked hour") << int(OnboardingRunMode::idle) << true << QStringLiteral("true");
        QTest::newRow("always, all hours") << int(OnboardingRunMode::always) << false << QStringLiteral("false");
        QTest::newRow("schedule, all hours") << int(OnboardingRunMode::schedule) << false << QStringLiteral("true");
    }

    void runScheduleEnabled()
    {
        QFETCH(int, runMode);
        QFETCH(bool, blockOneHour);
        QFETCH(QString, enabled);
        WorkerConfigWriter writer = makeWriter();
        writer.configuration.runMode = OnboardingRunMode(runMode);
        if (blockOneHour)
            writer.configuration.schedule.setAllowed(false, 6, 23);
        // Rendering needs only the writer and a time, so this test sets up no home folder and
        // checks the text directly.
        const auto text = writer.renderYAML(kNow);
        QVERIFY(text);
        QCOMPARE(YamlLineEditor::scalarTop(u"run_schedule", u"enabled", *text), std::optional(enabled));
        QCOMPARE(YamlLineEditor::scalarTop(u"run_schedule", u"run_mode", *text),
                 std::optional(rawString(OnboardingRunMode(runMode))));
    }

    // Spaces, tabs and mixed line breaks alone must lead to the same bytes as having no file at
    // all. None of the old white space is kept, and its carriage return does not influence the
    // line end of the new file.
    void whitespaceOnlyFileIsTreatedAsAbsent()
    {
        test::TestEnvironment env;
        test::writeBytes(homePath(env, ".mirvo/config.yaml"), " \n\t\r\n  \n");
        test::ManualClock clock(kNow);
        // An empty identity callback is accepted and creates no identity file, as the folder
        // listing in existingFileKeepsEverythingElse confirms.
        QVERIFY(makeWriter().write(clock, {}));
        QCOMPARE(test::readBytes(homePath(env, ".mirvo/config.yaml")),
                 test::readBytes(test::configFixture(QStringLiteral("setup/fresh-defaults.yaml"))));
    }

    void existingFileKeepsEverythingElse_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("custom limits and comments") << QStringLiteral("existing-custom");
        QTest::newRow("flow sections, crlf") << QStringLiteral("existing-flow-crlf");
    }

    void existingFileKeepsEverythingElse()
    {
        QFETCH(QString, name);
        test::TestEnvironment env;
        const QString path = homePath(env, ".mirvo/config.yaml");
        test::writeBytes(path, test::readBytes(test::configFixture(QStringLiteral("setup/") + name + QStringLiteral(".before.yaml"))));
        // The file is made readable by group and others (0644) first. The later check for 0600
        // then proves that replacing a file tightens its mode and does not carry over the old one.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                        | QFileDevice::ReadOther);
        test::ManualClock clock(kNow);
        WorkerConfigWriter writer = makeWriter();
        // A fractional budget that differs from the default of 20 shows that the edit takes its
        // value from the writer.
        writer.configuration.diskBudgetGB = 24.4;

        QVERIFY(writer.write(clock, {}));
        MIRVO_COMPARE_GOLDEN(test::readBytes(path), test::configFixture(QStringLiteral("setup/") + name + QStringLiteral(".after.yaml")));
        QCOMPARE(fileMode(path), mode_t(0600));
        QCOMPARE(folderEntries(env.home() + QStringLiteral("/.mirvo")), QStringList{QStringLiteral("config.yaml")});
    }

    // Lone CR (old Mac editors, sync tools), LF and CR LF files read alike; the file keeps its own
    // line end and every line the writer does not own.
    void ownersLinesSurviveAnyLineEnd_data()
    {
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::addColumn<bool>("finalBreak");
        QTest::newRow("lf") << QByteArray("\n") << true;
        QTest::newRow("crlf") << QByteArray("\r\n") << true;
        QTest::newRow("lone cr") << QByteArray("\r") << true;
        QTest::newRow("lone cr, no final break") << QByteArray("\r") << false;
    }
    void ownersLinesSurviveAnyLineEnd()
    {
        QFETCH(QByteArray, lineEnd);
        QFETCH(bool, finalBreak);
        // Keys that the writer sets are mixed with sections, notes and nested keys that belong to
        // the owner. An edit that rewrites whole sections, moves past the wrong line or stops at a
        // comment would lose one of the lines checked below.
        const QList<QByteArray> owners{
            "coordinator_url: 'https://old.example' # first line, replaced",
            "# the owner's notes",
            "custom_section:",
            "  keep: true   # mine",
            "worker_id: 'w-old'",
            "onboarding_completed_at: '2024-01-01T00:00:00Z'",
            "handlers:",
            "  transcribe:",
            "    quantization: q4",
            "permissions:",
            "  background: true",
            "  network: true",
            "# trailing note",
        };
        QByteArray before = owners.join(lineEnd);
        // Without the final break the last note ends at the end of the file. Anything the writer
        // appends must then add a break first, or the note would run into the new key and no
        // longer match as a line.
        if (finalBreak)
            before += lineEnd;
        test::TestEnvironment env;
        const QString path = homePath(env, ".mirvo/config.yaml");
        test::writeBytes(path, before);
        QVERIFY(WorkerConfigWriter::configFileExists());
        // Loading before the write proves that the reader already understands this line end. With
        // lone carriage returns, a reader that splits only at line feeds would see a single line
        // and miss the worker id.
        QCOMPARE(WorkerConfig::load()->workerID, QStringLiteral("w-old"));

        test::ManualClock clock(kNow);
        QVERIFY(makeWriter().write(clock, {}));
        const QByteArray after = test::readBytes(path);
        // Only the file's own line end.
        QVERIFY2(!QByteArray(after).replace(lineEnd, "").contains('\r'), after.constData());
        // Removing the file's own line end must leave no line feed either. In a lone CR file, one
        // line added with a line feed would survive the removal and fail here. The copy is needed
        // because replace changes the array in place.
        QVERIFY2(!QByteArray(after).replace(lineEnd, "").contains('\n'), after.constData());
        // Splitting uses only the last byte of the line end. For CR LF that is the line feed, so
        // each piece keeps its carriage return, and the loop below adds one to the expected line
        // to match.
        const QList<QByteArray> lines = after.split(lineEnd.back());
        for (const QByteArray kept : {"# the owner's notes", "custom_section:", "  keep: true   # mine",
                                       "    quantization: q4", "  background: true", "# trailing note"})
            QVERIFY2(lines.contains(lineEnd == "\r\n" ? kept + '\r' : kept), kept.constData());
        const QString text = QString::fromUtf8(after);
        QCOMPARE(WorkerConfigYAML::topLevelScalarValue(u"worker_id", text), QStringLiteral("w-42"));
        QCOMPARE(WorkerConfigYAML::topLevelScalarValue(u"coordinator_url", text), QStringLiteral("https://coord.example"));
        // The old network permission must be gone although background in the same section stays.
        // Keeping the owner's lines therefore does not extend to every key inside a section the
        // writer manages.
        QCOMPARE(YamlLineEditor::scalarTop(u"permissions", u"network", text), std::nullopt);
        // A count of one shows that the key was added, and added only once, to a file that did not
        // have it.
        QCOMPARE(after.count("worker_token_keychain:"), 1);
        QCOMPARE(after.count("disk_budget_gb:"), 1);
    }

    // The older location serves only as a source. Its contents are merged into the new file at the
    // current path, and the old file must stay identical byte for byte.
    void olderLocationIsReadAndLeftAlone()
    {
        test::TestEnvironment env;
        const QString legacy = homePath(env, ".mirvo-compute/config.yaml");
        const QByteArray legacyBytes = test::readBytes(test::configFixture(QStringLiteral("setup/legacy.before.yaml")));
        test::writeBytes(legacy, legacyBytes);
        QVERIFY(WorkerConfigWriter::configFileExists());
        test::ManualClock clock(kNow);

        const auto written = makeWriter().write(clock, {});
        QVERIFY(written);
        QCOMPARE(*written, homePath(env, ".mirvo/config.yaml"));
        MIRVO_COMPARE_GOLDEN(test::readBytes(*written), test::configFixture(QStringLiteral("setup/legacy.after.yaml")));
        QCOMPARE(test::readBytes(legacy), legacyBytes);
    }

    void unreadableCurrentFileIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<bool>("olderFile");
        // Valid owner content comes first in each row, so a writer that salvaged the readable part
        // or started afresh would visibly destroy something.
        QByteArray owners = "# the owner's notes\nworker_id: 'w-1'\ncustom_section:\n  keep: true\n";
        // The byte 0xFF cannot occur in UTF-8. The explicit QByteArray gives the row value exactly
        // the type of its column.
        QTest::newRow("one byte not UTF-8") << QByteArray(owners + "note: '\xff'\n") << false;
        // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. The readable older
        // file is there to show that the writer does not fall back to it and overwrite the damaged
        // current file.
        QTest::newRow("not UTF-8, older file present") << QByteArray(owners + "note: '\xc3\x28'\n") << true;
        // The filler alone is 1 MiB, so the lines around it push the file over the limit.
        QTest::newRow("larger than 1 MiB") << QByteArray(owners + "# " + QByteArray(1024 * 1024, 'x') + "\n") << false;
    }
    void unreadableCurrentFileIsLeftAlone()
    {
        QFETCH(QByteArray, current);
        QFETCH(bool, olderFile);
        test::TestEnvironment env;
        const QString path = homePath(env, ".mirvo/config.yaml");
        test::writeBytes(path, current);
        if (olderFile)
            test::writeBytes(homePath(env, ".mirvo-compute/config.yaml"),
                             test::readBytes(test::configFixture(QStringLiteral("setup/legacy.before.yaml"))));
        test::ManualClock clock(kNow);
        IdentityCall identity;

        const auto written = makeWriter().write(clock, recordingIdentity(identity));
        QVERIFY(!written);
        QCOMPARE(written.error().kind, ConfigFileError::Kind::UnreadableFile);
        QCOMPARE(written.error().subject, path);
        QVERIFY(written.error().message().contains(u"cannot be read"));
        // The bytes are compared, not just the error, because returning a failure after replacing
        // the file would still lose the owner's notes.
        QCOMPARE(test::readBytes(path), current);
        QCOMPARE(identity.calls, 0);
        QCOMPARE(folderEntries(env.home() + QStringLiteral("/.mirvo")), QStringList{QStringLiteral("config.yaml")});
    }

    // Unlike a damaged current file, a damaged older one does not stop setup. The new file goes to
    // another path, so nothing is overwritten by starting from scratch, and the old bytes stay
    // where they were.
    void unreadableOlderFileStartsAfresh()
    {
        test::TestEnvironment env;
        const QString legacy = homePath(env, ".mirvo-compute/config.yaml");
        test::writeBytes(legacy, "worker_id: '\xff\xfe'\n");
        test::ManualClock clock(kNow);
        QVERIFY(makeWriter().write(clock, {}));
        // The expected text comes from a second writer with the same fields and the same instant,
        // so equality means that nothing from the older file was merged.
        QCOMPARE(test::readBytes(homePath(env, ".mirvo/config.yaml")), makeWriter().renderYAML(kNow)->toUtf8());
        QCOMPARE(test::readBytes(legacy), QByteArray("worker_id: '\xff\xfe'\n"));
    }

    void unsafeInputIsRefusedBeforeAnyWrite_data()
    {
        QTest::addColumn<WorkerConfigWriter>("writer");
        QTest::addColumn<bool>("existingFile");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("kind");
        // The error kinds are stored as int for the row columns and compared as int in the test.
        const int unsafe = int(ConfigFileError::Kind::UnsafeText);
        const int comment = int(ConfigFileError::Kind::CommentMarker);
        const int notFinite = int(ConfigFileError::Kind::NotFiniteNumber);

        // Written out unchanged, this id would end its line and start a second worker_id entry,
        // replacing the real identity with one chosen by the input.
        WorkerConfigWriter w = makeWriter(QStringLiteral("w-42\nworker_id: 'evil'"));
        QTest::newRow("worker id with a line feed") << w << true << QStringLiteral("worker_id") << unsafe;
        // A high surrogate without its partner has no valid UTF-8 form, so it gets its own kind of
        // error, apart from characters that break a line. The next row covers the mirror case, a
        // low surrogate at the very end of the string.
        w = makeWriter(QChar(0xD800) + QStringLiteral("w"));
        QTest::newRow("worker id with a lone surrogate")
            << w << true << QStringLiteral("worker_id") << int(ConfigFileError::Kind::MalformedText);
        w = makeWriter(QStringLiteral("w") + QChar(0xDC00));
        QTest::newRow("worker id ending in a low surrogate")
            << w << false << QStringLiteral("worker_id") << int(ConfigFileError::Kind::MalformedText);
        w = makeWriter();
        // YAML starts a comment at a hash only after white space, so this URL would be legal
        // there. The writer is stricter and refuses the hash wherever it stands in the value.
        w.coordinatorURL = QStringLiteral("https://coord.example/#frag");
        QTest::newRow("url with a hash") << w << true << QStringLiteral("coordinator_url") << comment;
        w = makeWriter();
        w.coordinatorURL = QStringLiteral("https://coord.example\r");
        QTest::newRow("url with a carriage return") << w << false << QStringLiteral("coordinator_url") << unsafe;
        w = makeWriter();
        // U+2028 is not a line feed, yet YAML 1.1 treats it as a line break, as it does U+0085 in
        // the service row below. Checking only for CR and LF would let both through.
        w.workerTokenRef.account = QStringLiteral("w") + QChar(0x2028) + QStringLiteral("x: 1");
        QTest::newRow("account with a line separator")
            << w << true << QStringLiteral("worker_token_keychain.account") << unsafe;
        w = makeWriter();
        w.workerTokenRef.service = QStringLiteral("Mirvo") + QChar(0x85);
        QTest::newRow("service with next line") << w << false << QStringLiteral("worker_token_keychain.service") << unsafe;
        w = makeWriter();
        w.configuration.diskBudgetGB = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("disk budget NaN") << w << true << QStringLiteral("handlers.transcribe.disk_budget_gb") << notFinite;
        w = makeWriter();
        w.configuration.diskBudgetGB = std::numeric_limits<double>::infinity();
        QTest::newRow("disk budget infinite") << w << false << QStringLiteral("handlers.transcribe.disk_budget_gb")
                                              << notFinite;
        w = makeWriter();
        // Negative infinity must be refused like the positive one, so the check has to be for
        // finiteness and not for an upper bound.
        w.configuration.awayRamCeilingGB = -std::numeric_limits<double>::infinity();
        QTest::newRow("away RAM infinite") << w << false << QStringLiteral("resource_policy.away_ram_ceiling_gb")
                                           << notFinite;
        w = makeWriter();
        w.configuration.pauseOnActivity = false;
        w.configuration.inUseRamCeilingGB = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("in-use RAM NaN") << w << false << QStringLiteral("resource_policy.in_use_ram_ceiling_gb")
                                        << notFinite;
    }

    void unsafeInputIsRefusedBeforeAnyWrite()
    {
        QFETCH(WorkerConfigWriter, writer);
        QFETCH(bool, existingFile);
        QFETCH(QString, subject);
        QFETCH(int, kind);
        test::TestEnvironment env;
        const QString path = homePath(env, ".mirvo/config.yaml");
        const QByteArray before = "worker_id: 'old'\ncustom: 1\n";
        // Rows with an existing file prove that its contents survive a refusal. Rows without one
        // prove that the refusal does not create a file.
        if (existingFile)
            test::writeBytes(path, before);
        test::ManualClock clock(kNow);
        IdentityCall identity;

        const auto written = writer.write(clock, recordingIdentity(identity));
        QVERIFY(!written);
        QCOMPARE(written.error().subject, subject);
        QCOMPARE(int(written.error().kind), kind);
        QVERIFY(written.error().message().contains(subject));
        QCOMPARE(identity.calls, 0);
        if (existingFile) {
            QCOMPARE(test::readBytes(path), before);
            QCOMPARE(folderEntries(env.home() + QStringLiteral("/.mirvo")), QStringList{QStringLiteral("config.yaml")});
        } else {
            QVERIFY(!QFile::exists(path));
            // This accepts both an absent folder and an empty one, since the listing is empty in
            // either case.
            QVERIFY(folderEntries(env.home() + QStringLiteral("/.mirvo")).isEmpty());
        }
    }

    // Nothing is written that the reader would then refuse: the file on disk stays readable.
    void writeRefusesWhatTheReaderWouldRefuse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("written");
        // The limit counts encoded bytes. The prefix takes two bytes and the line feed one, so
        // limit - 3 filler characters give exactly the limit and limit - 2 give one byte more. In
        // the last row each U+20AC takes three bytes: with a limit of 1048576, 349525 of them make
        // 1048575, and the other three bytes bring the total to 1048578.
        const qsizetype limit = configfile::maximumSize;
        QTest::newRow("exactly the limit") << (QStringLiteral("# ") + QString(limit - 3, u'x') + u'\n') << true;
        QTest::newRow("one byte over") << (QStringLiteral("# ") + QString(limit - 2, u'x') + u'\n') << false;
        // Fewer characters than the limit, more bytes once encoded.
        QTest::newRow("multi-byte characters") << (QStringLiteral("# ") + QString(limit / 3, QChar(0x20AC)) + u'\n')
                                               << false;
    }
    void writeRefusesWhatTheReaderWouldRefuse()
    {
        QFETCH(QString, text);
        QFETCH(bool, written);
        test::TestEnvironment env;
        const QString path = homePath(env, ".mirvo/config.yaml");
        const QByteArray before = "worker_id: 'w-1'\n";
        test::writeBytes(path, before);
        const auto result = YamlLineEditor::writeAtomic(text, path);
        QCOMPARE(bool(result), written);
        if (written) {
            // Reading gives either an error or an optional text. Turning an error into an empty
            // optional makes a failed read differ from the expected text, so a file of exactly the
            // limit must be both written and read back.
            QCOMPARE(configfile::read(path).value_or(std::nullopt), std::optional(text));
            return;
        }
        QCOMPARE(result.error().kind, ConfigFileError::Kind::TooLarge);
        QVERIFY2(result.error().message().contains(u"larger than 1 MiB"), qPrintable(result.error().message()));
        QCOMPARE(test::readBytes(path), before);
        QCOMPARE(folderEntries(env.home() + QStringLiteral("/.mirvo")), QStringList{QStringLiteral("config.yaml")});
    }

    // The starting file is itself within the limit, and only the keys added by setup push it over.
    // Forty spare bytes are still too few for them.
    void setupOverAFileNearTheLimitLeavesIt_data()
    {
        QTest::addColumn<qsizetype>("room");
        QTest::newRow("no room") << qsizetype(0);
        QTest::newRow("a few bytes of room") << qsizetype(40);
    }
    void setupOverAFileNearTheLimitLeavesIt()
    {
        QFETCH(qsizetype, room);
        test::TestEnvironment env;
        const QString path = homePath(env, ".mirvo/config.yaml");
        const QByteArray head = "# the owner's notes\ncustom_section:\n  keep: true\n# ";
        // The filler continues the open comment at the end of the head. Head, filler and the final
        // line feed add up to the limit minus the room, so with no room the file has exactly the
        // largest permitted size.
        const QByteArray before = head + QByteArray(configfile::maximumSize - room - head.size() - 1, 'x') + '\n';
        test::writeBytes(path, before);
        test::ManualClock clock(kNow);
        IdentityCall identity;
        const auto written = makeWriter().write(clock, recordingIdentity(identity));
        QVERIFY(!written);
        QCOMPARE(written.error().kind, ConfigFileError::Kind::TooLarge);
        QCOMPARE(test::readBytes(path), before);
        QCOMPARE(identity.calls, 0);
        // The untouched file must still be accepted by the reader, which confirms that the refusal
        // was about the grown text and not about the input.
        QVERIFY(configfile::read(path));
    }

    // These numbers are finite, so they are not refused, but they lie far outside the range of a
    // 64-bit integer. Converting them directly would be undefined in C++, so the expected text is
    // the nearest end of the range: 1e300 becomes 9223372036854775807.
    void hugeFiniteNumbersAreClamped()
    {
        WorkerConfigWriter writer = makeWriter();
        writer.configuration.diskBudgetGB = 1e300;
        writer.configuration.awayRamCeilingGB = -1e300;
        const auto text = writer.renderYAML(kNow);
        QVERIFY(text);
        // The key sits one level deeper, under handlers.transcribe, so this lookup relies on
        // scalarTop finding a key nested below the named top-level section.
        QCOMPARE(YamlLineEditor::scalarTop(u"handlers", u"disk_budget_gb", *text),
                 std::optional(QString::number(std::numeric_limits<qint64>::max())));
        QCOMPARE(YamlLineEditor::scalarTop(u"resource_policy", u"away_ram_ceiling_gb", *text),
                 std::optional(QString::number(std::numeric_limits<qint64>::min())));
    }

    void folderInTheFilesPlaceIsLeftAlone()
    {
        test::TestEnvironment env;
        const QString path = homePath(env, ".mirvo/config.yaml");
        // Creating the inner folder turns config.yaml itself into a folder that is not empty. It
        // must be reported as unreadable and not taken for an absent file, and the inner folder
        // gives the test something that has to survive.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        test::ManualClock clock(kNow);
        IdentityCall identity;

        const auto written = makeWriter().write(clock, recordingIdentity(identity));
        QVERIFY(!written);
        QCOMPARE(written.error().kind, ConfigFileError::Kind::UnreadableFile);
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
        QCOMPARE(identity.calls, 0);
        QCOMPARE(folderEntries(env.home() + QStringLiteral("/.mirvo")), QStringList{QStringLiteral("config.yaml")});
    }

    void writeAtomicSetsPrivateMode()
    {
        test::TestEnvironment env;
        // The parent folders are not created here, so the write must create them.
        const QString path = env.root() + QStringLiteral("/deep/folder/config.yaml");
        QVERIFY(YamlLineEditor::writeAtomic(QStringLiteral("a: 1\n"), path));
        QCOMPARE(fileMode(path), mode_t(0600));
        // The mode is loosened to 0604 between the writes, so the second check fails if the
        // replacement copies the permissions of the file it replaces.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QVERIFY(YamlLineEditor::writeAtomic(QStringLiteral("a: 2\n"), path));
        QCOMPARE(fileMode(path), mode_t(0600));
        QCOMPARE(test::readBytes(path), QByteArray("a: 2\n"));
    }

    void identityFileIsWrittenBeside()
    {
        test::TestEnvironment env;
        // Called without arguments, the writer uses its own clock and its own identity writer. The
        // time is therefore not predictable, and the checks below cover only the fields that come
        // from the writer and the path.
        const auto written = makeWriter().write();
        QVERIFY(written);
        QFile file(homePath(env, ".mirvo/worker-identity.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject identity = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(identity.value(QStringLiteral("source")).toString(), QStringLiteral("onboarding"));
        QCOMPARE(identity.value(QStringLiteral("status")).toString(), QStringLiteral("enrolled"));
        QCOMPARE(identity.value(QStringLiteral("worker_id")).toString(), QStringLiteral("w-42"));
        QCOMPARE(identity.value(QStringLiteral("coordinator_url")).toString(), QStringLiteral("https://coord.example"));
        QCOMPARE(identity.value(QStringLiteral("config_path")).toString(), *written);
    }

    void identityFileFailureIsReported()
    {
        test::TestEnvironment env;
        test::ManualClock clock(kNow);
        // The identity step runs after the configuration has been replaced and does not undo it. A
        // caller can thus receive an error while setup already counts as complete, so an error
        // does not mean that nothing was written.
        const auto written = makeWriter().write(
            clock, [](const QString&, const QString&, const QDateTime&) -> std::expected<void, QString> {
                return std::unexpected(QStringLiteral("disk full"));
            });
        QVERIFY(!written);
        QCOMPARE(written.error().kind, ConfigFileError::Kind::IdentityFile);
        QVERIFY(written.error().message().endsWith(QStringLiteral("disk full")));
        // For this kind of error the subject is the path of the identity file, where the refused
        // input rows carry the name of a field.
        QVERIFY(written.error().subject.endsWith(QStringLiteral("/.mirvo/worker-identity.json")));
        // The configuration file itself is in place.
        QVERIFY(WorkerConfigWriter::configFileExists());
    }

    void configFileExists_data()
    {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("legacy");
        QTest::addColumn<bool>("exists");
        // The marker stands for a file that is not created at all, which an empty byte array could
        // not tell apart from an empty file.
        const QByteArray none = "<none>";
        QTest::newRow("no files") << none << none << false;
        QTest::newRow("current complete") << QByteArray("onboarding_completed_at: '2025-01-01T00:00:00Z'\n") << none
                                          << true;
        QTest::newRow("current without the key") << QByteArray("worker_id: 'w'\ncoordinator_url: 'u'\n") << none
                                                 << false;
        QTest::newRow("empty value") << QByteArray("onboarding_completed_at: ''\n") << none << false;
        QTest::newRow("indented key") << QByteArray("x:\n  onboarding_completed_at: 'y'\n") << none << false;
        QTest::newRow("older file only") << none << QByteArray("onboarding_completed_at: 'y'\n") << true;
        // An incomplete current file does not hide a complete older one: either location is enough
        // for setup to count as done.
        QTest::newRow("current incomplete, older complete")
            << QByteArray("worker_id: 'w'\n") << QByteArray("onboarding_completed_at: 'y'\n") << true;
        // An undecodable file counts as incomplete even though the key is visible in its bytes,
        // and the check returns false without reporting an error.
        QTest::newRow("current not UTF-8") << QByteArray("onboarding_completed_at: '\xc3\x28'\n") << none << false;
        QTest::newRow("crlf") << QByteArray("onboarding_completed_at: 'y'\r\n") << none << true;
    }

    void configFileExists()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, legacy);
        QFETCH(bool, exists);
        test::TestEnvironment env;
        if (current != "<none>")
            test::writeBytes(homePath(env, ".mirvo/config.yaml"), current);
        if (legacy != "<none>")
            test::writeBytes(homePath(env, ".mirvo-compute/config.yaml"), legacy);
        QCOMPARE(WorkerConfigWriter::configFileExists(), exists);
    }

    // In these rows the away RAM ceiling is the memory minus 4 GB, so 36 gives 32. The in-use
    // ceiling matches 0.375 of the memory, with the 13.5 for 36 GB appearing as 14.
    void setupDefaults_data()
    {
        QTest::addColumn<int>("tier");
        QTest::addColumn<double>("ramGB");
        QTest::addColumn<int>("awayCpu");
        QTest::addColumn<int>("inUseCpu");
        QTest::addColumn<double>("awayRam");
        QTest::addColumn<double>("inUseRam");
        QTest::newRow("t1 8 GB") << int(ChipTier::t1) << 8.0 << 70 << 30 << 4.0 << 3.0;
        QTest::newRow("t2 16 GB") << int(ChipTier::t2) << 16.0 << 80 << 45 << 12.0 << 6.0;
        QTest::newRow("t3 36 GB") << int(ChipTier::t3) << 36.0 << 90 << 60 << 32.0 << 14.0;
        QTest::newRow("t4 128 GB") << int(ChipTier::t4) << 128.0 << 95 << 70 << 124.0 << 48.0;
    }

    void setupDefaults()
    {
        QFETCH(int, tier);
        QFETCH(double, ramGB);
        QFETCH(int, awayCpu);
        QFETCH(int, inUseCpu);
        QFETCH(double, awayRam);
        QFETCH(double, inUseRam);
        const auto c = OnboardingConfiguration::make(ScheduleResourceDefaults(ChipTier(tier), ScheduleRAMPlan{ramGB}));
        QCOMPARE(c.minIdleMinutes, 3);
        QVERIFY(c.requireACPower);
        QCOMPARE(c.preset, OnboardingPerformancePreset::balanced);
        QCOMPARE(c.runMode, OnboardingRunMode::idle);
        QVERIFY(c.pauseOnActivity && c.pauseOnMeeting && c.pauseOnHeavyApp);
        QCOMPARE(c.idleCpuCapPercent, awayCpu);
        // The GPU caps, batch depth and disk budget are literals and not row values, so they must
        // stay the same for every tier and memory size listed.
        QCOMPARE(c.idleGpuCapPercent, 80);
        QCOMPARE(c.activeCpuCapPercent, inUseCpu);
        QCOMPARE(c.activeGpuCapPercent, 30);
        QCOMPARE(c.awayRamCeilingGB, awayRam);
        QCOMPARE(c.inUseRamCeilingGB, inUseRam);
        QCOMPARE(c.batchDepth, 2);
        // Seven days of 24 hours are all open. Together with idle mode this leaves the run
        // schedule disabled in the rendered file, as the first runScheduleEnabled row shows.
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(c.schedule), 168);
        QVERIFY(c.permissionBackground);
        QVERIFY(!c.permissionOpenAtLogin);
        QCOMPARE(c.diskBudgetGB, 20.0);
    }

    void enumerations()
    {
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into further macro arguments. The comparison also fixes the order of the cases.
        QCOMPARE(allCases<OnboardingRunMode>(),
                 (std::array{OnboardingRunMode::always, OnboardingRunMode::idle, OnboardingRunMode::schedule}));
        QCOMPARE(fromRawValue<OnboardingRunMode>(u"schedule"), std::optional(OnboardingRunMode::schedule));
        // Matching is case sensitive, and an unknown spelling gives no value instead of a default.
        QCOMPARE(fromRawValue<OnboardingRunMode>(u"Schedule"), std::nullopt);
        QCOMPARE(rawString(OnboardingPerformancePreset::custom), QStringLiteral("custom"));
        QCOMPARE(fromRawValue<OnboardingPerformancePreset>(u"extreme"), std::nullopt);
        QCOMPARE(onboardingIdleDelayFromMinutes(10), std::optional(OnboardingIdleDelay::tenMinutes));
        // Only the listed delays convert. Two minutes is not moved to the nearest choice, so
        // callers must handle an empty result.
        QCOMPARE(onboardingIdleDelayFromMinutes(2), std::nullopt);
        QCOMPARE(minutes(allOnboardingIdleDelays.back()), 15);
    }
};

} // namespace MIRVO_TEST_UNIT

// The generated moc code included after this needs the complete class definition, because the
// class is declared in this source file and not in a header. The include therefore has to stay
// below the class.
MIRVO_TEST_MAIN(WorkerConfigWriterTest)
#include "tst_workerconfigwriter.moc"

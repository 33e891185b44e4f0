// Random sequences of the edits the store and the setup writer make to config.yaml, over files of
// every shape (block and flow sections, null sections, comments, no final line feed, CR LF). Seeded
// and bounded, so every run makes the same files. After each sequence:
// - every line with a "keep_" marker (keys and comments we do not own) is still there, in order;
// - the line readers give back the last value set for every key;
// - line ends stay those of the original file;
// - and every file is valid YAML to PyYAML, without duplicate keys, whose values are the ones set.

#include "TestEnvironment.h"
#include "YamlCheck.h"

#include "config/WorkerConfigFile.h"
#include "config/WorkerConfigWriterEdits.h"
#include "config/WorkerConfigYAML.h"
#include "config/YamlLineEditor.h"
#include "TestMain.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace mirvo;

namespace MIRVO_TEST_UNIT {

// A fixed seed lets both fuzz tests below rebuild the same outcomes, so a sequence number reported
// by one names the same file in the other.
constexpr quint32 kSeed = 20250314;
constexpr int kSequences = 300;
constexpr int kMaxEdits = 10;

// Builds one day of a weekly grid as a flow list of 24 equal cells, indented to sit under a nested
// weekly_grid key.
QString gridRow(bool value)
{
    QStringList cells;
    for (int i = 0; i < 24; ++i)
        cells.append(value ? QStringLiteral("true") : QStringLiteral("false"));
    return QStringLiteral("    - [") + cells.join(QStringLiteral(", ")) + u']';
}

// Six starting files, each with a different difficulty for a line-based editor. Names starting
// with keep_ mark content the edits must leave alone, so a new base needs such markers to be
// checked for lost lines.
QStringList bases()
{
    QStringList out;
    // The ordinary block layout, with most sections already present, so many edits replace a value
    // in place. Its grid sits under run_schedule, while the grid edit targets schedule and must
    // not touch this one.
    QStringList block{
        QStringLiteral("# keep_c1 owner header"),
        QStringLiteral("coordinator_url: 'https://coord.example'"),
        QStringLiteral("worker_id: 'w-1'"),
        QStringLiteral("onboarding_completed_at: '2025-01-01T00:00:00Z'"),
        QStringLiteral("worker_token_keychain:"),
        QStringLiteral("  service: 'Mirvo Worker (coord.example)'"),
        QStringLiteral("  account: 'w-1'"),
        QStringLiteral("handlers:"),
        QStringLiteral("  transcribe:"),
        QStringLiteral("    backend: 'mlx-whisper'"),
        QStringLiteral("    language: 'en'"),
        QStringLiteral("    disk_budget_gb: 20"),
        QStringLiteral("    keep_t1: 'x'"),
        QStringLiteral("  keep_h1:"),
        QStringLiteral("    keep_h2: 1"),
        QStringLiteral("idle_detection:"),
        QStringLiteral("  min_idle_minutes: 3"),
        QStringLiteral("  keep_i1: true # keep_c2"),
        QStringLiteral("polling:"),
        QStringLiteral("  max_shards: 2"),
        QStringLiteral("resource_policy:"),
        QStringLiteral("  away_cpu_ceiling_pct: 80"),
        QStringLiteral("run_schedule:"),
        QStringLiteral("  run_mode: 'idle'"),
        QStringLiteral("  weekly_grid:"),
    };
    for (int d = 0; d < 7; ++d)
        block.append(gridRow(true));
    // The empty last element makes join() end the text with a line feed.
    block.append({
        QStringLiteral("permissions:"),
        QStringLiteral("  background: true"),
        QStringLiteral("  network:"),
        QStringLiteral("    allow: true"),
        QStringLiteral("  keep_p1: 1"),
        QStringLiteral("keep_top1:"),
        QStringLiteral("  keep_top2: [1, 2]"),
        QString(),
    });
    out.append(block.join(u'\n'));

    // Sections in flow style, which an edit may have to expand into block lines. The quoted comma
    // in 'a, b' must not split an entry, and the apostrophe in O'Brien must not open a quoted
    // string.
    out.append(QStringLiteral("keep_top1: 'x'\n"
                              "idle_detection: {pause_on_meeting: true, keep_i1: 'a, b', keep_i2: O'Brien}\n"
                              "resource_policy: {}\n"
                              "handlers: {transcribe: {model: x}, keep_h1: {keep_h2: 1}} # keep_c1\n"
                              "permissions: {network: true, keep_p1: 2}\n"
                              "schedule: {keep_s1: local}\n"
                              "worker_token_keychain: {service: 'Old', account: 'old'}\n"));

    // Sections whose value is null in several spellings, or a plain scalar as in "run_schedule:
    // off". Adding a child line while leaving that scalar in place would give invalid YAML.
    out.append(QStringLiteral("idle_detection: null\n"
                              "polling: ~\n"
                              "handlers: null\n"
                              "model_preferences:\n"
                              "run_schedule: off\n"
                              "keep_top1: 1\n"));

    // An empty file, where each edit that sets something has to create its key or section from
    // nothing.
    out.append(QString());

    // The last line has no line feed, so an appended key must not be glued to "keep_top1: 3". The
    // existing grid uses nested block lists between keep_s1 and keep_s2, so replacing it has to
    // remove its item lines and stop before keep_s2.
    out.append(QStringLiteral("# keep_c1\n"
                              "polling:\n"
                              "  keep_p1: 1\n"
                              "\n"
                              "# keep_c2\n"
                              "resource_policy:\n"
                              "  keep_r1: 2\n"
                              "schedule:\n"
                              "  keep_s1: 1\n"
                              "  weekly_grid:\n"
                              "    -\n"
                              "      - yes\n"
                              "      - no\n"
                              "  keep_s2: 2\n"
                              "handlers:\n"
                              "  transcribe:\n"
                              "    keep_t1: 1\n"
                              "keep_top1: 3"));

    // A directive and a document marker come first, so inserted keys must go below "---". The
    // network value is itself a mapping and has to disappear whole when that key is removed.
    out.append(QStringLiteral("%YAML 1.1\n"
                              "---\n"
                              "# keep_c1\n"
                              "permissions:\n"
                              "  keep_p1: 1\n"
                              "  network: {a: 1}\n"
                              "handlers: {}\n"
                              "keep_top1: {keep_top2: 1}\n"));
    return out;
}

// One setting the store can write. The kind decides how a random value is drawn and whether it is
// written in quotes.
struct Key {
    const char* section;  // nullptr: top level
    const char* key;
    enum Kind { Bool, Int, Mode, Text } kind;
};

const Key kStoreKeys[] = {
    {"idle_detection", "pause_on_meeting", Key::Bool},
    {"idle_detection", "pause_on_heavy_app", Key::Bool},
    {"idle_detection", "pause_on_activity", Key::Bool},
    {"idle_detection", "min_idle_minutes", Key::Int},
    {"run_schedule", "run_mode", Key::Mode},
    {"run_schedule", "enabled", Key::Bool},
    {"resource_policy", "away_cpu_ceiling_pct", Key::Int},
    {"resource_policy", "away_ram_ceiling_gb", Key::Int},
    {"resource_policy", "in_use_cpu_ceiling_pct", Key::Int},
    {"resource_policy", "in_use_ram_ceiling_gb", Key::Int},
    {"polling", "max_shards", Key::Int},
    {"model_preferences", "serving_mode", Key::Text},
    {"model_preferences", "allow_transcription", Key::Bool},
    {nullptr, "payout_method", Key::Text},
    {nullptr, "payout_schedule", Key::Text},
};

// What one sequence set last: the text our readers must give back and the value YAML must hold.
struct Expected {
    // The line feed is a usable separator because no section or key contains one; the checks split
    // the path on it again. In each pair the first value is for the line readers, the second for
    // the YAML check.
    std::map<QString, std::pair<QString, QJsonValue>> nested;  // "section\nkey"
    std::map<QString, std::pair<QString, QJsonValue>> flat;
    // Kept apart from flat because these keys are read back through WorkerConfigYAML instead of
    // YamlLineEditor.
    std::map<QString, std::pair<QString, QJsonValue>> topLevel;
    std::optional<GridRows> grid;
    std::optional<std::pair<QString, QString>> keychain;  // raw service, account
    std::optional<qint64> budget;
    // Once set it stays true, since no edit in a sequence writes the network key again.
    bool networkRemoved = false;
};

struct Outcome {
    QString base;
    QString result;
    Expected expected;
    // Empty means no misbehaviour. A later problem replaces an earlier one, so the last message is
    // the one reported.
    QString failure;  // an editor misbehaved during the sequence
};

QString pick(QRandomGenerator& rng, std::initializer_list<const char*> words)
{
    // bounded(n) gives 0 to n - 1, so the list must not be empty.
    return QString::fromLatin1(*(words.begin() + rng.bounded(int(words.size()))));
}

// Mixes in quotes, spaces, a non-ASCII letter and digits, so an id may need escaping or look like
// a number if left unquoted. Outer spaces are trimmed, and an id made only of spaces becomes "w",
// so the result is never empty.
QString randomWorkerID(QRandomGenerator& rng)
{
    static const QString alphabet = QStringLiteral("abcxyz0129-_.' é");
    QString id;
    const int length = 1 + rng.bounded(12);
    for (int i = 0; i < length; ++i)
        id.append(alphabet[rng.bounded(int(alphabet.size()))]);
    return id.trimmed().isEmpty() ? QStringLiteral("w") : id.trimmed();
}

QJsonArray gridJson(const GridRows& grid)
{
    QJsonArray rows;
    for (const auto& row : grid) {
        QJsonArray cells;
        for (bool b : row)
            cells.append(b);
        rows.append(cells);
    }
    return rows;
}

// Applies 1 to 10 random edits to one base and records beside each edit what must be readable
// afterwards. Editor errors are stored in the outcome rather than asserted, because this helper
// returns a value and QVERIFY could not leave it.
Outcome runSequence(QRandomGenerator& rng, const QString& base)
{
    Outcome outcome{base, {}, {}, {}};
    Expected& expected = outcome.expected;
    ConfigLines file = ConfigLines::split(base);
    // A reference into file, so the join() at the end sees the edits made through it.
    QStringList& lines = file.lines;
    const int edits = 1 + rng.bounded(kMaxEdits);
    for (int e = 0; e < edits; ++e) {
        // Three of the nine numbers lead to a store key, so that edit is three times as likely as
        // each of the others.
        switch (rng.bounded(9)) {
        case 0:
        case 1:
        case 2: {
            const Key& k = kStoreKeys[rng.bounded(int(std::size(kStoreKeys)))];
            QString raw;
            QJsonValue json;
            switch (k.kind) {
            case Key::Bool: {
                const bool b = rng.bounded(2);
                raw = b ? QStringLiteral("true") : QStringLiteral("false");
                json = b;
                break;
            }
            case Key::Int: {
                const int n = rng.bounded(129);
                raw = QString::number(n);
                json = n;
                break;
            }
            case Key::Mode:
                raw = pick(rng, {"always", "idle", "schedule"});
                json = raw;
                break;
            case Key::Text:
                raw = pick(rng, {"auto", "manual", "ach", "paypal", "weekly", "monthly", "usdc_wallet"});
                json = raw;
                break;
            }
            // Only modes are written in quotes: idle goes into the file as 'idle', while the
            // expectation holds the bare word, so the reader has to strip the quotes.
            const QString written = k.kind == Key::Mode ? yaml::singleQuoted(raw) : raw;
            const QString key = QString::fromLatin1(k.key);
            if (k.section) {
                const QString section = QString::fromLatin1(k.section);
                if (!YamlLineEditor::setNestedScalar(section, key, written, lines))
                    outcome.failure = QStringLiteral("refused the safe value ") + written;
                expected.nested[section + u'\n' + key] = {raw, json};
            } else {
                if (!YamlLineEditor::setFlatScalar(key, written, lines))
                    outcome.failure = QStringLiteral("refused the safe value ") + written;
                expected.flat[key] = {raw, json};
            }
            break;
        }
        case 3: {
            // Seven days of 24 hours, filled at random, so a swapped row or shifted hour is likely
            // to show.
            GridRows grid(7, QList<bool>(24));
            for (auto& row : grid)
                for (qsizetype h = 0; h < row.size(); ++h)
                    row[h] = rng.bounded(2);
            YamlLineEditor::setNestedWeeklyGrid(u"schedule", u"weekly_grid", grid, lines);
            expected.grid = grid;
            break;
        }
        case 4: {
            const QString id = randomWorkerID(rng);
            const QString url = QStringLiteral("https://c") + QString::number(rng.bounded(100)) + QStringLiteral(".example:8443/x?a=b");
            // This function receives finished YAML text, so the caller does the quoting. The URL
            // contains a port, a question mark and an equals sign.
            WorkerConfigWriterEdits::setOrInsertTopLevelScalar(u"coordinator_url", yaml::singleQuoted(url), lines);
            WorkerConfigWriterEdits::setOrInsertTopLevelScalar(u"worker_id", yaml::singleQuoted(id), lines);
            WorkerConfigWriterEdits::setOrInsertTopLevelScalar(u"onboarding_completed_at",
                                                               u"'2025-03-14T09:26:53Z'", lines);
            // The line reader returns the text between the quotes without undoing the escape,
            // whereas YAML undoes it. For the id a'b the file holds 'a''b', the reader gives a''b
            // and PyYAML gives a'b.
            QString doubled = id;
            doubled.replace(u'\'', QStringLiteral("''"));
            expected.topLevel[QStringLiteral("coordinator_url")] = {url, url};
            expected.topLevel[QStringLiteral("worker_id")] = {doubled, id};
            expected.topLevel[QStringLiteral("onboarding_completed_at")] = {QStringLiteral("2025-03-14T09:26:53Z"),
                                                                            QStringLiteral("2025-03-14T09:26:53Z")};
            break;
        }
        case 5: {
            const QString id = randomWorkerID(rng);
            const WorkerTokenKeychainRef ref{QStringLiteral("Mirvo Worker (c.example:8443)"), id};
            WorkerConfigWriterEdits::replaceWorkerTokenKeychainBlock(ref, lines);
            // Stored unescaped; the line reader check doubles the quotes itself, and the YAML
            // check uses the text as it is.
            expected.keychain = std::pair{ref.service, ref.account};
            break;
        }
        case 6: {
            const qint64 budget = rng.bounded(500);
            WorkerConfigWriterEdits::setOrInsertTranscribeDiskBudget(budget, lines);
            // Recorded for the YAML check alone; the read-back test does not look at the budget.
            expected.budget = budget;
            break;
        }
        case 7:
            WorkerConfigWriterEdits::removePermissionsNetworkKey(lines);
            expected.networkRemoved = true;
            break;
        case 8: {
            // Outside text that could add keys is refused and changes nothing.
            const QStringList before = lines;
            // The first two would start a new line and so a new key, "x #c" would lose its end to
            // a comment, and "#" alone would leave the key null.
            const QString evil = pick(rng, {"x\nworker_id: 'evil'", "x\r\nk: v", "x #c", "#"});
            // If the nested setter accepts the value, the flat one is not tried, as the sequence
            // has already failed.
            if (YamlLineEditor::setNestedScalar(u"model_preferences", u"serving_mode", evil, lines)
                || YamlLineEditor::setFlatScalar(u"payout_method", evil, lines))
                outcome.failure = QStringLiteral("accepted the unsafe value ") + evil;
            if (lines != before)
                outcome.failure = QStringLiteral("a refused value changed the lines");
            break;
        }
        }
    }
    outcome.result = file.join();
    return outcome;
}

// Lists each marker in file order, including those inside flow mappings and comments. Comparing
// the lists of base and result therefore also catches a marker that was duplicated or reordered
// when a flow section was expanded.
QStringList markers(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("keep_\\w+"));
    QStringList out;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        out.append(it.next().captured());
    return out;
}

// Marked block lines (not flow mappings, which are expanded) must survive verbatim and in order.
bool keepsMarkedLines(const Outcome& o)
{
    const QStringList result = ConfigLines::split(o.result).lines;
    // This position only moves forward, which enforces the order. For base lines A, B the result
    // A, X, B passes; in B, A the search for A ends on the last line and B is no longer found.
    qsizetype at = 0;
    for (const QString& line : ConfigLines::split(o.base).lines) {
        if (!line.contains(QStringLiteral("keep_")) || line.contains(u'{'))
            continue;
        while (at < result.size() && result[at] != line)
            ++at;
        if (at == result.size())
            return false;
        // Steps past the match so that two identical marked lines in the base need two lines in
        // the result.
        ++at;
    }
    return true;
}

// One generator runs through all sequences, so adding or removing a single random draw changes
// every file after it.
std::vector<Outcome> allOutcomes()
{
    QRandomGenerator rng(kSeed);
    QStringList pool = bases();
    // Iterates over a fresh list, not over pool, which grows inside the loop.
    for (const QString& base : bases()) {
        // Each base also appears with CR LF and with lone CR line ends, which makes 18 pool
        // entries. With 300 sequences each entry is used 16 or 17 times.
        pool.append(QString(base).replace(u'\n', QStringLiteral("\r\n")));
        pool.append(QString(base).replace(u'\n', u'\r'));
    }
    std::vector<Outcome> outcomes;
    for (int s = 0; s < kSequences; ++s)
        outcomes.push_back(runSequence(rng, pool[s % pool.size()]));
    return outcomes;
}

} // namespace

namespace MIRVO_TEST_UNIT {

class ConfigEditFuzzTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void randomEditsKeepUnknownLinesAndReadBack()
    {
        const std::vector<Outcome> outcomes = allOutcomes();
        QCOMPARE(outcomes.size(), size_t(kSequences));
        for (size_t i = 0; i < outcomes.size(); ++i) {
            const Outcome& o = outcomes[i];
            // Puts the sequence number and the whole edited file into the failure message, so a
            // failing case can be read without running it again.
            const QByteArray context = "sequence " + QByteArray::number(qulonglong(i)) + ":\n" + o.result.toUtf8();
            QVERIFY2(o.failure.isEmpty(), qPrintable(o.failure));
            // Covers markers within flow sections, which the line-by-line check after it skips.
            QVERIFY2(markers(o.result) == markers(o.base), context.constData());
            QVERIFY2(keepsMarkedLines(o), context.constData());

            // Every line end of the result is the base's own.
            const QString foreignEnds = QString(o.result).remove(ConfigLines::split(o.base).lineEnd);
            // With the base's own line end removed, no CR or LF may be left. In a CR LF file, a
            // line inserted with a bare LF would leave that LF behind.
            QVERIFY2(!foreignEnds.contains(u'\r') && !foreignEnds.contains(u'\n'), context.constData());

            const Expected& x = o.expected;
            for (const auto& [path, value] : x.nested) {
                const QStringList parts = path.split(u'\n');
                QVERIFY2(YamlLineEditor::scalarTop(parts[0], parts[1], o.result) == value.first,
                         QByteArray(context + "\nkey " + path.toUtf8()).constData());
            }
            for (const auto& [key, value] : x.flat)
                QVERIFY2(YamlLineEditor::scalarFlat(key, o.result) == value.first, context.constData());
            for (const auto& [key, value] : x.topLevel)
                QVERIFY2(WorkerConfigYAML::topLevelScalarValue(key, o.result) == value.first, context.constData());
            if (x.grid)
                QVERIFY2(YamlLineEditor::nestedWeeklyGrid(u"schedule", u"weekly_grid", o.result) == x.grid,
                         context.constData());
            if (x.keychain) {
                // Only the account is read back here, in its escaped form. The service, the disk
                // budget and the removed network key are left to the YAML test.
                QVERIFY2(YamlLineEditor::scalarTop(u"worker_token_keychain", u"account", o.result)
                             == QString(x.keychain->second).replace(u'\'', QStringLiteral("''")),
                         context.constData());
            }
        }
    }

    // Has a real YAML parser judge the same outcomes, since the line readers could share a mistake
    // with the line editors.
    void editedFilesAreValidYaml()
    {
        // Has to come first, as it supplies the python name used for the check at the end.
        MIRVO_REQUIRE_PYYAML(python);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QList<test::YamlCase> cases;
        const std::vector<Outcome> outcomes = allOutcomes();
        for (size_t i = 0; i < outcomes.size(); ++i) {
            const Outcome& o = outcomes[i];
            test::YamlCase c{dir.filePath(QStringLiteral("case-%1.yaml").arg(i)), {}, {}};
            QFile out(c.file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // Worker ids can contain a non-ASCII letter, so the text is encoded as UTF-8.
            out.write(o.result.toUtf8());
            // Closing flushes the file, so the checker does not read a partly written one.
            out.close();

            const Expected& x = o.expected;
            // A path is a list of keys from the top level down: two for a nested key, one for the
            // flat and top-level keys below.
            for (const auto& [path, value] : x.nested)
                c.expect.append({path.split(u'\n'), value.second});
            for (const auto& [key, value] : x.flat)
                c.expect.append({{key}, value.second});
            for (const auto& [key, value] : x.topLevel)
                c.expect.append({{key}, value.second});
            if (x.grid)
                c.expect.append({{QStringLiteral("schedule"), QStringLiteral("weekly_grid")}, gridJson(*x.grid)});
            if (x.keychain) {
                c.expect.append({{QStringLiteral("worker_token_keychain"), QStringLiteral("service")}, x.keychain->first});
                // YAML undoes the doubled quotes, so the raw account is expected, unlike in the
                // read-back test.
                c.expect.append({{QStringLiteral("worker_token_keychain"), QStringLiteral("account")}, x.keychain->second});
            }
            if (x.budget)
                c.expect.append({{QStringLiteral("handlers"), QStringLiteral("transcribe"), QStringLiteral("disk_budget_gb")},
                                 *x.budget});
            // A missing key cannot be expressed as an expected value, so it goes into a separate
            // list.
            if (x.networkRemoved)
                c.absent.append({QStringLiteral("permissions"), QStringLiteral("network")});
            cases.append(c);
        }
        // The cases go over in a single call, and an empty answer means that none failed.
        const QString failures = test::yamlFailures(python, cases);
        QVERIFY2(failures.isEmpty(), qPrintable(failures));
    }

    void theYamlCheckCatchesBrokenFiles()
    {
        // The judge above must fail on what the editors must never produce.
        MIRVO_REQUIRE_PYYAML(python);
        QTemporaryDir dir;
        // In turn: children under a key that already has a scalar, a drop to an indentation that
        // matches no open level, a repeated key, and an unclosed flow list. PyYAML's standard
        // loaders accept repeated keys silently, so the checker has to detect those itself.
        const char* broken[] = {
            "handlers: null\n  transcribe:\n    disk_budget_gb: 20\n",
            "permissions:\n    allow: true\n  background: true\n",
            "worker_id: 'a'\nworker_id: 'b'\n",
            "payout_schedule: [weekly\n",
        };
        int i = 0;
        for (const char* text : broken) {
            const QString path = dir.filePath(QStringLiteral("broken-%1.yaml").arg(i++));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text);
            out.close();
            // No values are expected here, so a reported failure must come from the file itself
            // and not from a mismatch.
            QVERIFY2(!test::yamlFailures(python, {test::YamlCase{path, {}, {}}}).isEmpty(), text);
        }
        // And a sound file with the expected value passes.
        const QString good = dir.filePath(QStringLiteral("good.yaml"));
        QFile out(good);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The quotes matter: in YAML 1.1 a bare yes is a boolean, and the expected value is the
        // string.
        out.write("payout_method: 'yes'\n");
        out.close();
        QCOMPARE(test::yamlFailures(python, {test::YamlCase{good, {{{QStringLiteral("payout_method")}, QStringLiteral("yes")}}, {}}}),
                 QString());
    }
};

} // namespace MIRVO_TEST_UNIT

// The generated moc code follows the class because a Q_OBJECT class defined in a .cpp file must be
// complete before that code is included.
MIRVO_TEST_MAIN(ConfigEditFuzzTest)
#include "tst_configeditfuzz.moc"

// The readers of config.yaml: the line model, the key lookups, the grid and quantization readers,
// the conversions and the quoted-key decoding.

#include "config/WorkerConfigFile.h"
#include "config/WorkerConfigWriterEdits.h"
#include "config/WorkerConfigYAML.h"
#include "config/YAMLQuotedScalar.h"
#include "config/YamlLineEditor.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvo;

namespace MIRVO_TEST_UNIT {

using OptText = std::optional<QString>;
using OptRows = std::optional<GridRows>;

// Four blanks put the row below a weekly_grid key that is indented by two, in the flow form of one
// bracketed list per day.
QString row24(bool value)
{
    QStringList cells;
    for (int i = 0; i < 24; ++i)
        cells.append(value ? QStringLiteral("true") : QStringLiteral("false"));
    return QStringLiteral("    - [") + cells.join(QStringLiteral(", ")) + u']';
}

// Naming the element type makes it plain which braces form a row: GridRows{bools({true}),
// bools({false})} is two rows of one value, not one row of two.
QList<bool> bools(std::initializer_list<bool> values)
{
    return QList<bool>(values);
}

} // namespace

namespace MIRVO_TEST_UNIT {

// The text readers take the whole file as one string, and their rows show where they differ: in
// the order of comment cutting and quote stripping, and in whether an empty value counts as
// missing. Code that swaps one reader for another changes results at those points.
class ConfigFileReadersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Line feed, CR LF and lone CR all split, and n breaks give n + 1 lines. lineEnd is the first
    // break in the text, and join() uses it throughout, so a file with mixed breaks comes back
    // uniform.
    void lineModel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("lineEnd");
        QTest::addColumn<QString>("joined");
        const QString lf = QStringLiteral("\n");
        const QString crlf = QStringLiteral("\r\n");
        const QString cr = QStringLiteral("\r");
        // With no break to learn from, the line end falls back to a line feed. The list still
        // holds one empty line, so joining it gives the empty text again.
        QTest::newRow("empty") << QString() << QStringList{QString()} << lf << QString();
        QTest::newRow("final line feed") << QStringLiteral("a: 1\n") << QStringList{"a: 1", ""} << lf
                                         << QStringLiteral("a: 1\n");
        QTest::newRow("no final line feed") << QStringLiteral("a\n\nb") << QStringList{"a", "", "b"} << lf
                                            << QStringLiteral("a\n\nb");
        QTest::newRow("crlf") << QStringLiteral("a: 1\r\nb: 2\r\n") << QStringList{"a: 1", "b: 2", ""} << crlf
                              << QStringLiteral("a: 1\r\nb: 2\r\n");
        QTest::newRow("lone cr") << QStringLiteral("a: 1\rb: 2\r") << QStringList{"a: 1", "b: 2", ""} << cr
                                 << QStringLiteral("a: 1\rb: 2\r");
        QTest::newRow("lone cr, blank lines") << QStringLiteral("a\r\r\rb") << QStringList{"a", "", "", "b"} << cr
                                              << QStringLiteral("a\r\r\rb");
        // The first break is CR LF, so the plain line feed between b and c becomes CR LF when the
        // lines are joined.
        QTest::newRow("mixed follows the first break") << QStringLiteral("a\r\nb\nc") << QStringList{"a", "b", "c"}
                                                       << crlf << QStringLiteral("a\r\nb\r\nc");
        QTest::newRow("stray crlf in an lf file") << QStringLiteral("a\nb\r\nc\n") << QStringList{"a", "b", "c", ""}
                                                  << lf << QStringLiteral("a\nb\nc\n");
        QTest::newRow("stray cr in an lf file") << QStringLiteral("a\nb\rc\n") << QStringList{"a", "b", "c", ""}
                                                << lf << QStringLiteral("a\nb\nc\n");
        // The CR decides although a line feed follows later, and the final line feed turns into a
        // CR.
        QTest::newRow("cr first, then lf") << QStringLiteral("a\rb\n") << QStringList{"a", "b", ""} << cr
                                           << QStringLiteral("a\rb\r");
    }

    void lineModel()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QFETCH(QString, lineEnd);
        QFETCH(QString, joined);
        const ConfigLines split = ConfigLines::split(text);
        QCOMPARE(split.lines, lines);
        QCOMPARE(split.lineEnd, lineEnd);
        QCOMPARE(split.join(), joined);
    }

    void topLevelScalarValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptText>("expected");
        // The comment is cut first and the quotes are taken off after it, so 'w-1' # mine gives
        // w-1. scalarFlat does it the other way round.
        QTest::newRow("single-quoted with comment") << QStringLiteral("worker_id: 'w-1' # mine\n") << OptText("w-1");
        QTest::newRow("double-quoted") << QStringLiteral("worker_id: \"w-1\"") << OptText("w-1");
        QTest::newRow("plain") << QStringLiteral("a: 1\nworker_id: w-1\n") << OptText("w-1");
        QTest::newRow("two quotes is empty") << QStringLiteral("worker_id: ''") << OptText();
        QTest::newRow("no value") << QStringLiteral("worker_id:\n  child: 1") << OptText();
        // The search stops at the first line with the key. Its empty value makes the result
        // nullopt, and the filled duplicate below isn't consulted.
        QTest::newRow("first line decides") << QStringLiteral("worker_id: ''\nworker_id: w-2") << OptText();
        QTest::newRow("later duplicate ignored") << QStringLiteral("worker_id: w-1\nworker_id: w-2") << OptText("w-1");
        // The cut at the hash comes before the quotes are looked at. That leaves 'a with an
        // opening quote and no partner, so the quote stays in the result.
        QTest::newRow("hash inside quotes cuts") << QStringLiteral("worker_id: 'a#b'") << OptText("'a");
        QTest::newRow("indented is not top level") << QStringLiteral("x:\n  worker_id: w-1") << OptText();
        QTest::newRow("commented out") << QStringLiteral("# worker_id: w-1") << OptText();
        QTest::newRow("blank before colon") << QStringLiteral("worker_id : w-1") << OptText("w-1");
        QTest::newRow("longer key") << QStringLiteral("worker_idx: w-1") << OptText();
        // The no-break space U+00A0 and the em space U+2003 are trimmed like ordinary blanks,
        // though YAML does not count them as white space.
        QTest::newRow("unicode spaces trimmed") << (QStringLiteral("worker_id:") + QChar(0xa0) + "w-1" + QChar(0x2003))
                                                << OptText("w-1");
        QTest::newRow("crlf") << QStringLiteral("worker_id: 'w-1'\r\nx: 1\r\n") << OptText("w-1");
        QTest::newRow("missing") << QStringLiteral("coordinator_url: x") << OptText();
    }

    void topLevelScalarValue()
    {
        QFETCH(QString, text);
        QFETCH(OptText, expected);
        QCOMPARE(WorkerConfigYAML::topLevelScalarValue(u"worker_id", text), expected);
        // Both functions are held to the same table, so a change to one of them has to be made in
        // the other as well.
        QCOMPARE(YamlLineEditor::extractTopLevelString(u"worker_id", text), expected);
    }

    void scalarFlat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptText>("expected");
        QTest::newRow("plain with comment") << QStringLiteral("payout_method: paypal # c") << OptText("paypal");
        QTest::newRow("quoted") << QStringLiteral("payout_method: 'paypal'") << OptText("paypal");
        // Quotes are removed only if they enclose the entire value. Here the value still ends in
        // the comment at that moment, so they stay, and the later cut leaves 'paypal' with its
        // quotes.
        QTest::newRow("quotes go before the comment is cut") << QStringLiteral("payout_method: 'paypal' # c")
                                                             << OptText("'paypal'");
        // This reader needs a blank before the hash to see a comment, whereas topLevelScalarValue
        // cuts at the hash alone.
        QTest::newRow("hash without blank stays") << QStringLiteral("payout_method: a#b") << OptText("a#b");
        QTest::newRow("empty quotes") << QStringLiteral("payout_method: ''") << OptText();
        QTest::newRow("crlf") << QStringLiteral("payout_method: ach\r\n") << OptText("ach");
        QTest::newRow("missing") << QStringLiteral("payout_schedule: weekly") << OptText();
    }

    void scalarFlat()
    {
        QFETCH(QString, text);
        QFETCH(OptText, expected);
        QCOMPARE(YamlLineEditor::scalarFlat(u"payout_method", text), expected);
    }

    void scalarTop_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptText>("expected");
        QTest::newRow("two spaces") << QStringLiteral("polling:\n  interval_seconds: 30\n  max_shards: 4\n")
                                    << OptText("4");
        QTest::newRow("tab") << QStringLiteral("polling:\n\tmax_shards: 4") << OptText("4");
        QTest::newRow("quoted") << QStringLiteral("polling:\n  max_shards: '4'") << OptText("4");
        QTest::newRow("comment cut after quotes") << QStringLiteral("polling:\n  max_shards: '4' # c")
                                                  << OptText("'4'");
        // Blank lines and comments at column 0 don't close the section; in the next row a key at
        // column 0 does.
        QTest::newRow("column-0 comment keeps the section") << QStringLiteral("polling:\n# note\n\n  max_shards: 4")
                                                            << OptText("4");
        QTest::newRow("column-0 key ends it") << QStringLiteral("polling:\nother: 1\n  max_shards: 4") << OptText();
        // Depth below the section isn't checked, so the first indented line with the key wins. The
        // 9 under sub is returned although the direct child says 4.
        QTest::newRow("deeper key matches first") << QStringLiteral("polling:\n  sub:\n    max_shards: 9\n  max_shards: 4")
                                                  << OptText("9");
        // A key without a value yields an empty string, not nullopt. Callers can thus tell it from
        // a missing key, which topLevelScalarValue doesn't allow.
        QTest::newRow("empty value is text") << QStringLiteral("polling:\n  max_shards:\n") << OptText("");
        QTest::newRow("header with inline value still opens") << QStringLiteral("polling: x\n  max_shards: 4")
                                                              << OptText("4");
        QTest::newRow("prefix of a longer key") << QStringLiteral("polling:\n  max_shards_x: 4") << OptText();
        QTest::newRow("other section") << QStringLiteral("limits:\n  max_shards: 4") << OptText();
        QTest::newRow("crlf") << QStringLiteral("polling:\r\n  max_shards: 4\r\n") << OptText("4");
    }

    void scalarTop()
    {
        QFETCH(QString, text);
        QFETCH(OptText, expected);
        QCOMPARE(YamlLineEditor::scalarTop(u"polling", u"max_shards", text), expected);
    }

    void nestedWeeklyGrid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptRows>("expected");
        // Seven rows of 24 values, one per day and hour, matching the seven row24 lines appended
        // below.
        const GridRows seven(7, QList<bool>(24, true));
        QStringList flow{QStringLiteral("schedule:"), QStringLiteral("  weekly_grid:")};
        for (int d = 0; d < 7; ++d)
            flow.append(row24(true));
        QTest::newRow("flow rows") << flow.join(u'\n') << OptRows(seven);
        QTest::newRow("crlf") << flow.join(QStringLiteral("\r\n")) << OptRows(seven);
        // The reader doesn't check the row length: 25 values come back as 25. A caller that relies
        // on 24 has to count for itself.
        QTest::newRow("25 values kept") << QStringLiteral("schedule:\n  weekly_grid:\n    - [") + QStringList(25, "on").join(", ") + "]"
                                        << OptRows(GridRows{QList<bool>(25, true)});
        // The word maybe is dropped without leaving a gap. Four tokens give three values, and
        // those after it move one place to the left.
        QTest::newRow("non-boolean token skipped")
            << QStringLiteral("schedule:\n  weekly_grid:\n    - [TRUE, maybe, 0, No]")
            << OptRows(GridRows{bools({true, false, false})});
        // The dash alone opens a row, and the deeper dashes that follow supply its values.
        QStringList block{QStringLiteral("schedule:"), QStringLiteral("  weekly_grid:"), QStringLiteral("    -")};
        for (int h = 0; h < 24; ++h)
            block.append(QStringLiteral("      - ") + (h % 2 ? QStringLiteral("yes") : QStringLiteral("'off'")));
        // Starts with one empty row, so that alternating[0] exists when the loop appends to it.
        // Even hours are false and odd ones true, in step with the 'off' and yes lines above.
        GridRows alternating{QList<bool>()};
        for (int h = 0; h < 24; ++h)
            alternating[0].append(h % 2);
        QTest::newRow("block row") << block.join(u'\n') << OptRows(alternating);
        // The double dash opens a row and gives its first value on one line. Neither the blank
        // line nor the trailing comment ends that row; the shallower dash does.
        QTest::newRow("block row with first value")
            << QStringLiteral("schedule:\n  weekly_grid:\n    - - true\n      - false\n\n      - on # c\n    - [false]")
            << OptRows(GridRows{bools({true, false, true}), bools({false})});
        // The word soon closes the first row. The dash after it then starts a new one, although it
        // is indented like a value, so the result is two rows of one value each.
        QTest::newRow("block row ends at a non-boolean")
            << QStringLiteral("schedule:\n  weekly_grid:\n    - true\n      - soon\n      - false")
            << OptRows(GridRows{bools({true}), bools({false})});
        QTest::newRow("sibling key ends the grid")
            << QStringLiteral("schedule:\n  weekly_grid:\n    - [true]\n  other:\n    - [false]")
            << OptRows(GridRows{bools({true})});
        QTest::newRow("top-level key ends the grid")
            << QStringLiteral("schedule:\n  weekly_grid:\n    - [true]\nrun_schedule:\n    - [false]")
            << OptRows(GridRows{bools({true})});
        // Only rows on lines below the key are read. A grid written behind the colon gives
        // nullopt, as if there were none.
        QTest::newRow("inline value on the key line does not count")
            << QStringLiteral("schedule:\n  weekly_grid: [[true]]\n") << OptRows();
        QTest::newRow("other section") << QStringLiteral("run_schedule:\n  weekly_grid:\n    - [true]") << OptRows();
        // A key with no rows under it also gives nullopt and not an empty grid.
        QTest::newRow("no rows") << QStringLiteral("schedule:\n  weekly_grid:\n  other: 1") << OptRows();
    }

    void nestedWeeklyGrid()
    {
        QFETCH(QString, text);
        QFETCH(OptRows, expected);
        QCOMPARE(YamlLineEditor::nestedWeeklyGrid(u"schedule", u"weekly_grid", text), expected);
    }

    void extractTranscribeQuantization_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptText>("expected");
        QTest::newRow("fresh file") << QStringLiteral("handlers:\n  transcribe:\n    model: 'large-v3'\n    quantization: 'q5_0'\n")
                                    << OptText("q5_0");
        QTest::newRow("double quotes") << QStringLiteral("handlers:\n  transcribe:\n    quantization: \"q8\"")
                                       << OptText("q8");
        // The text after the colon is kept whole, comment included, unlike in the scalar readers
        // above.
        QTest::newRow("comments are not cut") << QStringLiteral("handlers:\n  transcribe:\n    quantization: q4 # c")
                                              << OptText("q4 # c");
        QTest::newRow("comment lines skipped")
            << QStringLiteral("handlers:\n# x\n  transcribe:\n  # y\n    quantization: q4") << OptText("q4");
        // The tab isn't accepted as indentation for transcribe, so the quantization line below it
        // is not taken as belonging to that handler. scalarTop does accept a tab before its key.
        QTest::newRow("tab-indented transcribe ignored")
            << QStringLiteral("handlers:\n\ttranscribe:\n    quantization: q4") << OptText();
        QTest::newRow("other handler") << QStringLiteral("handlers:\n  other:\n    quantization: q4") << OptText();
        QTest::newRow("empty value") << QStringLiteral("handlers:\n  transcribe:\n    quantization:") << OptText();
        // The reader follows block lines only. A value inside braces on the handlers line gives
        // nullopt, not q4.
        QTest::newRow("flow handlers not read") << QStringLiteral("handlers: {transcribe: {quantization: q4}}")
                                                << OptText();
        QTest::newRow("crlf") << QStringLiteral("handlers:\r\n  transcribe:\r\n    quantization: q4\r\n")
                              << OptText("q4");
    }

    void extractTranscribeQuantization()
    {
        QFETCH(QString, text);
        QFETCH(OptText, expected);
        QCOMPARE(YamlLineEditor::extractTranscribeQuantization(text), expected);
    }

    void conversions()
    {
        for (const char* t : {"true", "YES", "On", "1"})
            QCOMPARE(YamlLineEditor::toBool(QString::fromLatin1(t)), std::optional(true));
        for (const char* f : {"false", "No", "OFF", "0"})
            QCOMPARE(YamlLineEditor::toBool(QString::fromLatin1(f)), std::optional(false));
        // Case is ignored, but the word has to match in full and without blanks, so callers must
        // trim first. Anything else gives nullopt and not false, which lets them keep a default.
        for (const char* n : {"", "y", "2", " true", "truee"})
            QCOMPARE(YamlLineEditor::toBool(QString::fromLatin1(n)), std::nullopt);

        QCOMPARE(YamlLineEditor::toInt(u"42"), std::optional<qint64>(42));
        QCOMPARE(YamlLineEditor::toInt(u"+7"), std::optional<qint64>(7));
        QCOMPARE(YamlLineEditor::toInt(u"-0"), std::optional<qint64>(0));
        // The two limits of qint64 are accepted, and the loop below shows that one step beyond
        // either is refused, not clamped.
        QCOMPARE(YamlLineEditor::toInt(u"9223372036854775807"), std::optional<qint64>(std::numeric_limits<qint64>::max()));
        QCOMPARE(YamlLineEditor::toInt(u"-9223372036854775808"), std::optional<qint64>(std::numeric_limits<qint64>::min()));
        for (const char* bad : {"", "-", "+", " 1", "1 ", "1.0", "0x10", "9223372036854775808",
                                "-9223372036854775809", "99999999999999999999"})
            QVERIFY2(!YamlLineEditor::toInt(QString::fromLatin1(bad)), bad);

        QCOMPARE(YamlLineEditor::toDouble(u"2.9"), std::optional(2.9));
        QCOMPARE(YamlLineEditor::toDouble(u"-1e3"), std::optional(-1000.0));
        QCOMPARE(YamlLineEditor::toDouble(u".5"), std::optional(0.5));
        QCOMPARE(YamlLineEditor::toDouble(u"5."), std::optional(5.0));
        // Words for non-finite numbers are refused, and so is 1e999, which is too large for a
        // double. Blanks, hex floats, a bare exponent and a decimal comma fail too, so a result is
        // a finite number read from the whole text.
        for (const char* bad : {"", "nan", "NaN", "inf", "-infinity", "1e999", " 1", "1 ", "0x1p3", "1e", ".", "1,5"})
            QVERIFY2(!YamlLineEditor::toDouble(QString::fromLatin1(bad)), bad);
    }

    void fileReading_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // "<folder>" makes a folder, "<none>" nothing
        QTest::addColumn<int>("outcome");      // 0 text, 1 missing, 2 unreadable
        const QByteArray text = "worker_id: 'w'\n";
        QTest::newRow("text") << text << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        // The text is 15 bytes long, so 1048561 hash signs fill it up to 1048576. The limit is
        // inclusive: this size is still read, and one byte more is refused.
        QTest::newRow("exactly 1 MiB") << QByteArray(text + QByteArray(1024 * 1024 - text.size(), '#')) << 0;
        QTest::newRow("one byte over 1 MiB") << QByteArray(text + QByteArray(1024 * 1024 - text.size() + 1, '#')) << 2;
        QTest::newRow("50 MiB") << QByteArray(50 * 1024 * 1024, '#') << 2;
        // The byte FF can't occur in valid UTF-8. The file counts as unreadable instead of being
        // decoded with replacement characters.
        QTest::newRow("not UTF-8") << QByteArray("worker_id: '\xff'\n") << 2;
        QTest::newRow("a folder") << QByteArray("<folder>") << 2;
        // A missing file has an outcome of its own, since read() reports it as a success without
        // text and not as an error.
        QTest::newRow("missing") << QByteArray("<none>") << 1;
    }
    void fileReading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.yaml"));
        if (bytes == "<folder>") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("config.yaml")));
        } else if (bytes != "<none>") {
            // The file object ends with this block, which closes it and flushes its buffer before
            // read() opens the same path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        // The expectation has to be set before the call that warns. It also works as a check,
        // because Qt Test fails a test in which an expected message never appears.
        if (outcome == 2)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("config file .* is not read")));
        // The result has two layers. The outer one holds either an answer or an error, and the
        // inner optional is empty when there is no file. Hence outcome 1 has a value outside and
        // none inside.
        const auto read = configfile::read(path);
        QCOMPARE(read.has_value(), outcome != 2);
        if (outcome == 0)
            QCOMPARE(read->value().toUtf8(), bytes);
        if (outcome == 1)
            QVERIFY(!read->has_value());
        if (outcome == 2) {
            QCOMPARE(read.error().kind, ConfigFileError::Kind::UnreadableFile);
            QCOMPARE(read.error().subject, path);
            // Said once for as long as the file stays as it is.
            QTest::failOnWarning(QRegularExpression(QStringLiteral("config file .* is not read")));
            // The second attempt on the same file goes through readText, which has to return
            // nothing without warning again. failOnWarning is set only now because the first read
            // was expected to warn.
            QVERIFY(!configfile::readText(path));
        }
    }

    void quotedWhereAParserWouldNotReadText_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain word") << QStringLiteral("weekly") << QStringLiteral("weekly");
        QTest::newRow("with underscore and dash") << QStringLiteral("us_bank-2") << QStringLiteral("us_bank-2");
        QTest::newRow("yes") << QStringLiteral("yes") << QStringLiteral("'yes'");
        QTest::newRow("Off") << QStringLiteral("Off") << QStringLiteral("'Off'");
        QTest::newRow("null") << QStringLiteral("null") << QStringLiteral("'null'");
        // toBool doesn't accept a lone y, but YAML 1.1 lists it as a boolean, so another parser
        // might not read it as text.
        QTest::newRow("y") << QStringLiteral("y") << QStringLiteral("'y'");
        QTest::newRow("number") << QStringLiteral("30") << QStringLiteral("'30'");
        QTest::newRow("hex") << QStringLiteral("0x1f") << QStringLiteral("'0x1f'");
        // Unquoted, a YAML 1.1 parser may turn this into a timestamp. The digits and dashes alone
        // would not give that away, since us_bank-2 stays plain.
        QTest::newRow("date") << QStringLiteral("2025-01-31") << QStringLiteral("'2025-01-31'");
        // Nothing after the colon would read as null, so an empty word needs the pair of quotes.
        QTest::newRow("empty") << QString() << QStringLiteral("''");
    }
    void quotedWhereAParserWouldNotReadText()
    {
        QFETCH(QString, word);
        QFETCH(QString, written);
        QCOMPARE(yaml::plainOrQuoted(word), written);
    }

    void malformedTextIsRefused()
    {
        // A high surrogate with no low one after it, a low one with no high one before it, and a
        // pair in the wrong order. None of these has a UTF-8 form, so the value could not be saved
        // unchanged.
        const QString lone[] = {QChar(0xD800) + QStringLiteral("w"), QStringLiteral("w") + QChar(0xDC00),
                                QStringLiteral("a") + QChar(0xDC00) + QChar(0xD800)};
        for (const QString& value : lone) {
            const auto valid = yaml::validateValue(value, u"worker_id");
            QVERIFY(!valid);
            QCOMPARE(valid.error().kind, ConfigFileError::Kind::MalformedText);
        }
        // This character takes two UTF-16 units as well, but they form a proper pair. The check
        // must therefore look at neighbours and not refuse surrogates as such.
        QVERIFY(yaml::validateValue(QStringLiteral("w-\U0001F3A4"), u"worker_id"));
    }

    void numberConversionsNeverSeeNonFiniteValues()
    {
        // Halves go away from zero, so 20.5 gives 21 and -2.5 gives -3. truncatedInteger drops the
        // fraction toward zero instead.
        QCOMPARE(yaml::roundedInteger(20.5), std::optional<qint64>(21));
        QCOMPARE(yaml::roundedInteger(-2.5), std::optional<qint64>(-3));
        QCOMPARE(yaml::truncatedInteger(11.9), std::optional<qint64>(11));
        QCOMPARE(yaml::truncatedInteger(-11.9), std::optional<qint64>(-11));
        // Finite values out of range are clamped to the nearest limit, while toInt refuses such
        // numbers. The range has to be tested before the cast, because C++ leaves the conversion
        // of an oversized double undefined.
        QCOMPARE(yaml::roundedInteger(1e300), std::optional<qint64>(std::numeric_limits<qint64>::max()));
        QCOMPARE(yaml::truncatedInteger(-1e300), std::optional<qint64>(std::numeric_limits<qint64>::min()));
        // NaN and the infinities have no sensible nearest integer, so they give nullopt instead of
        // a limit.
        QCOMPARE(yaml::roundedInteger(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
        QCOMPARE(yaml::truncatedInteger(std::numeric_limits<double>::infinity()), std::nullopt);
        QCOMPARE(yaml::roundedInteger(-std::numeric_limits<double>::infinity()), std::nullopt);
    }

    void decodeDoubleQuoted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptText>("decoded");
        // The index just past the closing quote, counted in the encoded text: "abc" ends at 5. The
        // -1 in the failing rows is a filler that the test doesn't compare.
        QTest::addColumn<int>("end");
        QTest::newRow("plain") << QStringLiteral("\"abc\": 1") << OptText("abc") << 5;
        // The length 9 must be given because the expected text begins with a NUL, at which
        // fromUtf16 would otherwise stop. Nine escapes of two characters plus two quotes make the
        // end 20.
        QTest::newRow("letters") << QStringLiteral("\"\\0\\a\\b\\t\\n\\v\\f\\r\\e\"")
                                 << OptText(QString::fromUtf16(u"\u0000\a\b\t\n\v\f\r\u001b", 9)) << 20;
        QTest::newRow("symbols") << QStringLiteral("\"\\ \\\"\\/\\\\\"") << OptText(QStringLiteral(" \"/\\")) << 10;
        QTest::newRow("unicode names") << QStringLiteral("\"\\N\\_\\L\\P\"")
                                       << OptText(QString::fromUtf16(u"\u0085\u00a0\u2028\u2029")) << 10;
        // The escapes take 4, 6 and 10 characters, which with the quotes gives 22. The last one
        // decodes to a surrogate pair, so decoded length and end index are unrelated.
        QTest::newRow("hex") << QStringLiteral("\"\\x41\\u00e9\\U0001F600\"")
                             << OptText(QString::fromUtf16(u"A\u00e9\U0001F600")) << 22;
        QTest::newRow("unknown escape is literal") << QStringLiteral("\"\\q\"") << OptText("q") << 4;
        // A backslash before a line break drops the break and the blanks that start the next line,
        // so a and b join with nothing between them.
        QTest::newRow("line continuation") << QStringLiteral("\"a\\\n  \tb\"") << OptText("ab") << 9;
        QTest::newRow("crlf continuation") << QStringLiteral("\"a\\\r\n b\"") << OptText("ab") << 8;
        QTest::newRow("not a quote") << QStringLiteral("abc") << OptText() << -1;
        QTest::newRow("unterminated") << QStringLiteral("\"abc") << OptText() << -1;
        QTest::newRow("backslash at end") << QStringLiteral("\"abc\\") << OptText() << -1;
        // The escape needs two hex digits, and the closing quote stands where the second should
        // be. The whole scalar is refused, not just this escape.
        QTest::newRow("short hex") << QStringLiteral("\"\\x4\"") << OptText() << -1;
        QTest::newRow("bad hex") << QStringLiteral("\"\\xZZ\"") << OptText() << -1;
        // An escape for half a surrogate pair is refused, as is the next row's value, which is one
        // above the highest code point U+10FFFF.
        QTest::newRow("surrogate") << QStringLiteral("\"\\uD800\"") << OptText() << -1;
        QTest::newRow("beyond unicode") << QStringLiteral("\"\\U00110000\"") << OptText() << -1;
    }

    void decodeDoubleQuoted()
    {
        QFETCH(QString, text);
        QFETCH(OptText, decoded);
        QFETCH(int, end);
        const auto result = YAMLQuotedScalar::decodeDoubleQuoted(text, 0);
        // Comparing presence first ends the test on a mismatch, so the dereference of decoded
        // below happens only when both sides hold a value.
        QCOMPARE(result.has_value(), decoded.has_value());
        if (result) {
            QCOMPARE(result->first, *decoded);
            QCOMPARE(result->second, qsizetype(end));
        }
    }

    void yamlMappingKeyName_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<OptText>("key");
        QTest::newRow("plain") << QStringLiteral("  network: true") << OptText("network");
        QTest::newRow("plain blank before colon") << QStringLiteral("network : true") << OptText("network");
        // The C++ literal passes the backslash on, so the function sees the YAML escape \x77, the
        // letter w. Keys are compared by their decoded name, not by their spelling.
        QTest::newRow("double-quoted escapes") << QStringLiteral("\"net\\x77ork\" : 1") << OptText("network");
        // Inside single quotes a doubled apostrophe stands for one, so the second quote does not
        // end the key.
        QTest::newRow("single-quoted") << QStringLiteral("'it''s': 1") << OptText("it's");
        QTest::newRow("unterminated single") << QStringLiteral("'open: 1") << OptText();
        // After a closing quote only blanks may come before the colon. The b makes the line no key
        // at all, instead of a key named a.
        QTest::newRow("text after the quote") << QStringLiteral("\"a\" b: 1") << OptText();
        QTest::newRow("comment") << QStringLiteral("  # network: 1") << OptText();
        QTest::newRow("empty key") << QStringLiteral(": 1") << OptText();
        QTest::newRow("no colon") << QStringLiteral("network") << OptText();
    }

    void yamlMappingKeyName()
    {
        QFETCH(QString, line);
        QFETCH(OptText, key);
        QCOMPARE(WorkerConfigWriterEdits::yamlMappingKeyName(line), key);
    }

    void safeValuesPass()
    {
        // An apostrophe, a colon with a blank and an empty value all pass, although some of them
        // can't stand unquoted in YAML. Passing validateValue therefore doesn't settle whether a
        // value needs quotes.
        for (const QString& value : {QStringLiteral("https://coord.example:8443/api?x=1&y=2"), QStringLiteral("O'Brien"),
                                     QStringLiteral("Zoë's Mac"), QStringLiteral("a: b"), QString()})
            QVERIFY2(yaml::validateValue(value, u"k"), qPrintable(value));
    }
};

} // namespace MIRVO_TEST_UNIT

// As the test class is defined in this source file, its moc output has to be included below, after
// the class.
MIRVO_TEST_MAIN(ConfigFileReadersTest)
#include "tst_configfilereaders.moc"

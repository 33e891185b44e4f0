// Every line editor of config.yaml against byte-exact before/after files in fixtures/edits/.

#include "GoldenFile.h"

#include "config/WorkerConfigFile.h"
#include "config/WorkerConfigWriterEdits.h"
#include "config/YamlLineEditor.h"
#include "TestMain.h"

#include <QTest>

#include <functional>

using namespace mirvo;

namespace MIRVO_TEST_UNIT {

using Edit = std::function<void(QStringList&)>;

// The closure keeps only the pointers it is given, so callers must pass string literals or other
// text that outlives the test row. QVERIFY returns from the closure alone when the edit is
// refused, not from the test that runs it, which is why goldenEdits asks QTest about failures
// afterwards.
Edit nested(const char* section, const char* key, const char* value)
{
    return [=](QStringList& lines) {
        QVERIFY(YamlLineEditor::setNestedScalar(QString::fromLatin1(section), QString::fromLatin1(key),
                                                QString::fromLatin1(value), lines));
    };
}

Edit flat(const char* key, const char* value)
{
    return [=](QStringList& lines) {
        QVERIFY(YamlLineEditor::setFlatScalar(QString::fromLatin1(key), QString::fromLatin1(value), lines));
    };
}

// The setter's result isn't checked here, unlike in nested() and flat(), so a grid that was not
// written shows up only in the comparison with the after file.
Edit grid()
{
    return [](QStringList& lines) {
        YamlLineEditor::setNestedWeeklyGrid(u"schedule", u"weekly_grid", WeeklySchedule::nightsOnly(), lines);
    };
}

// Runs b on the lines a has already changed. A failed QVERIFY inside a does not stop b, since it
// leaves only a's own closure.
Edit both(Edit a, Edit b)
{
    return [=](QStringList& lines) {
        a(lines);
        b(lines);
    };
}

const WorkerTokenKeychainRef kRef{QStringLiteral("Mirvo Worker (coord.example)"), QStringLiteral("w-42")};

// The values carry their own single quotes, because the text handed over is what has to stand
// after the colon. The three keys go in one after another on the same list, so a later insert sees
// the lines the earlier ones added.
Edit topLevel()
{
    return [](QStringList& lines) {
        WorkerConfigWriterEdits::setOrInsertTopLevelScalar(u"coordinator_url", u"'https://coord.example'", lines);
        WorkerConfigWriterEdits::setOrInsertTopLevelScalar(u"worker_id", u"'w-42'", lines);
        WorkerConfigWriterEdits::setOrInsertTopLevelScalar(u"onboarding_completed_at", u"'2025-03-14T09:26:53Z'",
                                                           lines);
    };
}

Edit keychain()
{
    return [](QStringList& lines) { WorkerConfigWriterEdits::replaceWorkerTokenKeychainBlock(kRef, lines); };
}

Edit budget()
{
    return [](QStringList& lines) { WorkerConfigWriterEdits::setOrInsertTranscribeDiskBudget(20, lines); };
}

Edit network()
{
    return [](QStringList& lines) { WorkerConfigWriterEdits::removePermissionsNetworkKey(lines); };
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs the private slots as tests and calls the slot with the suffix _data first to fill
// the table for its partner. A slot renamed without its partner loses its rows.
class ConfigFileEditsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void goldenEdits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Edit>("edit");
        // The name serves twice: as the row's tag in the test report and as the column from which
        // goldenEdits builds both fixture paths. A new row therefore needs a .before.yaml and an
        // .after.yaml of exactly that name.
        auto row = [](const char* name, Edit edit) { QTest::newRow(name) << QString::fromLatin1(name) << edit; };

        // The store's editors.
        row("flat-replace", flat("payout_method", "paypal"));
        // Same edit as the row above; what differs is the before file it is applied to. The groups
        // of rows below work the same way, so the case under test lies in the fixture and not in
        // the arguments.
        row("flat-append", flat("payout_method", "paypal"));
        row("flat-append-no-final-newline", flat("payout_method", "paypal"));
        row("nested-replace", nested("resource_policy", "away_cpu_ceiling_pct", "70"));
        row("nested-insert-missing-key", nested("idle_detection", "pause_on_meeting", "true"));
        row("nested-missing-section", nested("polling", "max_shards", "4"));
        row("nested-empty-flow-section", nested("resource_policy", "in_use_cpu_ceiling_pct", "0"));
        row("nested-flow-section", nested("idle_detection", "pause_on_meeting", "false"));
        // Two edits on one file, each in a different section, so the second has to find its header
        // after the first has possibly moved it down.
        row("nested-scalar-section",
            both(nested("idle_detection", "min_idle_minutes", "5"), nested("polling", "max_shards", "3")));
        row("nested-header-last-line", nested("polling", "max_shards", "3"));
        row("nested-empty-file", nested("polling", "max_shards", "3"));
        // The editors work on lines from which split() has taken the line ends, and join() puts
        // back the one kind it noted. The byte comparison would show a line that came out with a
        // bare line feed.
        row("nested-crlf", both(nested("polling", "max_shards", "4"), flat("payout_method", "paypal")));
        row("nested-comment-only-header", nested("polling", "max_shards", "4"));
        row("grid-replace-flow", grid());
        row("grid-replace-block", grid());
        row("grid-missing-section", grid());
        row("grid-flow-header", grid());
        row("grid-missing-key", grid());

        // The setup writer's edits of an existing file.
        row("setup-toplevel-missing", topLevel());
        row("setup-toplevel-replace", topLevel());
        row("setup-toplevel-doc-marker", topLevel());
        row("setup-keychain-inline", keychain());
        row("setup-keychain-block", keychain());
        row("setup-keychain-missing", keychain());
        row("setup-keychain-missing-no-final-newline", keychain());
        row("setup-handlers-empty-flow", budget());
        row("setup-handlers-flow-transcribe", budget());
        row("setup-handlers-flow-no-transcribe", budget());
        row("setup-handlers-flow-budget", budget());
        row("setup-handlers-flow-null-transcribe", budget());
        row("setup-handlers-block-language", budget());
        row("setup-handlers-block-budget", budget());
        row("setup-handlers-block-no-transcribe", budget());
        row("setup-handlers-null", budget());
        row("setup-handlers-last-line", budget());
        row("setup-handlers-header-at-end", budget());
        row("setup-handlers-missing-no-final-newline", budget());
        row("setup-transcribe-null", budget());
        row("setup-transcribe-flow", budget());
        row("setup-permissions-flow", network());
        row("setup-permissions-block", network());
        row("setup-permissions-no-network", network());
    }

    void goldenEdits()
    {
        QFETCH(QString, name);
        QFETCH(Edit, edit);
        const QString before = test::configFixture(QStringLiteral("edits/") + name + QStringLiteral(".before.yaml"));
        const QString after = test::configFixture(QStringLiteral("edits/") + name + QStringLiteral(".after.yaml"));
        // The edit gets the list inside the ConfigLines object, so join() afterwards writes the
        // changed lines with the line end found in the before file.
        ConfigLines file = ConfigLines::split(QString::fromUtf8(test::readBytes(before)));
        edit(file.lines);
        // A QVERIFY that failed inside the edit has only left the closure. Without this return the
        // half-edited text would go on to the golden comparison and report a second failure that
        // hides the real one.
        if (QTest::currentTestFailed())
            return;
        MIRVO_COMPARE_GOLDEN(file.join().toUtf8(), after);
    }

    void editsLeaveUnrelatedLinesAlone()
    {
        // Lines outside the edited key are the same objects, byte for byte, in the same order.
        const QString text = QString::fromUtf8(test::readBytes(test::configFixture(QStringLiteral("edits/nested-replace.before.yaml"))));
        ConfigLines file = ConfigLines::split(text);
        // This copy has to be taken before the edit. QStringList shares its data until one side is
        // written to, so changing file.lines leaves the copy as it was.
        const QStringList original = file.lines;
        QVERIFY(YamlLineEditor::setNestedScalar(u"polling", u"max_shards", u"5", file.lines));
        // Equal sizes rule out an inserted or removed line, and they keep the index into
        // file.lines within range in the loop below.
        QCOMPARE(file.lines.size(), original.size());
        for (qsizetype i = 0; i < original.size(); ++i) {
            // The edited line is recognised by its old text, not by its position. Its new content
            // isn't compared here; the loop is about the remaining lines only.
            if (original[i] != QStringLiteral("  max_shards: 2"))
                QCOMPARE(file.lines[i], original[i]);
        }
    }

    void unsafeValuesAreRefused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("kind");
        // The error kinds travel through the table as int, so the column needs nothing from the
        // enum type; the test casts the reported kind in the same way.
        const int unsafe = int(ConfigFileError::Kind::UnsafeText);
        const int comment = int(ConfigFileError::Kind::CommentMarker);
        // Written out as it stands, this value would end the payout_method line and leave
        // worker_id as a top-level key on the next one.
        QTest::newRow("line feed") << QStringLiteral("ach\nworker_id: 'evil'") << unsafe;
        QTest::newRow("carriage return") << QStringLiteral("ach\rx: 1") << unsafe;
        QTest::newRow("next line") << (QStringLiteral("ach") + QChar(0x85) + QStringLiteral("x: 1")) << unsafe;
        QTest::newRow("line separator") << (QStringLiteral("ach") + QChar(0x2028)) << unsafe;
        QTest::newRow("paragraph separator") << (QStringLiteral("ach") + QChar(0x2029)) << unsafe;
        QTest::newRow("tab") << QStringLiteral("a\tb") << unsafe;
        QTest::newRow("nul") << QString(QChar(0)) << unsafe;
        QTest::newRow("delete") << QString(QChar(0x7f)) << unsafe;
        // The bracket is no hex digit, so the C++ escape ends after 1b and the string begins with
        // the single character U+001B.
        QTest::newRow("escape") << QStringLiteral("\x1b[31m") << unsafe;
        QTest::newRow("comment after blank") << QStringLiteral("ach #x") << comment;
        // YAML itself starts a comment only at a hash after a blank, but the top-level reader cuts
        // at a hash even inside quotes, so such a value would not come back whole.
        QTest::newRow("hash anywhere") << QStringLiteral("a#b") << comment;
    }

    void unsafeValuesAreRefused()
    {
        QFETCH(QString, value);
        QFETCH(int, kind);
        // The empty last entry is what split() yields for a text that ends with a line break.
        const QStringList original{QStringLiteral("payout_method: ach"), QStringLiteral("polling:"),
                                   QStringLiteral("  max_shards: 2"), QString()};

        QStringList lines = original;
        const auto flatResult = YamlLineEditor::setFlatScalar(u"payout_method", value, lines);
        QVERIFY(!flatResult);
        QCOMPARE(int(flatResult.error().kind), kind);
        QCOMPARE(flatResult.error().subject, QStringLiteral("payout_method"));
        QVERIFY(!flatResult.error().message().isEmpty());
        QCOMPARE(lines, original);

        // The same list is used again, which works because the refused flat edit left it
        // untouched. For a nested key the error names section and key joined by a dot.
        const auto nestedResult = YamlLineEditor::setNestedScalar(u"polling", u"max_shards", value, lines);
        QVERIFY(!nestedResult);
        QCOMPARE(nestedResult.error().subject, QStringLiteral("polling.max_shards"));
        QCOMPARE(lines, original);
    }

    void expandInlineMapping_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QStringList>("block");
        QTest::newRow("plain") << QStringLiteral("{a: 1, b: x}") << QStringList{"  a: 1", "  b: x"};
        QTest::newRow("nested collections stay on one line")
            << QStringLiteral("{a: {x: 1, y: 2}, b: [1, 2]}") << QStringList{"  a: {x: 1, y: 2}", "  b: [1, 2]"};
        // Without the C++ escapes the second value is "q\", r". The backslash keeps the inner
        // quote from closing the scalar, so the comma after it doesn't split the entry.
        QTest::newRow("quoted commas and colons")
            << QStringLiteral("{'a:b': 'x, y', c: \"q\\\", r\"}")
            << QStringList{"  'a:b': 'x, y'", "  c: \"q\\\", r\""};
        // A quote opens a quoted scalar only at its start. If the apostrophe in O'Brien counted,
        // the comma would be swallowed and x would never become a line.
        QTest::newRow("apostrophe inside a plain scalar") << QStringLiteral("{name: O'Brien, x: 1}")
                                                          << QStringList{"  name: O'Brien", "  x: 1"};
        QTest::newRow("url value") << QStringLiteral("{url: http://h:8/p}") << QStringList{"  url: http://h:8/p"};
        // An entry without a value still becomes a line, and b, which has no colon, is given one.
        // The key thus survives the change to block form.
        QTest::newRow("null entries are kept") << QStringLiteral("{a: , b, c: 1}")
                                               << QStringList{"  a:", "  b:", "  c: 1"};
        // An empty mapping and a text that is no mapping both give an empty list, so the result
        // alone can't tell them apart.
        QTest::newRow("empty") << QStringLiteral("{ }") << QStringList{};
        QTest::newRow("not a mapping") << QStringLiteral("[1, 2]") << QStringList{};
    }

    void expandInlineMapping()
    {
        QFETCH(QString, flow);
        QFETCH(QStringList, block);
        QCOMPARE(YamlLineEditor::expandInlineMapping(flow), block);
    }

    void flowScanners()
    {
        using E = WorkerConfigWriterEdits;
        // The closing brace sought is at index 20. Those at 5 and 17 are inside quotes, the one at
        // 19 closes the inner mapping, and the one at 24 follows the outer end.
        const QString text = QStringLiteral("{a: '}', b: {c: \"}\"}} # }");
        QCOMPARE(E::flowMatchingBrace(text, 0), std::optional<qsizetype>(text.indexOf(u" #") - 1));
        QCOMPARE(E::flowMatchingBrace(text, 1), std::nullopt);
        QCOMPARE(E::flowMatchingBrace(u"{a: 'open}", 0), std::nullopt);
        QCOMPARE(E::flowSkipWS(u"  \tx", 0), std::optional<qsizetype>(3));
        QCOMPARE(E::flowSkipWS(u"   ", 0), std::nullopt);
        QVERIFY(E::flowKeyAt(u"transcribe", u"x: 1, transcribe: {}", 6));
        // The key text does start at index 2, but the letter before it makes it the tail of a
        // longer key.
        QVERIFY(!E::flowKeyAt(u"transcribe", u"mytranscribe: {}", 2));
        QVERIFY(!E::flowKeyAt(u"transcribe", u"transcribe", 0));
        // The t at index 4 is one level down and is passed over. The t at 12 matches despite the
        // blank before its colon, and its brace is at 16.
        QCOMPARE(E::flowDepth0MapValueOpen(u"t", u"x: {t: {}}, t : {a: 1}"), std::optional<qsizetype>(16));
        // The span is half open and leaves out the blanks around the value: 42 takes up indexes 10
        // and 11, so the end is 12.
        QCOMPARE(E::flowDepth0ScalarValueSpan(u"d", u"a: 1, d:  42  , e: 2"),
                 (std::optional<std::pair<qsizetype, qsizetype>>({10, 12})));
        QCOMPARE(E::flowDepth0ScalarValueSpan(u"d", u"d:  "), std::nullopt);
        // Commas inside braces, brackets or quotes don't split, the entries come back trimmed, and
        // the blank one between two commas is dropped.
        QCOMPARE(E::flowMappingEntries(u" a: 1, b: {c: 1, d: [1, 2]}, , 'e,f': 2 "),
                 (QStringList{"a: 1", "b: {c: 1, d: [1, 2]}", "'e,f': 2"}));
    }

    void handlersLineFlowKind_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("kind");
        const int block = int(HandlersLineFlowKind::blockHeader);
        const int empty = int(HandlersLineFlowKind::emptyFlowMapping);
        const int content = int(HandlersLineFlowKind::flowMappingWithContent);
        QTest::newRow("bare") << QStringLiteral("handlers:") << block;
        QTest::newRow("comment") << QStringLiteral("handlers: # c") << block;
        // An explicit null is treated like a bare header, so it falls in the same class as a line
        // whose children follow below it.
        QTest::newRow("null") << QStringLiteral("handlers: null") << block;
        QTest::newRow("empty flow") << QStringLiteral("handlers: { \t}  # c") << empty;
        QTest::newRow("content") << QStringLiteral("handlers: {a: 1}") << content;
        // An opening brace with no closing one on the line still counts as content, not as an
        // empty mapping.
        QTest::newRow("unclosed") << QStringLiteral("handlers: {a: 1,") << content;
    }

    void handlersLineFlowKind()
    {
        QFETCH(QString, line);
        QFETCH(int, kind);
        QCOMPARE(int(WorkerConfigWriterEdits::handlersLineFlowKind(line)), kind);
    }

    void unclosedFlowHandlersStayUnchanged()
    {
        // The brace that closes on the first line belongs to transcribe; the one of handlers
        // closes on the second. The edit has to leave both lines alone instead of adding a budget
        // or a second handlers key.
        QStringList lines{QStringLiteral("handlers: {transcribe: {model: x}"), QStringLiteral("  , other: 1}"),
                          QString()};
        const QStringList original = lines;
        WorkerConfigWriterEdits::setOrInsertTranscribeDiskBudget(20, lines);
        QCOMPARE(lines, original);
    }
};

} // namespace MIRVO_TEST_UNIT

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
MIRVO_TEST_MAIN(ConfigFileEditsTest)
#include "tst_configfileedits.moc"

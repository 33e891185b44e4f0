// Worker IDs and display names: generator, word lists and the rules.

#include "TestMain.h"
#include "domain/AppResourceBundle.h"
#include "onboarding/WorkerIDNames.h"

#include <QFile>
#include <QTemporaryDir>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Checks the rules for worker IDs and display names, the generator that builds names from three
// word lists, and the loader that reads those lists. Most rule checks are table-driven: a data
// slot fills rows and the slot of the same base name runs once per row. The generator tests need a
// known word order, so they take the sorted fallback lists from this helper, and the loader tests
// compare against the same object to recognise a fallback. The last test uses the shipped lists
// instead.
const WorkerIDWordLists& sortedFallback()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid in every test.
    static const auto lists = WorkerIDWordListLoader::sorted(WorkerIDWordListLoader::fallback());
    return lists;
}

// Qt Test calls the private slots by name, so a data slot must keep the name of its test plus
// "_data" or the test loses its rows.
class WorkerNamesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validatesWorkerIDs_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");  // empty: valid
        QTest::newRow("three words") << u"bright-amber-beam"_s << QString();
        QTest::newRow("digits") << u"node-42"_s << QString();
        QTest::newRow("empty") << QString() << u"Enter a Worker ID."_s;
        // The pair of rows fixes the limit as inclusive: 64 passes and 65 fails.
        QTest::newRow("64 letters") << QString(64, u'a') << QString();
        QTest::newRow("65 letters") << QString(65, u'a') << u"Use 64 characters or fewer."_s;
        // Length counts characters, not UTF-16 units: 33 emoji fail the character rule, not the length.
        QTest::newRow("33 emoji") << QString::fromUcs4(std::u32string(33, U'😀').c_str())
                                  << u"Use lowercase letters, numbers, and hyphens only."_s;
        QTest::newRow("leading hyphen") << u"-amber"_s << u"Worker ID cannot start or end with a hyphen."_s;
        QTest::newRow("trailing hyphen") << u"amber-"_s << u"Worker ID cannot start or end with a hyphen."_s;
        QTest::newRow("double hyphen") << u"amber--beam"_s << u"Use single hyphens between words."_s;
        QTest::newRow("capitals") << u"Bright-Amber-Beam"_s << u"Use lowercase letters, numbers, and hyphens only."_s;
        QTest::newRow("space") << u"bright amber"_s << u"Use lowercase letters, numbers, and hyphens only."_s;
        QTest::newRow("accented") << u"café"_s << u"Use lowercase letters, numbers, and hyphens only."_s;
    }
    void validatesWorkerIDs()
    {
        // QFETCH looks the column up by variable name and type, so both must match the addColumn
        // calls.
        QFETCH(QString, id);
        QFETCH(QString, message);
        const auto v = WorkerIDValidation::validate(id);
        QCOMPARE(v.isValid, message.isEmpty());
        // A valid ID may carry no message at all; value_or turns that into the empty string that
        // marks a valid row.
        QCOMPARE(v.message.value_or(QString()), message);
    }

    void sanitizesWorkerIDs_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("sanitized");
        QTest::newRow("capitals") << u"Bright-Amber-Beam"_s << u"bright-amber-beam"_s;
        // The space and the "!" both count as separators: the first becomes a hyphen, while the
        // one left at the end is dropped.
        QTest::newRow("typed") << u"My Worker!"_s << u"my-worker"_s;
        // A whole run of separators, hyphens included, shrinks to one hyphen, which keeps the
        // result clear of the double hyphen rule.
        QTest::newRow("runs") << u"a -- _ b"_s << u"a-b"_s;
        QTest::newRow("ends") << u"--a-b--"_s << u"a-b"_s;
        QTest::newRow("hyphens only") << u"----"_s << QString();
        QTest::newRow("100 letters") << QString(100, u'x') << QString(64, u'x');
        // Cut at 64 first, then the trailing hyphen goes.
        QTest::newRow("cut on a hyphen") << (QString(63, u'x') + u" yz"_s) << QString(63, u'x');
        QTest::newRow("emoji") << u"a😀b"_s << u"a-b"_s;
    }
    void sanitizesWorkerIDs()
    {
        QFETCH(QString, raw);
        QFETCH(QString, sanitized);
        QCOMPARE(WorkerIDValidation::sanitized(raw), sanitized);
        // Sanitised text must pass validation unchanged. Empty results are left out because
        // validation rejects an empty ID.
        if (!sanitized.isEmpty())
            QVERIFY(WorkerIDValidation::validate(sanitized).isValid);
    }

    void validatesDisplayNames_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("result");  // the normalised name, or the message
        QTest::newRow("plain") << u"Desk PC"_s << true << u"Desk PC"_s;
        QTest::newRow("trimmed") << u"  Desk PC  "_s << true << u"Desk PC"_s;
        // A name that is blank after trimming is valid and takes the fallback given as the second
        // argument of validate.
        QTest::newRow("spaces only") << u"   "_s << true << u"swift-cedar-edge"_s;
        QTest::newRow("empty") << QString() << true << u"swift-cedar-edge"_s;
        QTest::newRow("tab") << u"Desk\tPC"_s << false << u"Remove unsupported characters."_s;
        // The control test runs before trimming.
        QTest::newRow("trailing newline") << u"Desk PC\n"_s << false << u"Remove unsupported characters."_s;
        QTest::newRow("delete") << u"Desk\x7f"_s << false << u"Remove unsupported characters."_s;
        // The limit applies after trimming: 84 characters go in and 80 are counted.
        QTest::newRow("80 with spaces") << (u"  "_s + QString(80, u'n') + u"  "_s) << true << QString(80, u'n');
        QTest::newRow("81") << QString(81, u'n') << false << u"Use 80 characters or fewer."_s;
        // Each emoji takes two UTF-16 units, so this name has a QString size of 160 yet counts as
        // 80 characters.
        QTest::newRow("80 emoji") << QString::fromUcs4(std::u32string(80, U'🎧').c_str()) << true
                                  << QString::fromUcs4(std::u32string(80, U'🎧').c_str());
    }
    void validatesDisplayNames()
    {
        QFETCH(QString, raw);
        QFETCH(bool, valid);
        QFETCH(QString, result);
        const auto v = WorkerDisplayNameValidation::validate(raw, u"swift-cedar-edge"_s);
        QCOMPARE(v.isValid, valid);
        // One column serves both outcomes, so the flag picks which optional to compare; the other
        // is not checked.
        QCOMPARE(valid ? v.normalizedName.value_or(QString()) : v.message.value_or(QString()), result);
    }

    void plansTheNameOfAReusedCredential()
    {
        using Plan = ExistingCredentialDisplayNamePlan;
        // With the last argument false the result is Keep, whatever name was typed. With true, the
        // name goes through the display name rules and ends as Push or Reject.
        QVERIFY(std::holds_alternative<Plan::Keep>(Plan::plan(u"Anything"_s, u"a-b"_s, false).value));
        QCOMPARE(std::get<Plan::Push>(Plan::plan(u" Desk "_s, u"a-b"_s, true).value).name, u"Desk"_s);
        // A blank name pushes the worker ID, here "a-b", rather than an empty string.
        QCOMPARE(std::get<Plan::Push>(Plan::plan(u"  "_s, u"a-b"_s, true).value).name, u"a-b"_s);
        QCOMPARE(std::get<Plan::Reject>(Plan::plan(u"a\nb"_s, u"a-b"_s, true).value).message,
                 u"Remove unsupported characters."_s);
    }

    void generatesNamesFromTheSortedFallback()
    {
        const auto& lists = sortedFallback();
        QCOMPARE(lists.adjectives, (QStringList{u"bright"_s, u"crisp"_s, u"quiet"_s, u"steady"_s, u"swift"_s}));
        // The seed is read like a number with the adjective as its lowest digit. With five
        // adjectives and five colours, seed 1 moves the adjective, 5 moves the colour and 25 moves
        // the feature. Changing the order or length of a list changes the name a seed gives.
        QCOMPARE(WorkerIDNameGenerator::name(0, lists), u"bright-amber-beam"_s);
        QCOMPARE(WorkerIDNameGenerator::name(1, lists), u"crisp-amber-beam"_s);
        QCOMPARE(WorkerIDNameGenerator::name(5, lists), u"bright-cedar-beam"_s);
        QCOMPARE(WorkerIDNameGenerator::name(25, lists), u"bright-amber-core"_s);
        // The seed wraps: the largest seed still names a valid ID.
        QVERIFY(WorkerIDValidation::validate(WorkerIDNameGenerator::name(~0ULL, lists)).isValid);
    }

    void nextNameSkipsAvoidedIDsWithinItsBudget()
    {
        const auto& lists = sortedFallback();
        const WorkerIDNameGenerator generator{12345};
        // Rebuilds the generator's sequence independently: attempt k uses the seed plus k times
        // the golden step, in unsigned arithmetic that wraps on overflow.
        const auto candidate = [&](quint64 k) {
            return WorkerIDNameGenerator::name(12345 + k * WorkerIDNameGenerator::golden, lists);
        };
        QCOMPARE(generator.nextName(3, {}, 1000, lists), candidate(3));
        const QSet<QString> avoided{candidate(3), candidate(4)};
        // Different attempts can land on the same one of the 125 names, so candidate 5 may equal
        // an avoided one. The exact check runs only when it does not; the check after it holds
        // either way.
        if (!avoided.contains(candidate(5)))
            QCOMPARE(generator.nextName(3, avoided, 1000, lists), candidate(5));
        QVERIFY(!avoided.contains(generator.nextName(3, avoided, 1000, lists)));
        // Every candidate avoided: the one after the budget, untested.
        QSet<QString> all;
        // Seeds 0 to 124 run through each combination of the fallback lists once, so no candidate
        // can escape the set.
        for (quint64 k = 0; k < 125; ++k)
            all.insert(WorkerIDNameGenerator::name(k, lists));
        // Starting at 0 with a budget of 10, candidates 0 to 9 are tested and refused, and
        // candidate 10 is returned although it is in the set too.
        QCOMPARE(generator.nextName(0, all, 10, lists), candidate(10));
        // A negative start and a negative budget both act as zero.
        QCOMPARE(generator.nextName(-4, {}, -1, lists), candidate(0));
    }

    void decodesWordLists_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // The adjectives are out of order on purpose: the loader must return "a" first, which
        // shows that it sorts. Any row that decodes needs "a" as its smallest adjective.
        QTest::newRow("three lists") << R"({"adjectives":["b","a"],"colors":["c"],"features":["f"]})"_ba << true;
        QTest::newRow("extra key") << R"({"adjectives":["a"],"colors":["c"],"features":["f"],"x":1})"_ba << true;
        QTest::newRow("empty list") << R"({"adjectives":[],"colors":["c"],"features":["f"]})"_ba << false;
        QTest::newRow("missing key") << R"({"adjectives":["a"],"colors":["c"]})"_ba << false;
        // One entry of the wrong type rejects the whole document; it is not skipped.
        QTest::newRow("number") << R"({"adjectives":["a",2],"colors":["c"],"features":["f"]})"_ba << false;
        QTest::newRow("not an array") << R"({"adjectives":"a","colors":["c"],"features":["f"]})"_ba << false;
        QTest::newRow("broken") << R"({"adjectives":[)"_ba << false;
        QTest::newRow("array") << "[]"_ba << false;
    }
    void decodesWordLists()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(WorkerIDWordLists::decode(json).has_value(), decodes);

        // What the loader makes of the same file: its sorted lists, else the fallback.
        QTemporaryDir dir;
        QFile file(dir.filePath(u"WorkerIDWords.json"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
        // Closing flushes the buffered bytes, so the loader, which opens the file by name, sees
        // the full content.
        file.close();
        const auto loaded = WorkerIDWordListLoader::load(file.fileName());
        if (decodes)
            QCOMPARE(loaded.adjectives.first(), u"a"_s);
        else
            QCOMPARE(loaded, sortedFallback());
    }

    void missingResourceFallsBack()
    {
        QCOMPARE(WorkerIDWordListLoader::load(u"/nonexistent/WorkerIDWords.json"_s), sortedFallback());
        QCOMPARE(WorkerIDWordListLoader::load(QString()), sortedFallback());
    }

    // IDs are permanent across the network: the shipped lists must name far more workers than the
    // fallback's 125, with words every generated ID can carry.
    void shipsALargeValidWordList()
    {
        const auto path = AppResourceBundle::url(u"WorkerIDWords"_s, u"json"_s);
        QVERIFY(path);
        const auto& lists = WorkerIDNameGenerator::wordLists();
        // Loading falls back silently, so without this check a shipped file that fails to decode
        // would only show up as a low count below.
        QVERIFY(lists != sortedFallback());
        // The cast comes first so that the whole product is computed in 64-bit unsigned
        // arithmetic.
        QVERIFY(quint64(lists.adjectives.size()) * lists.colors.size() * lists.features.size() > 500000);
        for (const auto slot : allWorkerIDWordSlots) {
            const auto& words = lists.words(slot);
            // A repeated word would let two seeds give the same name and make the product above
            // overstate the number of distinct IDs.
            QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), words.size());
            // Validation alone accepts single hyphens inside a word, so they are refused
            // separately: "a-b" with "c" and "a" with "b-c" would join to the same text.
            for (const auto& word : words)
                QVERIFY2(WorkerIDValidation::validate(word).isValid && !word.contains(u'-'), qPrintable(word));
        }
    }
};

} // namespace

MIRVO_TEST_MAIN(WorkerNamesTest)
#include "tst_workernames.moc"

/*
 * Checks small domain helpers against fixed inputs and expected results: choosing a data mode,
 * cleaning and shortening text, formatting byte counts, vetting URLs, finding resources and
 * reading JSON. Qt Test calls the private slots; where a slot has a partner ending in `_data`, the
 * partner first fills a table, and the slot then runs once per row, taking its columns with
 * QFETCH. The remaining slots hold their cases inline. The class has no fields and each slot
 * builds its own input, so the slots do not depend on their order. A failing QCOMPARE or QVERIFY
 * returns from its slot, so the checks after it do not run.
 */
#include "domain/AppResourceBundle.h"
#include "domain/ByteCountFormatter.h"
#include "domain/DataMode.h"
#include "domain/Json.h"
#include "domain/LoadableValue.h"
#include "domain/StaticURL.h"
#include "domain/StringUtilities.h"
#include "domain/TransportSecurity.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

class TestUtilities : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dataMode_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::optional<QString>>("environment");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<DataMode>("mode");
        // The column type is deduced from what is streamed in, so a bare std::nullopt would not
        // match std::optional<QString>; `none` and `text` supply the exact type.
        const std::optional<QString> none;
        const auto text = [](const char* s) { return std::optional(QString::fromLatin1(s)); };
        QTest::newRow("argument dummy allowed") << QStringList{u"--data-mode=dummy"_s} << none << none << true << DataMode::dummy;
        // Same input as the row above: the policy flag alone turns dummy into real.
        QTest::newRow("argument dummy refused") << QStringList{u"--data-mode=dummy"_s} << none << none << false << DataMode::real;
        // The value is trimmed and compared without regard to case, unlike the `--data-mode=`
        // prefix, which has to match exactly.
        QTest::newRow("padded capitals") << QStringList{u"--data-mode=  DUMMY \n"_s} << none << none << true << DataMode::dummy;
        // Neither the unknown `demo` nor the empty value settles the mode; the third entry still
        // yields dummy.
        QTest::newRow("second argument decides")
            << QStringList{u"--data-mode=demo"_s, u"--data-mode="_s, u"--data-mode=dummy"_s} << none << none << true << DataMode::dummy;
        // The value has to sit in the same argument after the equals sign; a separate `dummy` is
        // not picked up.
        QTest::newRow("no equals sign") << QStringList{u"--data-mode"_s, u"dummy"_s} << none << none << true << DataMode::real;
        QTest::newRow("prefix is case-sensitive") << QStringList{u"--DATA-MODE=dummy"_s} << none << none << true << DataMode::real;
        QTest::newRow("argument before environment") << QStringList{u"--data-mode=real"_s} << text("dummy") << none << true << DataMode::real;
        // An unrecognised value counts as unset, so `demo` in the environment lets the stored
        // `dummy` through, while a valid `real` in the next row ends the search.
        QTest::newRow("unknown environment falls to default")
            << QStringList{} << text("demo") << text("dummy") << true << DataMode::dummy;
        QTest::newRow("environment real beats default") << QStringList{} << text("real") << text("dummy") << true << DataMode::real;
        QTest::newRow("environment dummy") << QStringList{} << text(" Dummy ") << none << true << DataMode::dummy;
        QTest::newRow("nothing set") << QStringList{} << none << none << true << DataMode::real;
        QTest::newRow("unknown default") << QStringList{} << none << text("demo") << true << DataMode::real;
        // The policy covers the stored value too, not just the command line.
        QTest::newRow("default dummy refused") << QStringList{} << none << text("dummy") << false << DataMode::real;
    }
    void dataMode()
    {
        QFETCH(QStringList, arguments);
        QFETCH(std::optional<QString>, environment);
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, allowed);
        QFETCH(DataMode, mode);
        // The unrelated entry keeps the map from being empty, and MIRVO_DATA_MODE is inserted only
        // when the row has one, so "not set" means an absent key rather than an empty value.
        Environment env{{u"PATH"_s, u"/bin"_s}};
        if (environment)
            env.insert(u"MIRVO_DATA_MODE"_s, *environment);
        QCOMPARE(resolveDataMode(arguments, env, stored, DemoScaffoldingPolicy{allowed}), mode);
    }

    void nonBlankAndLogSafe()
    {
        QCOMPARE(nonBlank(u"  \n"_s), std::nullopt);
        QCOMPARE(nonBlank(QString()), std::nullopt);
        // Text that is not blank comes back with its padding intact: nonBlank tests, it does not
        // trim.
        QCOMPARE(nonBlank(u"  hi  "_s), std::optional(u"  hi  "_s));
        // Blank includes Unicode spaces, here the ideographic space and the no-break space.
        QCOMPARE(nonBlank(u"\u3000\u00a0"_s), std::nullopt);

        // Characters are replaced one for one, so the length stays: space, `=` and tab each become
        // an underscore, and below CR LF gives two. Empty text becomes `-`, which keeps the field
        // visible in a log line.
        QCOMPARE(logCorrelationSafe(u"a b=c\t"_s), u"a_b_c_"_s);
        QCOMPARE(logCorrelationSafe(QString()), u"-"_s);
        QCOMPARE(logCorrelationSafe(u"x\r\ny\u2028z"_s), u"x__y_z"_s);
        QCOMPARE(logCorrelationSafe(u"job-😀"_s), u"job-😀"_s);
    }

    void byteCounts_data()
    {
        // Streamed values must have exactly the column's type, hence the qint64(...) casts and
        // `0u` in the rows.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<unsigned>("units");
        QTest::addColumn<QString>("text");
        const unsigned all = ByteCountFormatter::allUnits;
        const unsigned mbGb = ByteCountFormatter::megabytes | ByteCountFormatter::gigabytes;
        QTest::newRow("zero") << qint64(0) << all << u"0 bytes"_s;
        // With bytes not in the mask, zero is shown in the smallest allowed unit.
        QTest::newRow("zero in MB and GB") << qint64(0) << mbGb << u"0 MB"_s;
        QTest::newRow("one byte") << qint64(1) << all << u"1 byte"_s;
        QTest::newRow("bytes") << qint64(999) << all << u"999 bytes"_s;
        // Units are powers of 1000, and kilobytes carry no decimals: 1499 / 1000 = 1.499, shown as
        // 1.
        QTest::newRow("kilobytes round") << qint64(1499) << all << u"1 KB"_s;
        // 999999 / 1000 = 999.999 would round to 1000 KB, so the formatter has to step up to 1 MB
        // after rounding.
        QTest::newRow("up to the next unit") << qint64(999999) << all << u"1 MB"_s;
        QTest::newRow("megabytes keep one decimal") << qint64(12345678) << all << u"12.3 MB"_s;
        // Megabytes get up to one decimal and gigabytes up to two, with trailing zeros dropped:
        // 512.0 becomes 512, and 1.60 in the next row becomes 1.6.
        QTest::newRow("trailing zero dropped") << qint64(512000000) << mbGb << u"512 MB"_s;
        QTest::newRow("gigabytes") << qint64(1600000000) << mbGb << u"1.6 GB"_s;
        QTest::newRow("two decimals") << qint64(1234567890) << all << u"1.23 GB"_s;
        // 20000 / 1,000,000 = 0.02, which rounds to 0 at one decimal; the mask rules out a smaller
        // unit.
        QTest::newRow("small in MB") << qint64(20000) << mbGb << u"0 MB"_s;
        QTest::newRow("largest allowed unit") << qint64(5000000000000) << mbGb << u"5,000 GB"_s;
        QTest::newRow("negative") << qint64(-2500000) << all << u"-2.5 MB"_s;
        QTest::newRow("no units means all") << qint64(2000) << 0u << u"2 KB"_s;
    }
    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(unsigned, units);
        QFETCH(QString, text);
        // A fixed locale keeps the expected `5,000` and `1.23` independent of the machine's
        // settings.
        QCOMPARE(ByteCountFormatter::format(bytes, units, QLocale(QLocale::English, QLocale::UnitedStates)), text);
    }

    void outsideTextExcerpts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("excerpt");
        QTest::newRow("short") << u"boom"_s << qsizetype(10) << u"boom"_s;
        // Each break or tab turns into one space and runs are not collapsed: the newline plus the
        // space before `token` leave two, as does CR LF.
        QTest::newRow("line breaks flattened") << u"boom\n token=abc\r\nx\u2028y\u0085z\tq"_s << qsizetype(100)
                                               << u"boom  token=abc  x y z q"_s;
        QTest::newRow("exactly the limit") << u"abcde"_s << qsizetype(5) << u"abcde"_s;
        // The ellipsis comes on top of the limit: five characters are kept and the result has six.
        QTest::newRow("cut") << u"abcdef"_s << qsizetype(5) << u"abcde…"_s;
        // The limit counts UTF-16 units. The emoji fills units 5 and 6, so a cut after 5 would
        // split its surrogate pair; the excerpt stops at 4 instead.
        QTest::newRow("never inside a pair") << u"abcd😀"_s << qsizetype(5) << u"abcd…"_s;
        // Tied to the value of outsideTextLimit: the 300 letters stay and everything from the line
        // break on is dropped. QString(...) fixes the column type even where `+` yields a string
        // builder.
        QTest::newRow("cut before the break") << QString(u"a"_s.repeated(300) + u"\nsecret"_s) << outsideTextLimit
                                              << QString(u"a"_s.repeated(300) + u"…"_s);
    }
    void outsideTextExcerpts()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, excerpt);
        QCOMPARE(outsideTextExcerpt(text, limit), excerpt);
    }

    // What the network library says of a failed transfer quotes the whole address: only its scheme,
    // host, port and path may stay.
    void addressSecretsLeaveErrorTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("signed address") << u"Error transferring https://cdn.example/a/b.wav?X-Amz-Signature=abc&X-Amz-Credential=k - server replied: Forbidden"_s
                                        << u"Error transferring https://cdn.example/a/b.wav - server replied: Forbidden"_s;
        // The password itself contains an `@`, so the user part has to end at the last `@` before
        // the host, or `ss@` would remain.
        QTest::newRow("user and password") << u"Host http://bob:p@ss@proxy.example:3128/x not found"_s
                                           << u"Host http://proxy.example:3128/x not found"_s;
        // The full stop goes as well, since nothing separates it from the fragment. In the next
        // row the closing quote does end the address and is kept.
        QTest::newRow("token in the fragment") << u"at https://h.example/cb#access_token=abc."_s
                                               << u"at https://h.example/cb"_s;
        QTest::newRow("quoted address") << u"'https://h.example/p?sig=1' refused"_s << u"'https://h.example/p' refused"_s;
        QTest::newRow("no address stays") << u"Connection refused; code=7"_s << u"Connection refused; code=7"_s;
        QTest::newRow("plain address stays") << u"Host https://h.example:8443/api/v1 unreachable"_s
                                             << u"Host https://h.example:8443/api/v1 unreachable"_s;
    }
    void addressSecretsLeaveErrorTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(withoutAddressSecrets(text), expected);
    }

    void staticURL()
    {
        // Text without a scheme is not taken as a web address; it gives the fallback, as do empty
        // text and a host with a space.
        QCOMPARE(StaticURL::url(u"example.com"_s), StaticURL::fallback());
        QCOMPARE(StaticURL::fallback(), QUrl(u"file:///"_s));
        QCOMPARE(StaticURL::url(u"https://coordinator.example/api"_s), QUrl(u"https://coordinator.example/api"_s));
        QCOMPARE(StaticURL::url(QString()), StaticURL::fallback());
        QCOMPARE(StaticURL::url(u"http://bad host/"_s), StaticURL::fallback());
        QCOMPARE(MirvoCatalog::version, 1);
    }

    void tokenAndDownloadTransport_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << u"https://coordinator.example/api"_s << true;
        QTest::newRow("HTTPS capitals") << u"HTTPS://coordinator.example"_s << true;
        QTest::newRow("http 127.0.0.1") << u"http://127.0.0.1:8080/x"_s << true;
        QTest::newRow("http 127.8.9.10") << u"http://127.8.9.10"_s << true;
        QTest::newRow("http localhost") << u"http://LocalHost:1"_s << true;
        QTest::newRow("http ::1") << u"http://[::1]:8080"_s << true;
        QTest::newRow("http remote") << u"http://coordinator.example"_s << false;
        QTest::newRow("http private") << u"http://10.0.0.1"_s << false;
        QTest::newRow("http all addresses") << u"http://0.0.0.0"_s << false;
        QTest::newRow("localhost as a prefix") << u"http://localhost.coordinator.example"_s << false;
        QTest::newRow("loopback as a prefix") << u"http://127.0.0.1.coordinator.example"_s << false;
        QTest::newRow("other scheme on loopback") << u"ftp://127.0.0.1"_s << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        // The https scheme alone is not enough; a host is required.
        QTest::newRow("no host") << u"https:///path"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void tokenAndDownloadTransport()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(isHttpsOrLoopbackHttp(QUrl(url)), allowed);
    }

    void loadableValue()
    {
        using L = LoadableValue<int>;
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1000, QTimeZone::UTC);
        QCOMPARE(L::loaded(3).state(), L::Case::loaded);
        QCOMPARE(*L::loaded(3).value(), 3);
        const L stale = L::stale(4, when);
        QCOMPARE(stale.state(), L::Case::stale);
        QCOMPARE(*stale.value(), 4);
        QCOMPARE(stale.staleSince(), std::optional(when));
        const L failed = L::error(AnyError::fromMessage(u"offline"_s));
        QCOMPARE(failed.state(), L::Case::error);
        // An error carries no value, and the empty state below carries no failure, so callers must
        // test before dereferencing either.
        QVERIFY(!failed.value());
        QCOMPARE(failed.failure()->description(), u"offline"_s);
        QCOMPARE(L::loading().state(), L::Case::loading);
        QCOMPARE(L::empty().state(), L::Case::empty);
        QVERIFY(!L::empty().failure());
        QCOMPARE(LoadableValue<std::monostate>::loaded({}).state(), LoadableValue<std::monostate>::Case::loaded);
    }

    void resourceLookup()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        // The subfolder must exist before the loop, because QFile creates files but not folders.
        QDir(second.path()).mkpath(u"words"_s);
        for (const QString& path : {second.filePath(u"catalog.json"_s), second.filePath(u"words/WorkerIDWords.json"_s),
                                    first.filePath(u"catalog.json"_s), second.filePath(u"LICENSE"_s)}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The order matters: a missing root to be skipped, then `first`, then `second`.
        // catalog.json is in both folders, so the lookup has to return the one in `first`.
        const QStringList roots{u"/nonexistent/mirvo"_s, first.path(), second.path()};
        QCOMPARE(AppResourceBundle::url(u"catalog"_s, u"json"_s, std::nullopt, roots), std::optional(first.filePath(u"catalog.json"_s)));
        QCOMPARE(AppResourceBundle::url(u"WorkerIDWords"_s, u"json"_s, u"words"_s, roots),
                 std::optional(second.filePath(u"words/WorkerIDWords.json"_s)));
        // Subfolders are not searched: without `words` the file is not found, though it exists one
        // level down.
        QCOMPARE(AppResourceBundle::url(u"WorkerIDWords"_s, u"json"_s, std::nullopt, roots), std::nullopt);
        QCOMPARE(AppResourceBundle::url(u"LICENSE"_s, QString(), std::nullopt, roots), std::optional(second.filePath(u"LICENSE"_s)));
        QCOMPARE(AppResourceBundle::url(u"words"_s, QString(), std::nullopt, roots), std::nullopt);  // a folder is no file
        // The resource folder is the first root that exists, here the second entry.
        QCOMPARE(AppResourceBundle::resourceURL(roots), std::optional(QFileInfo(first.path()).absoluteFilePath()));
        QCOMPARE(AppResourceBundle::resourceURL({u"/nonexistent"_s}), std::nullopt);
        QVERIFY(AppResourceBundle::searchRoots().last().endsWith(u"/resources"_s));
    }

    void jsonReaders()
    {
        const auto doc = json::parseObject(R"({"n":3.0,"f":3.5,"big":1e300,"s":"x","nul":null,"arr":[1]})"_ba);
        // Guards the dereferences below: on a parse failure the slot returns here.
        QVERIFY(doc);
        // A number written as 3.0 passes as an integer since it has no fraction; 3.5 is a type
        // error, and 1e300 fails because it exceeds 64 bits.
        QCOMPARE(json::requiredInt64(*doc, "n"_L1), 3);
        QCOMPARE(json::requiredInt64(*doc, "f"_L1).error().kind, JsonError::Kind::wrongType);
        QVERIFY(!json::requiredInt64(*doc, "big"_L1));
        // Null is treated as absent: an error for a required key, an empty optional for an
        // optional one. A present value of another type is an error even when the key is optional.
        QCOMPARE(json::requiredString(*doc, "nul"_L1).error().kind, JsonError::Kind::missingKey);
        QCOMPARE(json::optionalString(*doc, "nul"_L1).value(), std::optional<QString>());
        QCOMPARE(json::optionalString(*doc, "n"_L1).error().kind, JsonError::Kind::wrongType);
        QVERIFY(json::requiredStringArray(*doc, "arr"_L1).error().path == u"arr[0]"_s);

        const auto broken = json::parseObject("{\"a\":");
        QCOMPARE(broken.error().kind, JsonError::Kind::malformed);
        QVERIFY(broken.error().message().startsWith(u"Malformed JSON"_s));
        // Valid JSON whose top level is an array is a type error, not a malformed document.
        QCOMPARE(json::parseObject("[1]").error().kind, JsonError::Kind::wrongType);

        // under() puts a step in front of the path, so calls run from the inside out: `start`,
        // then `[2].start`, then `segments[2].start`.
        const JsonError nested = JsonError{JsonError::Kind::missingKey, u"start"_s, {}}.under(2).under(u"segments"_s);
        QCOMPARE(nested.path, u"segments[2].start"_s);
        QCOMPARE(nested.message(), u"Missing required value at \"segments[2].start\"."_s);
    }
};

} // namespace MIRVO_TEST_UNIT

// The class uses Q_OBJECT inside a .cpp file, so moc's output has to be included after its
// definition; without it the meta-object code would be undefined at link time.
MIRVO_TEST_MAIN(TestUtilities)
#include "tst_utilities.moc"

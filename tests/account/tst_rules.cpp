/*
 * Checks two pieces of logic without a server: how an HTTP status and body become a
 * CoordinatorAPIError, and how an EarningsEstimate turns a chip name into a monthly amount and its
 * text. Both are table driven: a _data slot fills the rows, Qt Test runs the matching slot once
 * for each, and QFETCH reads the columns by name, so names and types must agree in both. Errors
 * are flattened to one string by summary(), so a wrong, missing or extra member shows in a single
 * comparison. Estimates run under two locales, and the slot puts the process-wide settings back.
 */
#include "TestMain.h"
#include "account/CoordinatorAPIError.h"
#include "account/EarningsTypes.h"
#include "account/RegistrationTypes.h"
#include "domain/AnyError.h"

#include <QLocale>
#include <QTest>

#include <clocale>
#include <cmath>

using namespace mirvo;
using namespace mirvo::account;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// "<kind> [status] [name=value ...]" with only the members present.
QString summary(const CoordinatorAPIError& e)
{
    // The enumerator's integer value is the index, so the names must stand in the order of
    // CoordinatorAPIError::Kind; a kind added or moved there needs the same change here.
    static const char* kinds[] = {"httpError",     "payoutExceedsAvailableBalance", "payoutPrefsSetupRequired",
                                  "payoutCycleConflict", "encodingError",        "decodingError",
                                  "networkError",  "unauthorized"};
    QStringList parts{QString::fromLatin1(kinds[int(e.kind())])};
    if (e.kind() == CoordinatorAPIError::Kind::httpError)
        parts << QString::number(e.statusCode());
    // Text is quoted and numbers are not, so the expected strings tell apart an absent member
    // (nothing printed), an empty one (detail='') and a number (available=100).
    auto text = [&](const char* name, const std::optional<QString>& v) {
        if (v)
            parts << QString::fromLatin1(name) + u"='"_s + *v + u'\'';
    };
    auto whole = [&](const char* name, const std::optional<qint64>& v) {
        if (v)
            parts << QString::fromLatin1(name) + u'=' + QString::number(*v);
    };
    // The order of these calls fixes the order of the members in the expected strings of
    // errorAnswers_data().
    text("detail", e.detail());
    text("code", e.code());
    text("field", e.field());
    text("setup", e.requiredSetup());
    whole("available", e.availableCents());
    whole("pending", e.pendingCents());
    whole("requested", e.requestedCents());
    return parts.join(u' ');
}

// The built-in policy with some members replaced.
EarningsEstimate policy(std::function<void(EarningsEstimate&)> change)
{
    // Works on a fresh copy, so a row replaces only what its lambda touches and rows cannot affect
    // each other. Assigning a member replaces it whole: a row that sets a rate for M1 has no other
    // chip rate left.
    EarningsEstimate e = EarningsEstimate::conservativeOfflineFallback();
    change(e);
    return e;
}

class RulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errorAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        QTest::newRow("flat detail and code") << 422 << QByteArray(R"({"detail":"Bad amount","code":"invalid"})")
                                              << u"httpError 422 detail='Bad amount' code='invalid'"_s;
        QTest::newRow("empty body") << 422 << QByteArray() << u"httpError 422"_s;
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << u"httpError 502"_s;
        // One wrongly typed member discards the whole flat body: the list in detail takes the
        // valid code 'x' with it, and in the next row the 1.5 cents take the detail.
        QTest::newRow("detail is a list") << 422 << QByteArray(R"({"detail":["a"],"code":"x"})") << u"httpError 422"_s;
        QTest::newRow("fractional cents") << 422 << QByteArray(R"({"detail":"d","available_cents":1.5})")
                                          << u"httpError 422"_s;
        // Here the code picks the kind and the status does not: 400 gives the same kind as the 422
        // of the next row.
        QTest::newRow("flat balance code, any status")
            << 400 << QByteArray(R"({"code":"payout_exceeds_available_balance","detail":"Too much","available_cents":100})")
            << u"payoutExceedsAvailableBalance detail='Too much' available=100"_s;
        // In the nested form the text comes from error.message, and error.detail is an object that
        // carries the amounts.
        QTest::newRow("nested balance code")
            << 422
            << QByteArray(R"({"error":{"code":"payout_exceeds_available_balance","message":"Over","detail":)"
                          R"({"available_cents":100,"pending_cents":50,"requested_cents":500}}})")
            << u"payoutExceedsAvailableBalance detail='Over' available=100 pending=50 requested=500"_s;
        // Nested amounts are read one by one, unlike the flat ones above: the text "100" is
        // dropped while the 50 and the message are kept.
        QTest::newRow("nested cents as text")
            << 422
            << QByteArray(R"({"error":{"code":"payout_exceeds_available_balance","message":"Over","detail":)"
                          R"({"available_cents":"100","pending_cents":50}}})")
            << u"payoutExceedsAvailableBalance detail='Over' pending=50"_s;
        // required_setup counts only together with 400; on a 422, further down, it yields a plain
        // httpError without the setup.
        QTest::newRow("setup required") << 400 << QByteArray(R"({"detail":"Add one","required_setup":"payout_method"})")
                                        << u"payoutPrefsSetupRequired detail='Add one' setup='payout_method'"_s;
        QTest::newRow("setup required, nested")
            << 400 << QByteArray(R"({"error":{"code":"setup","message":"Add one","detail":{"required_setup":"payout_method"}}})")
            << u"payoutPrefsSetupRequired detail='Add one' setup='payout_method'"_s;
        QTest::newRow("400 without setup") << 400 << QByteArray(R"({"detail":"Nope"})") << u"httpError 400 detail='Nope'"_s;
        QTest::newRow("setup named on another status") << 422 << QByteArray(R"({"required_setup":"payout_method"})")
                                                       << u"httpError 422"_s;
        // This conflict is told by its phrase in the detail, compared without regard to case; a
        // 409 without the phrase stays an httpError, as the next two rows show.
        QTest::newRow("cycle conflict in any case")
            << 409 << QByteArray(R"({"detail":"Payout ALREADY Queued For This Cycle."})")
            << u"payoutCycleConflict detail='Payout ALREADY Queued For This Cycle.'"_s;
        QTest::newRow("another conflict") << 409 << QByteArray(R"({"detail":"Something else"})")
                                          << u"httpError 409 detail='Something else'"_s;
        QTest::newRow("conflict without detail") << 409 << QByteArray(R"({"code":"c"})") << u"httpError 409 code='c'"_s;
        // error must be an object to select the nested form; a string there is ignored and the
        // top-level members are read.
        QTest::newRow("error as text reads flat") << 422 << QByteArray(R"({"error":"ignored","detail":"Top"})")
                                                  << u"httpError 422 detail='Top'"_s;
        // Without a message, a string in error.detail is the text and wins over the top-level
        // detail, which serves only when the nested one gives no text, like the 5 in the next row.
        QTest::newRow("nested detail text") << 422 << QByteArray(R"({"error":{"code":"c","detail":"Inner"},"detail":"Top"})")
                                            << u"httpError 422 detail='Inner' code='c'"_s;
        QTest::newRow("nested falls back to top detail")
            << 422 << QByteArray(R"({"error":{"code":"c","detail":5},"detail":"Top"})")
            << u"httpError 422 detail='Top' code='c'"_s;
        QTest::newRow("nested field from the detail object")
            << 422 << QByteArray(R"({"error":{"code":"c","message":"m","detail":{"field":"recipient"}}})")
            << u"httpError 422 detail='m' code='c' field='recipient'"_s;
        // A code or message of the wrong type rejects the nested error as a whole: neither the
        // good message here nor the good code in the next row survives.
        QTest::newRow("nested code as a number") << 422 << QByteArray(R"({"error":{"code":5,"message":"m"}})")
                                                 << u"httpError 422"_s;
        QTest::newRow("nested message as a number") << 422 << QByteArray(R"({"error":{"code":"c","message":5}})")
                                                    << u"httpError 422"_s;
        QTest::newRow("5xx after retries") << 503 << QByteArray(R"({"detail":"Down"})") << u"httpError 503 detail='Down'"_s;
        // Coordinator text reaches errors and logs as one bounded line.
        const QByteArray longText = "boom\\n" + QByteArray(5000, '.') + "\\ntoken=abc";
        // The JSON escape \n in longText decodes to a line break and becomes one space, so "boom "
        // (5) and 295 dots make 300 characters, and the ellipsis marks the cut. The other dots and
        // the text after them are gone.
        const QString bounded = u"boom "_s + QString(295, u'.') + QChar(0x2026);
        QTest::newRow("long detail with line breaks") << 500 << QByteArray(R"({"detail":")" + longText + R"("})")
                                                      << u"httpError 500 detail='"_s + bounded + u'\'';
        // Limit and line folding hold for code and field as well; \r is replaced like \n, which
        // gives 'a b'.
        QTest::newRow("long code and field")
            << 422 << QByteArray(R"({"error":{"code":")" + longText + R"(","field":"a\rb","message":"m"}})")
            << u"httpError 422 detail='m' code='"_s + bounded + u"' field='a b'"_s;
        QTest::newRow("long setup") << 400 << QByteArray(R"({"required_setup":")" + longText + R"("})")
                                    << u"payoutPrefsSetupRequired setup='"_s + bounded + u'\'';
        // The phrase starts beyond character 5000, far past the 300 that are kept, so the kind has
        // to be decided on the full detail before it is shortened.
        QTest::newRow("conflict phrase after a long detail")
            << 409 << QByteArray(R"({"detail":")" + longText + R"( already queued for this cycle"})")
            << u"payoutCycleConflict detail='"_s + bounded + u'\'';
    }

    void errorAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(summary(CoordinatorAPIError::forErrorAnswer(status, body)), expected);
    }

    // One line for logs, also through AnyError, for either error family.
    void descriptions()
    {
        // The conversion to AnyError must keep both the one-line text and the concrete type, which
        // as<>() still has to find.
        const AnyError http = CoordinatorAPIError::forErrorAnswer(503, R"({"detail":"Down"})");
        QCOMPARE(http.description(), u"HTTP 503 from the coordinator: Down"_s);
        QVERIFY(http.as<CoordinatorAPIError>());
        QCOMPARE(CoordinatorAPIError::networkError(u"Invalid URL path: x"_s).description(),
                 u"Network error: Invalid URL path: x"_s);
        QCOMPARE(CoordinatorAPIError::unauthorized().description(), u"The coordinator rejected the credential."_s);
        const AnyError setup = CoordinatorRegistrationError::make(CoordinatorRegistrationError::Kind::invalidCoordinatorURL);
        QCOMPARE(setup.description(), u"Enter a valid URL."_s);
    }

    void estimate_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<EarningsEstimate>("policy");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<double>("monthly");
        QTest::addColumn<QString>("text");

        const EarningsEstimate builtIn = EarningsEstimate::conservativeOfflineFallback();
        // Each row is added for both locales with the same expected text, so a decimal comma, as
        // in "$79,20", fails. The locale is part of the row name to keep the names distinct.
        for (const QString& locale : {u"C"_s, u"de_DE"_s}) {
            auto row = [&](const char* name, const EarningsEstimate& p, const char* chip, double monthly, const char* text) {
                QTest::addRow("%s, %s", name, qPrintable(locale))
                    << locale << p << QString::fromLatin1(chip) << monthly << QString::fromLatin1(text);
            };
            // The monthly figure is hourly rate x idle hours per day x 30. From 100 up the text is
            // rounded to whole dollars (190.8 gives $191); below that it keeps two decimals.
            row("M1 Pro", builtIn, "Apple M1 Pro", 79.2, "$79.20");
            row("M4 Max", builtIn, "Apple M4 Max", 223.2, "$223");
            row("M2 Ultra", builtIn, "Apple M2 Ultra", 190.8, "$191");
            row("any case", builtIn, "APPLE m3 max", 154.8, "$155");
            // 86.4 is the result when no chip rate matches; Apple M10, the Intel and AMD names and
            // an empty rate table all end there too.
            row("no chip key", builtIn, "Apple Silicon", 86.4, "$86.40");
            // There is no rate of its own for M3 Ultra, so the plain M3 rate applies; the 154.8 of
            // M3 Max above shows that the suffix matters where a rate has one.
            row("M3 Ultra takes M3", builtIn, "Apple M3 Ultra", 104.4, "$104");
            // M1 is a prefix of M10, so a plain prefix search would give this chip the wrong rate.
            row("a longer number is another chip", builtIn, "Apple M10", 86.4, "$86.40");
            // Case is ignored and this name contains m3, so the match needs more than that text.
            row("an Intel m3 is no M3", builtIn, "Intel(R) Core(TM) m3-7Y30 CPU @ 1.00GHz", 86.4, "$86.40");
            row("another processor", builtIn, "AMD Ryzen 7 7840U w/ Radeon 780M Graphics", 86.4, "$86.40");
            row("no rates", policy([](EarningsEstimate& e) { e.chipHourlyRatesUsd.clear(); }), "Apple M1", 86.4,
                "$86.40");
            // A missing idle_hours_per_day still yields an estimate instead of nullopt.
            row("no idle window", policy([](EarningsEstimate& e) {
                    e.projectionWindowHoursPerDay = {{u"always_on_hours_per_day"_s, 22}};
                }),
                "Apple M1", 68.4, "$68.40");
            // 0.5 x 20/3 x 30 = 100: the boundary itself belongs to the whole-dollar form.
            row("exactly 100", policy([](EarningsEstimate& e) {
                    e.chipHourlyRatesUsd = {{u"M1"_s, 0.5}};
                    e.projectionWindowHoursPerDay = {{u"idle_hours_per_day"_s, 20.0 / 3}};
                }),
                "Apple M1", 100, "$100");
            // 3.3332 x 1 x 30 = 99.996: the form is chosen before rounding, so the text is $100.00
            // and not $100.
            row("just under 100", policy([](EarningsEstimate& e) {
                    e.chipHourlyRatesUsd = {{u"M1"_s, 3.3332}};
                    e.projectionWindowHoursPerDay = {{u"idle_hours_per_day"_s, 1}};
                }),
                "Apple M1", 99.996, "$100.00");
        }
    }

    void estimate()
    {
        QFETCH(QString, locale);
        QFETCH(EarningsEstimate, policy);
        QFETCH(QString, chip);
        QFETCH(double, monthly);
        QFETCH(QString, text);

        // A default-constructed QLocale takes the current default, so it must be made before
        // setDefault() replaces it.
        const QLocale previous;
        QLocale::setDefault(QLocale(locale));
        // The C library's decimal comma too, where the root has the locale.
        const std::string cLocale = std::setlocale(LC_NUMERIC, nullptr);
        // The old name is held in a std::string because a later setlocale() may overwrite the
        // buffer it returned. If de_DE.UTF-8 is not installed, this call changes nothing and the
        // row tests QLocale alone.
        if (locale != "C"_L1)
            std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        // QVERIFY and QCOMPARE return from the slot on failure, so a guard is needed to restore
        // both settings for the rows that follow.
        const auto restore = qScopeGuard([&] {
            QLocale::setDefault(previous);
            std::setlocale(LC_NUMERIC, cLocale.c_str());
        });

        const std::optional<double> got = policy.monthlyEstimate(chip);
        QVERIFY(got);
        // Decimal rates are inexact in binary, so the number gets a tolerance while the text must
        // match exactly. The 17 digits in the message make a tiny difference visible.
        QVERIFY2(std::abs(*got - monthly) < 1e-9, qPrintable(QString::number(*got, 'g', 17)));
        QCOMPARE(policy.monthlyEstimateString(chip), std::optional(text));
    }

    // Absurd numbers give no estimate rather than "$inf".
    void nonFiniteEstimate()
    {
        // 1e308 is still a finite double, as the limit is about 1.8e308, but the multiplication by
        // hours and 30 days overflows to infinity.
        const auto absurd = policy([](EarningsEstimate& e) { e.chipHourlyRatesUsd = {{u"M1"_s, 1e308}}; });
        QCOMPARE(absurd.monthlyEstimate(u"Apple M1"), std::nullopt);
        QCOMPARE(absurd.monthlyEstimateString(u"Apple M1"), std::nullopt);
    }
};

} // namespace

// The class has Q_OBJECT and is defined in this source, so moc's output is included after it;
// without that the program does not link.
MIRVO_TEST_MAIN(RulesTest)
#include "tst_rules.moc"

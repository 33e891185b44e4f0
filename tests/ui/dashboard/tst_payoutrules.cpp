// The payout history's dates, statuses, amounts and export name, and the payment method card's checks
// and error texts.

#include "LogCapture.h"
#include "TestMain.h"
#include "account/PayoutTypes.h"
#include "ui/dashboard/PayoutRules.h"

using namespace mirvo;
using namespace mirvo::dashboard;
using namespace Qt::StringLiterals;
using account::ManualPayoutMethodType;

namespace MIRVO_TEST_UNIT {

using OptText = std::optional<QString>;

// Calls the free functions in `payouts` directly, without a page, model or coordinator. Most cases
// are tables: a `_data` slot fills the rows and the slot of the same name runs once for each.
class PayoutRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void displayDate_data()
    {
        QTest::addColumn<OptText>("text");
        QTest::addColumn<QString>("shown");
        // A readable date is shown as its UTC day: 23:30 at eight hours behind UTC is 07:30 UTC on
        // the next day, so January 3 becomes Jan 4.
        QTest::newRow("fraction and offset, next day in UTC") << OptText(u"2025-01-03T23:30:00.250-08:00"_s)
                                                              << u"Jan 4, 2025"_s;
        QTest::newRow("internet time") << OptText(u"2025-01-03T12:00:00Z"_s) << u"Jan 3, 2025"_s;
        QTest::newRow("older form") << OptText(u"2025-01-03 12:00:00"_s) << u"Jan 3, 2025"_s;
        QTest::newRow("older form with zone") << OptText(u"2025-01-03 12:00:00+0000"_s) << u"Jan 3, 2025"_s;
        // The older form follows the same rule: 23:00 at two hours behind UTC is 01:00 UTC on
        // January 4.
        QTest::newRow("older form, zone moves the day") << OptText(u"2025-01-03 23:00:00-0200"_s)
                                                        << u"Jan 4, 2025"_s;
        // With a T but no zone the text is not read as a moment. It falls back to the day as
        // written, unformatted, as do the impossible day and the trailing words below.
        QTest::newRow("no zone") << OptText(u"2025-01-03T12:00:00"_s) << u"2025-01-03"_s;
        QTest::newRow("a day that does not exist") << OptText(u"2025-02-30T12:00:00Z"_s) << u"2025-02-30"_s;
        QTest::newRow("unreadable") << OptText(u"03/01/2025"_s) << u"03/01/2025"_s;
        QTest::newRow("words after the day") << OptText(u"2025-01-03 at noon"_s) << u"2025-01-03"_s;
        // Empty text and no text both show a dash, so a missing date never leaves a blank cell.
        QTest::newRow("empty") << OptText(u""_s) << u"—"_s;
        QTest::newRow("absent") << OptText() << u"—"_s;
    }
    void displayDate()
    {
        QFETCH(OptText, text);
        QTEST(payouts::displayDate(text), "shown");
    }

    // Logged once per distinct text, escaped and cut, though every redraw reads it again.
    void unreadableDatesLoggedOnce()
    {
        // Two distinct texts, each read three times, must leave two lines rather than six. Neither
        // text occurs in another case, so no earlier case can have used up its one line.
        test::LogCapture log("PayoutsPage");
        const QString odd = u"31/12/2024\n"_s + QString(200, u'x');
        for (int i = 0; i < 3; ++i) {
            payouts::displayDate(odd);
            payouts::displayDate(u"Jan 9"_s);
        }
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(log.lines()[0].startsWith(u"warning Failed to parse payout date: 31/12/2024\\u000axxx"_s));
        QVERIFY(log.lines()[0].size() < 120);
    }

    void statuses_data()
    {
        QTest::addColumn<OptText>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<PillStyle>("style");
        // Case does not matter when a status is matched, but blanks do: " paid" is not taken for
        // "paid". An unmatched status keeps its text with each word capitalized, in the idle
        // style.
        QTest::newRow("SETTLED") << OptText(u"SETTLED"_s) << u"Paid"_s << PillStyle::info;
        QTest::newRow("sent") << OptText(u"sent"_s) << u"Paid"_s << PillStyle::info;
        QTest::newRow("Approved") << OptText(u"Approved"_s) << u"Pending"_s << PillStyle::idle;
        QTest::newRow("rejected") << OptText(u"rejected"_s) << u"Rejected"_s << PillStyle::warn;
        QTest::newRow("failed") << OptText(u"failed"_s) << u"Rejected"_s << PillStyle::warn;
        QTest::newRow("in review") << OptText(u"in review"_s) << u"In Review"_s << PillStyle::idle;
        QTest::newRow("untrimmed") << OptText(u" paid"_s) << u" Paid"_s << PillStyle::idle;
        QTest::newRow("absent") << OptText() << u"—"_s << PillStyle::idle;
    }
    void statuses()
    {
        QFETCH(OptText, status);
        QTEST(payouts::statusLabel(status), "label");
        QTEST(payouts::statusPillStyle(status), "style");
    }

    // The steps build on one payout. With neither amount it shows zero; 1437 cents give $14.37;
    // once amountUSD is set it wins, though the cents stay set. A minus sign comes after the
    // dollar sign.
    void amounts()
    {
        account::PayoutDisbursement p;
        QCOMPARE(payouts::amountText(p), u"$0.00"_s);
        p.amountCents = 1437;
        QCOMPARE(payouts::amountText(p), u"$14.37"_s);
        p.amountUSD = 3;
        QCOMPARE(payouts::amountText(p), u"$3.00"_s);
        p.amountUSD = 12.5;
        QCOMPARE(payouts::amountText(p), u"$12.50"_s);
        p.amountUSD = -1.5;
        QCOMPARE(payouts::amountText(p), u"$-1.50"_s);
    }

    // The second id loses its slashes, blank, accented letter and line break, while dots,
    // underscore and hyphen stay: what is left is "..ab.c_d-E".
    void exportFileName()
    {
        QCOMPARE(payouts::exportFileName(u"w1"_s, u"20250103"_s), u"mirvo-payouts-w1-20250103.csv"_s);
        // A worker id never steers the path.
        QCOMPARE(payouts::exportFileName(u"../a b/é\n.c_d-E"_s, u"20250103"_s),
                 u"mirvo-payouts-..ab.c_d-E-20250103.csv"_s);
    }

    void recipients_data()
    {
        QTest::addColumn<ManualPayoutMethodType>("method");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("valid");
        const auto venmo = ManualPayoutMethodType::venmo;
        const auto paypal = ManualPayoutMethodType::paypal;
        // A Venmo recipient passes either as a ten-digit phone number or as a handle, with or
        // without @. That is why nine digits still pass: they are no phone number but will do as a
        // handle.
        QTest::newRow("ten digits") << venmo << u"5551234567"_s << true;
        QTest::newRow("nine digits pass as a handle") << venmo << u"555123456"_s << true;
        QTest::newRow("four after @") << venmo << u"@abcd"_s << false;
        QTest::newRow("five after @") << venmo << u"@abcde"_s << true;
        QTest::newRow("five, no @") << venmo << u"abcde"_s << true;
        QTest::newRow("thirty-one") << venmo << QString(31, u'a') << false;
        QTest::newRow("starts with _") << venmo << u"_abcde"_s << false;
        QTest::newRow("phone with hyphens") << venmo << u"555-123-4567"_s << true;
        QTest::newRow("phone with spaces") << venmo << u"555 123 4567"_s << false;
        QTest::newRow("phone with parentheses") << venmo << u"(555)1234567"_s << false;
        // Digits of other scripts count towards a phone number, so ten pass. One more makes it no
        // phone number, and it does not pass as a handle either.
        QTest::newRow("Arabic-Indic digits") << venmo << u"٠١٢٣٤٥٦٧٨٩"_s << true;
        QTest::newRow("eleven Arabic-Indic digits") << venmo << u"٠١٢٣٤٥٦٧٨٩٠"_s << false;
        QTest::newRow("blanks around") << venmo << u"  @abcde \n"_s << true;
        QTest::newRow("an e-mail for Venmo") << venmo << u"name@example.com"_s << false;
        QTest::newRow("e-mail") << paypal << u"name@example.com"_s << true;
        QTest::newRow("capitals") << paypal << u"Jane.Doe+pay@Example.COM"_s << true;
        QTest::newRow("blanks around e-mail") << paypal << u"  name@example.com  "_s << true;
        QTest::newRow("no domain dot") << paypal << u"name@example"_s << false;
        QTest::newRow("one-letter top level") << paypal << u"name@example.c"_s << false;
        QTest::newRow("inner blank") << paypal << u"na me@example.com"_s << false;
        QTest::newRow("a handle for PayPal") << paypal << u"@abcde"_s << false;
        QTest::newRow("empty") << paypal << u"   "_s << false;
    }
    void recipients()
    {
        QFETCH(ManualPayoutMethodType, method);
        QFETCH(QString, recipient);
        QFETCH(bool, valid);
        QCOMPARE(payouts::isRecipientValid(method, recipient), valid);
        // A blank recipient is invalid yet has no message, so validity and message are checked
        // separately: "   " must give false and no text.
        const OptText message = payouts::recipientError(method, recipient);
        if (valid || recipient.trimmed().isEmpty())
            QVERIFY(!message);
        else
            QCOMPARE(*message, method == ManualPayoutMethodType::venmo ? QString(payouts::venmoMessage)
                                                                       : u"Enter a valid PayPal email (name@example.com)."_s);
    }

    // The footnote names the hold the coordinator gives, as the overview does; without one it names no
    // number a short or unknown hold would contradict.
    void footnoteHold()
    {
        QCOMPARE(payouts::footnote(std::nullopt),
                 u"Friday automation creates payout requests for operator review. An operator pays externally and "
                 u"marks them sent. Completed work clears after your hold period. Upcoming amounts are eligible or "
                 u"estimated, not arrival promises."_s);
        // The blanks at both ends of the searched text check that the hold sentence sits properly
        // between its neighbours. One day takes the singular.
        QVERIFY(payouts::footnote(7).contains(u" Your current hold is 7 days. "_s));
        QVERIFY(payouts::footnote(1).contains(u" Your current hold is 1 day. "_s));
        QVERIFY(!payouts::footnote(std::nullopt).contains(u"14, 7, or 1"_s));
    }

    // Trimming only decides whether the server's detail counts as blank. A blank one gives way to
    // the text with the HTTP status, while a real one is shown with its own blanks.
    void saveErrorTexts()
    {
        QCOMPARE(payouts::coordinatorHTTPError(409, std::nullopt), u"Couldn't save your payment method (HTTP 409)."_s);
        QCOMPARE(payouts::coordinatorHTTPError(422, u" \n "_s), u"Couldn't save your payment method (HTTP 422)."_s);
        QCOMPARE(payouts::coordinatorHTTPError(422, u" Handle taken "_s), u" Handle taken "_s);
    }
};

} // namespace

MIRVO_TEST_MAIN(PayoutRulesTest)
#include "tst_payoutrules.moc"

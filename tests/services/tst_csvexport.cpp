// The CSV files byte for byte.

#include "ServicesTestSupport.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "account/PayoutTypes.h"
#include "services/CSVExporter.h"

#include <QLocale>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using account::PayoutDisbursement;

namespace MIRVO_TEST_UNIT {

PayoutDisbursement payout(std::optional<qint64> cents, std::optional<double> usd, std::optional<QString> method = {},
                          std::optional<QString> reference = {}, std::optional<QString> status = {})
{
    PayoutDisbursement p;
    p.amountCents = cents;
    p.amountUSD = usd;
    p.method = std::move(method);
    p.payoutEventId = std::move(reference);
    p.status = std::move(status);
    return p;
}

// A spreadsheet's reading with one separator: a quote opens a quoted field only at a field's start, and
// outside quotes CR, LF or CR LF ends a row.
QList<QStringList> readBack(const QByteArray& bytes, QChar separator)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    bool atStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c != u'"')
                cell += c;
            else if (i + 1 < text.size() && text[i + 1] == u'"')
                cell += text[++i];
            else
                quoted = false;
            continue;
        }
        if (atStart && c == u'"') {
            quoted = true;
            atStart = false;
            continue;
        }
        atStart = false;
        if (c == separator) {
            row.append(std::exchange(cell, QString()));
            atStart = true;
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            row.append(std::exchange(cell, QString()));
            rows.append(std::exchange(row, QStringList()));
            atStart = true;
        } else {
            cell += c;
        }
    }
    row.append(cell);
    rows.append(row);
    return rows;
}

class CSVExportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void earnings_data()
    {
        QTest::addColumn<QList<double>>("amounts");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QByteArray>("expected");
        const QDateTime march1(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::UTC);
        QTest::newRow("empty: the header alone") << QList<double>{} << march1 << QByteArray("UTC")
                                                 << QByteArray("Date,Amount USD");
        QTest::newRow("three days to 1 March")
            << QList<double>{1.5, 0.123456, -2} << march1 << QByteArray("UTC")
            << QByteArray("Date,Amount USD\r\n2026-02-27,1.5000\r\n2026-02-28,0.1235\r\n2026-03-01,-2.0000");
        // 23:30 UTC is already the next day in Berlin.
        QTest::newRow("the owner's zone decides today")
            << QList<double>{7} << QDateTime(QDate(2026, 3, 1), QTime(23, 30), QTimeZone::UTC)
            << QByteArray("Europe/Berlin") << QByteArray("Date,Amount USD\r\n2026-03-02,7.0000");
        // Calendar days across the spring change: no day is skipped or doubled.
        QTest::newRow("across a clock change")
            << QList<double>{1, 2, 3} << QDateTime(QDate(2026, 3, 30), QTime(0, 30), QTimeZone("Europe/Berlin"))
            << QByteArray("Europe/Berlin")
            << QByteArray("Date,Amount USD\r\n2026-03-28,1.0000\r\n2026-03-29,2.0000\r\n2026-03-30,3.0000");
    }
    void earnings()
    {
        QFETCH(QList<double>, amounts);
        QFETCH(QDateTime, now);
        QFETCH(QByteArray, zone);
        QFETCH(QByteArray, expected);
        QCOMPARE(CSVExporter::earningsCSV(amounts, now, QTimeZone(zone)), expected);
        // A locale with a decimal comma changes nothing.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(CSVExporter::earningsCSV(amounts, now, QTimeZone(zone)), expected);
    }

    void payouts()
    {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        PayoutDisbursement full = payout(999, 5, u"Bank, Inc."_s, u"ref \"7\""_s, u"paid\nlate"_s);
        full.createdAt = u"2026-01-02T03:04:05Z"_s;
        full.settledAt = u"2026-01-03"_s;
        const QList<PayoutDisbursement> list{
            payout(1234, std::nullopt),
            full,
            payout(std::nullopt, std::nullopt, u"=HYPERLINK(\"http://x\",\"y\")"_s, u"@SUM(A1)"_s, u"-1+2"_s),
            payout(std::nullopt, -0.5, u"\tPayPal"_s, u"+3"_s, u"\rok"_s),
            payout(std::nullopt, 1, u"Venmo"_s, u"a=b"_s, u" pending "_s),
            payout(std::nullopt, 2, u"x;=1+1"_s, u"=a;b"_s, u"ok;-2"_s),
        };
        const QByteArray expected = "Date,Settled,Method,Reference,Amount USD,Status\r\n"
                                    ",,,,12.3400,\r\n"
                                    "2026-01-02T03:04:05Z,2026-01-03,\"Bank, Inc.\",\"ref \"\"7\"\"\",5.0000,"
                                    "\"paid\nlate\"\r\n"
                                    ",,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'@SUM(A1),0.0000,'-1+2\r\n"
                                    ",,\"'\tPayPal\",'+3,-0.5000,\"'\rok\"\r\n"
                                    ",,Venmo,a=b,1.0000, pending \r\n"
                                    ",,\"x;'=1+1\",\"'=a;b\",2.0000,\"ok;'-2\"";
        QCOMPARE(CSVExporter::payoutsCSV(list), expected);
        QCOMPARE(CSVExporter::payoutsCSV({}), QByteArray("Date,Settled,Method,Reference,Amount USD,Status"));
    }

    void fields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"PayPal"_s << u"PayPal"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("spaces") << u" a "_s << u" a "_s;
        QTest::newRow("comma") << u"a,b"_s << u"\"a,b\""_s;
        QTest::newRow("quote") << u"say \"hi\""_s << u"\"say \"\"hi\"\"\""_s;
        QTest::newRow("crlf") << u"a\r\nb"_s << u"\"a\r\nb\""_s;
        QTest::newRow("semicolon") << u"a;b"_s << u"\"a;b\""_s;
        QTest::newRow("formula after a semicolon") << u"x;=1+1"_s << u"\"x;=1+1\""_s;
        QTest::newRow("formula after a comma") << u"x,@SUM(A1)"_s << u"\"x,@SUM(A1)\""_s;
        QTest::newRow("tab") << u"a\tb"_s << u"\"a\tb\""_s;
    }
    void fields()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(CSVExporter::csvField(text), expected);
    }

    // Read back as a spreadsheet splitting at ",", ";" or TAB would: no cell of coordinator text starts a
    // formula, and the comma reading gives the text back with its guards.
    void everyCellIsInertUnderEachSeparator_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("guarded");
        QTest::newRow("plain") << u"Bank, Inc."_s << u"Bank, Inc."_s;
        QTest::newRow("leading =") << u"=1+1"_s << u"'=1+1"_s;
        QTest::newRow("leading +") << u"+1"_s << u"'+1"_s;
        QTest::newRow("leading -") << u"-1"_s << u"'-1"_s;
        QTest::newRow("leading @") << u"@SUM(A1)"_s << u"'@SUM(A1)"_s;
        QTest::newRow("leading tab") << u"\t=1"_s << u"'\t'=1"_s;
        QTest::newRow("leading cr") << u"\r=1"_s << u"'\r'=1"_s;
        QTest::newRow("after ;") << u"x;=1+1"_s << u"x;'=1+1"_s;
        QTest::newRow("after ,") << u"x,=1+1"_s << u"x,'=1+1"_s;
        QTest::newRow("after tab") << u"x\t=1+1"_s << u"x\t'=1+1"_s;
        QTest::newRow("after crlf") << u"x\r\n=1+1"_s << u"x\r\n'=1+1"_s;
        QTest::newRow("after lf") << u"x\n@A1"_s << u"x\n'@A1"_s;
        QTest::newRow("blank after ;") << u"x; =1"_s << u"x;' =1"_s;
        QTest::newRow("quote after ;") << u"x;\"=1\""_s << u"x;'\"=1\""_s;
        QTest::newRow("quote inside, then ;") << u"a\"b;-c"_s << u"a\"b;'-c"_s;
        QTest::newRow("empty pieces") << u";;+1"_s << u";;'+1"_s;
        QTest::newRow("two tabs") << u"x\t\t=1"_s << u"x\t'\t'=1"_s;  // the empty piece starts with a tab
        QTest::newRow("= inside a piece") << u"a=b;c-d"_s << u"a=b;c-d"_s;
    }
    void everyCellIsInertUnderEachSeparator()
    {
        QFETCH(QString, text);
        QFETCH(QString, guarded);
        PayoutDisbursement p = payout(std::nullopt, 1, text, text, text);
        p.createdAt = text;
        p.settledAt = text;
        const QByteArray csv = CSVExporter::payoutsCSV({p});
        for (const QChar separator : {u',', u';', u'\t'}) {
            for (const QStringList& row : readBack(csv, separator)) {
                for (const QString& cell : row) {
                    const QString start = cell.trimmed().isEmpty() ? QString() : cell.sliced(cell.indexOf(cell.trimmed().front()));
                    const bool formula = !cell.isEmpty()
                                         && (QStringView(u"=+-@\t\r").contains(cell.front())
                                             || (!start.isEmpty() && QStringView(u"=+-@").contains(start.front())));
                    QVERIFY2(!formula, qPrintable(u"separator %1: cell %2"_s.arg(QString::number(separator.unicode()), cell)));
                }
            }
        }
        const QList<QStringList> rows = readBack(csv, u',');
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1], (QStringList{guarded, guarded, guarded, guarded, u"1.0000"_s, guarded}));
    }

    void writesAtomically()
    {
        TestEnvironment env;
        const QString path = env.root() + u"/earnings.csv"_s;
        QVERIFY(writeText(path, "an older export that is much longer than the new one"));
        QVERIFY(CSVExporter::writePayouts({payout(100, std::nullopt)}, path));
        QCOMPARE(readBytes(path), QByteArray("Date,Settled,Method,Reference,Amount USD,Status\r\n,,,,1.0000,"));
        QVERIFY(CSVExporter::writeEarningsDoubles({2}, path));
        QVERIFY(readBytes(path).startsWith("Date,Amount USD\r\n"));
        QCOMPARE(QDir(env.root()).entryList(QDir::Files | QDir::Hidden), QStringList{u"earnings.csv"_s});

        // A folder that does not exist, or a folder as the target: an error, nothing written.
        const auto missing = CSVExporter::writeEarningsDoubles({1}, env.root() + u"/nope/e.csv"_s);
        QVERIFY(!missing);
        QVERIFY(!missing.error().isEmpty());
        QVERIFY(QDir().mkpath(env.root() + u"/folder.csv"_s));
        QVERIFY(!CSVExporter::writeEarningsDoubles({1}, env.root() + u"/folder.csv"_s));
        QCOMPARE(QDir(env.root()).entryList(QDir::Files | QDir::Hidden), QStringList{u"earnings.csv"_s});
    }
};

} // namespace

MIRVO_TEST_MAIN(CSVExportTest)
#include "tst_csvexport.moc"

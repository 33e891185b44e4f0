#include "services/CSVExporter.h"

#include "account/PayoutTypes.h"
#include "platform/AtomicFile.h"

#include <QStringList>

namespace mirvo::CSVExporter {

using namespace Qt::StringLiterals;

namespace {

// A point and four decimals whatever the owner's locale.
QString amount(double value)
{
    return QString::number(value, 'f', 4);
}

bool startsFormula(QChar c)
{
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

bool splitsCells(QChar c)
{
    return c == u',' || c == u';' || c == u'\t' || c == u'\r' || c == u'\n';
}

// A cell that a spreadsheet could read as a formula keeps its text but loses its power. Whatever the
// spreadsheet splits at (",", ";" or TAB, or a reader that ends a row at any line break), a piece of
// the text starts a cell at its start and after each of those; a "'" goes before every such piece whose
// first character other than blanks and quotes would start a formula.
QString inert(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    bool cellStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (cellStart) {
            qsizetype next = i;
            while (next < text.size() && (text[next] == u' ' || text[next] == u'"'))
                ++next;
            if (next < text.size() && startsFormula(text[next]))
                out += u'\'';
        }
        out += text[i];
        cellStart = splitsCells(text[i]);
    }
    return out;
}

QString coordinatorText(const std::optional<QString>& text)
{
    return csvField(inert(text.value_or(QString())));
}

QByteArray joined(const QStringList& lines)
{
    return lines.join("\r\n"_L1).toUtf8();
}

std::expected<void, QString> write(const QString& path, const QByteArray& contents)
{
    // A file handed to the owner, readable as their other documents are.
    return writeFileAtomically(path, contents, 0644);
}

} // namespace

QString csvField(const QString& text)
{
    // Spreadsheets in many locales split at ";" rather than ",": a cell holding either is quoted, so no
    // piece of it can start a formula of its own.
    if (!text.contains(u',') && !text.contains(u';') && !text.contains(u'\t') && !text.contains(u'"')
        && !text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString escaped = text;
    escaped.replace(u'"', "\"\""_L1);
    return u'"' + escaped + u'"';
}

QByteArray earningsCSV(const QList<double>& amounts, const QDateTime& now, const QTimeZone& zone)
{
    QStringList lines{u"Date,Amount USD"_s};
    const QDate today = now.toTimeZone(zone).date();
    const qsizetype n = amounts.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Calendar days back from today, not 24-hour steps.
        const QDate day = today.addDays(-(n - 1 - i));
        lines.append(day.toString(u"yyyy-MM-dd") + u',' + amount(amounts.at(i)));
    }
    return joined(lines);
}

QByteArray payoutsCSV(const QList<account::PayoutDisbursement>& payouts)
{
    QStringList lines{u"Date,Settled,Method,Reference,Amount USD,Status"_s};
    for (const account::PayoutDisbursement& payout : payouts) {
        double usd = 0;
        if (payout.amountUSD)
            usd = *payout.amountUSD;
        else if (payout.amountCents)
            usd = double(*payout.amountCents) / 100.0;
        lines.append(QStringList{coordinatorText(payout.createdAt), coordinatorText(payout.settledAt),
                                 coordinatorText(payout.method), coordinatorText(payout.payoutEventId), amount(usd),
                                 coordinatorText(payout.status)}
                         .join(u','));
    }
    return joined(lines);
}

std::expected<void, QString> writeEarningsDoubles(const QList<double>& amounts, const QString& path)
{
    return writeEarningsDoubles(amounts, path, QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
}

std::expected<void, QString> writeEarningsDoubles(const QList<double>& amounts, const QString& path,
                                                  const QDateTime& now, const QTimeZone& zone)
{
    return write(path, earningsCSV(amounts, now, zone));
}

std::expected<void, QString> writePayouts(const QList<account::PayoutDisbursement>& payouts, const QString& path)
{
    return write(path, payoutsCSV(payouts));
}

} // namespace mirvo::CSVExporter

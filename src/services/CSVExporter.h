#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <expected>

namespace mirvo {

namespace account {
struct PayoutDisbursement;
}

// The dashboard's tables as comma-separated text for a spreadsheet: UTF-8 without a byte-order mark, lines
// joined by CR LF with no break after the last, a header line first, amounts always "%.4f" with a point.
// Text from the coordinator that a spreadsheet could run as a formula (a piece starting with "=", "+", "-",
// "@", tab or CR, at its start or after any ",", ";", tab or line break) gets a "'" before that piece.
// Files are replaced atomically; the error is the file system's text.
namespace CSVExporter {

// One amount per calendar day, the last being today (in `zone` at `now`).
QByteArray earningsCSV(const QList<double>& amounts, const QDateTime& now, const QTimeZone& zone);
QByteArray payoutsCSV(const QList<account::PayoutDisbursement>& payouts);

std::expected<void, QString> writeEarningsDoubles(const QList<double>& amounts, const QString& path);
std::expected<void, QString> writeEarningsDoubles(const QList<double>& amounts, const QString& path,
                                                  const QDateTime& now, const QTimeZone& zone);
std::expected<void, QString> writePayouts(const QList<account::PayoutDisbursement>& payouts, const QString& path);

// Quoted (quotes doubled) when it holds a comma, a semicolon, a tab, a quote, CR or LF; else unchanged.
QString csvField(const QString& text);

} // namespace CSVExporter
} // namespace mirvo

#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

namespace mirvo::dashboard {

// Reads an internet date and time: "2025-01-03T12:00:00Z", "2025-01-03T23:30:00.250-08:00". The
// zone is required and the "T" and "Z" are upper case; fractional seconds are optional. Anything else
// (a missing zone, a blank for the "T", a day that does not exist) is none. The result is in UTC.
std::optional<QDateTime> readInternetDateTime(QStringView text);

} // namespace mirvo::dashboard

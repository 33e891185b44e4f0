#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

// The coordinator's timestamps, read strictly: a text that names no instant unambiguously reads as none,
// never as a guess in the machine's own time zone.
namespace mirvo::appstate::AppModelDateParser {

// RFC 3339 internet date-time: "2026-03-02T09:30:00Z", "...T09:30:00.125+02:00". The "T" and a zone
// ("Z" or an offset with a colon) are required; fractional seconds are optional.
std::optional<QDateTime> parseISO(QStringView text);

// The coordinator's own patterns: "yyyy-MM-dd HH:mm:ss" (UTC) and "yyyy-MM-dd HH:mm:ss+0200".
std::optional<QDateTime> parseCoordinatorPattern(QStringView text);

// An ISO text first, else one of the coordinator's patterns.
std::optional<QDateTime> parseTimestamp(QStringView text);

} // namespace mirvo::appstate::AppModelDateParser

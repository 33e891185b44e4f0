#pragma once

#include <QString>

#include <optional>

namespace mirvo {

// The text itself, untrimmed, when it holds anything but white space and line breaks; none otherwise.
// For optional messages from the coordinator, where a blank text counts as no text.
std::optional<QString> nonBlank(const QString& text);

// The text with every white-space character, line break and "=" replaced by "_"; empty becomes "-".
// Puts identifiers into key=value log lines without breaking them.
QString logCorrelationSafe(const QString& text);

// The text with every web address in it cut to its scheme, host, port and path: the user, password,
// query and fragment of an address (a signed address's signature, a token parameter) never reach a
// log line or an error. For the network library's error texts, which quote the whole address.
QString withoutAddressSecrets(const QString& text);

// How much outside text (a coordinator's message or detail) an error or a log line carries.
inline constexpr qsizetype outsideTextLimit = 300;
// Outside text as one bounded line: line breaks and other control characters become spaces, and a
// longer text is cut at a character boundary and ends with "…".
QString outsideTextExcerpt(const QString& text, qsizetype limit = outsideTextLimit);

} // namespace mirvo

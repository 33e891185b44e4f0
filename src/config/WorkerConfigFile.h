#pragma once

// The worker configuration file "~/.mirvo/config.yaml" (older "~/.mirvo-compute/config.yaml").
// It is never parsed as a whole: readers look one key up in the text and editors change only the
// lines of the keys they set, so that keys, comments and sections we do not know survive.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <expected>
#include <optional>

namespace mirvo {

struct ConfigFileError {
    enum class Kind {
        UnsafeText,       // a value carries a line break or a control character
        MalformedText,    // a value is not well-formed UTF-16 (a lone surrogate)
        CommentMarker,    // a value carries "#", which the readers would take for a comment
        NotFiniteNumber,  // a number to be written is NaN or infinite
        CreateFolder,     // the folder of the file could not be created
        WriteFile,        // the atomic replacement failed
        IdentityFile,     // the worker identity file beside it could not be written
        UnreadableFile,   // the file exists but cannot be read as configuration text
        TooLarge,         // the text to write is larger than the readers accept
    };

    Kind kind;
    QString subject;  // the key or number concerned, or the path
    QString detail;   // the platform's text for I/O failures

    QString message() const;
};

// The file's lines without their line ends; the last element is empty when the text ended with a
// line end, so joining gives the text back. LF, CR LF and a lone CR (old Mac editors, some sync
// tools) all end a line, and the file is written back with its own line end throughout (the first
// line break decides for a mixed file).
struct ConfigLines {
    QStringList lines;
    QString lineEnd = QStringLiteral("\n");

    static ConfigLines split(QStringView text);
    QString join() const;
};

namespace yaml {

// Space, tab or another Unicode space separator.
bool isHorizontalSpace(QChar c);
QStringView trimmed(QStringView text);
// Leading spaces and tabs, each counting one.
qsizetype indentation(QStringView line);
// The first character is a space or a tab.
bool isIndented(QStringView line);
// Non-empty, not indented, not a comment, and holding ":".
bool isTopLevelKeyLine(QStringView line);
// The text before the first ":", trimmed; only meaningful for a top-level key line.
QStringView topLevelKey(QStringView line);
// The index of the first top-level key line with this key, or -1.
qsizetype findTopLevelKey(const QStringList& lines, QStringView key);
// Removes one pair of equal surrounding quotes (single or double); nothing inside is unescaped.
QStringView stripQuotes(QStringView text);
// Cuts the text at the first occurrence of marker.
QStringView cutAt(QStringView text, QStringView marker);

// Flow-style scanning. A quote opens a quoted scalar only where a scalar starts: at the start of
// the text or after ":", "{", "[" or "," (blanks between are allowed); elsewhere it is part of a
// plain scalar (as in O'Brien).
bool quoteOpensScalar(QStringView text, qsizetype pos);
// For a quote at pos, the position after its closing quote; none when it is never closed.
// Double quotes honour backslash escapes; single quotes honour the doubled quote.
std::optional<qsizetype> quotedScalarEnd(QStringView text, qsizetype pos);
// The value without its comment: cut at the first "#" that stands outside quotes at the start or
// after a blank, then trimmed.
QStringView withoutComment(QStringView value);

// For a "{" at open, the position of its matching "}" (quotes as above); none when unmatched.
std::optional<qsizetype> matchingBrace(QStringView text, qsizetype open);

// What the value after a section header's ":" (without its comment) holds.
enum class ValueShape {
    Empty,        // nothing: a block mapping may follow
    FlowMapping,  // one complete "{...}" mapping
    Scalar,       // null, "~", a plain, quoted or alias scalar, or a complete "[...]" sequence
    Unknown,      // an unclosed flow collection or quote, a block scalar, an anchor or tag: left alone
};
ValueShape valueShape(QStringView value);

// A single-quoted scalar: the text with every single quote doubled, between single quotes.
QString singleQuoted(QStringView text);
// A word as a plain scalar, single-quoted where a parser would read the plain form as a number,
// a date, a boolean or null ("1", "2024-01-01", "yes", "null").
QString plainOrQuoted(QStringView word);

// Refuses text that could add lines, keys or comments to the file: control characters (C0, DEL,
// C1 including U+0085), U+2028, U+2029 and "#"; and text that is not well-formed UTF-16, which the
// UTF-8 encoder would silently change. subject names the key in the error.
std::expected<void, ConfigFileError> validateValue(QStringView value, QStringView subject);

// Number conversions that never see NaN, infinity or a value outside the integer range.
// Rounds halves away from zero; clamps finite values into qint64.
std::optional<qint64> roundedInteger(double value);
// Truncates toward zero; clamps finite values into qint64.
std::optional<qint64> truncatedInteger(double value);

} // namespace yaml

namespace configfile {

// "<home>/.mirvo/config.yaml" and "<home>/.mirvo-compute/config.yaml" for the current user.
QString currentPath();
QString legacyPath();
// Larger files are not configuration: they are read as unreadable and never loaded whole.
inline constexpr qint64 maximumSize = 1024 * 1024;

// The file's text; none when it is missing. An existing file that is not a readable regular file,
// is larger than maximumSize or is not valid UTF-8 is an UnreadableFile error, logged once for as long
// as the file stays as it is.
std::expected<std::optional<QString>, ConfigFileError> read(const QString& path);
// The same, with an unreadable file as none too.
std::optional<QString> readText(const QString& path);

} // namespace configfile

} // namespace mirvo

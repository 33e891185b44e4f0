#include "config/WorkerConfigFile.h"

#include "platform/Log.h"
#include "platform/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <utility>

MIRVO_LOG_CATEGORY(lcConfigFile, "WorkerConfigFile")

namespace mirvo {

QString ConfigFileError::message() const
{
    switch (kind) {
    case Kind::UnsafeText:
        return QStringLiteral("The value for \"%1\" contains a line break or a control character.").arg(subject);
    case Kind::MalformedText:
        return QStringLiteral("The value for \"%1\" is not well-formed text.").arg(subject);
    case Kind::CommentMarker:
        return QStringLiteral("The value for \"%1\" contains \"#\", which the configuration file would read as a comment.")
            .arg(subject);
    case Kind::NotFiniteNumber:
        return QStringLiteral("The value for \"%1\" is not a finite number.").arg(subject);
    case Kind::CreateFolder:
        return QStringLiteral("Could not create the folder %1: %2").arg(subject, detail);
    case Kind::WriteFile:
        return QStringLiteral("Could not write %1: %2").arg(subject, detail);
    case Kind::IdentityFile:
        return QStringLiteral("Could not write the worker identity file %1: %2").arg(subject, detail);
    case Kind::TooLarge:
        return QStringLiteral("Could not write %1: it would be larger than %2, which Mirvo cannot read back; the file "
                              "was left as it is.")
            .arg(subject, detail);
    case Kind::UnreadableFile:
        return QStringLiteral("The configuration file %1 cannot be read (%2); it was left as it is.").arg(subject, detail);
    }
    return {};
}

ConfigLines ConfigLines::split(QStringView text)
{
    ConfigLines result;
    bool styled = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r')
            continue;
        const bool pair = c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
        if (!styled) {
            result.lineEnd = pair ? QStringLiteral("\r\n") : QString(c);
            styled = true;
        }
        result.lines.append(text.sliced(start, i - start).toString());
        if (pair)
            ++i;
        start = i + 1;
    }
    result.lines.append(text.sliced(start).toString());
    return result;
}

QString ConfigLines::join() const
{
    return lines.join(lineEnd);
}

namespace yaml {

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

qsizetype indentation(QStringView line)
{
    qsizetype n = 0;
    while (n < line.size() && (line[n] == u' ' || line[n] == u'\t'))
        ++n;
    return n;
}

bool isIndented(QStringView line)
{
    return !line.isEmpty() && (line[0] == u' ' || line[0] == u'\t');
}

bool isTopLevelKeyLine(QStringView line)
{
    return !line.isEmpty() && !isIndented(line) && line[0] != u'#' && line.contains(u':');
}

QStringView topLevelKey(QStringView line)
{
    return trimmed(line.left(line.indexOf(u':')));
}

qsizetype findTopLevelKey(const QStringList& lines, QStringView key)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isTopLevelKeyLine(lines[i]) && topLevelKey(lines[i]) == key)
            return i;
    }
    return -1;
}

QStringView stripQuotes(QStringView text)
{
    if (text.size() >= 2 && text.front() == text.back() && (text.front() == u'"' || text.front() == u'\''))
        return text.sliced(1, text.size() - 2);
    return text;
}

QStringView cutAt(QStringView text, QStringView marker)
{
    const qsizetype at = text.indexOf(marker);
    return at < 0 ? text : text.left(at);
}

bool quoteOpensScalar(QStringView text, qsizetype pos)
{
    if (pos < 0 || pos >= text.size() || (text[pos] != u'"' && text[pos] != u'\''))
        return false;
    qsizetype i = pos - 1;
    while (i >= 0 && (text[i] == u' ' || text[i] == u'\t'))
        --i;
    if (i < 0)
        return true;
    const QChar before = text[i];
    return before == u':' || before == u'{' || before == u'[' || before == u',';
}

std::optional<qsizetype> quotedScalarEnd(QStringView text, qsizetype pos)
{
    const QChar quote = text[pos];
    qsizetype i = pos + 1;
    while (i < text.size()) {
        const QChar c = text[i];
        if (quote == u'"' && c == u'\\') {
            i += 2;
            continue;
        }
        if (c == quote) {
            if (quote == u'\'' && i + 1 < text.size() && text[i + 1] == u'\'') {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return std::nullopt;
}

QStringView withoutComment(QStringView value)
{
    qsizetype i = 0;
    while (i < value.size()) {
        const QChar c = value[i];
        if ((c == u'"' || c == u'\'') && quoteOpensScalar(value, i)) {
            const auto end = quotedScalarEnd(value, i);
            if (!end)
                break;
            i = *end;
            continue;
        }
        if (c == u'#' && (i == 0 || value[i - 1] == u' ' || value[i - 1] == u'\t'))
            return trimmed(value.left(i));
        ++i;
    }
    return trimmed(value);
}

std::optional<qsizetype> matchingBrace(QStringView text, qsizetype open)
{
    if (open < 0 || open >= text.size() || text[open] != u'{')
        return std::nullopt;
    int depth = 0;
    qsizetype i = open;
    while (i < text.size()) {
        const QChar c = text[i];
        if ((c == u'"' || c == u'\'') && quoteOpensScalar(text, i)) {
            const auto end = quotedScalarEnd(text, i);
            if (!end)
                return std::nullopt;
            i = *end;
            continue;
        }
        if (c == u'{') {
            ++depth;
        } else if (c == u'}') {
            if (depth == 1)
                return i;
            --depth;
        }
        ++i;
    }
    return std::nullopt;
}

ValueShape valueShape(QStringView value)
{
    value = trimmed(value);
    if (value.isEmpty())
        return ValueShape::Empty;
    const QChar first = value.front();
    if (first == u'{') {
        const auto close = matchingBrace(value, 0);
        return close && *close == value.size() - 1 ? ValueShape::FlowMapping : ValueShape::Unknown;
    }
    if (first == u'[')
        return value.back() == u']' ? ValueShape::Scalar : ValueShape::Unknown;
    if (first == u'|' || first == u'>' || first == u'&' || first == u'!')
        return ValueShape::Unknown;
    if ((first == u'"' || first == u'\'') && quotedScalarEnd(value, 0) != value.size())
        return ValueShape::Unknown;
    return ValueShape::Scalar;
}

QString singleQuoted(QStringView text)
{
    QString body = text.toString();
    body.replace(u'\'', QStringLiteral("''"));
    return u'\'' + body + u'\'';
}

QString plainOrQuoted(QStringView word)
{
    static const QStringList special{QStringLiteral("y"), QStringLiteral("n"), QStringLiteral("yes"),
                                     QStringLiteral("no"), QStringLiteral("true"), QStringLiteral("false"),
                                     QStringLiteral("on"), QStringLiteral("off"), QStringLiteral("null")};
    const bool quote = word.isEmpty() || word.front().isDigit() || word.front() == u'-' || word.front() == u'+'
                       || word.front() == u'.' || word.front() == u'~'
                       || special.contains(word.toString().toLower());
    return quote ? singleQuoted(word) : word.toString();
}

std::expected<void, ConfigFileError> validateValue(QStringView value, QStringView subject)
{
    if (!value.isValidUtf16())
        return std::unexpected(ConfigFileError{ConfigFileError::Kind::MalformedText, subject.toString(), {}});
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return std::unexpected(ConfigFileError{ConfigFileError::Kind::UnsafeText, subject.toString(), {}});
    }
    if (value.contains(u'#'))
        return std::unexpected(ConfigFileError{ConfigFileError::Kind::CommentMarker, subject.toString(), {}});
    return {};
}

namespace {

std::optional<qint64> clampToInteger(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

} // namespace

std::optional<qint64> roundedInteger(double value)
{
    return clampToInteger(std::round(value));
}

std::optional<qint64> truncatedInteger(double value)
{
    return clampToInteger(std::trunc(value));
}

} // namespace yaml

namespace configfile {

QString currentPath()
{
    return QDir::homePath() + QStringLiteral("/.mirvo/config.yaml");
}

QString legacyPath()
{
    return QDir::homePath() + QStringLiteral("/.mirvo-compute/config.yaml");
}

std::expected<std::optional<QString>, ConfigFileError> read(const QString& path)
{
    auto text = readUtf8File(path, maximumSize);
    if (text)
        return std::move(*text);
    // Readers ask again and again (every save, every heartbeat); one line per state of the file.
    const QString& why = text.error();
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    const QString state = why + u'|' + QString::number(st.st_size) + u'|' + QString::number(st.st_mtim.tv_sec) + u'.'
                          + QString::number(st.st_mtim.tv_nsec);
    static std::mutex loggedMutex;
    static QHash<QString, QString> logged;
    bool log = false;
    {
        std::lock_guard lock(loggedMutex);
        log = std::exchange(logged[path], state) != state;
    }
    if (log)
        qCWarning(lcConfigFile, "config file %s is not read: %s", qUtf8Printable(path), qUtf8Printable(why));
    return std::unexpected(ConfigFileError{ConfigFileError::Kind::UnreadableFile, path, why});
}

std::optional<QString> readText(const QString& path)
{
    return read(path).value_or(std::nullopt);
}

} // namespace configfile

} // namespace mirvo

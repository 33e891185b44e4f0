#include "services/DiagnosticRedaction.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <vector>

namespace mirvo::DiagnosticRedaction {

using namespace Qt::StringLiterals;

namespace {

// \s is any Unicode white space.
QRegularExpression pattern(const QString& source)
{
    return QRegularExpression(source, QRegularExpression::UseUnicodePropertiesOption);
}

struct Rule {
    QRegularExpression expression;
    QString replacement;
};

const std::vector<Rule>& credentialRules()
{
    // A credential-like word, maybe closing a quoted key ("worker_token": …), then ":" or "=".
    static const QString word = uR"re((?:token|secret|password|api[_-]?key|authorization|cookie)["']?\s*[:=]\s*)re"_s;
    static const std::vector<Rule> rules{
        {pattern(uR"((?i)(authorization:\s*bearer\s+)[A-Za-z0-9._~+/\-=]+)"_s), u"\\1[REDACTED]"_s},
        {pattern(uR"((?i)(bearer\s+)[A-Za-z0-9._~+/\-=]+)"_s), u"\\1[REDACTED]"_s},
        // Cookie headers, every pair of them.
        {pattern(uR"((?i)((?:set-)?cookie:\s*)[^\r\n]+)"_s), u"\\1[REDACTED]"_s},
        // Quoted values, up to their closing quote (or the line's end when there is none).
        {pattern(u"(?i)("_s + word + uR"re(")(?:[^"\\\r\n]|\\.)*("?))re"_s), u"\\1[REDACTED]\\2"_s},
        {pattern(u"(?i)("_s + word + uR"re(')[^'\r\n]*('?))re"_s), u"\\1[REDACTED]\\2"_s},
        {pattern(uR"re((?i)((?:token|secret|password|api[_-]?key|authorization|cookie)\s*[:=]\s*)[^\s'"]+)re"_s),
         u"\\1[REDACTED]"_s},
        // A bare JSON value (a number, true) under a quoted key, up to the end of the value.
        {pattern(uR"re((?i)((?:token|secret|password|api[_-]?key|authorization|cookie)["']\s*:\s*)[^\s'",}\]]+)re"_s),
         u"\\1[REDACTED]"_s},
        // Secret keys of a widely used AI service.
        {pattern(uR"(sk-[A-Za-z0-9]{16,})"_s), u"[REDACTED]"_s},
        // The user and password of an address ("https://user:pass@host").
        {pattern(uR"((?i)\b([a-z][a-z0-9+.\-]*://)[^\s/?#@'"]+@)"_s), u"\\1[REDACTED]@"_s},
        // Signatures and credentials of signed addresses.
        {pattern(uR"((?i)([?&](?:[a-z0-9_\-]*signature|sig|[a-z0-9_\-]*credential)=)[^&#\s'"]+)"_s),
         u"\\1[REDACTED]"_s},
        // E-mail addresses.
        {pattern(uR"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})"_s), u"[REDACTED]"_s},
    };
    return rules;
}

const std::vector<QRegularExpression>& pathPatterns()
{
    static const std::vector<QRegularExpression> patterns{
        pattern(uR"(file:///Users/[^\s"']+)"_s),
        pattern(uR"(/Users/[^\s"']+)"_s),
        pattern(uR"(/private/var/[^\s"']+)"_s),
        pattern(uR"(/var/folders/[^\s"']+)"_s),
        pattern(uR"((?:file://)?/home/[^\s"']+)"_s),
        pattern(uR"((?:file://)?/root/[^\s"']+)"_s),
        pattern(uR"((?:file://)?/run/user/[^\s"']+)"_s),
    };
    return patterns;
}

constexpr std::array lineNeedles{"token:"_L1, "secret:"_L1, "password:"_L1, "api_key:"_L1, "apikey:"_L1};

// The home folder as a pattern of its own (it need not lie under /home), or none for "/" or no home.
// The last one made is kept per thread, since the JSON sanitizer asks once per text.
const QRegularExpression* homePattern(const QString& homeFolder, bool withFileScheme, QStringView tail)
{
    const QString home = QDir::cleanPath(homeFolder);
    if (home.isEmpty() || home == "/"_L1 || !QDir::isAbsolutePath(home))
        return nullptr;
    const QString source = (withFileScheme ? u"(?:file://)?"_s : QString()) + QRegularExpression::escape(home)
                           + uR"((?=[/\s"']|$))"_s + tail;
    thread_local QRegularExpression cached;
    if (cached.pattern() != source)
        cached = pattern(source);
    return &cached;
}

QString credentialPass(QString text)
{
    for (const Rule& rule : credentialRules())
        text.replace(rule.expression, rule.replacement);
    return text;
}

// Lines are split at line feeds; a carriage return before one stays with its line, so CRLF text is
// redacted line by line too.
QString linePass(const QString& text)
{
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        const QString lower = line.toLower();
        bool hit = false;
        for (const auto needle : lineNeedles)
            hit = hit || lower.contains(needle);
        if (!hit)
            continue;
        const bool crlf = line.endsWith(u'\r');
        line = line.left(line.indexOf(u':') + 1) + " [REDACTED]"_L1 + (crlf ? "\r"_L1 : ""_L1);
    }
    return lines.join(u'\n');
}

} // namespace

QString redact(const QString& text)
{
    return redact(text, QDir::homePath());
}

QString redact(const QString& text, const QString& homeFolder)
{
    QString out = linePass(credentialPass(text));
    // The home folder first, whole: it may itself hold "/home/" further in ("/tmp/x/home/y").
    if (const auto* home = homePattern(homeFolder, true, uR"([^\s"']*)"))
        out.replace(*home, u"[REDACTED_PATH]"_s);
    for (const QRegularExpression& path : pathPatterns())
        out.replace(path, u"[REDACTED_PATH]"_s);
    return out;
}

bool isSensitiveJSONKey(const QString& key)
{
    static constexpr std::array words{"token"_L1, "secret"_L1, "password"_L1, "api_key"_L1, "apikey"_L1,
                                      "authorization"_L1, "cookie"_L1};
    const QString lower = key.toLower();
    for (const auto word : words) {
        if (lower.contains(word))
            return true;
    }
    return false;
}

QJsonValue sanitizeJSONObject(const QJsonValue& value)
{
    return sanitizeJSONObject(value, QDir::homePath());
}

QJsonValue sanitizeJSONObject(const QJsonValue& value, const QString& homeFolder)
{
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), isSensitiveJSONKey(it.key()) ? QJsonValue(u"[REDACTED]"_s)
                                                              : sanitizeJSONObject(it.value(), homeFolder));
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& element : value.toArray())
            out.append(sanitizeJSONObject(element, homeFolder));
        return out;
    }
    if (value.isString())
        return redact(value.toString(), homeFolder);
    return value;
}

QString redactCrashReport(const QString& text, const QString& homeFolder)
{
    static const QRegularExpression macUsers(uR"(/Users/[^/\s]+)"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression linuxUsers(uR"(/home/[^/\s]+)"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString out = linePass(credentialPass(text));
    // The home folder first: it may lie outside /home.
    if (const auto* home = homePattern(homeFolder, false, {}))
        out.replace(*home, u"/home/<redacted>"_s);
    out.replace(macUsers, u"/Users/<redacted>"_s);
    out.replace(linuxUsers, u"/home/<redacted>"_s);
    return out;
}

} // namespace mirvo::DiagnosticRedaction

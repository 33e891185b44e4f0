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

const std::vector<Rule>& headerRules()
{
    static const std::vector<Rule> rules{
        // An authorization header of any scheme: the scheme and everything after it, to the closing
        // quote of a quoted value or else to the line's end.
        {pattern(uR"re((?i)(authorization\\?["']?\s*[:=]\s*\\?["'])[A-Za-z][A-Za-z0-9._~+/\-]*[ \t]+[^\r\n"'\\]+)re"_s),
         u"\\1[REDACTED] [REDACTED]"_s},
        {pattern(uR"re((?i)(authorization\\?["']?\s*[:=]\s*)[A-Za-z][A-Za-z0-9._~+/\-]*[ \t]+[^\r\n]+)re"_s),
         u"\\1[REDACTED] [REDACTED]"_s},
        {pattern(uR"((?i)(bearer\s+)[A-Za-z0-9._~+/\-=]+)"_s), u"\\1[REDACTED]"_s},
        // Cookie headers, every pair of them.
        {pattern(uR"((?i)((?:set-)?cookie:\s*)[^\r\n]+)"_s), u"\\1[REDACTED]"_s},
    };
    return rules;
}

const std::vector<Rule>& otherCredentialRules()
{
    static const std::vector<Rule> rules{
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

// The words of a name: split at anything but letters and digits and where a lower-case letter meets
// an upper-case one (accessKey), lower-cased.
QStringList nameWords(QStringView name)
{
    QStringList words;
    QString word;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (!c.isLetterOrNumber()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
            continue;
        }
        if (c.isUpper() && i > 0 && name[i - 1].isLower() && !word.isEmpty())
            words.append(std::exchange(word, QString()));
        word += c.toLower();
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

// A key name that holds a credential: one of its words is, or ends in, a credential word. Plurals
// ("tokens", "max_tokens") are counts, not credentials.
bool isCredentialName(QStringView name)
{
    for (const QString& w : nameWords(name)) {
        for (const auto part : {"secret"_L1, "password"_L1, "passwd"_L1, "credential"_L1, "cookie"_L1})
            if (w.contains(part))
                return true;
        for (const auto end : {"token"_L1, "key"_L1, "session"_L1, "auth"_L1})
            if (w.endsWith(end))
                return true;
        if (w == "pwd"_L1 || w == "sessionid"_L1 || w.startsWith("authoriz"_L1) || w.startsWith("authentic"_L1))
            return true;
    }
    return false;
}

qsizetype lineEnd(QStringView text, qsizetype from)
{
    qsizetype i = from;
    while (i < text.size() && text[i] != u'\n' && text[i] != u'\r')
        ++i;
    return i;
}

// The end of a value that starts at `from` with the quote `quote` ("\"", "'", an escaped "\\\"" or an
// encoded "%22"): the position of its closing quote, or the line's end.
qsizetype quotedValueEnd(QStringView text, qsizetype from, QStringView quote)
{
    const qsizetype end = lineEnd(text, from);
    qsizetype i = from;
    while (i < end) {
        if (text.sliced(i).startsWith(quote, Qt::CaseInsensitive))
            return i;
        // Inside a plain double-quoted value a backslash escapes the next character.
        if (quote == u"\"" && text[i] == u'\\') {
            i += 2;
            continue;
        }
        ++i;
    }
    return end;
}

// A bare value: up to white space, a quote, "&", an escaped or encoded quote, and in JSON (a quoted
// key) up to ",", "}" or "]".
qsizetype bareValueEnd(QStringView text, qsizetype from, bool json, bool encoded)
{
    qsizetype i = from;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c.isSpace() || c == u'"' || c == u'\'' || c == u'&')
            break;
        if (c == u'\\' && i + 1 < text.size() && (text[i + 1] == u'"' || text[i + 1] == u'\''))
            break;
        if (json && (c == u',' || c == u'}' || c == u']'))
            break;
        if (encoded && c == u'%'
            && (text.sliced(i).startsWith(u"%22") || text.sliced(i).startsWith(u"%27") || text.sliced(i).startsWith(u"%26")))
            break;
        ++i;
    }
    return i;
}

// Every value after a key whose name holds a credential word: "key: v", "key=v", quoted, JSON
// ("key": "v", and \"key\":\"v\" inside a JSON string) or URL-encoded (key%3Dv, %22key%22%3A%22v%22).
QString keyValuePass(const QString& text)
{
    static const QRegularExpression key = pattern(
        uR"re((?:(?<=%[0-9A-Fa-f]{2})|(?<![A-Za-z0-9_.\-]))([A-Za-z0-9_.\-]+)(\\?["']|%22|%27)?[ \t]*(:|=|%3[AaDd])[ \t]*)re"_s);
    QString out;
    qsizetype copied = 0;
    qsizetype at = 0;
    // One pass over the text (a match call per key would check the whole text each time); keys that
    // lie inside a value just redacted are passed over.
    for (auto it = key.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() < at)
            continue;
        at = m.capturedEnd();
        if (!isCredentialName(m.capturedView(1)))
            continue;
        const bool encoded = m.capturedView(3).startsWith(u'%') || m.capturedView(2).startsWith(u'%');
        const QStringView rest = QStringView(text).sliced(at);
        QStringView quote;
        for (const QStringView q : {QStringView(u"\\\""), QStringView(u"\\'"), QStringView(u"\""), QStringView(u"'"),
                                    QStringView(u"%22"), QStringView(u"%27")}) {
            if (rest.startsWith(q, Qt::CaseInsensitive)) {
                quote = q;
                break;
            }
        }
        const qsizetype begin = at + quote.size();
        const qsizetype end = quote.isEmpty() ? bareValueEnd(text, begin, !m.capturedView(2).isEmpty(), encoded)
                                              : quotedValueEnd(text, begin, quote);
        // Empty, or already redacted by the header rules (a scheme and its credential).
        if (end == begin || QStringView(text).sliced(begin).startsWith("[REDACTED]"_L1))
            continue;
        out += QStringView(text).sliced(copied, begin - copied);
        out += "[REDACTED]"_L1;
        copied = end;
        at = end;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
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
    for (const Rule& rule : headerRules())
        text.replace(rule.expression, rule.replacement);
    text = keyValuePass(text);
    for (const Rule& rule : otherCredentialRules())
        text.replace(rule.expression, rule.replacement);
    return text;
}

// Lines end at LF, CR LF or a lone CR; each keeps its line end, so the text keeps its shape.
QString linePass(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    while (true) {
        const qsizetype end = lineEnd(text, start);
        const QStringView line = QStringView(text).sliced(start, end - start);
        const QString lower = line.toString().toLower();
        bool hit = false;
        for (const auto needle : lineNeedles)
            hit = hit || lower.contains(needle);
        if (hit)
            out += line.left(line.indexOf(u':') + 1) + " [REDACTED]"_L1;
        else
            out += line;
        if (end == text.size())
            break;
        const qsizetype next = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
        out += QStringView(text).sliced(end, next - end);
        start = next;
    }
    return out;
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
    return isCredentialName(key);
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

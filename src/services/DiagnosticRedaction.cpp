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
        // Keys that carry their issuer's prefix: a widely used AI service's secret keys, source-hosting
        // tokens, chat workspace tokens, cloud access key IDs; and JSON Web Tokens.
        {pattern(uR"((?<![A-Za-z0-9])sk-[A-Za-z0-9][A-Za-z0-9_\-]{15,})"_s), u"[REDACTED]"_s},
        {pattern(uR"((?<![A-Za-z0-9_])(?:gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{22,}))"_s), u"[REDACTED]"_s},
        {pattern(uR"((?<![A-Za-z0-9])xox[abposre]-[A-Za-z0-9\-]{10,})"_s), u"[REDACTED]"_s},
        {pattern(uR"((?<![A-Z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9]))"_s), u"[REDACTED]"_s},
        {pattern(uR"((?<![A-Za-z0-9_\-])eyJ[A-Za-z0-9_\-]{6,}\.[A-Za-z0-9_\-]{6,}\.[A-Za-z0-9_\-]*)"_s), u"[REDACTED]"_s},
        // The user and password of an address ("https://user:pass@host"), to the last "@" before the host
        // (a password may hold one), and of a proxy given without a scheme ("https_proxy=user:pass@host").
        {pattern(uR"((?i)\b([a-z][a-z0-9+.\-]*://)[^\s/?#'"]+@)"_s), u"\\1[REDACTED]@"_s},
        {pattern(uR"((?i)(\b[a-z_]*proxy\h*[=:]\h*["']?)(?![a-z][a-z0-9+.\-]*://)[^\s/?#'"]+@)"_s),
         u"\\1[REDACTED]@"_s},
        // Signatures and credentials of signed addresses, and the parameters that carry a token, a
        // session or a one-time code.
        {pattern(uR"((?i)([?&;](?:[a-z0-9_\-]*signature|sig|[a-z0-9_\-]*credential|code|jwt|sid|ticket|otp)=)[^&#\s'"]+)"_s),
         u"\\1[REDACTED]"_s},
        // Command lines: "-u user:pass" (curl's form; "-u" alone means too many other things), and the
        // user options that always carry one.
        {pattern(uR"((?<!\S)(-u\h*)(["'])[^"'\r\n:]*:[^"'\r\n]*\2)"_s), u"\\1\\2[REDACTED]\\2"_s},
        {pattern(uR"((?<!\S)(--(?:proxy-)?user(?:=|\h+))(["'])[^"'\r\n]*\2)"_s), u"\\1\\2[REDACTED]\\2"_s},
        {pattern(uR"((?<!\S)(-u\h*)[^\s'":\[]*:[^\s'"]+)"_s), u"\\1[REDACTED]"_s},
        {pattern(uR"((?<!\S)(--(?:proxy-)?user(?:=|\h+))(?!\[REDACTED)[^\s'"]+)"_s), u"\\1[REDACTED]"_s},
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
        if (w == "pwd"_L1 || w == "sessionid"_L1 || w == "sid"_L1 || w.endsWith("jwt"_L1) || w.startsWith("authoriz"_L1)
            || w.startsWith("authentic"_L1))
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

// The width of a line's indentation (a tab counts as one), the line starting at `from`.
qsizetype indentation(QStringView text, qsizetype from)
{
    qsizetype i = from;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    return i - from;
}

qsizetype lineStart(QStringView text, qsizetype at)
{
    while (at > 0 && text[at - 1] != u'\n' && text[at - 1] != u'\r')
        --at;
    return at;
}

qsizetype nextLine(QStringView text, qsizetype end)
{
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n')
        return end + 2;
    return std::min(end + 1, text.size());
}

struct Span {
    qsizetype begin;
    qsizetype end;
};

// The lines that belong to a key on the line starting at `keyLine`: those after it indented further (a
// YAML block or a folded header's continuation, a key's nested lines), blank lines between them
// included; with `nextValue` (a JSON key whose value is not on its line) the next non-blank line too.
// Each line's text after its indentation, less the JSON separators and closing brackets at its end.
qsizetype blockSpans(QStringView text, qsizetype keyLine, qsizetype keyLineEnd, bool nextValue, std::vector<Span>& spans)
{
    const qsizetype keyIndent = indentation(text, keyLine);
    qsizetype at = keyLineEnd;
    qsizetype covered = keyLineEnd;
    while (at < text.size()) {
        const qsizetype start = nextLine(text, at);
        if (start >= text.size() || start == at)
            break;
        const qsizetype end = lineEnd(text, start);
        const qsizetype indent = indentation(text, start);
        if (start + indent == end) { // blank: the block may go on after it
            at = end;
            continue;
        }
        if (indent <= keyIndent && !nextValue)
            break;
        nextValue = false;
        qsizetype contentEnd = end;
        while (contentEnd > start + indent
               && (text[contentEnd - 1].isSpace() || text[contentEnd - 1] == u',' || text[contentEnd - 1] == u'}'
                   || text[contentEnd - 1] == u']'))
            --contentEnd;
        if (contentEnd > start + indent)
            spans.push_back({start + indent, contentEnd});
        at = end;
        covered = end;
    }
    return covered;
}

// Every value after a key whose name holds a credential word: "key: v", "key=v", "key => v", with a
// full-width colon or a non-breaking space, quoted, JSON ("key": "v", and \"key\":\"v\" inside a JSON
// string, escaped once or more) or URL-encoded (key%3Dv, %22key%22%3A%22v%22); and the lines that
// belong to the key.
QString keyValuePass(const QString& text)
{
    // The name and the blanks are taken possessively: a name cannot end in the characters that may follow
    // it, and giving them back one at a time over a run of megabytes would exhaust the engine's match
    // limit, so that no key after the run would be found at all.
    static const QRegularExpression key = pattern(
        uR"re((?:(?<=%[0-9A-Fa-f]{2})|(?<![A-Za-z0-9_.\-]))([A-Za-z0-9_.\-]++)(\\*+["']|%22|%27)?\]?\h*+(=>|:|=|：|＝|%3[AaDd])\h*)re"_s);
    static const QRegularExpression quoteAtStart = pattern(uR"(^(?:\\*["']|%22|%27))"_s);
    static const QRegularExpression blockIndicator = pattern(uR"(^[|>][+\-]?[0-9]?\h*$)"_s);
    std::vector<Span> spans;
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
        const bool json = !m.capturedView(2).isEmpty();
        const bool encoded = m.capturedView(3).startsWith(u'%') || m.capturedView(2).startsWith(u'%');
        const QStringView rest = QStringView(text).sliced(at);
        const QStringView quote = quoteAtStart.matchView(rest.first(std::min<qsizetype>(rest.size(), 64))).capturedView(0);
        const qsizetype begin = at + quote.size();
        const qsizetype end = quote.isEmpty() ? bareValueEnd(text, begin, json, encoded)
                                              : quotedValueEnd(text, begin, quote);
        const qsizetype keyLineEnd = lineEnd(text, m.capturedStart());
        const QStringView onLine = QStringView(text).sliced(begin, keyLineEnd - begin);
        // Nothing after the key on its line, or a YAML block's indicator: the value is on the lines below.
        const bool below = quote.isEmpty() && (onLine.trimmed().isEmpty() || blockIndicator.matchView(onLine).hasMatch());
        // Already redacted by the header rules (a scheme and its credential).
        const bool done = QStringView(text).sliced(begin).startsWith("[REDACTED]"_L1);
        if (end > begin && !done && !below)
            spans.push_back({begin, end});
        if (!encoded) {
            const qsizetype covered = blockSpans(text, lineStart(text, m.capturedStart()), keyLineEnd, below && json, spans);
            if (covered > keyLineEnd) {
                at = covered;
                continue;
            }
        }
        at = std::max(at, end);
    }
    if (spans.empty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (const Span& span : spans) {
        if (span.begin < copied)
            continue;
        out += QStringView(text).sliced(copied, span.begin - copied);
        out += "[REDACTED]"_L1;
        copied = span.end;
    }
    out += QStringView(text).sliced(copied);
    return out;
}

// Options that carry a credential as the next word ("--token VALUE", "--client-secret 'VALUE'"): the
// option's last word names one (so "--token-file PATH" stays).
QString optionPass(const QString& text)
{
    static const QRegularExpression option = pattern(uR"((?<!\S)--?([A-Za-z][A-Za-z0-9_\-]*)\h+(["']?)(?!-)([^\s'"]+))"_s);
    QString out;
    qsizetype copied = 0;
    for (auto it = option.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QStringList words = nameWords(m.capturedView(1));
        if (m.capturedStart() < copied || words.isEmpty() || !isCredentialName(words.last()) || m.capturedView(3).startsWith("[REDACTED"_L1))
            continue;
        // A quoted value is one whatever spaces it holds.
        const qsizetype end = m.capturedLength(2) ? quotedValueEnd(text, m.capturedStart(3), m.capturedView(2))
                                                  : m.capturedEnd(3);
        out += QStringView(text).sliced(copied, m.capturedStart(3) - copied);
        out += "[REDACTED]"_L1;
        copied = end;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

// Lines of a .netrc file: nothing but its keywords and their values ("machine h login u password p").
QString netrcPass(const QString& text)
{
    static const QRegularExpression line = pattern(
        uR"((?im)^\h*(?:(?:machine|login|password|passwd|account|port)\h+\S+|default)(?:\h+(?:(?:machine|login|password|passwd|account|port)\h+\S+|default))*\h*$)"_s);
    static const QRegularExpression value = pattern(uR"((?i)(\b(?:login|password|passwd|account)\h+)\S+)"_s);
    static const QRegularExpression machine = pattern(uR"((?i)\b(?:machine|default)\b)"_s);
    QString out;
    qsizetype copied = 0;
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString redacted = m.captured(0);
        // A machine's line, or an indented line of a machine's entry: "login failed" alone is a log line.
        if (!redacted.contains(value) || !(redacted.contains(machine) || redacted.front().isSpace()))
            continue;
        redacted.replace(value, u"\\1[REDACTED]"_s);
        out += QStringView(text).sliced(copied, m.capturedStart() - copied) + redacted;
        copied = m.capturedEnd();
    }
    if (copied == 0)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

// XML: an element named for a credential (<password>v</password>, <ns:apiKey>v</ns:apiKey>), one whose
// name or key attribute names one (<string name="api_key">v</string>), and a value attribute beside
// such a key (<add key="ClientSecret" value="v"/>).
QString xmlPass(const QString& text)
{
    static const QRegularExpression element = pattern(uR"(<([A-Za-z_][\w.:\-]*)(\s[^<>]*)?>([^<]+)</\1\s*>)"_s);
    static const QRegularExpression named = pattern(uR"((?i)\b(?:name|key)\s*=\s*["']([^"']*)["'])"_s);
    static const QRegularExpression valueBeside = pattern(
        uR"((?i)(\b(?:name|key)\s*=\s*["']([^"']*)["']\s+value\s*=\s*["'])([^"']*))"_s);
    const auto credential = [](QStringView name) {
        const qsizetype colon = name.lastIndexOf(u':');
        return isCredentialName(colon >= 0 ? name.sliced(colon + 1) : name);
    };
    QString out;
    qsizetype copied = 0;
    for (auto it = element.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QRegularExpressionMatch attribute = named.matchView(m.capturedView(2));
        if (!credential(m.capturedView(1)) && !(attribute.hasMatch() && credential(attribute.capturedView(1))))
            continue;
        out += QStringView(text).sliced(copied, m.capturedStart(3) - copied) + "[REDACTED]"_L1;
        copied = m.capturedEnd(3);
    }
    if (copied > 0) {
        out += QStringView(text).sliced(copied);
    } else {
        out = text;
    }
    copied = 0;
    QString last;
    for (auto it = valueBeside.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!credential(m.capturedView(2)) || m.capturedLength(3) == 0)
            continue;
        last += QStringView(out).sliced(copied, m.capturedStart(3) - copied) + "[REDACTED]"_L1;
        copied = m.capturedEnd(3);
    }
    if (copied == 0)
        return out;
    last += QStringView(out).sliced(copied);
    return last;
}

// A private key in PEM form: every line between its BEGIN and END lines (or, cut short, every line of
// its alphabet after BEGIN), and the escaped form inside one line ("-----BEGIN …-----\nMII…\n-----END").
QString privateKeyPass(const QString& text)
{
    static const QRegularExpression inLine = pattern(
        uR"((-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)(?:\\+[nr]|[A-Za-z0-9+/=:,\- ])+(?=-----END [A-Z0-9 ]*PRIVATE KEY-----|\\*["']|\s|$))"_s);
    static const QRegularExpression begin = pattern(uR"((?m)-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----\h*$)"_s);
    static const QRegularExpression body = pattern(uR"(^\h*[A-Za-z0-9+/=:,\- ]*$)"_s);
    if (!text.contains("PRIVATE KEY-----"_L1))
        return text;
    QString out = text;
    out.replace(inLine, u"\\1[REDACTED]"_s);
    std::vector<Span> spans;
    for (auto it = begin.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        qsizetype at = lineEnd(out, m.capturedStart());
        while (at < out.size()) {
            const qsizetype start = nextLine(out, at);
            if (start == at || start >= out.size())
                break;
            const qsizetype end = lineEnd(out, start);
            const QStringView line = QStringView(out).sliced(start, end - start);
            if (line.contains("-----END"_L1) || !body.matchView(line).hasMatch())
                break;
            if (!line.trimmed().isEmpty())
                spans.push_back({start + indentation(out, start), end});
            at = end;
        }
    }
    if (spans.empty())
        return out;
    QString result;
    qsizetype copied = 0;
    for (const Span& span : spans) {
        result += QStringView(out).sliced(copied, span.begin - copied) + "[REDACTED]"_L1;
        copied = span.end;
    }
    result += QStringView(out).sliced(copied);
    return result;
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
    text = privateKeyPass(text);
    for (const Rule& rule : headerRules())
        text.replace(rule.expression, rule.replacement);
    text = xmlPass(text);
    text = keyValuePass(text);
    text = optionPass(text);
    text = netrcPass(text);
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

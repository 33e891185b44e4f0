#include "domain/StringUtilities.h"

#include <QRegularExpression>

namespace mirvo {

std::optional<QString> nonBlank(const QString& text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return text;
    }
    return std::nullopt;
}

QString logCorrelationSafe(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("-");
    QString out = text;
    // White space is all in the basic plane, so UTF-16 units stand for whole scalars here.
    for (QChar& c : out) {
        if (c.isSpace() || c == QLatin1Char('='))
            c = QLatin1Char('_');
    }
    return out;
}

QString withoutAddressSecrets(const QString& text)
{
    static const QRegularExpression address(
        QStringLiteral(R"((?i)\b([a-z][a-z0-9+.\-]*://)(?:[^\s/?#]*@)?([^\s/?#]*[^\s?#]*)(?:[?#][^\s"'<>]*)?)"));
    if (!text.contains(QLatin1String("://")))
        return text;
    QString out = text;
    out.replace(address, QStringLiteral("\\1\\2"));
    return out;
}

QString outsideTextExcerpt(const QString& text, qsizetype limit)
{
    qsizetype cut = text.size();
    if (cut > limit) {
        cut = limit;
        // Never between the halves of a surrogate pair.
        if (cut > 0 && text[cut - 1].isHighSurrogate())
            --cut;
    }
    QString out = text.left(cut);
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    if (cut < text.size())
        out += QChar(0x2026);
    return out;
}

} // namespace mirvo

/*
 * Turns the bytes of an update feed into a checked entry, or into one message that says what is
 * wrong. The parser tests the fields one after another and stops at the first that fails, so a
 * caller gets a full entry or none. It leans on the version and address rules here, which also
 * stand alone as plain functions of their arguments.
 */
#include "updates/UpdateFeed.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVersionNumber>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace mirvo::updates {

// Takes one to four dot-separated numbers. Nine digits at most keep each within an int, which
// compareVersions needs for its segments.
bool isValidVersion(const QString& version)
{
    // Anchored as a whole: "$" alone would admit a final line feed.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[0-9]{1,9}(\\.[0-9]{1,9}){0,3}"_s));
    return pattern.match(version).hasMatch();
}

int compareVersions(const QString& a, const QString& b)
{
    // A missing component is 0, so "1.0" and "1.0.0.0" are the release 1.0.0 spelled otherwise.
    const QList<int> left = QVersionNumber::fromString(a).segments();
    const QList<int> right = QVersionNumber::fromString(b).segments();
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // value() gives 0 past the end of the shorter list: "1.2" against "1.2.1" ties twice, then
        // compares 0 with 1 and returns -1.
        const int x = left.value(i);
        const int y = right.value(i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool isAllowedUpdateURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == "https"_L1)
        return true;
    if (url.scheme() != "http"_L1)
        return false;
    // A host name leaves the address null, which is not loopback, so "localhost" needs its own
    // test.
    const QHostAddress host(url.host());
    return host.isLoopback() || url.host() == "localhost"_L1;
}

std::expected<UpdateFeedEntry, QString> UpdateFeedEntry::parse(const QByteArray& json, const QUrl& feedURL)
{
    const auto fail = [](const QString& why) { return std::unexpected(u"The update feed is malformed: %1."_s.arg(why)); };
    if (json.size() > maximumFeedBytes)
        return fail(u"it is too large"_s);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return fail(u"it is not a JSON object"_s);
    const QJsonObject o = document.object();
    const auto text = [&o](const char* key) { return o.value(QLatin1StringView(key)); };

    UpdateFeedEntry entry;
    if (!text("version").isString() || !isValidVersion(text("version").toString()))
        return fail(u"\"version\" is not a version number"_s);
    entry.version = text("version").toString();
    if (!text("build").isString())
        return fail(u"\"build\" is missing"_s);
    entry.build = text("build").toString();
    if (!text("url").isString())
        return fail(u"\"url\" is missing"_s);
    // A relative address takes its scheme and host from the feed's, so the rule must be tested on
    // the resolved one.
    entry.archiveURL = feedURL.resolved(QUrl(text("url").toString(), QUrl::StrictMode));
    if (!isAllowedUpdateURL(entry.archiveURL))
        return fail(u"\"url\" is not an https address"_s);
    // Whole numbers only, as JSON doubles hold them exactly up to 2^53.
    const double size = text("size").toDouble(-1);
    // A missing or non-numeric size became -1. The range is tested before the cast, as converting
    // an out-of-range double is undefined; 1.5 casts to 1 and is refused as unequal.
    if (!text("size").isDouble() || size < 1 || size > 9007199254740992.0 || size != double(qint64(size)))
        return fail(u"\"size\" is not a byte count"_s);
    entry.size = qint64(size);
    const QByteArray hex = text("sha256").toString().toLatin1();
    static const QRegularExpression hexPattern(QRegularExpression::anchoredPattern(u"[0-9a-fA-F]{64}"_s));
    // Must precede fromHex, which skips invalid characters silently. 64 digits give 32 bytes.
    if (!text("sha256").isString() || !hexPattern.match(QString::fromLatin1(hex)).hasMatch())
        return fail(u"\"sha256\" is not a SHA-256 digest"_s);
    entry.sha256 = QByteArray::fromHex(hex);
    // May be absent, but a present value of another type, null included, is refused instead of
    // being read as false.
    if (o.contains("information_only"_L1)) {
        if (!text("information_only").isBool())
            return fail(u"\"information_only\" is not true or false"_s);
        entry.informationOnly = text("information_only").toBool();
    }
    if (o.contains("notes"_L1) && !text("notes").isString())
        return fail(u"\"notes\" is not text"_s);
    entry.notes = text("notes").toString();
    return entry;
}

} // namespace mirvo::updates

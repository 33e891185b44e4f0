#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <expected>

namespace mirvo::updates {

// One release as "feed.json" announces it. The feed is read only after its signature verified.
struct UpdateFeedEntry {
    QString version;      // digits and dots ("1.4.3"); also the install folder's name
    QString build;
    QUrl archiveURL;      // resolved against the feed's own address
    qint64 size = 0;      // bytes of the archive
    QByteArray sha256;    // 32 raw bytes
    bool informationOnly = false;
    QString notes;

    static constexpr qsizetype maximumFeedBytes = 64 * 1024;

    // Every field checked; the error is a short English text for the log and the owner.
    static std::expected<UpdateFeedEntry, QString> parse(const QByteArray& json, const QUrl& feedURL);
};

// "1.10" > "1.9", and a missing component is 0 ("1.0" == "1.0.0.0"); both must be valid versions (see
// isValidVersion).
int compareVersions(const QString& a, const QString& b);
// One to four dot-separated numbers of at most nine digits each.
bool isValidVersion(const QString& version);

// Update feeds and archives come over https, or plain http to this machine only (tests, local runs).
bool isAllowedUpdateURL(const QUrl& url);

} // namespace mirvo::updates

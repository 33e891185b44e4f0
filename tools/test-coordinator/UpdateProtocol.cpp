/*
 * Publishes a signed software release on a test coordinator: a JSON feed, the archive it describes
 * and a detached signature beside each. Setting a release builds the feed from its fields, signs
 * feed and archive with the one key held here, and registers all four as static files. A release
 * can override the feed body, the digest or either signature, so a client can be shown mismatched
 * data.
 */
#include "UpdateProtocol.h"

#include "TestCoordinator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

using namespace Qt::StringLiterals;

namespace mirvo::test {

namespace {

QString archiveNameOf(const UpdateProtocol::Release& release)
{
    // With no name given, version 1.2.0 becomes mirvo-1.2.0.tar.gz.
    return release.archiveName.isEmpty() ? u"mirvo-%1.tar.gz"_s.arg(release.version) : release.archiveName;
}

} // namespace

UpdateProtocol::UpdateProtocol(TestCoordinator& coordinator, QByteArray secretKey)
    : m_coordinator(coordinator), m_secretKey(std::move(secretKey))
{
}

UpdateProtocol& UpdateProtocol::install(TestCoordinator& coordinator, QByteArray secretKey)
{
    // state() default-constructs its type, which this class's constructor does not allow, hence
    // the wrapper. A second install replaces the protocol, so references from the first one
    // dangle.
    struct Holder {
        std::unique_ptr<UpdateProtocol> protocol;
    };
    auto& holder = coordinator.state<Holder>();
    holder.protocol = std::make_unique<UpdateProtocol>(coordinator, std::move(secretKey));
    return *holder.protocol;
}

std::optional<QByteArray> UpdateProtocol::readKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Trimming lets the key file end in a newline; strict decoding rejects any other stray
    // character.
    const auto decoded = QByteArray::fromBase64Encoding(file.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_SECRETKEYBYTES)
        return std::nullopt;
    return decoded.decoded;
}

QByteArray UpdateProtocol::sign(const QByteArray& data, const QByteArray& secretKey)
{
    if (sodium_init() < 0 || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    // The 64 signature bytes become 88 base64 characters plus the newline.
    return signature.toBase64() + '\n';
}

QByteArray UpdateProtocol::feedFor(const Release& release)
{
    // The url is the bare archive name, without the /updates/ folder it is served from.
    QJsonObject feed{
        {u"version"_s, release.version},
        {u"build"_s, release.build},
        {u"url"_s, archiveNameOf(release)},
        {u"size"_s, double(release.archive.size())},
        {u"sha256"_s, QString::fromLatin1(release.announcedSHA256.value_or(
                          QCryptographicHash::hash(release.archive, QCryptographicHash::Sha256).toHex()))},
        {u"information_only"_s, release.informationOnly},
        {u"notes"_s, release.notes},
    };
    return QJsonDocument(feed).toJson(QJsonDocument::Compact);
}

void UpdateProtocol::setRelease(Release release)
{
    // Signing covers these exact bytes, so an overridden body still gets a matching signature
    // unless that is overridden too.
    const QByteArray feed = release.feedBody.value_or(feedFor(release));
    const QString archivePath = u"/updates/"_s + archiveNameOf(release);
    m_coordinator.serveBytes(QString::fromLatin1(feedPath), feed, {"application/json"});
    m_coordinator.serveBytes(QString::fromLatin1(feedPath) + u".sig"_s,
                             release.feedSignature.value_or(sign(feed, m_secretKey)), {"text/plain"});
    m_coordinator.serveBytes(archivePath, release.archive, {"application/gzip"});
    m_coordinator.serveBytes(archivePath + u".sig"_s,
                             release.archiveSignature.value_or(sign(release.archive, m_secretKey)), {"text/plain"});
}

} // namespace mirvo::test

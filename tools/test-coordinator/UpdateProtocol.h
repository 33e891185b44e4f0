#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mirvo::test {

class TestCoordinator;

// The update feed: GET "/updates/feed.json", "/updates/<archive>" and each one's ".sig", signed with
// a secret key the build made (never committed). Archives answer Range requests. The test sets the
// release; its fault fields replace what would be served.
//   auto& updates = UpdateProtocol::install(coordinator, *UpdateProtocol::readKey(path));
//   updates.setRelease({.version = u"2.0.0"_s, .archive = bytes});
class UpdateProtocol {
public:
    static constexpr auto feedPath = "/updates/feed.json";

    struct Release {
        QString version = {};
        QString build = QStringLiteral("1");
        QByteArray archive = {};
        QString archiveName = {}; // empty: "mirvo-<version>.tar.gz"
        bool informationOnly = false;
        QString notes = {};
        // Faults.
        std::optional<QByteArray> feedSignature = {};
        std::optional<QByteArray> archiveSignature = {};
        std::optional<QByteArray> announcedSHA256 = {}; // hex
        std::optional<QByteArray> feedBody = {};        // served (and signed) instead of the feed made here
    };

    static UpdateProtocol& install(TestCoordinator& coordinator, QByteArray secretKey);

    // The base64 key in a file of mirvo-update-sign's; none when it holds none.
    static std::optional<QByteArray> readKey(const QString& path);
    // Base64 ed25519 signature of data, as the ".sig" files hold it.
    static QByteArray sign(const QByteArray& data, const QByteArray& secretKey);
    // The feed document of a release (before any fault).
    static QByteArray feedFor(const Release& release);

    void setRelease(Release release);
    const QByteArray& secretKey() const { return m_secretKey; }

    UpdateProtocol(TestCoordinator& coordinator, QByteArray secretKey);

private:
    TestCoordinator& m_coordinator;
    QByteArray m_secretKey;
};

} // namespace mirvo::test

#pragma once

#include <QString>
#include <QUrl>

#include <expected>

namespace mirvo {
class UserDefaults;
}

namespace mirvo::test {

// Enrols the profile this process runs in (its HOME, its keyring) with a local coordinator, as setup
// would: config.yaml with a schedule that runs at once (always, no idle wait, mains power not
// required, no pauses), and the worker token in the keyring. Returns the config file's path.
std::expected<QString, QString> enrolLocalProfile(const QUrl& coordinator, const QString& workerID,
                                                  const QString& token);

// Points the profile's updater at a local feed whose signatures the public key in `publicKeyFile`
// (base64, as mirvo-update-sign writes it) checks; the application trusts it only in builds that
// admit demo data.
std::expected<void, QString> pointLocalProfileAtUpdateFeed(const QUrl& feed, const QString& publicKeyFile);

// Points the updater of the profile whose settings are `defaults` at the local coordinator's feed path,
// which answers "not found" where the run serves no feed: a test's application never asks the maker's.
void pointProfileAtLocalFeed(UserDefaults& defaults, const QUrl& coordinator);

} // namespace mirvo::test

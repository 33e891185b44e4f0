#pragma once

#include <QJsonValue>
#include <QString>

namespace mirvo {

// What leaves the machine in a diagnostics bundle or a crash report first loses its credentials and the
// paths that name the owner's account. Pure functions working by fixed patterns; whatever none of them
// matches passes through unchanged. `homeFolder` is the owner's home (default: the current one).
namespace DiagnosticRedaction {

// Three passes: credentials (bearer tokens, "token=…"-style values quoted or not, JSON values under such
// keys, cookie headers, secret API keys, the user and password of an address, signatures of signed
// addresses, e-mail addresses), whole lines holding
// "token:", "secret:", "password:", "api_key:" or "apikey:" (cut after their first colon), then paths
// under the home folder, /home, /root, /run/user and the macOS user folders, each becoming
// "[REDACTED_PATH]".
QString redact(const QString& text);
QString redact(const QString& text, const QString& homeFolder);

// A parsed JSON value of the same shape: values under keys that look like credentials become
// "[REDACTED]" (nested values included, unread), every text passes redact(), the rest stays.
QJsonValue sanitizeJSONObject(const QJsonValue& value);
QJsonValue sanitizeJSONObject(const QJsonValue& value, const QString& homeFolder);

// The key, lower-cased, holds "token", "secret", "password", "api_key", "apikey", "authorization" or
// "cookie".
bool isSensitiveJSONKey(const QString& key);

// A crash report's body: the credential and line passes of redact(), and user folders keep their place
// in a path ("/home/<redacted>/lib/…"), so backtraces stay readable.
QString redactCrashReport(const QString& text, const QString& homeFolder);

} // namespace DiagnosticRedaction
} // namespace mirvo

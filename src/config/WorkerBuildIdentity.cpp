#include "config/WorkerBuildIdentity.h"

#include "platform/BuildConfig.h"

#include <QCryptographicHash>
#include <QFile>

#include <future>
#include <mutex>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> nonEmpty(const char* text)
{
    const QString s = QString::fromUtf8(text);
    return s.isEmpty() ? std::nullopt : std::optional(s);
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString t = text->trimmed();
    return t.isEmpty() ? std::nullopt : std::optional(t);
}

std::shared_future<WorkerBuildIdentity>& pending()
{
    static std::once_flag once;
    static std::shared_future<WorkerBuildIdentity> future;
    std::call_once(once, [] {
        future = std::async(std::launch::async, [] {
                     return WorkerBuildIdentity::make(
                         nonEmpty(build::version), nonEmpty(build::buildNumber),
                         WorkerBuildIdentity::executableHashPrefix(u"/proc/self/exe"_s));
                 }).share();
    });
    return future;
}

} // namespace

void WorkerBuildIdentity::prepare()
{
    pending();
}

const WorkerBuildIdentity& WorkerBuildIdentity::current()
{
    return pending().get();
}

QString WorkerBuildIdentity::appVersion()
{
    return nonEmpty(build::version).value_or(u"unknown"_s);
}

WorkerBuildIdentity WorkerBuildIdentity::make(const std::optional<QString>& shortVersion,
                                              const std::optional<QString>& buildNumber,
                                              const std::optional<QString>& executableHash)
{
    WorkerBuildIdentity identity;
    identity.coarseVersion = resolveCoarseVersion(shortVersion, buildNumber);
    identity.buildNumber = buildNumber;
    identity.identity = formatIdentity(identity.coarseVersion, buildNumber, executableHash);
    return identity;
}

std::optional<QString> WorkerBuildIdentity::resolveCoarseVersion(const std::optional<QString>& shortVersion,
                                                                 const std::optional<QString>& buildNumber)
{
    if (auto v = trimmedNonEmpty(shortVersion))
        return v;
    return trimmedNonEmpty(buildNumber);
}

std::optional<QString> WorkerBuildIdentity::executableHashPrefix(const QString& executablePath)
{
    QFile file(executablePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // Read in chunks, never mapped: a mapped executable (over 100 MB with debug information) would count
    // towards the process's resident peak.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex().left(12));
}

std::optional<QString> WorkerBuildIdentity::formatIdentity(const std::optional<QString>& coarseVersion,
                                                           const std::optional<QString>& buildNumber,
                                                           const std::optional<QString>& executableHash)
{
    const auto v = trimmedNonEmpty(coarseVersion);
    const auto b = trimmedNonEmpty(buildNumber);
    const auto hashPart = [&](const QString& head) {
        return executableHash ? head + " sha256:"_L1 + *executableHash : head;
    };
    if (v) {
        const QString head = (b && *b != *v) ? *v + QLatin1Char('+') + *b : *v;
        return hashPart(head);
    }
    if (b)
        return hashPart("build-"_L1 + *b);
    if (executableHash)
        return "sha256:"_L1 + *executableHash;
    return std::nullopt;
}

} // namespace mirvo

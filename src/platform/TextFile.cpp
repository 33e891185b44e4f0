#include "platform/TextFile.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace mirvo {

std::expected<std::optional<QString>, QString> readUtf8File(const QString& path, qint64 maxBytes)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode))
        return std::unexpected(QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(file.errorString());
    // One byte past the limit, in case the file grew since it was measured.
    const bool limited = maxBytes < std::numeric_limits<qint64>::max();
    const QByteArray bytes = limited ? file.read(maxBytes + 1) : file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(file.errorString());
    if (limited && bytes.size() > maxBytes) {
        const bool wholeMiB = maxBytes % (1024 * 1024) == 0;
        return std::unexpected(wholeMiB ? QStringLiteral("larger than %1 MiB").arg(maxBytes / (1024 * 1024))
                                        : QStringLiteral("larger than %1 bytes").arg(maxBytes));
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::unexpected(QStringLiteral("not valid UTF-8"));
    return text;
}

std::optional<QString> readUtf8Text(const QString& path)
{
    return readUtf8File(path).value_or(std::nullopt);
}

} // namespace mirvo

/*
 * Reads a whole file as strict UTF-8: a failed open, a read error or bytes the decoder flags give
 * none, while an empty file gives empty text.
 */
#include "services/TextFiles.h"

#include <QFile>
#include <QStringDecoder>

namespace mirvo {

std::optional<QString> readUtf8File(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace mirvo

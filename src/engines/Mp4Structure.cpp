/*
 * Walks the top-level boxes of an MP4 by their headers alone, through a reader the caller
 * supplies, and collects the byte ranges of the metadata boxes.
 */
#include "engines/Mp4Structure.h"

#include <QtEndian>

namespace mirvo::engines {

std::expected<Mp4Layout, AudioDecodeError> readMp4Layout(
    const std::function<std::expected<QByteArray, int>(qint64, qint64)>& peek, qint64 size, const QString&,
    std::stop_token stop)
{
    Mp4Layout layout;
    for (qint64 pos = 0; pos + 8 <= size && !stop.stop_requested();) {
        const auto head = peek(pos, 16);
        if (!head || head->size() < 8)
            break;
        qint64 length = qFromBigEndian<quint32>(head->constData());
        if (length == 1 && head->size() == 16)
            length = qint64(qFromBigEndian<quint64>(head->constData() + 8));
        else if (length == 0)
            length = size - pos;
        // A length under 8 would not cover the box's own header, and 0 or less would stop the walk
        // advancing. Ranges found before the bad box are kept.
        if (length < 8 || length > size - pos)
            break;
        const QByteArray type = head->mid(4, 4);
        if (type == "moov" || type == "moof" || type == "mfra")
            layout.metadata.emplace_back(pos, pos + length);
        pos += length;
    }
    return layout;
}

} // namespace mirvo::engines

#pragma once

#include "engines/AudioPipeline.h"

#include <QByteArray>

#include <expected>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

namespace mirvo::engines {

// What an MP4's boxes say, read without FFmpeg: where its metadata lies (the moov box, and the moof boxes of a
// fragmented file; [start, end) byte ranges of the whole file).
struct Mp4Layout {
    std::vector<std::pair<qint64, qint64>> metadata;
    qint64 indexEntries = 0;
};

std::expected<Mp4Layout, AudioDecodeError> readMp4Layout(
    const std::function<std::expected<QByteArray, int>(qint64, qint64)>& peek, qint64 size, const QString& path,
    std::stop_token stop);

} // namespace mirvo::engines

#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace mirvo {

// The file system that holds a path, in bytes: `freeBytes` is what an ordinary user may still write.
struct VolumeSpace {
    quint64 totalBytes = 0;
    quint64 freeBytes = 0;
    bool operator==(const VolumeSpace&) const = default;
};

// The one reader of free space: statvfs of the nearest existing location at or above `path`, so a
// folder not yet created reads as the volume it will be made on. None when even that cannot be read.
std::optional<VolumeSpace> volumeSpace(const QString& path);

// The one walker of a folder's size: the regular files under `folder` by their length, hidden entries
// (and what hidden folders hold) and links left out. None when `folder` is not a folder, the walk fails,
// or it is still walking at `deadline` (a folder of a hundred thousand files, or a thousand levels deep,
// takes seconds).
std::optional<quint64> folderSizeBytes(const QString& folder,
                                       std::chrono::steady_clock::time_point deadline =
                                           std::chrono::steady_clock::time_point::max());

} // namespace mirvo

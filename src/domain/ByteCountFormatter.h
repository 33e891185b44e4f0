#pragma once

#include <QLocale>
#include <QString>

namespace mirvo {

// Byte counts for people, in decimal units (1 KB = 1,000 bytes) as file sizes are shown: the largest
// allowed unit the count reaches, with 0 decimals for bytes and KB, 1 for MB and 2 from GB up, trailing
// zeros dropped ("512 MB", "1.6 GB", "1 byte", "0 KB").
namespace ByteCountFormatter {

enum Unit : unsigned {
    bytes = 1u << 0,
    kilobytes = 1u << 1,
    megabytes = 1u << 2,
    gigabytes = 1u << 3,
    terabytes = 1u << 4,
    petabytes = 1u << 5,
    allUnits = 0x3f,
};

// `units` is a set of Unit flags; none counts as all. Numbers follow `locale`.
QString format(qint64 byteCount, unsigned units = allUnits, const QLocale& locale = QLocale());

} // namespace ByteCountFormatter
} // namespace mirvo

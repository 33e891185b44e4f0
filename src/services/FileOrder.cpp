/*
 * Sorts a file listing by modification date, newest first, with unreadable dates last.
 */
#include "services/FileOrder.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

namespace mirvo {

void sortNewestFirst(QFileInfoList& entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime da = a.lastModified(QTimeZone::UTC);
        const QDateTime db = b.lastModified(QTimeZone::UTC);
        // With b undated, only a dated a goes first; two undated entries tie.
        if (!db.isValid())
            return da.isValid();
        return da.isValid() && da > db;
    });
}

} // namespace mirvo

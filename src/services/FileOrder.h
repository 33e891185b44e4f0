#pragma once

#include <QFileInfo>

namespace mirvo {

// Newest modification first; entries whose date cannot be read go last. Stable: equal dates keep the
// listing's order.
void sortNewestFirst(QFileInfoList& entries);

} // namespace mirvo

#pragma once

#include "platform/Log.h"

namespace mirvo::updates {
// The updater's decisions ("computer.mirvo.UpdateController").
MIRVO_DECLARE_LOG_CATEGORY(lcUpdateController)
} // namespace mirvo::updates

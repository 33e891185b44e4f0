#pragma once

#include "platform/Log.h"

namespace mirvo::shell {
// Every part of the delegate logs here ("computer.mirvo.AppDelegate").
MIRVO_DECLARE_LOG_CATEGORY(lcAppDelegate)
} // namespace mirvo::shell

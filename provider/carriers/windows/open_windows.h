#pragma once

#include "provider/carriers/container/window_registry.h"

namespace krsdk::csp {

/// The windows that the plug-in is showing in this process. The address that a callback brings counts only while it is
/// found here, and what it finds lives until the last callback has returned.
WindowRegistry& open_windows();

}  // namespace krsdk::csp

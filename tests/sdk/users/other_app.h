#pragma once

#include "tests/support/child_process.h"

// What a second app of the person's does meanwhile, in a process of its own.

namespace krsdk::test {

/// Deletes the stored user, given as the entry that the first argument names, which may have been replaced meanwhile;
/// none is left listed.
extern const ChildRoutine deleteTheEntry;

}  // namespace krsdk::test

#pragma once

#include <krsdk/csp/module.h>

// The readers that keep containers as folders of the file system.

namespace krsdk::csp {

/// The provider's keys directory.
const SUPSYS_FUNCTION_TABLE* duzurev_reader_get_table();
/// Its subdirectory "hsm_keys", whose containers must be protected by an encryption carrier.
const SUPSYS_FUNCTION_TABLE* hsm_reader_get_table();

/// Floppy drives.
const SUPSYS_FUNCTION_TABLE* fat12_reader_get_table();
const SUPSYS_FUNCTION_TABLE* fat12_reader_get_group_table();

/// Flash drives, which a script finds by their labels.
const SUPSYS_FUNCTION_TABLE* default_reader_get_table();
const SUPSYS_FUNCTION_TABLE* default_reader_get_group_table();

/// Directories that the configuration lists.
const SUPSYS_FUNCTION_TABLE* dir_reader_get_table();
const SUPSYS_FUNCTION_TABLE* dir_reader_get_group_table();

}  // namespace krsdk::csp

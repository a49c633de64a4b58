#pragma once

#include <cstddef>
#include <string_view>

#include <krsdk/secret_bytes.h>

#include "provider/support/status.h"

// Randomness that was made elsewhere and installed as files. A file is a sequence of records, each of 32 bytes and a
// 4-byte trailer. Bytes are taken from the end and cut off, so that none is used twice.

namespace krsdk::csp {

enum class SeedFileMode {
  Mirrored,         ///< Equal files. They are read to the byte, and trailers are skipped.
  MirroredWithCrc,  ///< Equal files whose trailers are CRC-32 values. A record is taken whole.
  Shares,           ///< Files that are added modulo 2. A record is taken whole.
};

struct SeedFileSet {
  std::string_view nickname;
  SeedFileMode mode;
  std::size_t file_count;
  std::string_view folder_prefix;
};

/// `NTE_PROVIDER_DLL_FAIL` unless every file can be read and written.
Status uni_register(const SeedFileSet& set);

/// Fills `output`, or fails:
/// - `NTE_BAD_DATA` if a file is missing, or their sizes disagree; then they are cut back to common whole records.
/// - `ERROR_NOT_ENOUGH_MEMORY` if too little is left; the files are emptied.
/// - `NTE_PROVIDER_DLL_FAIL` for records that are damaged, which are dropped, and for any failure of the system. What
///   the reading takes of a record counts as damaged if it is all zeros, in any file or in the files combined: a
///   reading that was cut short leaves such zeros, and so do shares that cancel.
Status uni_rndm(const SeedFileSet& set, MutableByteView output);

}  // namespace krsdk::csp

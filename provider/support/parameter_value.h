#pragma once

#include <cstring>
#include <type_traits>

#include <krsdk/bytes.h>
#include <krsdk/csp/types.h>

#include "provider/support/status.h"

namespace krsdk::csp {

/// The number or record at the address that a caller has given as a parameter's value. It need not be aligned.
template <typename T = std::uint32_t>
T value_at(const void* value) requires std::is_trivially_copyable_v<T> {
  T copy;
  std::memcpy(static_cast<void*>(&copy), value, sizeof copy);
  return copy;
}

/// `ERROR_INVALID_PARAMETER` for a blob that has a size but no address.
inline Expected<ByteView> view_of(const CRYPT_DATA_BLOB& blob) {
  if (blob.data == nullptr && blob.size != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  return ByteView{blob.data, blob.size};
}

}  // namespace krsdk::csp

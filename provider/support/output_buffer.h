#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include <krsdk/bytes.h>

#include "provider/support/status.h"

namespace krsdk::csp {

/// The bytes of a number or a plain record, as they lie in memory.
template <typename T>
ByteView object_bytes(const T& object) requires std::is_trivially_copyable_v<T> {
  return {reinterpret_cast<const std::uint8_t*>(&object), sizeof object};
}

/// A caller's buffer with its in/out length: the size protocol of every getter.
///
/// The needed length is always written back. Without a buffer that is all, and the call succeeds; a buffer that is too
/// small gives `ERROR_MORE_DATA` and is left alone.
class OutputBuffer {
 public:
  OutputBuffer(void* data, std::uint32_t& length)
      : data_{static_cast<std::uint8_t*>(data)}, capacity_{data != nullptr ? length : 0}, length_{&length} {}

  bool is_size_query() const { return data_ == nullptr; }
  /// The whole buffer, for a getter that takes its question from it. Empty for a size query.
  MutableByteView room() const { return {data_, capacity_}; }

  /// Announces `size` bytes without writing them, for a value that must not be made in vain:
  ///
  ///     RETURN_IF_FAILED(output.reserve(size));
  ///     if (output.is_size_query()) return {};
  Status reserve(std::size_t size) const;

  Status write(ByteView value) const;
  /// Writes the text and a terminator.
  Status write_text(std::string_view text) const;
  template <typename T>
  Status write_object(const T& object) const {
    return write(object_bytes(object));
  }

  /// Only sets the length, for a getter whose whole answer it is.
  void set_length(std::uint32_t length) const { *length_ = length; }

 private:
  std::uint8_t* data_;
  std::size_t capacity_;
  std::uint32_t* length_;
};

}  // namespace krsdk::csp

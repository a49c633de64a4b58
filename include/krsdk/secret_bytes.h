#pragma once

#include <cstddef>
#include <memory>

#include <krsdk/bytes.h>

namespace krsdk {

/// Overwrites memory with zeros in a way that the compiler cannot drop.
KRSDK_API void wipe(void* memory, std::size_t size) noexcept;
inline void wipe(MutableByteView bytes) noexcept { wipe(bytes.data(), bytes.size()); }

/// Compares in a time that depends on the sizes alone.
KRSDK_API bool constantTimeEqual(ByteView a, ByteView b) noexcept;

/// A key, a password or anything derived from one.
///
/// Every block that it has held is wiped before it is freed. It is no range and converts to nothing, so it cannot be
/// formatted, streamed or encoded by accident: its content is reached only by asking for `view()` or `text()`.
class SecretBytes {
 public:
  SecretBytes() = default;
  /// `size` zero bytes.
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(std::string_view text) : SecretBytes{asBytes(text)} {}
  /// Takes over the result of a decoder, and wipes the buffer that it came in.
  explicit SecretBytes(Bytes&& bytes) : SecretBytes{ByteView{bytes}} { wipe(bytes); }

  ByteView view() const { return bytes_; }
  MutableByteView mutableView() { return bytes_; }
  std::string_view text() const { return asText(bytes_); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  void append(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  /// Pads with zeros, or wipes what is cut off.
  void resize(std::size_t size) {
    if (size < bytes_.size()) {
      wipe(mutableView().subspan(size));
    }
    bytes_.resize(size);
  }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return constantTimeEqual(a.view(), b.view()); }

 private:
  template <typename T>
  struct WipingAllocator {
    using value_type = T;
    T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* block, std::size_t count) {
      wipe(block, count * sizeof(T));
      std::allocator<T>{}.deallocate(block, count);
    }
    bool operator==(const WipingAllocator&) const = default;
  };

  std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> bytes_;
};

}  // namespace krsdk

#include "provider/keys/material/data_blob.h"

#include "platform/base/byte_order.h"

namespace krsdk::csp {
namespace {

/// Two running sums: whole pairs of 64-bit words are dealt out between them, and what is left goes into both.
class CheckSums {
 public:
  explicit CheckSums(ByteView data) : rest_{data} {
    while (rest_.size() >= 2 * sizeof(std::uint64_t)) {
      a_ += take<std::uint64_t>();
      b_ += take<std::uint64_t>();
    }
    add_to_both<std::uint64_t>();
    add_to_both<std::uint32_t>();
    add_to_both<std::uint16_t>();
    add_to_both<std::uint8_t>();
  }

  std::uint32_t folded() const { return static_cast<std::uint32_t>(a_ ^ b_ ^ (a_ >> 32) ^ (b_ >> 32)); }

 private:
  template <typename Unit>
  Unit take() {
    const auto unit = loadLittleEndian<Unit>(rest_);
    rest_ = rest_.subspan(sizeof(Unit));
    return unit;
  }

  template <typename Unit>
  void add_to_both() {
    if (rest_.size() >= sizeof(Unit)) {
      const Unit unit = take<Unit>();
      a_ += unit;
      b_ += unit;
    }
  }

  ByteView rest_;
  std::uint64_t a_ = 0x243F6A8885A308D3;  // The first digits of pi.
  std::uint64_t b_ = 0x13198A2E03707344;
};

}  // namespace

std::uint32_t CheckMem32(ByteView data) { return CheckSums{data}.folded(); }

DataBlob& DataBlob::operator=(const DataBlob& other) {
  if (this != &other) {
    overwrite();
    bytes_ = other.bytes_;
    check_word_ = other.check_word_;
  }
  return *this;
}

DataBlob& DataBlob::operator=(DataBlob&& other) noexcept {
  if (this != &other) {
    overwrite();
    bytes_ = std::move(other.bytes_);
    check_word_ = other.check_word_;
  }
  return *this;
}

DataBlob::~DataBlob() { overwrite(); }

void DataBlob::overwrite() noexcept {
  constexpr std::uint8_t kWipedBlob = 0x42;
  // Through a volatile pointer, so that the stores are not dropped as dead ahead of the release.
  volatile std::uint8_t* bytes = bytes_.data();
  for (std::size_t at = 0; at < bytes_.size(); ++at) {
    bytes[at] = kWipedBlob;
  }
}

}  // namespace krsdk::csp

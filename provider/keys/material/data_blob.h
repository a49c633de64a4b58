#pragma once

#include <cstdint>
#include <utility>

#include <krsdk/secret_bytes.h>

namespace krsdk::csp {

/// The check word of `data`. It detects damage, not forgery. The stored root seed carries one, so it is frozen.
std::uint32_t CheckMem32(ByteView data);

inline bool VerifyMem32(ByteView data, std::uint32_t check_word) { return CheckMem32(data) == check_word; }

/// Secret bytes with their check word, so that damage in memory is noticed before they are used.
class DataBlob {
 public:
  DataBlob() : DataBlob{SecretBytes{}} {}
  explicit DataBlob(SecretBytes bytes) : bytes_{std::move(bytes)}, check_word_{CheckMem32(bytes_.view())} {}
  explicit DataBlob(ByteView bytes) : DataBlob{SecretBytes{bytes}} {}
  DataBlob(const DataBlob&) = default;
  DataBlob(DataBlob&&) noexcept = default;
  DataBlob& operator=(const DataBlob& other);
  DataBlob& operator=(DataBlob&& other) noexcept;
  /// Overwrites its bytes with 0x42 as it lets them go, ahead of the zeros with which every secret buffer wipes itself.
  ~DataBlob();

  ByteView view() const { return bytes_.view(); }
  std::size_t size() const { return bytes_.size(); }
  std::uint32_t check_word() const { return check_word_; }
  bool intact() const { return VerifyMem32(bytes_.view(), check_word_); }

 private:
  void overwrite() noexcept;

  SecretBytes bytes_;
  std::uint32_t check_word_;
};

}  // namespace krsdk::csp

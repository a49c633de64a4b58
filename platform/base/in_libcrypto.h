#pragma once

#include <memory>

namespace krsdk {

/// Marks the calling thread as inside libcrypto for as long as it lives.
///
/// Libcrypto's own locks are not ours to take around a fork, and a child would inherit for ever each one that another
/// thread held at the fork. So every call of ours into libcrypto is made inside one of these, and a fork waits until
/// none of our threads is inside: once the forking thread holds every fork-safe lock, it shuts the way in, a thread
/// that would enter waits until the fork is done, and the fork goes on when the last one inside has left.
///
/// They nest within a thread without waiting, so code that is inside already may call code that enters. Inside one,
/// take no lock of ours and wait for nothing but libcrypto: a fork that is waiting for this thread to leave holds the
/// fork-safe locks, and lets no other thread in.
class [[nodiscard]] InLibcrypto {
 public:
  InLibcrypto();
  InLibcrypto(const InLibcrypto&) = delete;
  InLibcrypto& operator=(const InLibcrypto&) = delete;
  ~InLibcrypto();
};

/// Releases an object of libcrypto's inside it, wherever its owner goes.
template <auto release>
struct ReleaseInLibcrypto {
  template <typename T>
  void operator()(T* object) const {
    const InLibcrypto inside;
    release(object);
  }
};

/// Owns an object of libcrypto's: `LibcryptoOwned<EVP_PKEY, EVP_PKEY_free>`.
template <typename T, auto release>
using LibcryptoOwned = std::unique_ptr<T, ReleaseInLibcrypto<release>>;

namespace detail {

/// For the fork handlers, which shut the way in after taking every fork-safe lock and open it before releasing them.
void shutLibcryptoForFork();
void openLibcryptoInParent();
void renewLibcryptoInChild();

}  // namespace detail

}  // namespace krsdk

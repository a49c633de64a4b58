#pragma once

#include <memory>

namespace krsdk {

/// Marks the calling thread as inside a library whose locks we cannot take around a fork, for as long as it lives.
///
/// Libcrypto, libgcrypt and the C library's converters keep locks of their own that no call of theirs lets a fork
/// handler take, and a child would inherit for ever each one that another thread held at the fork. So every call of
/// ours into one of them is made inside one of these, and a fork waits until none of our threads is inside: once the
/// forking thread holds every fork-safe lock, it shuts the way in, a thread that would enter waits until the fork is
/// done, and the fork goes on when the last one inside has left.
///
/// They nest within a thread without waiting, so code that is inside already may call code that enters. Inside one,
/// take no lock of ours and wait for nothing but those libraries: a fork that is waiting for this thread to leave holds
/// the fork-safe locks, and lets no other thread in.
class [[nodiscard]] InForeignLibrary {
 public:
  InForeignLibrary();
  InForeignLibrary(const InForeignLibrary&) = delete;
  InForeignLibrary& operator=(const InForeignLibrary&) = delete;
  ~InForeignLibrary();
};

/// Releases a foreign library's object inside it, wherever its owner goes.
template <auto release>
struct ReleaseInForeignLibrary {
  template <typename T>
  void operator()(T* object) const {
    const InForeignLibrary inside;
    release(object);
  }
};

/// Owns an object of libcrypto's: `LibcryptoOwned<EVP_PKEY, EVP_PKEY_free>`.
template <typename T, auto release>
using LibcryptoOwned = std::unique_ptr<T, ReleaseInForeignLibrary<release>>;

namespace detail {

/// For the fork handlers, which shut the way in after taking every fork-safe lock and open it before releasing them.
void shutForeignLibrariesForFork();
void openForeignLibrariesInParent();
void renewForeignLibrariesInChild();

}  // namespace detail

}  // namespace krsdk

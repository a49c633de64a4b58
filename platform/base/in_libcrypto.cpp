#include "platform/base/in_libcrypto.h"

#include <pthread.h>

namespace krsdk {
namespace {

// A waiting writer keeps new readers out, so a fork among busy threads gets in as soon as those inside have left. Since
// a reader that already holds the lock would then wait behind the fork, a thread takes it only at its outermost scope.
constexpr pthread_rwlock_t kOpen = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

constinit pthread_rwlock_t gate = kOpen;
constinit thread_local unsigned depth = 0;

}  // namespace

InLibcrypto::InLibcrypto() {
  if (depth++ == 0) {
    pthread_rwlock_rdlock(&gate);
  }
}

InLibcrypto::~InLibcrypto() {
  if (--depth == 0) {
    pthread_rwlock_unlock(&gate);
  }
}

namespace detail {

void shutLibcryptoForFork() { pthread_rwlock_wrlock(&gate); }

void openLibcryptoInParent() { pthread_rwlock_unlock(&gate); }

/// The child has the forking thread alone, which was not inside.
void renewLibcryptoInChild() { gate = kOpen; }

}  // namespace detail

}  // namespace krsdk

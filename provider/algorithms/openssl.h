#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <krsdk/secret_bytes.h>

#include "platform/base/in_libcrypto.h"

namespace krsdk::csp::algorithms {

/// Throws `std::runtime_error`, and leaves nothing in the thread's OpenSSL error queue, which the host shares.
[[noreturn]] void throw_library_error();

/// For calls that fail only when memory runs out.
inline void require(bool succeeded) {
  if (!succeeded) {
    throw_library_error();
  }
}

template <typename T>
T* required(T* object) {
  require(object != nullptr);
  return object;
}

/// Drops the errors that OpenSSL queues within a scope in which failure is an answer. The scope is inside libcrypto.
class [[nodiscard]] QuietErrors {
 public:
  QuietErrors();
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
  ~QuietErrors();

 private:
  InLibcrypto in_libcrypto_;
};

using Number = LibcryptoOwned<BIGNUM, BN_clear_free>;
using NumberContext = LibcryptoOwned<BN_CTX, BN_CTX_free>;
using Point = LibcryptoOwned<EC_POINT, EC_POINT_clear_free>;

/// Numbers are marked for OpenSSL's constant-time code.
Number make_number(ByteView little_endian = {});
NumberContext make_number_context();
SecretBytes little_endian(const BIGNUM& number, std::size_t size);

/// Null unless `coordinates` is x and then y, little-endian and below p, of a point on the curve.
Point make_point(const EC_GROUP& group, ByteView coordinates);

}  // namespace krsdk::csp::algorithms

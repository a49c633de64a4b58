#pragma once

#include <stdexcept>
#include <utility>

#include <fmt/core.h>

#include <krsdk/bytes.h>
#include <krsdk/cryptoapi.h>

// The CryptoAPI for tests: handles that release themselves, and helpers that throw where a call fails.

namespace krsdk::test {

/// What a call has come to: `EXPECT_EQ(errorOf(CryptHashData(...)), NTE_BAD_HASH_STATE)`.
inline std::uint32_t errorOf(bool succeeded) { return succeeded ? ERROR_SUCCESS : CSP_GetLastError(); }

inline void check(bool succeeded, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (!succeeded) {
    throw std::runtime_error{fmt::format("{}:{}: provider error {:#x}", file, line, CSP_GetLastError())};
  }
}

template <bool (*release)(std::uintptr_t)>
class Handle {
 public:
  Handle() = default;
  Handle(Handle&& other) noexcept : handle_{std::exchange(other.handle_, 0)} {}
  Handle& operator=(Handle other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (handle_ != 0) {
      release(handle_);
    }
  }

  operator std::uintptr_t() const { return handle_; }
  /// The cell for the call that makes the handle.
  std::uintptr_t* out() { return &handle_; }

 private:
  std::uintptr_t handle_ = 0;
};

inline bool releaseContext(HCRYPTPROV context) { return CryptReleaseContext(context, 0); }

using Context = Handle<releaseContext>;
using Key = Handle<CryptDestroyKey>;
using Hash = Handle<CryptDestroyHash>;

inline Context acquire(const char* container = nullptr, std::uint32_t flags = CRYPT_VERIFYCONTEXT | CRYPT_SILENT) {
  Context context;
  check(CryptAcquireContextA(context.out(), container, nullptr, PROV_GOST_2012_256, flags));
  return context;
}

/// Runs `getter(output, length)` by the size protocol.
template <typename Getter>
Bytes fetch(Getter getter) {
  std::uint32_t length = 0;
  check(getter(nullptr, &length));
  Bytes value(length);
  check(getter(value.data(), &length));
  value.resize(length);
  return value;
}

inline Key generateKey(HCRYPTPROV context, ALG_ID algorithm, std::uint32_t flags = 0) {
  Key key;
  check(CryptGenKey(context, algorithm, flags, key.out()));
  return key;
}

inline Hash hashOf(HCRYPTPROV context, ByteView data, ALG_ID algorithm = CALG_GR3411_2012_256, HCRYPTKEY key = 0) {
  Hash hash;
  check(CryptCreateHash(context, algorithm, key, 0, hash.out()));
  check(CryptHashData(hash, data.data(), static_cast<std::uint32_t>(data.size()), 0));
  return hash;
}

inline Bytes hashValue(HCRYPTHASH hash) {
  return fetch([&](auto output, auto length) { return CryptGetHashParam(hash, HP_HASHVAL, output, length, 0); });
}

/// A session key with exactly these 32 bytes.
inline Key keyOf(HCRYPTPROV context, ByteView value, ALG_ID algorithm = CALG_G28147, std::uint32_t flags = 0) {
  const Hash hash = hashOf(context, {});
  check(CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0));
  Key key;
  check(CryptDeriveKey(context, algorithm, hash, flags, key.out()));
  return key;
}

/// Signs the GOST R 34.11-2012 hash of `message` with the context's signature key.
inline Bytes signMessage(HCRYPTPROV context, ByteView message) {
  const Hash hash = hashOf(context, message);
  return fetch(
      [&](auto output, auto length) { return CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, output, length); });
}

/// The DER SubjectPublicKeyInfo of one of the context's keys.
inline Bytes publicKeyInfo(HCRYPTPROV context, std::uint32_t keySpec = AT_SIGNATURE) {
  const Bytes info = fetch([&](std::uint8_t* output, auto length) {
    auto* record = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(output);
    return CryptExportPublicKeyInfo(context, keySpec, X509_ASN_ENCODING, record, length);
  });
  return fetch([&](auto output, auto length) {
    return CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), output, length);
  });
}

}  // namespace krsdk::test

#include "platform/crypto/sha256.h"

#include <algorithm>
#include <array>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <krsdk/crypto_errors.h>

#include "platform/base/in_libcrypto.h"
#include "platform/crypto/libcrypto.h"

namespace krsdk::platform {
namespace {

using DigestContext = LibcryptoOwned<EVP_MD_CTX, EVP_MD_CTX_free>;
using MacContext = LibcryptoOwned<EVP_MAC_CTX, EVP_MAC_CTX_free>;

constexpr auto kHashFailure = "SHA-256 failed";
constexpr auto kHmacFailure = "HMAC-SHA-256 failed";

}  // namespace

struct Sha256::State {
  DigestContext context{EVP_MD_CTX_new()};
};

Sha256::Sha256() {
  const InLibcrypto inLibcrypto;
  state_ = std::make_unique<State>();
  require(state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr), kHashFailure);
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView data) {
  const InLibcrypto inLibcrypto;
  require(EVP_DigestUpdate(state_->context.get(), data.data(), data.size()), kHashFailure);
}

Bytes Sha256::finalize() const {
  const InLibcrypto inLibcrypto;
  const DigestContext copy{EVP_MD_CTX_new()};
  Bytes digest(kSha256Size);
  require(copy && EVP_MD_CTX_copy_ex(copy.get(), state_->context.get()) &&
              EVP_DigestFinal_ex(copy.get(), digest.data(), nullptr),
          kHashFailure);
  return digest;
}

struct HmacSha256::State {
  LibcryptoOwned<EVP_MAC, EVP_MAC_free> algorithm{EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr)};
  MacContext context{algorithm ? EVP_MAC_CTX_new(algorithm.get()) : nullptr};
};

HmacSha256::HmacSha256(ByteView key) {
  const InLibcrypto inLibcrypto;
  state_ = std::make_unique<State>();
  char digest[] = OSSL_DIGEST_NAME_SHA2_256;
  const std::array parameters{OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                              OSSL_PARAM_construct_end()};
  // To libcrypto a null key means "the one set before", so an empty key needs an address.
  const std::uint8_t* keyBytes = key.empty() ? asBytes("").data() : key.data();
  require(state_->context && EVP_MAC_init(state_->context.get(), keyBytes, key.size(), parameters.data()),
          kHmacFailure);
}

HmacSha256::~HmacSha256() = default;

void HmacSha256::update(ByteView data) {
  const InLibcrypto inLibcrypto;
  require(EVP_MAC_update(state_->context.get(), data.data(), data.size()), kHmacFailure);
}

Bytes HmacSha256::finalize() const {
  const InLibcrypto inLibcrypto;
  const MacContext copy{EVP_MAC_CTX_dup(state_->context.get())};
  Bytes code(kSha256Size);
  std::size_t size = 0;
  require(copy && EVP_MAC_final(copy.get(), code.data(), &size, code.size()), kHmacFailure);
  return code;
}

// Each of these enters libcrypto once, not at every step.
Bytes sha256(ByteView data) {
  const InLibcrypto inLibcrypto;
  Sha256 hash;
  hash.update(data);
  return hash.finalize();
}

Bytes hmacSHA256(ByteView key, ByteView data) {
  const InLibcrypto inLibcrypto;
  HmacSha256 hmac{key};
  hmac.update(data);
  return hmac.finalize();
}

SecretBytes pbkdf2SHA256(ByteView password, ByteView salt, unsigned iterations, std::size_t keyLength) {
  SecretBytes key{keyLength};
  const InLibcrypto inLibcrypto;
  if (!std::in_range<int>(std::max({password.size(), salt.size(), keyLength})) ||
      !PKCS5_PBKDF2_HMAC(asText(password).data(), static_cast<int>(password.size()), salt.data(),
                         static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                         static_cast<int>(keyLength), key.data())) {
    ERR_clear_error();
    throw CommonCryptoError{CommonCryptoError::kParameterError};
  }
  return key;
}

}  // namespace krsdk::platform

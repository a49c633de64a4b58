#include "platform/crypto/p256.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "platform/base/in_libcrypto.h"
#include "platform/crypto/libcrypto.h"

namespace krsdk::platform {
namespace {

using KeyContext = LibcryptoOwned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Scalar = LibcryptoOwned<BIGNUM, BN_clear_free>;

constexpr auto kKeyType = "EC";
constexpr auto kCurve = "P-256";
constexpr std::uint8_t kUncompressedPoint = 0x04;
constexpr std::size_t kScalarSize = PrivateKey::kSize - PublicKey::kSize;

std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return {key, ReleaseInLibcrypto<EVP_PKEY_free>{}}; }

KeyContext contextFor(EVP_PKEY* key) {
  const InLibcrypto inLibcrypto;
  KeyContext context{EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr)};
  require(context != nullptr, "The key cannot be used");
  return context;
}

/// A public key, or with `scalar` a private one.
std::shared_ptr<EVP_PKEY> importKey(ByteView point, const BIGNUM* scalar) {
  const InLibcrypto inLibcrypto;
  require(point.size() == PublicKey::kSize && point.front() == kUncompressedPoint,
          "The key holds no uncompressed P-256 point");
  const LibcryptoOwned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder{OSSL_PARAM_BLD_new()};
  require(builder && OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) &&
              OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) &&
              (!scalar || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar)),
          "The key cannot be created");
  const LibcryptoOwned<OSSL_PARAM, OSSL_PARAM_free> parameters{OSSL_PARAM_BLD_to_param(builder.get())};
  const KeyContext context{EVP_PKEY_CTX_new_from_name(nullptr, kKeyType, nullptr)};
  EVP_PKEY* key = nullptr;
  require(
      parameters && context && EVP_PKEY_fromdata_init(context.get()) > 0 &&
          EVP_PKEY_fromdata(context.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, parameters.get()) > 0,
      "The key's point is not on the curve");
  return own(key);
}

Bytes pointOf(const EVP_PKEY* key) {
  const InLibcrypto inLibcrypto;
  Bytes point(PublicKey::kSize);
  std::size_t size = 0;
  require(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &size) &&
              size == point.size(),
          "The key's point cannot be read");
  return point;
}

}  // namespace

PublicKey::PublicKey(ByteView representation) : key_{importKey(representation, nullptr)} {}

Bytes PublicKey::representation() const { return pointOf(key_.get()); }

PrivateKey PrivateKey::generate() {
  const InLibcrypto inLibcrypto;
  auto key = own(EVP_PKEY_Q_keygen(nullptr, nullptr, kKeyType, kCurve));
  require(key != nullptr, "The key cannot be generated");
  return PrivateKey{std::move(key)};
}

PrivateKey::PrivateKey(ByteView representation) {
  const InLibcrypto inLibcrypto;
  require(representation.size() == kSize, "A P-256 private key has 97 bytes");
  // A number marked secure makes libcrypto wipe the copies that it takes.
  const Scalar scalar{BN_secure_new()};
  require(scalar && BN_bin2bn(representation.last(kScalarSize).data(), kScalarSize, scalar.get()),
          "The key cannot be created");
  key_ = importKey(representation.first(PublicKey::kSize), scalar.get());
  require(EVP_PKEY_pairwise_check(contextFor(key_.get()).get()) > 0, "The key's point does not match its scalar");
}

SecretBytes PrivateKey::representation() const {
  const InLibcrypto inLibcrypto;
  SecretBytes bytes{pointOf(key_.get())};
  bytes.resize(kSize);
  BIGNUM* number = nullptr;
  EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &number);
  const Scalar scalar{number};
  require(scalar && BN_bn2binpad(scalar.get(), bytes.data() + PublicKey::kSize, kScalarSize) > 0,
          "The key's scalar cannot be read");
  return bytes;
}

PublicKey PrivateKey::publicKey() const { return PublicKey{pointOf(key_.get())}; }

Bytes PrivateKey::signDigest(ByteView digest) const {
  const InLibcrypto inLibcrypto;
  const KeyContext context = contextFor(key_.get());
  Bytes signature(EVP_PKEY_get_size(key_.get()));
  std::size_t size = signature.size();
  // Naming the hash makes libcrypto refuse a digest of another size.
  require(EVP_PKEY_sign_init(context.get()) > 0 && EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) > 0 &&
              EVP_PKEY_sign(context.get(), signature.data(), &size, digest.data(), digest.size()) > 0,
          "Could not sign the data");
  signature.resize(size);
  return signature;
}

SecretBytes PrivateKey::sharedSecret(const PublicKey& peer) const {
  const InLibcrypto inLibcrypto;
  const KeyContext context = contextFor(key_.get());
  SecretBytes secret{kScalarSize};
  std::size_t size = secret.size();
  // The peer's point was checked when it was imported, and with a cofactor of 1 nothing is left to validate.
  require(EVP_PKEY_derive_init(context.get()) > 0 &&
              EVP_PKEY_derive_set_peer_ex(context.get(), peer.key_.get(), false) > 0 &&
              EVP_PKEY_derive(context.get(), secret.data(), &size) > 0,
          "The keys cannot be agreed");
  return secret;
}

}  // namespace krsdk::platform

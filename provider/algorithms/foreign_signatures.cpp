#include "provider/algorithms/foreign_signatures.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "platform/base/byte_order.h"
#include "provider/algorithms/asn1.h"

namespace krsdk::csp::algorithms {
namespace {

using Key = LibcryptoOwned<EVP_PKEY, EVP_PKEY_free>;
using SigningContext = LibcryptoOwned<EVP_MD_CTX, EVP_MD_CTX_free>;

constexpr std::size_t kEd25519Size = 32;
constexpr std::uint8_t kOddXBit = 0x80;

struct RsaPublicKey {
  BIGNUM* modulus;
  ASN1_INTEGER* exponent;
};

struct RsaPrivateKeyObject {
  BIGNUM* modulus;
  BIGNUM* public_exponent;
  BIGNUM* private_exponent;
  BIGNUM* prime1;
  BIGNUM* prime2;
  BIGNUM* exponent1;
  BIGNUM* exponent2;
  BIGNUM* coefficient;
};

// clang-format off
ASN1_SEQUENCE(RsaPublicKey) = {
    ASN1_SIMPLE(RsaPublicKey, modulus, BIGNUM),
    ASN1_SIMPLE(RsaPublicKey, exponent, ASN1_INTEGER),
} static_ASN1_SEQUENCE_END(RsaPublicKey)

ASN1_SEQUENCE(RsaPrivateKeyObject) = {
    ASN1_IMP(RsaPrivateKeyObject, modulus, BIGNUM, 0),
    ASN1_IMP(RsaPrivateKeyObject, public_exponent, BIGNUM, 1),
    ASN1_IMP_OPT(RsaPrivateKeyObject, private_exponent, CBIGNUM, 2),
    ASN1_IMP_OPT(RsaPrivateKeyObject, prime1, CBIGNUM, 3),
    ASN1_IMP_OPT(RsaPrivateKeyObject, prime2, CBIGNUM, 4),
    ASN1_IMP_OPT(RsaPrivateKeyObject, exponent1, CBIGNUM, 5),
    ASN1_IMP_OPT(RsaPrivateKeyObject, exponent2, CBIGNUM, 6),
    ASN1_IMP_OPT(RsaPrivateKeyObject, coefficient, CBIGNUM, 7),
} static_ASN1_SEQUENCE_END(RsaPrivateKeyObject)

Bytes big_endian(const BIGNUM& number) {
  const InLibcrypto in_libcrypto;
  // clang-format on
  Bytes bytes(static_cast<std::size_t>(BN_num_bytes(&number)));
  BN_bn2bin(&number, bytes.data());
  return bytes;
}

/// Without `private_exponent` it is a public key.
Key make_rsa_key(const BIGNUM* modulus, const BIGNUM* exponent, const BIGNUM* private_exponent = nullptr) {
  const InLibcrypto in_libcrypto;
  const LibcryptoOwned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder{required(OSSL_PARAM_BLD_new())};
  require(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus) == 1);
  require(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent) == 1);
  if (private_exponent != nullptr) {
    require(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, private_exponent) == 1);
  }
  const LibcryptoOwned<OSSL_PARAM, OSSL_PARAM_free> parameters{required(OSSL_PARAM_BLD_to_param(builder.get()))};
  const LibcryptoOwned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context{
      required(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr))};
  require(EVP_PKEY_fromdata_init(context.get()) == 1);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, parameters.get());
  return Key{key};
}

Key make_ed25519_key(ByteView private_key) {
  const InLibcrypto in_libcrypto;
  return Key{EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key.data(), private_key.size())};
}

std::optional<Bytes> sign(const Key& key, const EVP_MD* digest, ByteView message) {
  const InLibcrypto in_libcrypto;
  const SigningContext context{required(EVP_MD_CTX_new())};
  if (!key || EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key.get()) != 1) {
    return std::nullopt;
  }
  auto size = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  Bytes signature(size);
  if (EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1) {
    return std::nullopt;
  }
  return signature;
}

bool verify(const Key& key, const EVP_MD* digest, ByteView message, ByteView signature) {
  const InLibcrypto in_libcrypto;
  const SigningContext context{required(EVP_MD_CTX_new())};
  return key && EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Number small_number(std::uint32_t value) { return make_number(littleEndianBytes(value)); }

/// The x of the curve equation, multiplied out for d = -121665/121666 (RFC 8032, section 5.1.3). Null if y has none.
Number ed25519_x(const BIGNUM& y, bool odd) {
  const InLibcrypto in_libcrypto;
  const NumberContext context = make_number_context();
  const Number p = make_number();
  require(BN_set_bit(p.get(), 255) == 1 && BN_sub_word(p.get(), 19) == 1);

  const Number u = make_number();  // 121666 (y^2 - 1)
  const Number v = make_number();  // 121666 - 121665 y^2
  const Number square = make_number();
  require(BN_mod_sqr(square.get(), &y, p.get(), context.get()) == 1 &&
          BN_mod_sub(u.get(), square.get(), BN_value_one(), p.get(), context.get()) == 1 &&
          BN_mul_word(u.get(), 121666) == 1 && BN_mul_word(square.get(), 121665) == 1 &&
          BN_mod_sub(v.get(), small_number(121666).get(), square.get(), p.get(), context.get()) == 1 &&
          BN_mod_inverse(v.get(), v.get(), p.get(), context.get()) != nullptr &&
          BN_mod_mul(square.get(), u.get(), v.get(), p.get(), context.get()) == 1);

  Number x{BN_mod_sqrt(nullptr, square.get(), p.get(), context.get())};
  if (x && (BN_is_odd(x.get()) == 1) != odd) {
    require(BN_sub(x.get(), p.get(), x.get()) == 1);
  }
  return x;
}

}  // namespace

Bytes encode_rsa_public_key(const RsaPubKey& key) {
  const InLibcrypto in_libcrypto;
  const auto record = make_asn1<RsaPublicKey>(ASN1_ITEM_rptr(RsaPublicKey));
  record->modulus = required(BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), record->modulus));
  set_integer(record->exponent, key.exponent);
  return encode_der(record);
}

std::optional<RsaPubKey> decode_rsa_public_key(ByteView der) {
  const auto record = decode_der<RsaPublicKey>(ASN1_ITEM_rptr(RsaPublicKey), der);
  const auto exponent = record ? uint32_of(record->exponent) : std::nullopt;
  if (!exponent) {
    return std::nullopt;
  }
  return RsaPubKey{big_endian(*record->modulus), *exponent};
}

std::optional<RsaPubKey> rsa_public_key_of(ByteView private_key) {
  const InLibcrypto in_libcrypto;
  const auto object = take_der<RsaPrivateKeyObject>(ASN1_ITEM_rptr(RsaPrivateKeyObject), private_key);
  if (!object || BN_num_bytes(object->public_exponent) > static_cast<int>(sizeof(std::uint32_t))) {
    return std::nullopt;
  }
  return RsaPubKey{big_endian(*object->modulus), static_cast<std::uint32_t>(BN_get_word(object->public_exponent))};
}

std::optional<Bytes> rsa_sign(ByteView private_key, ByteView message) {
  const QuietErrors quiet;
  const auto object = take_der<RsaPrivateKeyObject>(ASN1_ITEM_rptr(RsaPrivateKeyObject), private_key);
  if (!object || object->private_exponent == nullptr) {
    return std::nullopt;
  }
  return sign(make_rsa_key(object->modulus, object->public_exponent, object->private_exponent), EVP_sha256(), message);
}

bool rsa_verify(const RsaPubKey& key, ByteView message, ByteView signature) {
  const QuietErrors quiet;
  const Key public_key = make_rsa_key(make_number(reversed(key.modulus)).get(), small_number(key.exponent).get());
  return verify(public_key, EVP_sha256(), message, signature);
}

std::optional<Bytes> ed25519_public_point(ByteView private_key) {
  const QuietErrors quiet;
  const Key key = make_ed25519_key(private_key);
  std::size_t size = kEd25519Size;
  Bytes encoded(size);
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), encoded.data(), &size) != 1) {
    return std::nullopt;
  }
  return ed25519_decode_point(encoded);
}

std::optional<Bytes> ed25519_decode_point(ByteView encoded) {
  if (encoded.size() != kEd25519Size) {
    return std::nullopt;
  }
  const QuietErrors quiet;
  Bytes y = toBytes(encoded);
  y.back() &= static_cast<std::uint8_t>(~kOddXBit);
  const Number x = ed25519_x(*make_number(y), (encoded.back() & kOddXBit) != 0);
  return x ? std::optional{concat(little_endian(*x, kEd25519Size).view(), y)} : std::nullopt;
}

std::optional<Bytes> ed25519_sign(ByteView private_key, ByteView message) {
  const QuietErrors quiet;
  return sign(make_ed25519_key(private_key), nullptr, message);
}

bool ed25519_verify(ByteView point, ByteView message, ByteView signature) {
  if (point.size() != 2 * kEd25519Size) {
    return false;
  }
  const QuietErrors quiet;
  Bytes encoded = toBytes(point.last(kEd25519Size));
  if (point.front() % 2 != 0) {
    encoded.back() |= kOddXBit;
  }
  const Key key{EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, encoded.data(), encoded.size())};
  return verify(key, nullptr, message, signature);
}

}  // namespace krsdk::csp::algorithms

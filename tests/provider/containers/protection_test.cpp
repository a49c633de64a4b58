#include <gcrypt.h>
#include <gtest/gtest.h>

#include "platform/base/ownership.h"
#include "provider/algorithms/mac.h"
#include "provider/algorithms/modes.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/containers/format/header_schema.h"
#include "provider/containers/format/key_schema.h"
#include "provider/containers/write/key_encryption.h"
#include "provider/containers/write/password_check.h"
#include "tests/support/bytes.h"
#include "tests/support/key_container.h"

// Stored containers depend on every byte of their protection, so it is worked out here once more, with libgcrypt.
// That has neither Kuznyechik nor Magma, for which our own ciphers stand in: published answers pin those.

namespace krsdk::test {
namespace {

using namespace csp;

using Number = Owned<gcry_mpi, gcry_mpi_release>;
using Point = Owned<gcry_mpi_point, gcry_mpi_point_release>;

constexpr const char* kSboxZ = "1.2.643.7.1.2.5.1.1";
constexpr const char* kSboxA = "1.2.643.2.2.31.1";
constexpr const char* kUnitsOfThePin = "31000000320000003300000034000000";
constexpr int kPasses = 2000;

Bytes classicPinKey(ByteView salt, int hashAlgorithm = GCRY_MD_STRIBOG256) {
  const auto hash = [&](ByteView data) {
    Bytes digest(32);
    gcry_md_hash_buffer(hashAlgorithm, digest.data(), data.data(), data.size());
    return digest;
  };
  const auto pad = [](Bytes key, std::size_t size, std::uint8_t with) {
    key.resize(size);
    for (std::uint8_t& byte : key) {
      byte ^= with;
    }
    return key;
  };
  const Bytes units = hex(kUnitsOfThePin);
  const Bytes salted = hash(concat(salt, units));
  const std::size_t size = hashAlgorithm == GCRY_MD_STRIBOG256 ? 64 : 32;
  Bytes key = countingBytes(32);
  for (int pass = 0; pass < kPasses; ++pass) {
    key = hash(concat(pad(key, size, 0x36), salted, pad(key, size, 0x5C), salted));
  }
  return hash(hash(concat(pad(key, 32, 0x36), salt, pad(key, 32, 0x5C), units)));
}

Bytes gostMac(const char* sbox, ByteView key, ByteView data) {
  gcry_mac_hd_t handle = nullptr;
  EXPECT_EQ(gcry_mac_open(&handle, GCRY_MAC_GOST28147_IMIT, 0, nullptr), 0U);
  const Owned<gcry_mac_handle, gcry_mac_close> owner{handle};
  EXPECT_EQ(gcry_mac_setkey(handle, key.data(), key.size()), 0U);
  EXPECT_EQ(gcry_mac_ctl(handle, GCRYCTL_SET_SBOX, const_cast<char*>(sbox), 0), 0U);
  EXPECT_EQ(gcry_mac_write(handle, data.data(), data.size()), 0U);
  Bytes mac(4);
  std::size_t size = mac.size();
  EXPECT_EQ(gcry_mac_read(handle, mac.data(), &size), 0U);
  return mac;
}

Bytes gostDecrypt(const char* sbox, ByteView key, Bytes data) {
  gcry_cipher_hd_t handle = nullptr;
  EXPECT_EQ(gcry_cipher_open(&handle, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0), 0U);
  const Owned<gcry_cipher_handle, gcry_cipher_close> owner{handle};
  EXPECT_EQ(gcry_cipher_setkey(handle, key.data(), key.size()), 0U);
  EXPECT_EQ(gcry_cipher_ctl(handle, GCRYCTL_SET_SBOX, const_cast<char*>(sbox), 0), 0U);
  EXPECT_EQ(gcry_cipher_decrypt(handle, data.data(), data.size(), nullptr, 0), 0U);
  return data;
}

Number numberOf(ByteView littleEndian) {
  gcry_mpi_t number = nullptr;
  EXPECT_EQ(gcry_mpi_scan(&number, GCRYMPI_FMT_USG, reversed(littleEndian).data(), littleEndian.size(), nullptr), 0U);
  return Number{number};
}

/// Whether `masked`, divided by `mask`, is the private key of a point with this x.
bool unmasksToKeyOf(ByteView masked, ByteView mask, ByteView publicX) {
  gcry_ctx_t curve = nullptr;
  EXPECT_EQ(gcry_mpi_ec_new(&curve, nullptr, "GOST2012-256-A"), 0U);
  const Owned<gcry_context, gcry_ctx_release> owner{curve};
  const Number order{gcry_mpi_ec_get_mpi("n", curve, 1)};
  const Number key{gcry_mpi_new(0)};
  gcry_mpi_invm(key.get(), numberOf(mask).get(), order.get());
  gcry_mpi_mulm(key.get(), key.get(), numberOf(masked).get(), order.get());

  const Point point{gcry_mpi_point_new(0)};
  gcry_mpi_ec_mul(point.get(), key.get(), Point{gcry_mpi_ec_get_point("g", curve, 1)}.get(), curve);
  const Number x{gcry_mpi_new(0)};
  gcry_mpi_ec_get_affine(x.get(), nullptr, point.get(), curve);
  return gcry_mpi_cmp(x.get(), numberOf(publicX).get()) == 0;
}

template <typename Content>
Content contentOf(const char* file) {
  const std::filesystem::path folder = std::filesystem::directory_iterator { keysDirectory() } -> path();
  return der_decode<Content>(readFileIfPresent(folder / file).value()).value();
}

TEST(StoredProtection, OfTheSdksContainersOpensWithLibgcryptAlone) {
  const Bytes publicKey = createContainer("vault", "1234");
  const ByteView x = ByteView{publicKey}.last(64).first(32);

  const auto header = contentOf<GostKeyContainer>("header.key");
  EXPECT_EQ(header.content_mac, gostMac(kSboxZ, Bytes(32), der_encode(header.content).value()));
  EXPECT_EQ(header.content.primary_fingerprint, toBytes(x.first(8)));
  EXPECT_EQ(header.content.password_check, gostMac(kSboxZ, classicPinKey(x.first(8)), Bytes(16)));

  for (const auto& [keyFile, maskFile] : {std::pair{"primary.key", "masks.key"}, {"primary2.key", "masks2.key"}}) {
    const auto masks = contentOf<GostPrivateMasks>(maskFile);
    EXPECT_EQ(masks.random_mac, gostMac(kSboxZ, masks.mask.view(), masks.random_status.view()));
    const Bytes masked = gostDecrypt(kSboxZ, classicPinKey(masks.random_status.view()),
                                     toBytes(contentOf<GostPrivateKeys>(keyFile).primary_key.view()));
    EXPECT_TRUE(unmasksToKeyOf(masked, masks.mask.view(), x)) << keyFile;
  }
}

struct GostProtection : ProviderTest {
  Bytes checkValue(const Protection& protection) {
    ContainerContent content;
    content.protection = protection;
    content.salt = salt;
    return valueOf(get_passwd_universal_mac(call, container.generator(), content, &pin));
  }

  Bytes encrypted(const Protection& protection) {
    Bytes data = secret;
    EXPECT_OK(encrypt_private_key(call, container.generator(),
                                  {protection.cipher_params, protection.hash_params, &pin, salt}, {data}));
    return data;
  }

  static Protection under(std::string_view cipherSet, std::string_view hashSet) {
    return make_protection_params(CALG_GR3410_12_256, nullptr, FindeOIDPointer(cipherSet), FindeOIDPointer(hashSet));
  }

  const PasswordRecord pin{kSoftwarePassword, SecretBytes{std::string_view{"1234"}}};
  const Bytes salt = countingBytes(8, 1);
  const Bytes secret = countingBytes(32, 0x40);
};

TEST_F(GostProtection, OfAKeyOf2001UsesTheOlderHash) {
  const Protection protection = under(kSboxA, id_GostR3411_94_RaredeRurParamSet);
  const Bytes key = classicPinKey(salt, gcry_md_map_name("1.2.643.2.2.9"));
  EXPECT_EQ(checkValue(protection), gostMac(kSboxA, key, Bytes(16)));
  EXPECT_EQ(gostDecrypt(kSboxA, key, encrypted(protection)), secret);
}

TEST_F(GostProtection, UnderTheCiphersOf2015IsOmacAndCounterMode) {
  const Bytes key = classicPinKey(salt);
  for (const std::string_view cipherSet : {id_tc26_cipher_gost_3412_2015_M, id_tc26_cipher_gost_3412_2015_K}) {
    const Protection protection = under(cipherSet, id_tc26_gost3411_2012_256);
    const algorithms::BlockCipher cipher{protection.cipher_params->cipher(), key};
    EXPECT_EQ(checkValue(protection), algorithms::omac(cipher, Bytes(16))) << cipherSet;

    Bytes expected = secret;
    algorithms::encrypt_message(cipher, algorithms::Mode::Ctr, Bytes(cipher.block_size()), expected);
    EXPECT_EQ(encrypted(protection), expected) << cipherSet;
  }
}

TEST_F(GostProtection, UnderASignedHeaderChecksThePinWithPbkdf2) {
  const Bytes units = hex(kUnitsOfThePin);
  const Bytes saltBlock = concat(salt, countingBytes(16));
  Bytes key(32);
  ASSERT_EQ(gcry_kdf_derive(units.data(), units.size(), GCRY_KDF_PBKDF2, GCRY_MD_STRIBOG256, saltBlock.data(),
                            saltBlock.size(), kPasses, key.size(), key.data()),
            0U);
  EXPECT_EQ(checkValue(make_russian_pbkdf2_protection_params()),
            algorithms::omac({{algorithms::CipherAlgorithm::Kuznyechik}, key}, Bytes(16)));
}

}  // namespace
}  // namespace krsdk::test

#include "tests/support/server/crypto.h"

#include <charconv>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <gcrypt.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace krsdk::test::server {
namespace {

constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kCoordinateSize = 32;

/// 1.2.643.7.1.2.1.1.1 in DER, and libgcrypt's name for it.
constexpr std::string_view kGostCurveOid = "\x06\x09\x2a\x85\x03\x07\x01\x02\x01\x01\x01";
constexpr auto kGostCurveName = "GOST2012-256-A";
/// A BIT STRING that holds an OCTET STRING of both coordinates.
constexpr std::string_view kGostPointHeader{"\x03\x43\x00\x04\x40", 5};

const unsigned char* octets(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }
unsigned char* writableOctets(std::string& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }
std::string reversed(std::string_view bytes) { return {bytes.rbegin(), bytes.rend()}; }

void startGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] { gcry_check_version(nullptr); });
}

/// With `GCRY_MD_FLAG_HMAC` the first of the two buffers is the key.
std::string digestOf(Family family, unsigned flags, std::string_view first, std::string_view second) {
  startGcrypt();
  const gcry_buffer_t buffers[] = {{.len = first.size(), .data = const_cast<char*>(first.data())},
                                   {.len = second.size(), .data = const_cast<char*>(second.data())}};
  std::string digest(kDigestSize, '\0');
  const int algorithm = family == Family::Gost ? GCRY_MD_STRIBOG256 : GCRY_MD_SHA256;
  if (gcry_md_hash_buffers(algorithm, flags, digest.data(), buffers, std::size(buffers)) != 0) {
    throw std::runtime_error{"libgcrypt cannot hash"};
  }
  return digest;
}

using Expression = std::unique_ptr<gcry_sexp, decltype(&gcry_sexp_release)>;

Expression expression(const std::string& text) {
  gcry_sexp_t parsed = nullptr;
  if (gcry_sexp_new(&parsed, text.data(), text.size(), 1) != 0) {
    throw std::runtime_error{"libgcrypt cannot read " + text};
  }
  return {parsed, gcry_sexp_release};
}

/// The leading zero keeps the number from being read as negative.
std::string number(std::string_view bigEndian) { return "#00" + toHex(bigEndian) + "#"; }

bool verifyGost(std::string_view publicKey, std::string_view digest, std::string_view signature) {
  constexpr std::size_t kPairSize = 2 * kCoordinateSize;
  if (signature.size() != kPairSize || publicKey.size() < kPairSize ||
      publicKey.find(kGostCurveOid) == publicKey.npos ||
      !publicKey.substr(0, publicKey.size() - kPairSize).ends_with(kGostPointHeader)) {
    return false;
  }
  startGcrypt();
  // The coordinates and the digest are little-endian numbers.
  const std::string_view point = publicKey.substr(publicKey.size() - kPairSize);
  const std::string uncompressed =
      "\x04" + reversed(point.substr(0, kCoordinateSize)) + reversed(point.substr(kCoordinateSize));
  const auto key =
      expression(std::string{"(public-key (ecc (curve "} + kGostCurveName + ") (q #" + toHex(uncompressed) + "#)))");
  const auto data = expression("(data (flags gost) (value " + number(reversed(digest)) + "))");
  const auto value = expression("(sig-val (gost (r " + number(signature.substr(kCoordinateSize)) + ") (s " +
                                number(signature.substr(0, kCoordinateSize)) + ")))");
  return gcry_pk_verify(value.get(), data.get(), key.get()) == 0;
}

bool verifyEcdsa(std::string_view publicKey, std::string_view digest, std::string_view signature) {
  const unsigned char* cursor = octets(publicKey);
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{
      d2i_PUBKEY(nullptr, &cursor, static_cast<long>(publicKey.size())), EVP_PKEY_free};
  if (!key) {
    return false;
  }
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context{EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                            EVP_PKEY_CTX_free};
  return context && EVP_PKEY_verify_init(context.get()) == 1 &&
         EVP_PKEY_verify(context.get(), octets(signature), signature.size(), octets(digest), digest.size()) == 1;
}

/// What the key documents of GOST users are encrypted under.
constexpr std::string_view kDefaultSbox = "1.2.643.2.2.31.1";

/// `sbox` is for GOST 28147-89 alone.
std::string runCipher(int algorithm, int mode, std::string_view sbox, std::string_view key, std::string_view iv,
                      std::string plaintext) {
  startGcrypt();
  gcry_cipher_hd_t cipher = nullptr;
  const auto opened = gcry_cipher_open(&cipher, algorithm, mode, 0);
  const std::unique_ptr<gcry_cipher_handle, decltype(&gcry_cipher_close)> owner{cipher, gcry_cipher_close};
  std::string sboxText{sbox};
  if (opened != 0 || gcry_cipher_setkey(cipher, key.data(), key.size()) != 0 ||
      (!sbox.empty() && gcry_cipher_ctl(cipher, GCRYCTL_SET_SBOX, sboxText.data(), 0) != 0) ||
      (!iv.empty() && gcry_cipher_setiv(cipher, iv.data(), iv.size()) != 0) ||
      gcry_cipher_encrypt(cipher, plaintext.data(), plaintext.size(), nullptr, 0) != 0) {
    throw std::runtime_error{"libgcrypt cannot encrypt"};
  }
  return plaintext;
}

}  // namespace

std::string toHex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte / kDigits.size()];
    text += kDigits[byte % kDigits.size()];
  }
  return text;
}

std::optional<std::string> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string bytes;
  for (const char* pair = text.data(); pair != text.data() + text.size(); pair += 2) {
    unsigned char byte = 0;
    if (std::from_chars(pair, pair + 2, byte, 16).ptr != pair + 2) {
      return std::nullopt;
    }
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

std::string toBase64(std::string_view bytes) {
  std::string text(EVP_ENCODE_LENGTH(bytes.size()), '\0');
  text.resize(EVP_EncodeBlock(writableOctets(text), octets(bytes), static_cast<int>(bytes.size())));
  return text;
}

std::optional<std::string> fromBase64(std::string_view text) {
  std::string bytes(text.size(), '\0');
  const int padded = EVP_DecodeBlock(writableOctets(bytes), octets(text), static_cast<int>(text.size()));
  const int padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  if (padded < padding) {
    return std::nullopt;
  }
  bytes.resize(padded - padding);
  return bytes;
}

std::string randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(writableOctets(bytes), static_cast<int>(count)) != 1) {
    throw std::runtime_error{"libcrypto has no randomness"};
  }
  return bytes;
}

std::string hash(Family family, std::string_view message) { return digestOf(family, 0, "", message); }

std::string hmac(Family family, std::string_view key, std::string_view message) {
  return digestOf(family, GCRY_MD_FLAG_HMAC, key, message);
}

std::string deriveKey(Family family, std::string_view secret, std::string_view salt) {
  constexpr unsigned kIterations = 2000;
  startGcrypt();
  std::string key(kDigestSize, '\0');
  if (gcry_kdf_derive(secret.data(), secret.size(), GCRY_KDF_PBKDF2,
                      family == Family::Gost ? GCRY_MD_STRIBOG256 : GCRY_MD_SHA256, salt.data(), salt.size(),
                      kIterations, key.size(), key.data()) != 0) {
    throw std::runtime_error{"libgcrypt cannot derive a key"};
  }
  return key;
}

std::string encrypt(Family family, std::string_view key, std::string_view iv, std::string plaintext) {
  if (!iv.empty()) {
    const std::size_t padding = iv.size() - plaintext.size() % iv.size();
    plaintext.append(padding, static_cast<char>(padding));
  }
  const bool isGost = family == Family::Gost;
  return runCipher(isGost ? GCRY_CIPHER_GOST28147 : GCRY_CIPHER_AES256,
                   iv.empty() ? GCRY_CIPHER_MODE_ECB : GCRY_CIPHER_MODE_CBC, isGost ? kDefaultSbox : "", key, iv,
                   std::move(plaintext));
}

std::string encryptMeshedCFB(std::string_view sbox, std::string_view key, std::string_view iv, std::string plaintext) {
  return runCipher(GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, sbox, key, iv, std::move(plaintext));
}

bool verifyDigest(Family family, std::string_view publicKey, std::string_view digest, std::string_view signature) {
  return family == Family::Gost ? verifyGost(publicKey, digest, signature) : verifyEcdsa(publicKey, digest, signature);
}

}  // namespace krsdk::test::server

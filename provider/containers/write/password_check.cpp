#include "provider/containers/write/password_check.h"

#include <array>

#include "platform/base/byte_order.h"
#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/kdf.h"
#include "provider/algorithms/mac.h"
#include "provider/carriers/pins/credentials.h"
#include "provider/containers/format/pin_key.h"
#include "provider/containers/write/key_encryption.h"

namespace krsdk::csp {
namespace {

/// What every check value is the MAC of.
constexpr std::array<std::uint8_t, 16> kCheckedData{};
/// Sets the salt of a check value apart from that of any key. Stored containers depend on it.
constexpr std::array<std::uint8_t, 16> kSaltSuffix{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

/// The order in which a typed password is tried.
constexpr std::array kEncodingIndexes{PasswordEncoding::Narrow,     PasswordEncoding::AnsiNarrow,
                                      PasswordEncoding::Wide,       PasswordEncoding::AnsiWide,
                                      PasswordEncoding::Utf8Narrow, PasswordEncoding::Utf8Wide};

Bytes aes_check_value(ByteView key) {
  return algorithms::omac({{algorithms::CipherAlgorithm::Aes}, key}, kCheckedData);
}

Expected<Bytes> pbkdf2_check_value(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const ContainerContent& content,
                                   ByteView text, PasswordEncoding encoding) {
  Bytes salt = concat(Bytes(kPasswordSaltSize), kSaltSuffix);
  if (content.salt.size() < kPasswordSaltSize || content.salt.size() > salt.size()) {
    return NTE_FAIL;
  }
  std::ranges::copy(content.salt, salt.begin());

  const bool russian = content.protection.scheme == ProtectionScheme::RussianPbkdf2;
  ASSIGN_OR_RETURN(const auto material, EvaluatePBKDF2TxtPassWord(call, generator, text, encoding, salt,
                                                                  russian ? CALG_GR3412_2015_K : CALG_AES_256));
  ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(material));
  return russian ? get_imito_4(content.protection.cipher_params, key.view(), kCheckedData)
                 : aes_check_value(key.view());
}

Expected<Bytes> legacy_gost_check_value(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const ContainerContent& content,
                                        ByteView text, PasswordEncoding encoding) {
  const Protection& protection = content.protection;
  if (protection.cipher_params == nullptr || protection.hash_params == nullptr) {
    return NTE_FAIL;
  }
  ASSIGN_OR_RETURN(const auto material,
                   EvaluateTxtPassWord(call, generator, text, encoding, content.salt, *protection.hash_params,
                                       stored_key_cipher(*protection.cipher_params)));
  ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(material));
  return get_imito_4(protection.cipher_params, key.view(), kCheckedData);
}

Bytes get_passwd_cmac(const ContainerContent& content, ByteView text) {
  const SecretBytes key =
      algorithms::pbkdf2(algorithms::DigestAlgorithm::Sha256, text, concat(content.salt, kSaltSuffix),
                         kForeignPinIterations, algorithms::kAes256KeySize);
  Bytes value = aes_check_value(key.view());
  value.resize(content.protection.check_length());
  return value;
}

/// The legacy foreign check takes the bytes of the text as they are.
bool depends_on_encoding(const Protection& protection) { return protection.scheme != ProtectionScheme::Aes; }

Expected<Bytes> check_value(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const ContainerContent& content, ByteView text,
                            PasswordEncoding encoding) {
  if (!depends_on_encoding(content.protection)) {
    return get_passwd_cmac(content, text);
  }
  return content.protection.uses_pbkdf2() ? pbkdf2_check_value(call, generator, content, text, encoding)
                                          : legacy_gost_check_value(call, generator, content, text, encoding);
}

bool is_ascii(ByteView text) {
  constexpr std::uint8_t kLastAscii = 0x7F;
  return std::ranges::all_of(text, [](std::uint8_t byte) { return byte <= kLastAscii; });
}

}  // namespace

Expected<Bytes> get_passwd_universal_mac(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const ContainerContent& content,
                                         const PasswordRecord* password) {
  return check_value(call, generator, content, text_of(password), encoding_of(password));
}

Status check_passwd_universal_mac(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const ContainerContent& content,
                                  PasswordRecord& password) {
  const bool encodings_agree = !depends_on_encoding(content.protection) || is_ascii(password.text.view());
  for (const PasswordEncoding encoding :
       std::span{kEncodingIndexes}.first(encodings_agree ? 1 : kEncodingIndexes.size())) {
    const auto value = check_value(call, generator, content, password.text.view(), encoding);
    if (value.status() == SCARD_W_WRONG_CHV) {
      continue;  // The text does not exist in this encoding.
    }
    RETURN_IF_FAILED(value);
    if (constantTimeEqual(*value, content.password_check)) {
      password.encoding = encoding;
      return {};
    }
  }
  return SCARD_W_WRONG_CHV;
}

}  // namespace krsdk::csp

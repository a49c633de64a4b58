#include "provider/containers/write/key_encryption.h"

#include "platform/base/byte_order.h"
#include "provider/algorithms/foreign_ciphers.h"
#include "provider/algorithms/kdf.h"
#include "provider/algorithms/mac.h"
#include "provider/algorithms/modes.h"
#include "provider/carriers/container/current_params.h"
#include "provider/containers/format/pin_key.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using algorithms::BlockCipher;
using algorithms::DigestAlgorithm;
using algorithms::kGostKeySize;
using algorithms::Mode;

constexpr std::size_t kMinWrappingBlockSize = 20;
constexpr std::size_t kPasswordWrappingSaltSize = 32;
constexpr std::size_t kExportSeedSize = 8;
constexpr std::size_t kKexp15IvSize = 8;
constexpr std::size_t kKuznyechikSectionBlocks = 256;
/// The bits of the derivation counter that select the key on each level of the tree.
constexpr std::uint32_t kLevel1Bits = 0x03FFE000;
constexpr std::uint32_t kLevel2Bits = 0x00001FFF;

struct ExchangeKey {
  ALG_ID algorithm;
  SecretBytes key;
  LPCRYPT_PARAMS cipher_params;
};

Expected<ExchangeKey> duplicate_exchange_key_material_locked(current_params& key_container) {
  const CarrierLock lock{key_container};
  const CARRIER_KEY* slot = key_container.stored.keys.find(KeySpec::Exchange);
  if (slot == nullptr || slot->private_key.empty()) {
    return NTE_BAD_KEY_STATE;
  }
  ASSIGN_OR_RETURN(SecretBytes key, DemaskKeyMaterial(slot->private_key));
  return ExchangeKey{slot->algorithm, std::move(key), key_container.stored.cipher_params};
}

Expected<BlockCipher> cipher_of_container(current_params& key_container) {
  ASSIGN_OR_RETURN(const ExchangeKey exchange, duplicate_exchange_key_material_locked(key_container));
  if (exchange.cipher_params == nullptr || is_foreign_key(exchange.algorithm) || exchange.key.size() < kGostKeySize) {
    return traced(NTE_BAD_KEY_STATE, "CSP cannot encrypt private key on foreign key!");
  }
  return BlockCipher{exchange.cipher_params->cipher(), exchange.key.view().first(kGostKeySize)};
}

Expected<BlockCipher> create_context_for_key_encryption(CSP_CALL_CTX& call, CRYPT_PRSG& generator,
                                                        const KeyEncryption& encryption) {
  if (encryption.key_container != nullptr) {
    return cipher_of_container(*encryption.key_container);
  }
  if (encryption.cipher_params == nullptr || encryption.hash_params == nullptr) {
    return traced(NTE_BAD_KEY_STATE, "CSP cannot encrypt private key on foreign key!");
  }
  ASSIGN_OR_RETURN(
      const auto material,
      EvaluateTxtPassWord(call, generator, text_of(encryption.password), encoding_of(encryption.password),
                          encryption.salt, *encryption.hash_params, stored_key_cipher(*encryption.cipher_params)));
  ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(material));
  return BlockCipher{encryption.cipher_params->cipher(), key.view()};
}

std::size_t section_blocks_of(const BlockCipher& cipher) {
  return cipher.spec().algorithm == algorithms::CipherAlgorithm::Kuznyechik ? kKuznyechikSectionBlocks
                                                                            : algorithms::kGost28147SectionBlocks;
}

enum class Direction { Encrypt, Decrypt };

/// Whole blocks of GOST 28147-89 without an IV go through ECB. All else is one stream over the buffers.
void simple_encrypt_matherial(BlockCipher cipher, ByteView iv, Direction direction,
                              std::initializer_list<MutableByteView> buffers) {
  const bool gost28147 = cipher.spec().algorithm == algorithms::CipherAlgorithm::Gost28147;
  Bytes start = toBytes(iv);
  start.resize(cipher.block_size());
  const std::uint64_t section_blocks = iv.empty() ? 0 : section_blocks_of(cipher);
  auto stream = algorithms::start_message(cipher, gost28147 ? Mode::Gamma : Mode::Ctr, start, section_blocks);

  for (const MutableByteView buffer : buffers) {
    if (!gost28147 || !iv.empty() || buffer.size() % cipher.block_size() != 0) {
      algorithms::encrypt(cipher, stream, buffer);
    } else if (direction == Direction::Encrypt) {
      cipher.encrypt(buffer);
    } else {
      cipher.decrypt(buffer);
    }
  }
}

enum class Family { Gost, Foreign };

Expected<WrappingKey> make_wrapping_key(Family family, SecretBytes key, ByteView iv_source) {
  const std::size_t iv_size = family == Family::Gost ? kKexp15IvSize : algorithms::kGcmNonceSize;
  if (iv_source.size() < iv_size) {
    return NTE_FAIL;
  }
  return WrappingKey{family == Family::Gost ? CALG_KEXP_2015_K : CALG_AES_256, std::move(key),
                     toBytes(iv_source.first(iv_size))};
}

Expected<WrappingKey> make_password_encryption_key(CSP_CALL_CTX& call, CRYPT_PRSG& generator,
                                                   const KeyWrapping& wrapping, ByteView block) {
  if (block.size() < kPasswordWrappingSaltSize) {
    return NTE_FAIL;
  }
  const bool russian = wrapping.protection.scheme == ProtectionScheme::RussianPbkdf2;
  ASSIGN_OR_RETURN(
      const auto material,
      EvaluatePBKDF2TxtPassWord(call, generator, text_of(wrapping.password), encoding_of(wrapping.password),
                                block.first(kPasswordWrappingSaltSize), russian ? CALG_SYMMETRIC_512 : CALG_AES_256));
  ASSIGN_OR_RETURN(SecretBytes key, DemaskKeyMaterial(material));
  return make_wrapping_key(russian ? Family::Gost : Family::Foreign, std::move(key),
                           block.subspan(kPasswordWrappingSaltSize));
}

Expected<WrappingKey> make_enc2_encryption_key(Family family, ByteView exchange_key,
                                               const CspPrivateMasksEncV2Params& derivation, ByteView block) {
  const bool gost = family == Family::Gost;
  SecretBytes key = algorithms::hmac(gost ? DigestAlgorithm::Streebog512 : DigestAlgorithm::Sha512, exchange_key,
                                     {derivation.key_derivation_data});
  key.resize(kGostKeySize);

  const auto descend = [&](std::string_view label, ByteView seed, std::size_t size) {
    key = algorithms::kdf_tree(key.view(), {.digest = gost ? DigestAlgorithm::Streebog256 : DigestAlgorithm::Sha256,
                                            .label = asBytes(label),
                                            .seed = seed,
                                            .output_bits = static_cast<std::uint32_t>(8 * size)});
  };
  const auto level_seed = [&](std::uint32_t bits) {
    return concat(Bytes(sizeof bits), littleEndianBytes((derivation.key_derivation_index - 1) & bits));
  };
  descend("level1", level_seed(kLevel1Bits), kGostKeySize);
  descend("level2", level_seed(kLevel2Bits), kGostKeySize);
  descend("export", block.first(kExportSeedSize), gost ? 2 * kGostKeySize : kGostKeySize);
  return make_wrapping_key(family, std::move(key), block.subspan(kExportSeedSize));
}

Expected<WrappingKeys> make_container_encryption_keys(const KeyWrapping& wrapping, ByteView block) {
  ASSIGN_OR_RETURN(const ExchangeKey exchange, duplicate_exchange_key_material_locked(*wrapping.key_container));
  WrappingKeys result{{}, make_pbkdf2_protection_params(exchange.algorithm)};
  const auto add = [&](Family family, ByteView secret) -> Status {
    ASSIGN_OR_RETURN(WrappingKey key, make_enc2_encryption_key(family, secret, wrapping.derivation, block));
    result.keys.push_back(std::move(key));
    return {};
  };

  const ByteView secret = exchange.key.view();
  if (exchange.algorithm == CALG_HYBRID_SECRET) {
    RETURN_IF_FAILED(add(Family::Gost, secret.first(secret.size() / 2)));
    RETURN_IF_FAILED(add(Family::Foreign, secret.last(secret.size() / 2)));
  } else {
    RETURN_IF_FAILED(add(is_foreign_key(exchange.algorithm) ? Family::Foreign : Family::Gost, secret));
  }
  return result;
}

}  // namespace

ByteView text_of(const PasswordRecord* password) { return password != nullptr ? password->text.view() : ByteView{}; }

PasswordEncoding encoding_of(const PasswordRecord* password) {
  const bool settled = password != nullptr && password->encoding != PasswordEncoding::Unsettled;
  return settled ? password->encoding : PasswordEncoding::Narrow;
}

ALG_ID stored_key_cipher(const CRYPT_PARAMS& cipher_params) {
  switch (cipher_params.kind) {
    case ParameterKind::Kuznyechik:
      return CALG_GR3412_2015_K;
    case ParameterKind::Magma:
      return CALG_GR3412_2015_M;
    default:
      return CALG_G28147;
  }
}

Expected<Bytes> get_imito_4(LPCRYPT_PARAMS cipher_params, ByteView key, ByteView first, ByteView second) {
  if (cipher_params == nullptr || !cipher_params->is_cipher() || key.size() != kGostKeySize) {
    return ERROR_INVALID_PARAMETER;
  }
  const auto mac_of = [&](auto mac) {
    mac.update(first);
    mac.update(second);
    return mac.value();
  };
  const algorithms::CipherSpec cipher = cipher_params->cipher();
  return cipher_params->is_gost28147() ? mac_of(algorithms::Gost28147Mac{*cipher.sbox, key})
                                       : mac_of(algorithms::Omac{BlockCipher{cipher, key}});
}

Expected<Bytes> get_content_imito_1_2(ALG_ID primary_key, LPCRYPT_PARAMS cipher_params, ByteView content) {
  if (content.empty()) {
    return ERROR_INVALID_PARAMETER;
  }
  if (is_gost_2001_key(primary_key)) {
    cipher_params = FindeOIDPointer(id_Gost28147_89_RaredeRur_A_ParamSet);
  }
  if (cipher_params == nullptr || !cipher_params->is_gost28147()) {
    return SCARD_W_UNSUPPORTED_CARD;
  }
  return get_imito_4(cipher_params, Bytes(kGostKeySize), content);
}

Status encrypt_private_key(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const KeyEncryption& encryption,
                           std::initializer_list<MutableByteView> buffers) {
  ASSIGN_OR_RETURN(BlockCipher cipher, create_context_for_key_encryption(call, generator, encryption));
  simple_encrypt_matherial(std::move(cipher), encryption.iv, Direction::Encrypt, buffers);
  return {};
}

Status decrypt_private_key(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const KeyEncryption& encryption,
                           std::initializer_list<MutableByteView> buffers) {
  ASSIGN_OR_RETURN(BlockCipher cipher, create_context_for_key_encryption(call, generator, encryption));
  simple_encrypt_matherial(std::move(cipher), encryption.iv, Direction::Decrypt, buffers);
  return {};
}

Expected<WrappingKeys> make_new_encryption_key(CSP_CALL_CTX& call, CRYPT_PRSG& generator, const KeyWrapping& wrapping,
                                               ByteView block) {
  if (block.size() < kMinWrappingBlockSize) {
    return NTE_FAIL;
  }
  if (wrapping.key_container != nullptr) {
    return make_container_encryption_keys(wrapping, block);
  }
  ASSIGN_OR_RETURN(WrappingKey key, make_password_encryption_key(call, generator, wrapping, block));
  return WrappingKeys{{std::move(key)}, wrapping.protection};
}

}  // namespace krsdk::csp

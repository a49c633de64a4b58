#include "provider/keys/blobs/simple_blob.h"

#include "platform/base/byte_order.h"
#include "provider/algorithms/padding.h"
#include "provider/keys/blobs/key_transfer.h"
#include "provider/keys/blobs/key_wrapping.h"
#include "provider/keys/session/message.h"
#include "provider/keys/session/session_algorithms.h"

namespace krsdk::csp {
namespace {

using algorithms::kGost28147BlockSize;
using algorithms::Padding;

/// In the upper half of the word that names the wrap's cipher.
constexpr unsigned kWrapCheckShift = 16;
constexpr std::uint32_t kWrapCipherMask = (1U << kWrapCheckShift) - 1;

/// The running state in an OPAQUEKEYBLOB, as it lies there.
struct ExportedState {
  using Register = std::array<std::uint8_t, kGost28147BlockSize>;

  Register working_register{};  ///< In CFB, the ciphertext of the unfinished block.
  Register cfb_register{};
  std::uint32_t message_bytes = 0;
  std::uint32_t unread_total_bytes = 0;
  std::uint32_t total_bytes = 0;
  std::uint32_t mode = 0;
  std::uint32_t key_meshing = 0;
  std::uint32_t message_is_open = 0;
  std::uint32_t padding = 0;
  ALG_ID algorithm = 0;
  std::uint32_t permissions = 0;
  std::uint32_t crc = 0;

  std::uint32_t checksum() const { return algorithms::crc32(object_bytes(*this).first(offsetof(ExportedState, crc))); }
};
static_assert(std::has_unique_object_representations_v<ExportedState>);

/// All that an exportable `CALG_G28147` key can have.
constexpr Flags<KeyPermission> kExportablePermissions{kImportedPermissions, KeyPermission::Export,
                                                      KeyPermission::Stored, KeyPermission::PassesOnExport,
                                                      KeyPermission::DerivedFromHash};

struct SimpleBlob {
  BLOBHEADER header;
  ALG_ID wrap_cipher = 0;
  std::uint32_t wrap_check = 0;
  ByteView ukm;
  ByteView wrapped_key;
  ByteView wrapped_initial_key;
  ExportedState state;
  LPCRYPT_PARAMS params = nullptr;
};

ALG_ID wrap_cipher_of(const CRYPT_KEY& kek) {
  return kek.alg_id == CALG_SIMPLE_EXPORT_K   ? CALG_GR3412_2015_K
         : kek.alg_id == CALG_SIMPLE_EXPORT_M ? CALG_GR3412_2015_M
                                              : CALG_G28147;
}

KekDiversification diversification_of(const CRYPT_KEY& kek) {
  if (kek.alg_id == CALG_RUR12_EXPORT) {
    return KekDiversification::Kdf2012;
  }
  return is_one_of(kek.alg_id, {CALG_RUR_EXPORT, CALG_G28147}) ? KekDiversification::Rfc4357 : KekDiversification::None;
}

/// With its MAC. A generic secret is padded to 8 bytes whatever the wrap's cipher.
std::size_t wrapped_size(const BLOBHEADER& header, ALG_ID wrap_cipher) {
  const std::size_t key_size = header.algorithm == CALG_GOST_GENERIC_SECRET
                                   ? algorithms::padded_size(Padding::Pkcs5, header.reserved, kGost28147BlockSize)
                                   : find_session_algorithm(header.algorithm)->key_size;
  return key_size + (wrap_cipher == CALG_GR3412_2015_K ? algorithms::kMaxBlockSize : kGost28147BlockSize) / 2;
}

Expected<SimpleBlob> parse(ByteView bytes) {
  BlobReader reader{bytes};
  SimpleBlob blob{.header = reader.header()};
  if (blob.header.version == kGostBlobVersion) {
    reader.word();
  } else if (blob.header.version != kBlobVersionWithoutMagic) {
    return NTE_FAIL;
  }
  const std::uint32_t wrap = reader.word();
  blob.wrap_cipher = wrap & kWrapCipherMask;
  blob.wrap_check = wrap >> kWrapCheckShift;
  blob.ukm = reader.bytes(algorithms::kUkmSize);
  blob.wrapped_key = reader.bytes(wrapped_size(blob.header, blob.wrap_cipher));
  if (blob.header.type == OPAQUEKEYBLOB) {
    blob.wrapped_initial_key = reader.bytes(blob.wrapped_key.size());
    const ByteView state = reader.bytes(sizeof(ExportedState));
    std::copy(state.begin(), state.end(), reinterpret_cast<std::uint8_t*>(&blob.state));
  }

  const bool has_params = blob.header.algorithm != CALG_GOST_GENERIC_SECRET;
  if (reader.overran() || reader.rest().empty() == has_params) {
    return NTE_BAD_DATA;
  }
  if (has_params) {
    blob.params = e2b_Gost28147_89_BlobParameters(reader.rest());
    if (blob.params == nullptr || !blob.params->is_cipher()) {
      return NTE_FAIL;
    }
  }
  return blob;
}

Status strip_padding(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_KEY_MATERIAL& material, std::size_t size) {
  ASSIGN_OR_RETURN(const SecretBytes padded, DemaskKeyMaterial(material));
  if (algorithms::unpadded_size(Padding::Pkcs5, padded.view(), kGost28147BlockSize) != size ||
      !find_session_algorithm(CALG_GOST_GENERIC_SECRET)->takes_key_size(size)) {
    return NTE_BAD_DATA;
  }
  return TruncateKeyMaterial(call, generator, material, size, 0, MaskKind::ADD2);
}

Expected<CRYPT_KEY_MATERIAL> with_padding(CSP_CALL_CTX& call, CRYPT_PRSG& generator,
                                          const CRYPT_KEY_MATERIAL& material) {
  ASSIGN_OR_RETURN(SecretBytes secret, DemaskKeyMaterial(material));
  secret.resize(algorithms::padded_size(Padding::Pkcs5, material.size(), kGost28147BlockSize));
  algorithms::write_padding(Padding::Pkcs5, secret.mutableView().subspan(material.size()));
  return CreateKeyMaterial(call, generator, secret.view(), MaskKind::ADD2);
}

ExportedState export_state(const CRYPT_SESSION_KEY& key) {
  const CRYPT_CIPHER_STATE& state = key.state;
  const auto total_bytes = static_cast<std::uint32_t>(state.load.total_bytes);
  ExportedState exported{.message_bytes = static_cast<std::uint32_t>(state.load.message_bytes),
                         .unread_total_bytes = total_bytes,
                         .total_bytes = total_bytes,
                         .mode = state.mode,
                         .key_meshing = state.key_meshing,
                         .message_is_open = state.message ? 1U : 0U,
                         .padding = state.padding,
                         .algorithm = key.alg_id,
                         .permissions = key.permissions.rawValue()};
  if (state.message) {
    const auto& mode = std::get<algorithms::ModeState>(state.message->engine);
    exported.message_bytes = static_cast<std::uint32_t>(mode.position);
    std::copy_n(mode.feedback.begin(), kGost28147BlockSize, exported.working_register.begin());
    std::copy_n(mode.chain.data(), kGost28147BlockSize,
                (state.mode == CRYPT_MODE_CFB ? exported.cfb_register : exported.working_register).begin());
  }
  exported.crc = exported.checksum();
  return exported;
}

Status restore_message(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                       const ExportedState& exported, const CRYPT_KEY_MATERIAL& current) {
  if (PrepareIVEnc(call, container, key).failed()) {
    return NTE_BAD_KEY;
  }
  OpenMessage& message = *key.state.message;
  auto& mode = std::get<algorithms::ModeState>(message.engine);
  if (algorithms::needs_whole_blocks(mode.mode) && exported.message_bytes % kGost28147BlockSize != 0) {
    return NTE_BAD_KEY;
  }
  message.key = current;
  message.meshed = !CmpKeyMaterial(current, key.state.material);
  mode.position = exported.message_bytes;
  mode.chain = SecretBytes{exported.mode == CRYPT_MODE_CFB ? exported.cfb_register : exported.working_register};
  std::copy(exported.working_register.begin(), exported.working_register.end(), mode.feedback.begin());
  return {};
}

/// Only a checksum covers the state, so nothing is taken from it that no export could have written.
Status restore_state(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                     const ExportedState& exported, CRYPT_KEY_MATERIAL initial) {
  const Flags<KeyPermission> permissions{exported.permissions};
  if (exported.crc != exported.checksum() || exported.algorithm != CALG_G28147 || exported.message_is_open > 1 ||
      !permissions.has(KeyPermission::Export) || !kExportablePermissions.has(permissions)) {
    return NTE_BAD_KEY;
  }
  CRYPT_CIPHER_STATE& state = key.state;
  key.permissions = permissions;
  state.mode = exported.mode;
  state.key_meshing = exported.key_meshing;
  state.padding = exported.padding;
  state.load = {exported.message_bytes, exported.total_bytes, exported.total_bytes / kGost28147BlockSize};
  const CRYPT_KEY_MATERIAL current = std::exchange(state.material, std::move(initial));
  return exported.message_is_open != 0 ? restore_message(call, container, key, exported, current) : Status{};
}

Expected<SessionKeyPtr> unwrap(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const SimpleBlob& blob,
                               CRYPT_SESSION_KEY& kek, std::uint32_t flags) {
  const ALG_ID algorithm = blob.header.algorithm;
  CRYPT_PRSG& generator = container.generator();
  if (blob.wrap_check != 0 && blob.wrap_check != CALG_G28147_CHV) {
    return NTE_BAD_DATA;
  }
  const WrapCheck check = blob.wrap_check == 0 ? WrapCheck::Mac : WrapCheck::CheckValue;
  ASSIGN_OR_RETURN(const BlobWrappingKey wrapping, prepare_wrapping_key(call, container, kek, WrapDirection::Import,
                                                                        blob.ukm, diversification_of(kek)));
  ASSIGN_OR_RETURN(CRYPT_KEY_MATERIAL material, ImportKeyMaterial(call, generator, wrapping, blob.wrapped_key, check));
  const std::size_t check_value_offset = material.size();
  if (algorithm == CALG_GOST_GENERIC_SECRET) {
    RETURN_IF_FAILED(strip_padding(call, generator, material, blob.header.reserved));
  }

  ASSIGN_OR_RETURN(
      SessionKeyPtr key,
      CreateSessionKey(call, container, {algorithm, flags & CRYPT_EXPORTABLE, blob.params, kImportedPermissions},
                       material));
  key->alg_id = algorithm;
  if (check == WrapCheck::CheckValue) {
    const Expected<Bytes> value = key_check_value(*key);
    if (value.failed() ||
        !constantTimeEqual(*value, blob.wrapped_key.subspan(check_value_offset, kKeyCheckValueSize))) {
      return NTE_FAIL;
    }
  }
  if (blob.header.type == OPAQUEKEYBLOB) {
    ASSIGN_OR_RETURN(CRYPT_KEY_MATERIAL initial,
                     ImportKeyMaterial(call, generator, wrapping, blob.wrapped_initial_key));
    RETURN_IF_FAILED(restore_state(call, container, *key, blob.state, std::move(initial)));
  }
  keep_wrapping_key(kek, wrapping);
  return key;
}

/// What lies between the header and the parameter set.
Expected<Bytes> wrap(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_SESSION_KEY& key,
                     CRYPT_SESSION_KEY& kek, std::uint8_t blob_type) {
  const CRYPT_CIPHER_STATE& state = key.state;
  CRYPT_KEY_MATERIAL material = state.message && !state.message->mac ? state.message->key : state.material;
  if (material.empty()) {
    return NTE_BAD_KEY_STATE;
  }
  if (key.alg_id == CALG_GOST_GENERIC_SECRET) {
    ASSIGN_OR_RETURN(material, with_padding(call, container.generator(), material));
  }
  ASSIGN_OR_RETURN(const BlobWrappingKey wrapping, prepare_wrapping_key(call, container, kek, WrapDirection::Export,
                                                                        export_ukm(kek), diversification_of(kek)));
  ASSIGN_OR_RETURN(const Bytes wrapped, ExportKeyMaterial(wrapping, material));
  Bytes body = concat(wrapping.ukm, wrapped);
  if (blob_type == OPAQUEKEYBLOB) {
    ASSIGN_OR_RETURN(const Bytes initial, ExportKeyMaterial(wrapping, state.material));
    append(body, concat(initial, object_bytes(export_state(key))));
  }
  keep_wrapping_key(kek, wrapping);
  return body;
}

Status release_kek(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& kek, std::uint32_t flags) {
  if ((flags & CRYPT_NOKEYWLOCK) != 0) {
    return {};
  }
  return ResetSessionKey(call, container, kek, NextIv::Random);
}

}  // namespace

BLOBHEADER session_blob_header(const CRYPT_SESSION_KEY& key, std::uint8_t blob_type) {
  const std::size_t stated_length = key.alg_id == CALG_GOST_GENERIC_SECRET ? key.key_length : 0;
  return {.type = blob_type, .reserved = static_cast<std::uint16_t>(stated_length), .algorithm = key.alg_id};
}

Expected<SessionKeyPtr> ImportSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, ByteView blob,
                                         CRYPT_SESSION_KEY& kek, std::uint32_t flags) {
  ASSIGN_OR_RETURN(const SimpleBlob parsed, parse(blob));
  if (parsed.wrap_cipher != wrap_cipher_of(kek)) {
    return NTE_FAIL;
  }
  Expected<SessionKeyPtr> key = unwrap(call, container, parsed, kek, flags);
  // An agreement that is still to come may need the end of the IV for the next attempt.
  if (!awaits_agreement(kek.state, WrapDirection::Import)) {
    RETURN_IF_FAILED(release_kek(call, container, kek, flags));
  }
  return key;
}

Status ExportSessionKey(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, const CRYPT_SESSION_KEY& key,
                        CRYPT_SESSION_KEY& kek, std::uint8_t blob_type, std::uint32_t flags, OutputBuffer output) {
  if (blob_type != SIMPLEBLOB && is_ecb_export_key(kek.alg_id)) {
    return NTE_BAD_TYPE;
  }
  const BLOBHEADER header = session_blob_header(key, blob_type);
  const Bytes params = key.state.params != nullptr ? b2e_Gost28147_89_BlobParameters(*key.state.params) : Bytes{};
  const std::size_t one_key = wrapped_size(header, wrap_cipher_of(kek));
  const std::size_t keys = blob_type == OPAQUEKEYBLOB ? 2 * one_key + sizeof(ExportedState) : one_key;
  RETURN_IF_FAILED(output.reserve(kGostBlobHeaderSize + algorithms::kUkmSize + keys + params.size()));
  if (output.is_size_query()) {
    return {};
  }

  const Expected<Bytes> body = wrap(call, container, key, kek, blob_type);
  RETURN_IF_FAILED(release_kek(call, container, kek, flags));
  RETURN_IF_FAILED(body.status());
  return output.write(concat(start_blob(header, {kSessionKeyMagic, wrap_cipher_of(kek)}), *body, params));
}

}  // namespace krsdk::csp

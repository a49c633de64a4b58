#include "provider/keys/session/key_parameters.h"

#include <bit>
#include <climits>

#include "provider/algorithms/key_wrap.h"
#include "provider/containers/write/store_key.h"
#include "provider/keys/blobs/diversified_keys.h"
#include "provider/keys/pairs/user_keys.h"
#include "provider/keys/session/algorithm_change.h"
#include "provider/keys/session/key_load.h"
#include "provider/keys/session/message.h"
#include "provider/keys/session/session_algorithms.h"
#include "provider/keys/session/uec.h"
#include "provider/support/parameter_value.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

constexpr std::size_t kLongestIv = 256;
constexpr std::size_t kLongestGcmNonce = 128;
constexpr std::size_t kShortestTag = 4;

Expected<ByteView> read_blob(const void* value) {
  const Expected<ByteView> bytes = view_of(value_at<CRYPT_DATA_BLOB>(value));
  return bytes.ok() ? bytes : NTE_BAD_DATA;
}

/// The keys that have a Magma or Kuznyechik parameter set and mode of their own.
bool is_gost3412_cipher_key(ALG_ID algorithm) { return is_gost3412_key(algorithm) || is_ecb_export_key(algorithm); }

bool has_load_counters(ALG_ID algorithm) {
  return algorithm == CALG_G28147 || is_gost3412_key(algorithm) || is_gost28147_export_key(algorithm) ||
         is_gost3412_export_key(algorithm);
}

bool is_stream_mode(std::uint32_t mode) {
  return is_one_of(mode, {CRYPT_MODE_OFB, CRYPT_MODE_CFB, CRYPT_MODE_CTR_ACPKM, CRYPT_MODE_CTR_ACPKM_OMAC});
}

bool takes_parameter(ALG_ID algorithm, std::uint32_t parameter) {
  if (is_mgm_export_key(algorithm)) {
    return is_one_of(parameter, {KP_IV, KP_ALGID, KP_IV_BLOB, KP_LOAD_COUNTERS});
  }
  return algorithm != CALG_GOST_GENERIC_SECRET || parameter == KP_STORE;
}

bool shapes_message(std::uint32_t parameter) {
  return is_one_of(parameter, {KP_IV, KP_MODE, KP_MODE_BITS, KP_BLOCKLEN, KP_KEY_MESHING, KP_IV_BLOB, KP_SECTION_BLOCKS,
                               KP_LOAD_COUNTERS});
}

bool takes_iv_size(const CRYPT_SESSION_KEY& key, std::size_t size) {
  if (is_gost3412_key(key.alg_id)) {
    return size <= kLongestIv;
  }
  if (key.alg_id == CALG_RUR_AGREEDKEY_DH) {
    const auto& peer = key.state.agreement.value().peer;
    return peer && size % sizeof(std::uint32_t) == 0 && size <= peer->curve().size();
  }
  if (is_foreign_symmetric_key(key.alg_id) && key.state.is_authenticated()) {
    return size <= kLongestGcmNonce;
  }
  return size ==
         (key.alg_id == CALG_SYMMETRIC_512 ? algorithms::kUkmSize : GetDefaultIvLength(key.alg_id, key.state.mode));
}

Status set_iv_blob(CRYPT_SESSION_KEY& key, const void* value) {
  ASSIGN_OR_RETURN(const ByteView iv, read_blob(value));
  if (iv.empty() || !takes_iv_size(key, iv.size())) {
    return NTE_BAD_DATA;
  }
  key.state.iv = toBytes(iv);
  return {};
}

bool takes_mode(const CRYPT_SESSION_KEY& key, std::uint32_t mode) {
  const bool is_common = is_one_of(mode, {CRYPT_MODE_CBC, CRYPT_MODE_ECB, CRYPT_MODE_OFB, CRYPT_MODE_CFB});
  const bool is_gost3412_only = is_one_of(mode, {CRYPT_MODE_CTR_ACPKM, CRYPT_MODE_MGM, CRYPT_MODE_CTR_ACPKM_OMAC});
  if (is_gost3412_key(key.alg_id)) {
    return is_common || is_gost3412_only;
  }
  if (is_foreign_symmetric_key(key.alg_id)) {
    return is_common || (mode == CRYPT_MODE_GCM && key.state.cipher == algorithms::CipherAlgorithm::Aes);
  }
  return !is_gost3412_only;
}

Status set_mode(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, std::uint32_t mode) {
  if (!takes_mode(key, mode)) {
    return NTE_BAD_TYPE;
  }
  CRYPT_CIPHER_STATE& state = key.state;
  const std::size_t needed = GetDefaultIvLength(key.alg_id, mode);
  const bool iv_follows_mode = is_gost3412_key(key.alg_id)
                                   ? mode != CRYPT_MODE_ECB && state.iv.size() < needed
                                   : is_foreign_symmetric_key(key.alg_id) && state.iv.size() != needed;
  if (iv_follows_mode) {
    ASSIGN_OR_RETURN(state.iv, random_bytes(call, container.generator(), needed));
  } else if (mode == CRYPT_MODE_CTR_ACPKM) {
    state.iv.resize(needed);
  }
  state.mode = mode;
  state.tag.reset();
  return {};
}

Status set_mode_bits(CRYPT_SESSION_KEY& key, std::uint32_t bits) {
  const std::size_t block_bits = key.block_length * CHAR_BIT;
  if (key.alg_id == CALG_G28147 && bits != block_bits) {
    return NTE_BAD_TYPE;
  }
  if (bits == 0 || bits % CHAR_BIT != 0 || bits > block_bits) {
    return NTE_BAD_DATA;
  }
  key.state.segment_size = bits / CHAR_BIT;
  return {};
}

Status set_section_blocks(CRYPT_SESSION_KEY& key, std::uint32_t blocks) {
  if (!is_gost3412_cipher_key(key.alg_id)) {
    return NTE_BAD_TYPE;
  }
  if (!std::has_single_bit(blocks) || blocks > key.state.load.limit) {
    return NTE_BAD_DATA;
  }
  key.state.section_blocks = blocks;
  return {};
}

Status set_tag(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, const void* value,
               std::uint32_t flags) {
  CRYPT_CIPHER_STATE& state = key.state;
  if (!state.is_authenticated()) {
    return NTE_BAD_TYPE;
  }
  if (state.message || state.tag_is_readable || state.expected_tag) {
    return NTE_BAD_KEY_STATE;
  }
  ASSIGN_OR_RETURN(const ByteView tag, read_blob(value));
  const std::size_t shortest = state.mode == CRYPT_MODE_CTR_ACPKM_OMAC ? key.block_length : kShortestTag;
  if (tag.size() < shortest || tag.size() > key.block_length) {
    return NTE_BAD_DATA;
  }
  if ((flags & CRYPT_EXPECTED_TAG) != 0) {
    state.expected_tag = toBytes(tag);
    return {};
  }
  RETURN_IF_FAILED(CheckAEADAuthTagHashFinished(call, container, key, CryptDirection::Decrypt));
  return compare_tag(state, tag);
}

Status set_associated_data(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, const void* value) {
  CRYPT_CIPHER_STATE& state = key.state;
  if (!state.is_authenticated() || state.mode == CRYPT_MODE_CTR_ACPKM_OMAC) {
    return NTE_BAD_TYPE;
  }
  if (state.message && state.message->direction) {
    return NTE_BAD_KEY;
  }
  ASSIGN_OR_RETURN(const ByteView data, read_blob(value));
  if (data.empty()) {
    return {};
  }
  RETURN_IF_FAILED(CheckKeyLoadConstraints(state, data.size()));
  if (!state.message) {
    RETURN_IF_FAILED(PrepareIVEnc(call, container, key));
    state.tag_is_readable = true;
  }
  return add_associated_data(state, data);
}

Status set_load_limit(CRYPT_CIPHER_STATE& state, std::int64_t limit) {
  if (!state.is_gost3412()) {
    return NTE_NOT_SUPPORTED;
  }
  if (limit < 1) {
    return NTE_BAD_DATA;
  }
  state.load.limit = static_cast<std::uint64_t>(limit);
  return {};
}

Status set_load_counters(CRYPT_SESSION_KEY& key, const CRYPT_LOAD_COUNTERS& counters) {
  KeyLoad& load = key.state.load;
  if (!has_load_counters(key.alg_id)) {
    return NTE_BAD_ALGID;
  }
  if (counters.totalBytes < load.total_bytes || counters.totalBlocks < load.total_blocks ||
      counters.totalBytes / key.block_length > counters.totalBlocks) {
    return NTE_BAD_DATA;
  }
  load = {counters.messageBytes, counters.totalBytes, counters.totalBlocks, load.limit};
  return {};
}

Status diversify(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, const void* value) {
  if (!key.state.is_gost28147()) {
    return NTE_BAD_TYPE;
  }
  ASSIGN_OR_RETURN(const ByteView blob, read_blob(value));
  return SetDiversKey(call, container, key, blob);
}

Status store(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, std::uint32_t key_spec,
             std::uint32_t flags) {
  if (!GetPRSGInitFlags(container.generator()).has(SeedOrigin::Physical) &&
      !key.permissions.hasAny({KeyPermission::DerivedFromHash, KeyPermission::Imported})) {
    return traced(NTE_BAD_KEY_STATE, "unable to set KP_STORE on ephem key generated without physical PRSG");
  }
  if (!keeps_keys_on_carrier(container)) {
    return NTE_BAD_KEYSET;
  }
  if (key_spec != AT_SYMMETRIC || !is_symmetric_key(key.alg_id)) {
    return NTE_BAD_ALGID;
  }

  NewKey stored{.algorithm = key.alg_id, .key_spec = kMasterKeySlot, .params = key.state.params};
  if (is_foreign_symmetric_key(key.alg_id)) {
    stored.params = connect_container_lpcrypt_params(ParameterKind::Cipher89);
  }
  stored.attributes = Flags<KeyAttribute>{flags} & KeyAttribute::Rewritable;
  stored.attributes.set(KeyAttribute::Exportable, key.permissions.has(KeyPermission::Export));
  RETURN_IF_FAILED(kcar_set_material(call, container, *container.carrier, key.state.material, stored));
  key.permissions.set(KeyPermission::Stored);
  return {};
}

Status write_number(OutputBuffer output, std::uint64_t value) {
  return output.write_object(static_cast<std::uint32_t>(value));
}

Status get_iv(const CRYPT_SESSION_KEY& key, OutputBuffer output) {
  const std::size_t size = GetDefaultIvLength(key.alg_id, key.state.mode);
  RETURN_IF_FAILED(output.reserve(size));
  if (output.is_size_query()) {
    return {};
  }
  return key.state.iv.size() == size ? output.write(key.state.iv) : NTE_BAD_TYPE;
}

Status get_tag(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, OutputBuffer output) {
  if (!key.state.is_authenticated()) {
    return NTE_BAD_TYPE;
  }
  RETURN_IF_FAILED(output.reserve(key.block_length));
  if (output.is_size_query()) {
    return {};
  }
  const bool finished = CheckAEADAuthTagHashFinished(call, container, key, CryptDirection::Encrypt).ok();
  return finished && key.state.tag_is_readable ? output.write(*key.state.tag) : NTE_BAD_KEY_STATE;
}

Status get_load_counters(const CRYPT_SESSION_KEY& key, OutputBuffer output) {
  if (key.state.message) {
    return NTE_BAD_KEY_STATE;
  }
  if (!has_load_counters(key.alg_id)) {
    return NTE_BAD_ALGID;
  }
  const KeyLoad& load = key.state.load;
  return output.write_object(CRYPT_LOAD_COUNTERS{
      .messageBytes = load.message_bytes, .totalBytes = load.total_bytes, .totalBlocks = load.total_blocks});
}

Status get_check_value(CRYPT_SESSION_KEY& key, OutputBuffer output) {
  RETURN_IF_FAILED(output.reserve(kKeyCheckValueSize));
  if (output.is_size_query()) {
    return {};
  }
  ASSIGN_OR_RETURN(const Bytes value, key_check_value(key));
  count_check_value(key.state, key.block_length);
  return output.write(value);
}

}  // namespace

Status SetSessionKeyParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                          std::uint32_t parameter, const void* value, std::uint32_t flags) {
  CRYPT_CIPHER_STATE& state = key.state;
  if (!takes_parameter(key.alg_id, parameter)) {
    return NTE_BAD_KEY;
  }
  if (state.message && shapes_message(parameter)) {
    return NTE_BAD_KEY_STATE;
  }
  const auto number = [value] { return value_at<std::uint32_t>(value); };

  switch (parameter) {
    case KP_IV:
      state.iv = toBytes({static_cast<const std::uint8_t*>(value), GetDefaultIvLength(key.alg_id, state.mode)});
      return {};
    case KP_IV_BLOB:
      return set_iv_blob(key, value);
    case KP_PADDING:
      state.padding = number();
      return {};
    case KP_MODE:
      return set_mode(call, container, key, number());
    case KP_MODE_BITS:
      return set_mode_bits(key, number());
    case KP_BLOCKLEN:
      if (!is_stream_mode(state.mode)) {
        return NTE_BAD_KEY_STATE;
      }
      state.declared_block_bits = number();
      return {};
    case KP_ALGID:
      return change_key_algorithm(call, container, key, number());
    case KP_USE_COUNTER:
      return lower_use_counter(call, container, key, number());
    case KP_KEY_MESHING:
      state.key_meshing = number();
      return {};
    case KP_SBOX_OID:
    case KP_CIPHEROID:
      return state.is_gost28147() ? set_oid_to_session_key(key, static_cast<const char*>(value)) : NTE_BAD_TYPE;
    case KP_DHOID:
      return traced(NTE_PERM, "KP_DHOID");  // It is for pregenerated keys of the point-based mode, and there are none.
    case KP_SECTION_BLOCKS:
      return set_section_blocks(key, number());
    case KP_AUTH_TAG:
      return set_tag(call, container, key, value, flags);
    case KP_AUTH_DATA:
      return set_associated_data(call, container, key, value);
    case KP_DIVERSIFY:
      return diversify(call, container, key, value);
    case KP_LOAD_LIMIT:
      return set_load_limit(state, value_at<std::int64_t>(value));
    case KP_LOAD_COUNTERS:
      return set_load_counters(key, value_at<CRYPT_LOAD_COUNTERS>(value));
    case KP_STORE:
      return store(call, container, key, number(), flags);
    default:
      return NTE_BAD_TYPE;
  }
}

Status GetSessionKeyParam(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                          std::uint32_t parameter, OutputBuffer output) {
  const CRYPT_CIPHER_STATE& state = key.state;
  if (parameter == KP_BLOCKLEN) {
    const bool is_declared = is_stream_mode(state.mode) && state.declared_block_bits != 0;
    return write_number(output, is_declared ? state.declared_block_bits : key.block_length * CHAR_BIT);
  }
  if (key.alg_id == CALG_GOST_GENERIC_SECRET) {
    return NTE_BAD_KEY;
  }

  switch (parameter) {
    case KP_IV:
      return get_iv(key, output);
    case KP_IV_BLOB:
      return output.write(state.iv);
    case KP_PADDING:
      return write_number(output, state.padding);
    case KP_MODE:
      return write_number(output, state.mode);
    case KP_MODE_BITS:
      return write_number(output, state.segment_size * CHAR_BIT);
    case KP_USE_COUNTER: {
      ASSIGN_OR_RETURN(const std::uint32_t left, get_use_counter(call, container, key));
      return write_number(output, left);
    }
    case KP_KEY_MESHING:
      return write_number(output, state.key_meshing);
    case KP_SBOX_OID:
    case KP_CIPHEROID:
      return state.params != nullptr ? output.write_text(state.params->oid) : NTE_BAD_KEY;
    case KP_SECTION_BLOCKS:
      return write_number(output, state.section_blocks);
    case KP_AUTH_TAG:
      return get_tag(call, container, key, output);
    case KP_LOAD_LIMIT:
      return output.write_object(state.load.limit);
    case KP_LOAD_COUNTERS:
      return get_load_counters(key, output);
    case KP_CHECK_VALUE:
      return get_check_value(key, output);
    case KP_AUXILIARY_VALUE:
      return NTE_BAD_KEY_STATE;  // No key is made with one.
    case KP_BYTES_PROCESSED:
      return write_number(output, state.load.total_bytes);
    default:
      return NTE_BAD_TYPE;
  }
}

}  // namespace krsdk::csp

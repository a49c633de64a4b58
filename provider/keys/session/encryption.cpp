#include "provider/keys/session/encryption.h"

#include <limits>

#include "provider/algorithms/padding.h"
#include "provider/keys/hash/hash.h"
#include "provider/keys/pairs/user_keys.h"
#include "provider/keys/session/key_load.h"
#include "provider/keys/session/message.h"
#include "provider/keys/session/session_algorithms.h"
#include "provider/support/trace.h"

namespace krsdk::csp {
namespace {

using algorithms::Mode;
using algorithms::Padding;

Expected<CRYPT_SESSION_KEY*> cipher_key(CRYPT_KEY& key) {
  CRYPT_SESSION_KEY* session = as_session_key(&key);
  if (session == nullptr || !is_symmetric_key(key.alg_id) || (!session->state.cipher && key.alg_id != CALG_RC4)) {
    return key.alg_id == CALG_RSA_KEYX ? NTE_NOT_SUPPORTED : NTE_BAD_ALGID;
  }
  if (key.permissions.has(KeyPermission::Pregenerated)) {
    return traced(NTE_BAD_KEY, "Invalid pSessionKey. Returning NTE_BAD_KEY.");
  }
  return session;
}

/// What encryption and decryption share of one call.
class CipherCall {
 public:
  CipherCall(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key, CryptDirection direction,
             bool final)
      : call_{call}, container_{container}, key_{key}, state_{key.state}, direction_{direction}, final_{final} {}

  /// The checks that change nothing.
  Status admit(const CRYPT_COMMON_HASH* hash, std::size_t length) {
    if (state_.is_authenticated() && hash != nullptr) {
      return NTE_BAD_HASH;
    }
    if (final_ && length == 0 && is_empty_mgm_message()) {
      return NTE_BAD_DATA;
    }
    ASSIGN_OR_RETURN(mode_, GetInternalRussianCryptMode(state_));
    return CheckKeyLoadConstraints(state_, length, direction_);
  }

  bool is_padded() const { return algorithms::needs_whole_blocks(mode_); }

  /// Only where both directions are one operation may a call join a message of the other.
  Status check_direction() const {
    const bool is_symmetric = mode_ == Mode::Gamma || mode_ == Mode::Ofb || mode_ == Mode::Ctr;
    const bool fits = !state_.message || state_.message->direction.value_or(direction_) == direction_ || is_symmetric;
    return traced(fits ? ERROR_SUCCESS : NTE_PERM, "dwTunnelMode");
  }

  Status join_message() {
    constexpr std::uint32_t kLowestRemaskingLevel = 4;
    if (!state_.message && encrypting()) {
      trace("EncryptData not tunnel");
    }
    if (!state_.message && CompleteUserKey(call_, container_, &key_).failed()) {
      return traced(NTE_BAD_KEY, "CompleteUserKey() failed. Returning NTE_BAD_KEY.");
    }
    if (!key_.permissions.has(encrypting() ? KeyPermission::Encrypt : KeyPermission::Decrypt)) {
      return traced(NTE_PERM, "{}", encrypting() ? "PermitEncrypt" : "PermitDecrypt");
    }
    if (!state_.message) {
      RETURN_IF_FAILED(PrepareIVEnc(call_, container_, key_));
    }
    if (!state_.message->direction) {
      state_.message->direction = direction_;
      state_.tag_is_readable = encrypting();
    }
    if (!final_ && state_.level >= kLowestRemaskingLevel) {
      return RemaskKeyMaterial(call_, container_.generator(), state_.message->key);
    }
    return {};
  }

  Status process(MutableByteView data) {
    RETURN_IF_FAILED(process_message(call_, container_, state_, direction_, data));
    return final_ && state_.is_authenticated() ? FinalizeGostAeadHash(state_) : Status{};
  }

  /// Ends the message, and gives the first failure.
  Status end_message(Status result) {
    const Status ended = ResetSessionKey(call_, container_, key_, encrypting() ? NextIv::Random : NextIv::ChainValue);
    return result.failed() ? result : ended;
  }

 private:
  bool encrypting() const { return direction_ == CryptDirection::Encrypt; }

  bool is_empty_mgm_message() const {
    const auto* mgm = state_.message ? std::get_if<algorithms::Mgm>(&state_.message->engine) : nullptr;
    return state_.mode == CRYPT_MODE_MGM && (mgm == nullptr || mgm->empty());
  }

  CSP_CALL_CTX& call_;
  CRYPT_CONTAINER& container_;
  CRYPT_SESSION_KEY& key_;
  CRYPT_CIPHER_STATE& state_;
  CryptDirection direction_;
  bool final_;
  Mode mode_ = Mode::Ecb;
};

Padding padding_of(const CRYPT_SESSION_KEY& key) { return static_cast<Padding>(key.state.padding); }

Expected<std::uint32_t> padded_length(const CRYPT_SESSION_KEY& key, bool final, std::uint32_t length) {
  if (!final) {
    return length % key.block_length == 0 ? Expected<std::uint32_t>{length} : NTE_BAD_DATA;
  }
  if (!algorithms::is_known(padding_of(key))) {
    return NTE_FAIL;
  }
  const std::size_t padded = algorithms::padded_size(padding_of(key), length, key.block_length);
  if (padded > std::numeric_limits<std::uint32_t>::max()) {
    return NTE_BAD_LEN;
  }
  return static_cast<std::uint32_t>(padded);
}

Status pad(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, Padding padding, MutableByteView tail) {
  if (algorithms::has_random_bytes(padding)) {
    RETURN_IF_FAILED(PRSGMakeRandom(call, container.generator(), tail));
  }
  algorithms::write_padding(padding, tail);
  return {};
}

Expected<ByteView> CheckPaddingAfterDecryption(const CRYPT_SESSION_KEY& key, ByteView padded) {
  const Padding padding = padding_of(key);
  if (const auto size = algorithms::unpadded_size(padding, padded, key.block_length)) {
    return padded.first(*size);
  }
  return padding == Padding::Tls || !algorithms::is_known(padding) ? NTE_FAIL : NTE_BAD_DATA;
}

Status check_expected_tag(CRYPT_CIPHER_STATE& state, MutableByteView plaintext) {
  const std::optional<Bytes> expected = std::exchange(state.expected_tag, std::nullopt);
  const Status result = expected ? compare_tag(state, *expected) : Status{};
  if (result.failed()) {
    wipe(plaintext);
  }
  return result;
}

Status feed(CRYPT_COMMON_HASH* hash, ByteView plaintext) {
  return hash != nullptr ? hash->update(plaintext) : Status{};
}

}  // namespace

Status EncryptBlockData(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key, CRYPT_COMMON_HASH* hash,
                        bool final, MutableByteView buffer, std::uint32_t& length) {
  const bool is_size_query = buffer.data() == nullptr;
  const std::uint32_t text_length = length;
  if (!is_size_query && buffer.size() < text_length) {
    return NTE_BAD_LEN;
  }
  ASSIGN_OR_RETURN(CRYPT_SESSION_KEY* const session, cipher_key(key));
  CipherCall cipher{call, container, *session, CryptDirection::Encrypt, final};
  RETURN_IF_FAILED(cipher.admit(hash, text_length));
  if (cipher.is_padded()) {
    ASSIGN_OR_RETURN(length, padded_length(*session, final, text_length));
  }
  if (!is_size_query && buffer.size() < length) {
    return NTE_BAD_LEN;
  }
  RETURN_IF_FAILED(cipher.check_direction());
  if (is_size_query) {
    return {};
  }

  const MutableByteView data = buffer.first(length);
  RETURN_IF_FAILED(pad(call, container, padding_of(*session), data.subspan(text_length)));
  RETURN_IF_FAILED(cipher.join_message());
  Status result = feed(hash, data);
  if (result.ok()) {
    result = cipher.process(data);
  }
  return final ? cipher.end_message(result) : result;
}

Expected<std::uint32_t> DecryptBlockData(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_KEY& key,
                                         CRYPT_COMMON_HASH* hash, bool final, MutableByteView data) {
  ASSIGN_OR_RETURN(CRYPT_SESSION_KEY* const session, cipher_key(key));
  CipherCall cipher{call, container, *session, CryptDirection::Decrypt, final};
  RETURN_IF_FAILED(cipher.admit(hash, data.size()));
  RETURN_IF_FAILED(cipher.check_direction());
  RETURN_IF_FAILED(cipher.join_message());

  const bool is_ragged = cipher.is_padded() && data.size() % key.block_length != 0;
  Status processed = is_ragged ? NTE_BAD_DATA : cipher.process(data);
  if (processed.ok()) {
    processed = feed(hash, data);
  }
  if (final || processed.failed()) {
    RETURN_IF_FAILED(cipher.end_message(processed));
  }

  ByteView plaintext = data;
  if (final && cipher.is_padded()) {
    ASSIGN_OR_RETURN(plaintext, CheckPaddingAfterDecryption(*session, data));
  }
  if (final && session->state.is_authenticated()) {
    RETURN_IF_FAILED(check_expected_tag(session->state, data));
  }
  return static_cast<std::uint32_t>(plaintext.size());
}

}  // namespace krsdk::csp

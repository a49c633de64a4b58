#include "provider/keys/session/message.h"

#include <climits>

#include "provider/algorithms/kdf.h"
#include "provider/keys/session/session_algorithms.h"

namespace krsdk::csp {
namespace {

using algorithms::BlockCipher;
using algorithms::Mode;

/// GOST 28147-89 takes its one block of IV whatever the length, and meshes in every mode.
bool CContextVerifyParams(const CRYPT_CIPHER_STATE& state) {
  if (state.is_gost28147()) {
    return true;
  }
  const std::size_t block = state.cipher_spec().block_size();
  const std::size_t iv = state.iv.size();
  const bool is_unmeshed = state.key_meshing == kNoKeyMeshing || !state.is_gost3412();
  switch (state.mode) {
    case CRYPT_MODE_ECB:
      return is_unmeshed;
    case CRYPT_MODE_CFB:
      return is_unmeshed && iv >= block;
    case CRYPT_MODE_CTR_ACPKM:
      return iv >= block / 2;
    case CRYPT_MODE_CTR_ACPKM_OMAC:
      return iv >= block / 2 + kMessageKeySeedSize;
    case CRYPT_MODE_MGM:
      return is_unmeshed && iv == block && state.segment_size == block;
    case CRYPT_MODE_GCM:
      return iv != 0;
    default:
      return is_unmeshed && iv != 0 && iv % block == 0;
  }
}

algorithms::ModeState start_mode(const CRYPT_CIPHER_STATE& state, const BlockCipher& cipher, Mode mode) {
  Bytes iv = state.iv;
  if (mode == Mode::Ctr) {
    iv.resize(cipher.block_size() / 2);
  } else if (state.is_gost28147()) {
    iv.resize(cipher.block_size());
  }
  const bool meshes = state.key_meshing == kKeyMeshing && state.params != nullptr;
  algorithms::ModeState started = algorithms::start_message(cipher, mode, iv, meshes ? state.section_blocks : 0);
  if (!state.is_gost28147() && !algorithms::needs_whole_blocks(mode)) {
    started.segment_size = state.segment_size;
  }
  return started;
}

/// Opens a CTR-ACPKM-OMAC message under two keys of its own. Its seed leaves the IV, so that no second message can run
/// under them by accident.
Expected<OpenMessage> DiversCMS2015Keys(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_CIPHER_STATE& state,
                                        const BlockCipher& master) {
  constexpr std::size_t kKeySize = algorithms::kGostKeySize;
  const ByteView seed = ByteView{state.iv}.subspan(master.block_size() / 2, kMessageKeySeedSize);
  const SecretBytes keys = algorithms::kdf_tree(
      master.key(), {.label = asBytes("kdf tree"), .seed = seed, .output_bits = 2 * kKeySize * CHAR_BIT});
  const BlockCipher cipher{master.spec(), keys.view().first(kKeySize)};

  OpenMessage message{.engine = start_mode(state, cipher, Mode::Ctr)};
  ASSIGN_OR_RETURN(message.key, CreateKeyMaterial(call, generator, cipher.key(), state.material.kind()));
  message.mac.emplace(BlockCipher{master.spec(), keys.view().last(kKeySize)});
  state.iv.resize(state.iv.size() - kMessageKeySeedSize);
  return message;
}

Expected<OpenMessage> start(CSP_CALL_CTX& call, CRYPT_PRSG& generator, CRYPT_CIPHER_STATE& state) {
  if (!state.cipher) {
    ASSIGN_OR_RETURN(const SecretBytes key, DemaskKeyMaterial(state.material));
    return OpenMessage{algorithms::Rc4{key.view()}, state.material};
  }
  ASSIGN_OR_RETURN(const Mode mode, GetInternalRussianCryptMode(state));
  if (!CContextVerifyParams(state)) {
    return NTE_BAD_KEY_STATE;
  }
  ASSIGN_OR_RETURN(const BlockCipher cipher, keyed_cipher(state, state.material));
  switch (state.mode) {
    case CRYPT_MODE_MGM:
      return OpenMessage{algorithms::Mgm{cipher, state.iv}, state.material};
    case CRYPT_MODE_GCM:
      return OpenMessage{algorithms::AesGcm{cipher.key(), state.iv}, state.material};
    case CRYPT_MODE_CTR_ACPKM_OMAC:
      return DiversCMS2015Keys(call, generator, state, cipher);
    default:
      return OpenMessage{start_mode(state, cipher, mode), state.material};
  }
}

void run_mode(OpenMessage& message, BlockCipher& cipher, CryptDirection direction, MutableByteView data) {
  auto& mode = std::get<algorithms::ModeState>(message.engine);
  if (direction == CryptDirection::Decrypt) {
    algorithms::decrypt(cipher, mode, data);
  }
  if (message.mac) {
    message.mac->update(data);
  }
  if (direction == CryptDirection::Encrypt) {
    algorithms::encrypt(cipher, mode, data);
  }
}

}  // namespace

Expected<Mode> GetInternalRussianCryptMode(const CRYPT_CIPHER_STATE& state) {
  const auto only_if = [](bool offered, Mode mode) { return offered ? Expected<Mode>{mode} : NTE_BAD_ALGID; };
  if (!state.cipher) {
    return Mode::Ofb;  // RC4 is a bare key stream too.
  }
  switch (state.mode) {
    case CRYPT_MODE_CBC:
      return Mode::Cbc;
    case CRYPT_MODE_ECB:
      return Mode::Ecb;
    case CRYPT_MODE_OFB:
      return state.is_gost28147() ? Mode::Gamma : Mode::Ofb;
    case CRYPT_MODE_CFB:
      return Mode::Cfb;
    case CRYPT_MODE_CBC_MESHED:
      return only_if(state.is_gost28147(), Mode::MeshedCbc);
    case CRYPT_MODE_CTR_ACPKM:
    case CRYPT_MODE_CTR_ACPKM_OMAC:
      return only_if(state.is_gost3412(), Mode::Ctr);
    default:
      return only_if(state.is_authenticated(), Mode::MgmCounter);  // For GCM it says no more than "a counter".
  }
}

Status PrepareIVEnc(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key) {
  ASSIGN_OR_RETURN(key.state.message, start(call, container.generator(), key.state));
  key.state.tag.reset();
  return {};
}

Status add_associated_data(CRYPT_CIPHER_STATE& state, ByteView data) {
  OpenMessage& message = state.message.value();
  if (auto* gcm = std::get_if<algorithms::AesGcm>(&message.engine)) {
    gcm->add_associated_data(data);
  } else {
    ASSIGN_OR_RETURN(const BlockCipher cipher, keyed_cipher(state, message.key));
    std::get<algorithms::Mgm>(message.engine).add_associated_data(cipher, data);
  }
  state.load.message_bytes += data.size();
  return {};
}

Status process_message(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_CIPHER_STATE& state,
                       CryptDirection direction, MutableByteView data) {
  OpenMessage& message = state.message.value();
  const bool encrypting = direction == CryptDirection::Encrypt;
  state.load.message_bytes += data.size();
  if (auto* rc4 = std::get_if<algorithms::Rc4>(&message.engine)) {
    rc4->apply(data);
    return {};
  }
  if (auto* gcm = std::get_if<algorithms::AesGcm>(&message.engine)) {
    encrypting ? gcm->encrypt(data) : gcm->decrypt(data);
    return {};
  }

  ASSIGN_OR_RETURN(BlockCipher cipher, keyed_cipher(state, message.key));
  if (auto* mgm = std::get_if<algorithms::Mgm>(&message.engine)) {
    encrypting ? mgm->encrypt(cipher, data) : mgm->decrypt(cipher, data);
    return {};
  }
  const SecretBytes key_before{cipher.key()};
  run_mode(message, cipher, direction, data);
  if (!constantTimeEqual(cipher.key(), key_before.view())) {
    message.meshed = true;
    ASSIGN_OR_RETURN(message.key, CreateKeyMaterial(call, container.generator(), cipher.key(), message.key.kind()));
  }
  return {};
}

Status FinalizeGostAeadHash(CRYPT_CIPHER_STATE& state) {
  OpenMessage& message = state.message.value();
  if (const auto* gcm = std::get_if<algorithms::AesGcm>(&message.engine)) {
    state.tag = gcm->tag();
    return {};
  }
  ASSIGN_OR_RETURN(BlockCipher cipher, keyed_cipher(state, message.key));
  if (const auto* mgm = std::get_if<algorithms::Mgm>(&message.engine)) {
    state.tag = mgm->tag(cipher);
  } else {
    state.tag = message.mac.value().value();
    algorithms::encrypt(cipher, std::get<algorithms::ModeState>(message.engine), *state.tag);
  }
  return {};
}

Status CheckAEADAuthTagHashFinished(CSP_CALL_CTX& call, CRYPT_CONTAINER& container, CRYPT_SESSION_KEY& key,
                                    CryptDirection direction) {
  CRYPT_CIPHER_STATE& state = key.state;
  if (state.mode == CRYPT_MODE_CTR_ACPKM_OMAC && !state.message && !state.tag) {
    RETURN_IF_FAILED(PrepareIVEnc(call, container, key));
  }
  if (state.message && !state.message->direction) {
    RETURN_IF_FAILED(FinalizeGostAeadHash(state));
    state.tag_is_readable = direction == CryptDirection::Encrypt;
    RETURN_IF_FAILED(ResetSessionKey(call, container, key, NextIv::Random));
  }
  return state.tag ? ERROR_SUCCESS : NTE_BAD_KEY_STATE;
}

Status compare_tag(const CRYPT_CIPHER_STATE& state, ByteView expected) {
  const bool matches = state.tag && expected.size() <= state.tag->size() &&
                       constantTimeEqual(ByteView{*state.tag}.first(expected.size()), expected);
  return matches ? ERROR_SUCCESS : NTE_BAD_DATA;
}

}  // namespace krsdk::csp

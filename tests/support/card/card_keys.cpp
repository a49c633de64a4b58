#include <algorithm>

#include <krsdk/csp/algorithms.h>

#include "platform/base/byte_order.h"
#include "tests/support/card/simulated_card.h"

namespace krsdk::test::card {
namespace {

using namespace csp;

constexpr RsaLengthRange kRsaLengths{1024, 2048, 1024};

Key keyFor(const NewCarrierKey& request) {
  return {request.algorithm, request.permissions, request.able_dh,
          request.oid != nullptr ? &groupOf(request.curve) : nullptr};
}

CarrierNumber numberRecord(ByteView number) {
  CarrierNumber record{number.size(), {}};
  std::ranges::copy(number, record.bytes.begin());
  return record;
}

CarrierRsaPublicKey publicRecord(const RsaKey& key) {
  CarrierRsaPublicKey record{RsaKey::kExponent, static_cast<std::uint32_t>(key.modulus.size()), {}};
  std::ranges::copy(key.modulus, record.modulus.begin());
  return record;
}

std::uint32_t giveBytes(ByteBuffer& buffer, ByteView bytes) {
  std::ranges::copy(bytes, buffer.bytes);
  buffer.length = bytes.size();
  return ERROR_SUCCESS;
}

/// What it answers for a key that its folder does not hold, or when its folder has gone.
std::uint32_t missingKey(SimulatedCard& card) { return card.folder() != nullptr ? NTE_NO_KEY : ERROR_FILE_NOT_FOUND; }

const Key* findKey(SimulatedCard& card, std::uint32_t keySpec) {
  Folder* folder = card.folder();
  if (folder == nullptr) {
    return nullptr;
  }
  const auto found = folder->keys.find(keySpec);
  return found != folder->keys.end() ? &found->second : nullptr;
}

std::uint32_t generateKey(SimulatedCard& card, KeyGenRequest& request) {
  if (card.folder() == nullptr) {
    return ERROR_FILE_NOT_FOUND;
  }
  Key& key = card.folder()->keys[request.key.key_spec] = keyFor(request.key);
  key.secret = key.group->randomScalar();
  request.public_key = pointRecord(key.group->publicKey(key.secret));
  return ERROR_SUCCESS;
}

std::uint32_t generateRsaKey(SimulatedCard& card, RsaKeyGenRequest& request) {
  if (card.folder() == nullptr) {
    return ERROR_FILE_NOT_FOUND;
  }
  Key& key = card.folder()->keys[request.key.key_spec] = keyFor(request.key);
  key.rsa = RsaKey::generate(request.modulus_length);
  request.public_key = publicRecord(key.rsa);
  return ERROR_SUCCESS;
}

std::uint32_t takeKey(SimulatedCard& card, const KeySetRequest& request) {
  if (request.step == 1) {
    card.session.maskedKey = toBytes(request.part);
    return ERROR_SUCCESS;
  }
  Key key = keyFor(request.key);
  key.secret = key.group->divide(card.session.maskedKey, request.part);
  if (key.group->publicKey(key.secret) != pointFrom(request.public_key, key.group->size)) {
    return NTE_BAD_KEY;
  }
  if (card.folder() == nullptr) {
    return ERROR_FILE_NOT_FOUND;
  }
  card.folder()->keys[request.key.key_spec] = key;
  return ERROR_SUCCESS;
}

std::uint32_t describeKey(SimulatedCard& card, KeyInfoRequest& request) {
  const Key* found = findKey(card, request.key_spec);
  if (found == nullptr) {
    return missingKey(card);
  }
  const Key& key = *found;
  request.algorithm = key.algorithm;
  request.able_dh = key.ableDh;
  request.permissions = key.permissions;
  if (key.group != nullptr) {
    request.curve = key.group->id;
    request.public_key = pointRecord(key.group->publicKey(key.secret));
  }
  return ERROR_SUCCESS;
}

/// r and then s.
Bytes signatureOf(SimulatedCard& card, const Key& key, const SignatureInput& input, ByteView hash) {
  auto [r, s] = key.group->sign(key.secret, hash);
  s.back() ^= card.corruptsSignatures ? 1 : 0;
  if (input.carrier_hash != nullptr) {
    card.shown.push_back(card.session.document);
  }
  return concat(r, s);
}

/// A message on the line between the reader and the card.
struct Cryptogram {
  Bytes text;
  Bytes mac;
};

/// The card's end of the line, under the key that it has agreed by itself.
std::optional<Cryptogram> signProtected(SimulatedCard& card, const Key& signer, const SignatureInput& input,
                                        const Cryptogram& command) {
  constexpr std::uint32_t kAnswerBit = 1U << 24;
  const Bytes& key = card.session.agreedKey;
  const std::uint32_t number = card.session.commands++;
  const auto inward = littleEndianBytes(number);
  const auto outward = littleEndianBytes(number | kAnswerBit);
  if (command.mac != magmaMac(key, concat(inward, command.text))) {
    return std::nullopt;
  }
  const Bytes text = magmaCtr(key, outward, signatureOf(card, signer, input, magmaCtr(key, inward, command.text)));
  return Cryptogram{text, magmaMac(key, concat(outward, text))};
}

/// The reader's end, which has no key and asks the provider. Empty if that refuses.
/// Asks with room for a whole MAC, and again with more if the answer needs it.
Bytes askProvider(const SimulatedCard& card, decltype(CARRIER_PROVIDER_CALLBACKS::encrypt) service, ByteView data) {
  constexpr std::size_t kFirstOffer = 16;
  Bytes bytes(kFirstOffer);
  ByteBuffer output{bytes.size(), bytes.data()};
  std::uint32_t answer = service(card.caller, data, output);
  if (answer == ERROR_MORE_DATA) {
    bytes.resize(output.length);
    output = {bytes.size(), bytes.data()};
    answer = service(card.caller, data, output);
  }
  bytes.resize(output.length);
  return answer == ERROR_SUCCESS ? bytes : Bytes{};
}

std::uint32_t sign(SimulatedCard& card, const SignatureInput& input, CarrierNumber& r, CarrierNumber& s) {
  const Key* key = findKey(card, input.key_spec);
  if (key == nullptr) {
    return missingKey(card);
  }
  if (const std::uint32_t refusal = drawChallenge(card); refusal != ERROR_SUCCESS) {
    return refusal;
  }
  Bytes signature;
  if (card.speaksSespake()) {
    const Bytes text = card.protectsTraffic ? askProvider(card, card.provider.encrypt, input.hash) : Bytes{};
    if (text.empty()) {
      return READER_LOGOUT;
    }
    const auto answer = signProtected(card, *key, input, {text, askProvider(card, card.provider.compute_mac, text)});
    signature = answer ? askProvider(card, card.provider.decrypt, answer->text) : Bytes{};
    if (!answer || answer->mac != askProvider(card, card.provider.compute_mac, answer->text)) {
      return SCARD_W_SECURITY_VIOLATION;
    }
  } else {
    signature = signatureOf(card, *key, input, input.hash);
  }
  r = numberRecord(ByteView{signature}.first(signature.size() / 2));
  s = numberRecord(ByteView{signature}.last(signature.size() / 2));
  return ERROR_SUCCESS;
}

/// `value` less `mask`, in 32-bit little-endian words.
Bytes lessByWords(ByteView value, ByteView mask) {
  Bytes difference(value.size());
  for (std::size_t at = 0; at < value.size(); at += sizeof(std::uint32_t)) {
    storeLittleEndian(MutableByteView{difference}.subspan(at), loadLittleEndian<std::uint32_t>(value.subspan(at)) -
                                                                   loadLittleEndian<std::uint32_t>(mask.subspan(at)));
  }
  return difference;
}

std::uint32_t agree(SimulatedCard& card, AgreementRequest& request) {
  const Key* found = findKey(card, request.key_spec);
  if (found == nullptr) {
    return missingKey(card);
  }
  const Key& key = *found;
  if (key.ableDh == 0) {
    return NTE_PERM;
  }
  const Bytes factor = request.keying_material.empty() ? Bytes{1} : toBytes(request.keying_material);
  const Bytes point = key.group->agree(concat(request.x, request.y), key.secret, factor);
  const Bytes agreed = card.answersWithPoint ? point
                       : key.group->isGost() ? digestOf(CALG_GR3411_2012_256, flipped(point))
                                             : toBytes(ByteView{point}.first(key.group->size));
  const bool masks = card.abilities.has(FkcFlag::AgreementMode2);
  // It lets nothing cross the line in the clear: it answers only under a mask as long as the answer, and new.
  const Bytes mask = toBytes(ByteView{request.agreed.bytes, request.agreed.length});
  if (masks && (mask.size() != agreed.size() || card.agreementMasks.contains(mask) ||
                std::ranges::all_of(mask, [](std::uint8_t byte) { return byte == 0; }))) {
    return SCARD_W_SECURITY_VIOLATION;
  }
  giveBytes(request.agreed, masks ? lessByWords(agreed, mask) : agreed);
  if (card.restoresAfterAgreeing > 0) {
    --card.restoresAfterAgreeing;
    return READER_REOPEN_FOLDER;
  }
  if (masks) {
    card.agreementMasks.insert(mask);
  }
  return ERROR_SUCCESS;
}

Answer useSecrets(SimulatedCard& card, std::uint32_t code, void* argument) {
  const bool signsJointly = card.abilities.has(FkcFlag::WeakSignature);
  switch (code) {
    case READER_FUN_KEY_GEN:
      return generateKey(card, recordAt<KeyGenRequest>(argument));
    case READER_FUN_RSA_KEY_GEN:
      return generateRsaKey(card, recordAt<RsaKeyGenRequest>(argument));
    case READER_FUN_KEY_SET:
      return takeKey(card, recordAt<KeySetRequest>(argument));
    case READER_FUN_SIGNATURE: {
      auto& request = recordAt<SignatureRequest>(argument);
      return signsJointly ? ERROR_NOT_SUPPORTED : sign(card, request.input, request.r, request.s);
    }
    case READER_FUN_WEAK_SIGNATURE_1: {
      auto& request = recordAt<WeakSignatureStart>(argument);
      const Key* key = findKey(card, request.input.key_spec);
      if (key == nullptr) {
        return missingKey(card);
      }
      request.commitment = numberRecord(key->group->randomScalar());
      return signsJointly ? sign(card, request.input, request.r, request.s) : ERROR_NOT_SUPPORTED;
    }
    case READER_FUN_WEAK_SIGNATURE_2: {
      auto& request = recordAt<WeakSignatureFinish>(argument);
      request.response = numberRecord(request.share);
      return ERROR_SUCCESS;
    }
    case READER_FUN_RSA_EXPTMOD: {
      auto& request = recordAt<RsaExptmodRequest>(argument);
      const Key* key = findKey(card, request.key_spec);
      return key != nullptr ? giveBytes(request.output, key->rsa.exponentiate(request.input)) : missingKey(card);
    }
    case READER_FUN_AGREEMENT:
      return agree(card, recordAt<AgreementRequest>(argument));
    default:
      return std::nullopt;
  }
}

Answer hashDocument(Session& session, std::uint32_t code, void* argument) {
  switch (code) {
    case READER_FUN_HASH_INIT:
      session.document.clear();
      session.documentHash = recordAt<HashInitRequest>(argument).algorithm;
      recordAt<HashInitRequest>(argument).handle = &session.document;
      return ERROR_SUCCESS;
    case READER_FUN_HASH_DATA: {
      auto& request = recordAt<HashDataRequest>(argument);
      append(session.document, request.data);
      request.taken = request.data.size();
      return ERROR_SUCCESS;
    }
    case READER_FUN_HASH_GETVAL:
      recordAt<HashValueRequest>(argument).value = numberRecord(digestOf(session.documentHash, session.document));
      return ERROR_SUCCESS;
    case READER_FUN_HASH_DESTROY:
      return ERROR_SUCCESS;
    default:
      return std::nullopt;
  }
}

}  // namespace

Answer serveKeys(SimulatedCard& card, std::uint32_t code, void* argument) {
  switch (code) {
    case READER_FUN_GET_ALGIDS: {
      auto& request = recordAt<CurveIdsRequest>(argument);
      std::ranges::transform(kCurves, request.curves, &Group::id);
      request.count = kCurves.size();
      return ERROR_SUCCESS;
    }
    case READER_FUN_RSA_LENGTHS:
      recordAt<RsaLengthRange>(argument) = kRsaLengths;
      return ERROR_SUCCESS;
    case READER_FUN_KEY_INFO:
      return describeKey(card, recordAt<KeyInfoRequest>(argument));
    case READER_FUN_RSA_PUBLIC_KEY: {
      auto& request = recordAt<RsaPublicKeyRequest>(argument);
      const Key* key = findKey(card, request.key_spec);
      if (key == nullptr) {
        return missingKey(card);
      }
      request.public_key = publicRecord(key->rsa);
      return ERROR_SUCCESS;
    }
    default:
      break;
  }
  if (code < READER_FUN_KEY_GEN || code == READER_FUN_FREE_SPACE) {
    return hashDocument(card.session, code, argument);
  }
  return demandPin(card) != 0 ? demandPin(card) : useSecrets(card, code, argument);
}

}  // namespace krsdk::test::card

#include <algorithm>
#include <array>

#include "platform/base/ownership.h"
#include "sdk/crypto/bridge/steps.h"

using namespace krsdk;
using namespace krsdk::bridge;

namespace {

/// A GOST 28147-89 key wrapped under another, as `CryptImportKey` takes it.
struct [[gnu::packed]] SimpleKeyBlob {
  std::uint8_t type = SIMPLEBLOB;
  std::uint8_t version = kGostBlobVersion;
  std::uint16_t reserved = 0;
  ALG_ID keyAlgorithm = CALG_G28147;
  std::uint32_t magic = kSessionKeyMagic;
  ALG_ID wrappingAlgorithm = CALG_G28147;
  std::array<std::uint8_t, kBridgeIvSize> ukm{};
  std::array<std::uint8_t, kBridgeKeySize> key{};
  std::array<std::uint8_t, 4> mac{};
  /// A DER SEQUENCE that holds the OID 1.2.643.2.2.31.1.
  std::array<std::uint8_t, 11> parameters{0x30, 0x09, 0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x01};
};
static_assert(sizeof(SimpleKeyBlob) == 71);

/// The two functions that start an HMAC number its steps differently.
struct HmacLines {
  Line acquire;
  Line wrap;  ///< The first step of `importKey`.
  Line create;
};
constexpr HmacLines kHmacLines{Line{88}, Line{96}, Line{128}};
constexpr HmacLines kCreateHmacLines{Line{248}, Line{250}, Line{272}};

/// How far from its first step `importKey` numbers the others.
enum ImportStep {
  kSetPadding = 1,
  kCopyForMac,
  kSetMacIv,
  kCreateMac,
  kFeedMac,
  kReadMac,
  kCopyForCipher,
  kSetMode = 10,
  kAskSize = 13,
  kCheckSize,
  kEncrypt,
  kSetWrap = 18,
  kImport = 21,
};

Key duplicate(Line line, const Key& key) {
  Key copy;
  step(line, CryptDuplicateKey(key.get(), nullptr, 0, copy.cell()));
  return copy;
}

void fillMac(Line first, const Context& context, const Key& ephemeral, SimpleKeyBlob& blob) {
  const Key macKey = duplicate(first + kCopyForMac, ephemeral);
  step(first + kSetMacIv, CryptSetKeyParam(macKey.get(), KP_IV, blob.ukm.data(), 0));
  const Hash mac = makeHash(first + kCreateMac, context, CALG_G28147_MAC, macKey);
  addData(first + kFeedMac, mac.get(), blob.key);
  readValue(first + kReadMac, mac, blob.mac);
}

void encryptKeyField(Line first, const Key& ephemeral, SimpleKeyBlob& blob) {
  const Key cipher = duplicate(first + kCopyForCipher, ephemeral);
  setNumber(first + kSetMode, cipher, KP_MODE, CRYPT_MODE_ECB);
  std::uint32_t length = kBridgeKeySize;
  step(first + kAskSize, CryptEncrypt(cipher.get(), 0, true, 0, nullptr, &length, 0));
  requireLength(first + kCheckSize, length, kBridgeKeySize);
  step(first + kEncrypt, CryptEncrypt(cipher.get(), 0, true, 0, blob.key.data(), &length, kBridgeKeySize));
}

/// The provider takes no key in the clear, so this wraps it under an ephemeral key and has the provider unwrap it.
Key importKey(Line first, const Context& context, ByteView key) {
  requireLength(first + kCheckSize, static_cast<std::uint32_t>(key.size()), kBridgeKeySize);
  SimpleKeyBlob blob;
  const ScopeExit wipeKey{[&] { wipe(blob.key); }};
  std::copy(key.begin(), key.end(), blob.key.begin());

  Key ephemeral;
  step(first, CryptGenKey(context.get(), CALG_G28147, CRYPT_EXPORTABLE, ephemeral.cell()));
  setNumber(first + kSetPadding, ephemeral, KP_PADDING, ZERO_PADDING);
  fillMac(first, context, ephemeral, blob);
  encryptKeyField(first, ephemeral, blob);
  setNumber(first + kSetWrap, ephemeral, KP_ALGID, CALG_SIMPLE_EXPORT);

  Key imported;
  step(first + kImport, CryptImportKey(context.get(), reinterpret_cast<const std::uint8_t*>(&blob), sizeof blob,
                                       ephemeral.get(), 0, imported.cell()));
  return imported;
}

struct OpenHmac {
  OpenHmac(const HmacLines& lines, ByteView keyBytes)
      : context{acquireVerifyContext(lines.acquire)},
        key{importKey(lines.wrap, context, keyBytes)},
        hash{makeHash(lines.create, context, CALG_GR3411_2012_256_HMAC, key)} {}

  Context context;
  Key key;
  Hash hash;
};

}  // namespace

std::uint32_t hashData(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output) {
  return run(__func__, [&] {
    const Context context = acquireVerifyContext(Line{161});
    const Hash hash = makeHash(Line{162}, context, CALG_GR3411_2012_256);
    addData(Line{163}, hash.get(), {data, length});
    readValue(Line{164}, hash, {output, kBridgeHashSize});
  });
}

std::uint32_t createHash(HCRYPTHASH* hash, HCRYPTPROV* context) {
  return run(__func__, [&] {
    *hash = 0;
    *context = 0;
    Context acquired = acquireVerifyContext(Line{178});
    *hash = makeHash(Line::Silent, acquired, CALG_GR3411_2012_256).release();
    *context = acquired.release();
  });
}

std::uint32_t updateHash(HCRYPTHASH* hash, const std::uint8_t* data, std::uint32_t length) {
  return run(__func__, [&] { addData(Line{191}, *hash, {data, length}); });
}

std::uint32_t completeHash(HCRYPTHASH* hash, HCRYPTPROV* context, std::uint8_t* output) {
  return run(__func__, [&] {
    const Context ownedContext{context};
    readValue(Line{199}, Hash{hash}, {output, kBridgeHashSize});
  });
}

std::uint32_t hmac(const std::uint8_t* data, std::uint32_t dataLength, const std::uint8_t* key, std::uint32_t keyLength,
                   std::uint8_t* output) {
  return run(__func__, [&] {
    const OpenHmac open{kHmacLines, {key, keyLength}};
    addData(Line{129}, open.hash.get(), {data, dataLength});
    readValue(Line{130}, open.hash, {output, kBridgeHashSize});
  });
}

std::uint32_t createHmac(HCRYPTHASH* hash, HCRYPTPROV* context, HCRYPTKEY* keyHandle, const std::uint8_t* key,
                         std::uint32_t keyLength) {
  return run(__func__, [&] {
    OpenHmac open{kCreateHmacLines, {key, keyLength}};
    *hash = open.hash.release();
    *context = open.context.release();
    *keyHandle = open.key.release();
  });
}

std::uint32_t updateHmac(HCRYPTHASH* hash, const std::uint8_t* data, std::uint32_t length) {
  return run(__func__, [&] { addData(Line{279}, *hash, {data, length}); });
}

std::uint32_t completeHmac(HCRYPTHASH* hash, HCRYPTPROV* context, HCRYPTKEY* keyHandle, std::uint8_t* output) {
  return run(__func__, [&] {
    const Context ownedContext{context};
    const Key ownedKey{keyHandle};
    readValue(Line{286}, Hash{hash}, {output, kBridgeHashSize});
  });
}

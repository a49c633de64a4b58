#include <algorithm>

#include "sdk/crypto/bridge/steps.h"

using namespace krsdk;
using namespace krsdk::bridge;

namespace {

constexpr auto kCurve = "1.2.643.7.1.2.1.1.1";
constexpr std::uint32_t kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

/// Calls `fill(output, length)` to learn the size, then to get the bytes. They are aligned for any structure.
template <typename Fill>
Bytes receive(Line sizing, Line filling, Fill fill) {
  std::uint32_t length = 0;
  step(sizing, fill(nullptr, &length));
  Bytes bytes(length);
  step(filling, fill(bytes.data(), &length));
  bytes.resize(length);
  return bytes;
}

void deliver(Line line, ByteView bytes, MutableByteView area, std::uint32_t* length) {
  if (bytes.size() > area.size()) {
    throw StepFailure{line, ERROR_MORE_DATA};
  }
  std::copy(bytes.begin(), bytes.end(), area.begin());
  *length = static_cast<std::uint32_t>(bytes.size());
}

void setText(Line line, const Context& context, std::uint32_t parameter, const char* text) {
  step(line, CryptSetProvParam(context.get(), parameter, text, 0));
}

void setCurves(Line first, const Context& context) {
  setText(first, context, PP_SIGNATURE_CURVE, kCurve);
  setText(first + 1, context, PP_EXCHANGE_CURVE, kCurve);
}

Context openWithPin(Line first, const char* label, const char* pin) {
  Context context = acquire(first, label, CRYPT_SILENT);
  setText(first + 1, context, PP_SIGNATURE_PIN, pin);
  return context;
}

Context openOrCreate(Line line, const char* label) {
  try {
    return acquire(line, label, 0);
  } catch (const StepFailure&) {
    return acquire(line, label, CRYPT_NEWKEYSET);
  }
}

Key signatureKey(Line line, const Context& context) {
  Key key;
  step(line, CryptGetUserKey(context.get(), AT_SIGNATURE, key.cell()));
  return key;
}

/// The provider reads a whole hash value, however long the caller's digest is.
void setDigest(Line line, const Hash& hash, const std::uint8_t* digest, std::uint32_t length) {
  requireLength(line, length, kBridgeHashSize);
  step(line, CryptSetHashParam(hash.get(), HP_HASHVAL, digest, 0));
}

Key importPublicKey(Line line, const Context& context, const std::uint8_t* der, std::uint32_t derLength) {
  const Bytes info = receive(line, line, [&](std::uint8_t* output, std::uint32_t* length) {
    return CryptDecodeObject(kEncoding, X509_PUBLIC_KEY_INFO, der, derLength, 0, output, length);
  });
  Key key;
  step(line, CryptImportPublicKeyInfo(context.get(), kEncoding,
                                      reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(info.data()), key.cell()));
  return key;
}

}  // namespace

std::uint32_t createKeypair(const char* label, const char* pin) {
  return run(__func__, [&] {
    const Context context = openOrCreate(Line{519}, label);
    setCurves(Line{522}, context);
    setText(Line{524}, context, PP_SIGNATURE_PIN, pin);
    Key key;
    step(Line{526}, CryptGenKey(context.get(), AT_SIGNATURE, 0, key.cell()));
  });
}

std::uint32_t deleteKeypair(const char* label) {
  return run(__func__, [&] { acquire(Line{536}, label, CRYPT_DELETEKEYSET); });
}

std::uint32_t changePin(const char* label, const char* oldPin, const char* newPin) {
  return run(__func__, [&] {
    const Context context = openWithPin(Line{552}, label, oldPin);
    const CRYPT_PIN_DESCRIPTOR change{CRYPT_PIN_TEXT, {newPin}};
    step(Line{554}, CryptSetProvParam(context.get(), PP_CHANGE_PIN, &change, 0));
  });
}

std::uint32_t getPublicKey(const char* label, const char* pin, std::uint8_t* output, std::uint32_t* outputLength) {
  return run(__func__, [&] {
    const Context context = openWithPin(Line{576}, label, pin);
    const Key key = signatureKey(Line{579}, context);
    const Bytes info = receive(Line{582}, Line{584}, [&](std::uint8_t* buffer, std::uint32_t* length) {
      return CryptExportPublicKeyInfo(context.get(), AT_SIGNATURE, kEncoding,
                                      reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer), length);
    });
    const Bytes der = receive(Line{586}, Line{588}, [&](std::uint8_t* buffer, std::uint32_t* length) {
      return CryptEncodeObject(kEncoding, X509_PUBLIC_KEY_INFO, info.data(), buffer, length);
    });
    deliver(Line{588}, der, {output, kBridgePublicKeyAreaSize}, outputLength);
  });
}

std::uint32_t getPrivateKey(const char* label, HCRYPTPROV* context, HCRYPTKEY* key) {
  return run(__func__, [&] {
    Context acquired = acquire(Line{604}, label, CRYPT_SILENT);
    *key = signatureKey(Line{605}, acquired).release();
    *context = acquired.release();
  });
}

std::uint32_t signDigest(const char* label, const char* pin, const std::uint8_t* digest, std::uint32_t digestLength,
                         std::uint8_t* output, std::uint32_t* outputLength) {
  return run(__func__, [&] {
    const Context context = openWithPin(Line{627}, label, pin);
    const Hash hash = makeHash(Line{630}, context, CALG_GR3411_2012_256);
    setDigest(Line{635}, hash, digest, digestLength);
    const Bytes signature = receive(Line{636}, Line{638}, [&](std::uint8_t* buffer, std::uint32_t* length) {
      return CryptSignHashA(hash.get(), AT_SIGNATURE, nullptr, 0, buffer, length);
    });
    deliver(Line{638}, signature, {output, kBridgeSignatureAreaSize}, outputLength);
  });
}

std::uint32_t verifySignature(const std::uint8_t* signature, std::uint32_t signatureLength, const std::uint8_t* digest,
                              std::uint32_t digestLength, const std::uint8_t* publicKeyInfo,
                              std::uint32_t publicKeyInfoLength) {
  return run(__func__, [&] {
    const Context context = acquireVerifyContext(Line{663});
    setCurves(Line{664}, context);
    const Key key = importPublicKey(Line{671}, context, publicKeyInfo, publicKeyInfoLength);
    const Hash hash = makeHash(Line{672}, context, CALG_GR3411_2012_256);
    setDigest(Line{673}, hash, digest, digestLength);
    step(Line{675}, CryptVerifySignatureA(hash.get(), signature, signatureLength, key.get(), nullptr, 0));
  });
}

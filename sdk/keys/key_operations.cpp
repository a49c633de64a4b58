#include "sdk/keys/key_operations.h"

#include <krsdk/error.h>

#include "platform/crypto/ecies.h"
#include "platform/crypto/sha256.h"
#include "sdk/logging/log.h"

namespace krsdk {
namespace {

/// The DER that precedes an uncompressed point in a SubjectPublicKeyInfo.
struct KeyInfoHeader {
  std::size_t pointSize;
  std::string_view hex;
};

constexpr KeyInfoHeader kKeyInfoHeaders[] = {
    {65, "3059301306072a8648ce3d020106082a8648ce3d030107034200"},  // P-256
    {49, "3049301306072a8648ce3d020106082a8648ce3d030101033200"},  // P-192
};

template <typename Operation>
auto reportingFailure(std::string_view logPrefix, Operation operation) {
  try {
    return operation();
  } catch (const std::runtime_error& error) {
    logError(Category::security, "{}{}", logPrefix, error.what());
    throw KRError{KRError::secureEnclaveError, error.what()};
  }
}

}  // namespace

Bytes sign(const platform::PrivateKey& key, ByteView data, SignatureAlgorithm algorithm) {
  return reportingFailure("", [&] {
    return algorithm == SignatureAlgorithm::DigestX962SHA256 ? key.signDigest(data)
                                                             : key.signDigest(platform::sha256(data));
  });
}

std::string der(const platform::PublicKey& key) {
  return der(reportingFailure("Could not get the key's external representation. Error: ",
                              [&] { return key.representation(); }));
}

std::string der(ByteView point) {
  for (const KeyInfoHeader& header : kKeyInfoHeaders) {
    if (header.pointSize == point.size()) {
      return std::string{header.hex} + hexString(point);
    }
  }
  logError(Category::security, "Could not get the SPKI. Wrong size of the key");
  return hexString(point);
}

Bytes eciesEncrypt(ByteView data, const platform::PublicKey& publicKey) {
  return reportingFailure("Could not encrypt the data. ", [&] { return platform::eciesSeal(data, publicKey); });
}

SecretBytes eciesDecrypt(ByteView data, const platform::PrivateKey& privateKey) {
  return reportingFailure("Could not decrypt the data. ", [&] { return platform::eciesOpen(data, privateKey); });
}

}  // namespace krsdk

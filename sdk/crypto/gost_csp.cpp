#include "sdk/crypto/gost_csp.h"

#include <array>
#include <utility>

#include <krsdk/crypto_bridge.h>
#include <krsdk/crypto_errors.h>
#include <krsdk/csp/errors.h>

#include "platform/base/files.h"
#include "sdk/common/housekeeping.h"

namespace krsdk::GostCSP {
namespace {

void check(std::uint32_t result) {
  if (result == ERROR_SUCCESS) {
    return;
  }
  // A library that the provider's settings name and that it refused to load leaves it without what the call needs,
  // which it reports in a code of its own.
  JudgedFolders::throwIfAnyFileRefused();
  if (result == ERROR_ACCESS_DENIED) {
    throwIfFoldersRefused();  // The provider refuses its folders as it refuses any file that it may not use.
  }
  throw GostCSPError{result};
}

template <typename Buffer>
std::uint32_t lengthOf(const Buffer& bytes) {
  check(std::in_range<std::int32_t>(bytes.size()) ? ERROR_SUCCESS : NTE_BAD_LEN);
  return static_cast<std::uint32_t>(bytes.size());
}

/// Gives the value that `call` leaves at the start of an HMAC output area.
template <typename Call>
Bytes readHmac(Call call) {
  Bytes area(kBridgeHmacAreaSize);
  check(call(area.data()));
  area.resize(kBridgeHashSize);
  return area;
}

/// A PIN with the terminator that the bridge expects.
class PinText {
 public:
  explicit PinText(SecretBytes pin) : text_{std::move(pin)} { text_.resize(text_.size() + 1); }
  const char* get() const { return text_.text().data(); }

 private:
  SecretBytes text_;
};

// Completing is the bridge's only way to release a hash or an HMAC, so one that is dropped early is completed too.

class GostHash final : public HashFunction {
 public:
  GostHash() { check(::createHash(&hash_, &context_)); }
  GostHash(const GostHash&) = delete;
  GostHash& operator=(const GostHash&) = delete;

  ~GostHash() override {
    std::array<std::uint8_t, kBridgeHashSize> unused{};
    if (hash_ != 0) {
      ::completeHash(&hash_, &context_, unused.data());
    }
  }

  void update(ByteView data) override { check(::updateHash(&hash_, data.data(), lengthOf(data))); }

  Bytes finalize() override {
    Bytes digest(kBridgeHashSize);
    check(::completeHash(&hash_, &context_, digest.data()));
    return digest;
  }

 private:
  HCRYPTHASH hash_ = 0;
  HCRYPTPROV context_ = 0;
};

class GostHMAC final : public HmacFunction {
 public:
  explicit GostHMAC(const SecretBytes& key) {
    check(::createHmac(&hmac_, &context_, &key_, key.data(), lengthOf(key)));
  }
  GostHMAC(const GostHMAC&) = delete;
  GostHMAC& operator=(const GostHMAC&) = delete;

  ~GostHMAC() override {
    std::array<std::uint8_t, kBridgeHmacAreaSize> unused{};
    if (hmac_ != 0) {
      ::completeHmac(&hmac_, &context_, &key_, unused.data());
    }
  }

  void update(ByteView data) override { check(::updateHmac(&hmac_, data.data(), lengthOf(data))); }

  Bytes finalize() override {
    return readHmac([this](std::uint8_t* area) { return ::completeHmac(&hmac_, &context_, &key_, area); });
  }

 private:
  HCRYPTHASH hmac_ = 0;
  HCRYPTPROV context_ = 0;
  HCRYPTKEY key_ = 0;
};

}  // namespace

Bytes hashData(ByteView data) {
  Bytes digest(kBridgeHashSize);
  check(::hashData(data.data(), lengthOf(data), digest.data()));
  return digest;
}

Bytes hmac(ByteView data, const SecretBytes& key) {
  return readHmac(
      [&](std::uint8_t* area) { return ::hmac(data.data(), lengthOf(data), key.data(), lengthOf(key), area); });
}

std::unique_ptr<HashFunction> createHash() { return std::make_unique<GostHash>(); }

std::unique_ptr<HmacFunction> createHmac(const SecretBytes& key) { return std::make_unique<GostHMAC>(key); }

Bytes pbkdf2Hmac(ByteView data, ByteView salt, const SecretBytes& password) {
  return readHmac([&](std::uint8_t* area) {
    return ::pbkdf2_hmac(password.data(), lengthOf(password), salt.data(), lengthOf(salt), data.data(), lengthOf(data),
                         area);
  });
}

SecretBytes decryptCBC(ByteView ciphertext, ByteView salt, const SecretBytes& password, ByteView iv) {
  check(iv.size() == kBridgeIvSize ? ERROR_SUCCESS : NTE_BAD_LEN);
  // The plaintext is never longer than the ciphertext. Asking for its length first would run PBKDF2 twice.
  SecretBytes plaintext{ciphertext.size()};
  std::uint32_t length = 0;
  check(::decryptCBC(ciphertext.data(), lengthOf(ciphertext), password.data(), lengthOf(password), salt.data(),
                     lengthOf(salt), iv.data(), plaintext.data(), &length));
  plaintext.resize(length);
  return plaintext;
}

void createKeypair(const std::string& label, const SecretBytes& pin) {
  check(::createKeypair(label.c_str(), PinText{pin}.get()));
}

void deleteKeypair(const std::string& label) { ::deleteKeypair(label.c_str()); }

void changePin(const std::string& label, const SecretBytes& oldPin, const SecretBytes& newPin) {
  check(::changePin(label.c_str(), PinText{oldPin}.get(), PinText{newPin}.get()));
}

std::string getPublicKey(const std::string& label, const SecretBytes& pin) {
  Bytes keyInfo(kBridgePublicKeyAreaSize);
  std::uint32_t length = 0;
  check(::getPublicKey(label.c_str(), PinText{pin}.get(), keyInfo.data(), &length));
  keyInfo.resize(length);
  return hexString(keyInfo);
}

Bytes signDigest(ByteView digest, const std::string& label, const SecretBytes& pin) {
  Bytes signature(kBridgeSignatureAreaSize);
  std::uint32_t length = 0;
  check(::signDigest(label.c_str(), PinText{pin}.get(), digest.data(), lengthOf(digest), signature.data(), &length));
  signature.resize(length);
  return signature;
}

}  // namespace krsdk::GostCSP

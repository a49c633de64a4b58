#pragma once

#include "platform/base/byte_order.h"
#include "tests/provider/cards/card_test.h"
#include "tests/support/bytes.h"

// Certificates beside the keys of a container on a card: on one that only keeps files, and on one that keeps its key.

namespace krsdk::test {

inline Key signatureKey(HCRYPTPROV context) {
  Key key;
  check(CryptGetUserKey(context, AT_SIGNATURE, key.out()));
  return key;
}

inline std::uint32_t storeKeyCertificate(HCRYPTKEY key, ByteView certificate) {
  const CRYPT_DATA_BLOB blob{static_cast<std::uint32_t>(certificate.size()),
                             const_cast<std::uint8_t*>(certificate.data())};
  return errorOf(CryptSetKeyParam(key, KP_CERTIFICATE, reinterpret_cast<const std::uint8_t*>(&blob), 0));
}

inline std::uint32_t storeCertificate(HCRYPTPROV context, ByteView certificate) {
  return storeKeyCertificate(signatureKey(context), certificate);
}

inline Bytes storedCertificate(HCRYPTPROV context) {
  const Key key = signatureKey(context);
  return fetch([&](auto output, auto length) { return CryptGetKeyParam(key, KP_CERTIFICATE, output, length, 0); });
}

/// What asking with a buffer of `length` bytes gives; `length` becomes the one reported.
inline std::uint32_t certificateError(HCRYPTPROV context, std::uint32_t& length) {
  const Key key = signatureKey(context);
  Bytes buffer(length);
  return errorOf(CryptGetKeyParam(key, KP_CERTIFICATE, buffer.data(), &length, 0));
}

struct Certificates : CardTest, testing::WithParamInterface<Flags<csp::FkcFlag>> {
  Certificates() : CardTest{GetParam()} { token.reset(); }

  std::map<std::string, std::map<std::string, Bytes, std::less<>>> files() const {
    std::map<std::string, std::map<std::string, Bytes, std::less<>>> files;
    for (const auto& [name, folder] : token.folders) {
      files[name] = folder.files;
    }
    return files;
  }

  /// Stores `certificate` in place of `previous`, and has the process die at each command of the card in turn. A store
  /// that runs to its end gives `result`, and leaves `previous` where that is a refusal.
  void dieWhileStoring(const Bytes& certificate, const std::optional<Bytes>& previous,
                       std::uint32_t result = ERROR_SUCCESS) {
    const auto before = token.folders;
    // The card keeps what it was given before the process died; after that it hears nothing more.
    for (std::size_t dieAt = 0;; ++dieAt) {
      SCOPED_TRACE(testing::Message() << "dying at command " << dieAt);
      token.folders = before;
      token.reset();
      std::size_t calls = 0;
      bool died = false;
      {
        const Context context = openContainer("abc", card::kPin);
        const Key signing = signatureKey(context);
        token.interference = [&](std::uint32_t) {
          died = died || calls++ == dieAt;
          return died ? SCARD_E_NO_SMARTCARD : ERROR_SUCCESS;
        };
        const std::uint32_t stored = storeKeyCertificate(signing, certificate);
        token.interference = nullptr;
        if (!died) {
          EXPECT_EQ(stored, result);
        }
      }
      token.reset();
      const Context reopened = openContainer("abc", card::kPin);
      EXPECT_TRUE(signsUnder(reopened, key));
      std::uint32_t length = 1;
      if (certificateError(reopened, length) == SCARD_E_NO_SUCH_CERTIFICATE) {
        EXPECT_FALSE(previous.has_value());
      } else {
        EXPECT_THAT(storedCertificate(reopened), testing::AnyOf(certificate, previous.value_or(certificate)));
      }
      if (!died) {
        EXPECT_EQ(storedCertificate(reopened), result == ERROR_SUCCESS ? certificate : previous.value());
      }
      if (!died || testing::Test::HasFailure()) {
        break;
      }
    }
  }

  const Bytes key = createContainer("abc", card::kPin);
  const Bytes otherKey = createContainer("xyz", card::kPin);
};

/// Another certificate of `publicKey`, as long as `certificate`. Their signatures differ in length now and then.
inline Bytes sameSizeCertificate(ByteView publicKey, const Bytes& certificate) {
  for (std::chrono::seconds validity{2};; ++validity) {
    if (Bytes other = certificateFor(publicKey, nullptr, validity); other.size() == certificate.size()) {
      return other;
    }
  }
}

inline bool holdsAnImage(std::string_view file) { return file == "header.key" || file.starts_with("certificate_"); }

/// As a write leaves them that died at the command that was to take the mark off its copy.
template <typename Folders>
Folders withCopiesLeftMarked(Folders folders) {
  constexpr std::uint32_t kCopyMark = 0x3143454B;
  for (auto& [name, folder] : folders) {
    for (auto& [file, bytes] : folder.files) {
      if (holdsAnImage(file)) {
        std::ranges::copy(littleEndianBytes(kCopyMark), bytes.end() - sizeof(kCopyMark));
      }
    }
  }
  return folders;
}

inline const auto kEveryCard = testing::Values(
    Flags<csp::FkcFlag>{}, Flags<csp::FkcFlag>{csp::FkcFlag::GeneratesKeys, csp::FkcFlag::SecureMessaging},
    Flags<csp::FkcFlag>{csp::FkcFlag::GeneratesKeys, csp::FkcFlag::SecureMessaging, csp::FkcFlag::KeepsKeyInfo});

}  // namespace krsdk::test

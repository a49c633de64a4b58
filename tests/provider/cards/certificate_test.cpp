#include <openssl/x509.h>

#include "platform/base/byte_order.h"
#include "provider/algorithms/asn1.h"
#include "provider/algorithms/digest.h"
#include "provider/carriers/certificates/certificates.h"
#include "provider/containers/format/schema/ber.h"
#include "tests/provider/cards/card_test.h"
#include "tests/support/bytes.h"

// Certificates beside the keys of a container on a card: on one that only keeps files, and on one that keeps its key.

namespace krsdk::test {
namespace {

using namespace csp;
using card::kPin;

Key signatureKey(HCRYPTPROV context) {
  Key key;
  check(CryptGetUserKey(context, AT_SIGNATURE, key.out()));
  return key;
}

std::uint32_t storeKeyCertificate(HCRYPTKEY key, ByteView certificate) {
  const CRYPT_DATA_BLOB blob{static_cast<std::uint32_t>(certificate.size()),
                             const_cast<std::uint8_t*>(certificate.data())};
  return errorOf(CryptSetKeyParam(key, KP_CERTIFICATE, reinterpret_cast<const std::uint8_t*>(&blob), 0));
}

std::uint32_t storeCertificate(HCRYPTPROV context, ByteView certificate) {
  return storeKeyCertificate(signatureKey(context), certificate);
}

Bytes storedCertificate(HCRYPTPROV context) {
  const Key key = signatureKey(context);
  return fetch([&](auto output, auto length) { return CryptGetKeyParam(key, KP_CERTIFICATE, output, length, 0); });
}

/// What asking with a buffer of `length` bytes gives; `length` becomes the one reported.
std::uint32_t certificateError(HCRYPTPROV context, std::uint32_t& length) {
  const Key key = signatureKey(context);
  Bytes buffer(length);
  return errorOf(CryptGetKeyParam(key, KP_CERTIFICATE, buffer.data(), &length, 0));
}

struct Certificates : CardTest, testing::WithParamInterface<Flags<FkcFlag>> {
  Certificates() : CardTest{GetParam()} { token.reset(); }

  std::map<std::string, std::map<std::string, Bytes, std::less<>>> files() const {
    std::map<std::string, std::map<std::string, Bytes, std::less<>>> files;
    for (const auto& [name, folder] : token.folders) {
      files[name] = folder.files;
    }
    return files;
  }

  const Bytes key = createContainer("abc", kPin);
  const Bytes otherKey = createContainer("xyz", kPin);
};

TEST_P(Certificates, AreStoredOnlyWithTheirOwnKey) {
  const Context context = openContainer("abc", kPin);
  std::uint32_t length = 1;
  EXPECT_EQ(certificateError(context, length), SCARD_E_NO_SUCH_CERTIFICATE);

  const auto untouched = files();
  EXPECT_EQ(storeCertificate(context, certificateFor(otherKey)), NTE_BAD_DATA);
  EXPECT_EQ(storeCertificate(context, hex("3000")), GetParam().isEmpty() ? NTE_BAD_DATA : NTE_FAIL);
  EXPECT_EQ(files(), untouched);

  const Bytes certificate = certificateFor(key);
  ASSERT_EQ(storeCertificate(context, certificate), ERROR_SUCCESS);
  const auto written = files();
  EXPECT_EQ(storeCertificate(context, certificate), ERROR_SUCCESS);
  EXPECT_EQ(files(), written);  // Nothing to write for the one that is stored already.

  const Context reopened = openContainer("abc", kPin);
  EXPECT_EQ(storedCertificate(reopened), certificate);
  EXPECT_EQ(certificateError(reopened, length), ERROR_MORE_DATA);
  EXPECT_EQ(length, certificate.size());
  EXPECT_TRUE(signsUnder(reopened, key));
  length = 1;
  EXPECT_EQ(certificateError(openContainer("xyz"), length), SCARD_E_NO_SUCH_CERTIFICATE);
}

INSTANTIATE_TEST_SUITE_P(
    OnEveryCard, Certificates,
    testing::Values(Flags<FkcFlag>{}, Flags<FkcFlag>{FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging},
                    Flags<FkcFlag>{FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging, FkcFlag::KeepsKeyInfo}));

TEST_P(Certificates, ThatDieWhileTheyAreStoredLeaveAContainerThatSignsWithTheOldOrTheNew) {
  const Bytes certificate = certificateFor(key);
  const auto before = token.folders;
  // The card keeps what it was given before the process died; after that it hears nothing more.
  for (std::size_t dieAt = 0;; ++dieAt) {
    SCOPED_TRACE(testing::Message() << "dying at command " << dieAt);
    token.folders = before;
    token.reset();
    std::size_t calls = 0;
    bool died = false;
    {
      const Context context = openContainer("abc", kPin);
      const Key signing = signatureKey(context);
      token.interference = [&](std::uint32_t) {
        died = died || calls++ == dieAt;
        return died ? SCARD_E_NO_SMARTCARD : ERROR_SUCCESS;
      };
      const std::uint32_t result = storeKeyCertificate(signing, certificate);
      token.interference = nullptr;
      if (!died) {
        EXPECT_EQ(result, ERROR_SUCCESS);
      }
    }
    token.reset();
    const Context reopened = openContainer("abc", kPin);
    EXPECT_TRUE(signsUnder(reopened, key));
    std::uint32_t length = 1;
    const std::uint32_t stored = certificateError(reopened, length);
    if (stored != SCARD_E_NO_SUCH_CERTIFICATE) {
      EXPECT_EQ(storedCertificate(reopened), certificate);
    }
    if (!died) {
      EXPECT_EQ(storedCertificate(reopened), certificate);
    }
    if (!died || testing::Test::HasFailure()) {
      break;
    }
  }
}

// A write that stopped while it put a new image at the start leaves there a seal that carries the mark, but the check
// word of another image; the image is taken from the whole copy at the end.
TEST_P(Certificates, AreReadFromTheirCopyWhereTheSealAtTheStartVouchesForAnotherImage) {
  const Bytes certificate = certificateFor(key);
  ASSERT_EQ(storeCertificate(openContainer("abc", kPin), certificate), ERROR_SUCCESS);
  // Its own file, which only abc has; or, on a card that keeps none, the header of abc, which came first.
  Bytes* file = nullptr;
  for (auto& [name, folder] : token.folders) {
    if (const auto found = folder.files.find("certificate_sig.key"); found != folder.files.end()) {
      file = &found->second;
    }
  }
  file = file != nullptr ? file : &token.folders.at("1").files.at("header.key");
  ByteView rest = *file;
  const Bytes image = toBytes(ber::take_element(rest).value().whole);
  Bytes torn = image;
  torn.back() ^= 1;
  const auto word = [](std::uint32_t value) { return littleEndianBytes(value); };
  const std::uint32_t checkWord = algorithms::crc32(image);
  *file = concat(torn, toBytes("KES1"), word(checkWord), image, word(static_cast<std::uint32_t>(image.size())),
                 word(checkWord), toBytes("KEC1"));
  token.reset();
  const Context reopened = openContainer("abc", kPin);
  EXPECT_EQ(storedCertificate(reopened), certificate);
  EXPECT_TRUE(signsUnder(reopened, key));
}

TEST_F(CardTest, ThatKeepsItsKeysRefusesACertificateOfNoKeyThatItCouldHold) {
  token.abilities = {FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging, FkcFlag::KeepsKeyInfo};
  createContainer("abc", kPin);
  // An X25519 key, which agrees but never signs.
  const Bytes subject = concat(hex("302a300506032b656e032100"), countingBytes(32));
  token.folders.at("abc").files["certificate_sig.key"] = certificateFor(subject);
  Key key;
  EXPECT_EQ(errorOf(CryptGetUserKey(openContainer("abc"), AT_SIGNATURE, key.out())), NTE_BAD_KEYSET);
}

TEST(DefaultContainerCertificates, AreThoseForLoggingOnOrEnrolling) {
  const auto subject =
      hex("3059301306072a8648ce3d020106082a8648ce3d03010703420004"
          "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
          "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
  EXPECT_TRUE(has_extensions_for_default(certificateFor(subject, "1.3.6.1.4.1.311.20.2.2")));
  EXPECT_TRUE(has_extensions_for_default(certificateFor(subject, "serverAuth,1.3.6.1.4.1.311.20.2.1")));
  EXPECT_FALSE(has_extensions_for_default(certificateFor(subject, "serverAuth,clientAuth")));
  EXPECT_FALSE(has_extensions_for_default(certificateFor(subject)));
  EXPECT_FALSE(has_extensions_for_default({}));
}

}  // namespace
}  // namespace krsdk::test

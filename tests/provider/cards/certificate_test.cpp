#include <openssl/x509.h>

#include "platform/base/byte_order.h"
#include "provider/algorithms/asn1.h"
#include "provider/algorithms/digest.h"
#include "provider/carriers/certificates/certificates.h"
#include "provider/containers/format/schema/ber.h"
#include "tests/provider/cards/card_certificates.h"

namespace krsdk::test {
namespace {

using namespace csp;
using card::kPin;

/// As a writer from before seals and copies leaves them: the DER alone.
template <typename Folders>
Folders olderForm(Folders folders) {
  for (auto& [name, folder] : folders) {
    for (auto& [file, bytes] : folder.files) {
      ByteView rest = bytes;
      if (const auto element = ber::take_element(rest); element && holdsAnImage(file)) {
        bytes = toBytes(element->whole);
      }
    }
  }
  return folders;
}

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

INSTANTIATE_TEST_SUITE_P(OnEveryCard, Certificates, kEveryCard);

TEST_P(Certificates, ThatDieWhileTheyAreStoredLeaveAContainerThatSignsWithTheOldOrTheNew) {
  dieWhileStoring(certificateFor(key), std::nullopt);
}

TEST_P(Certificates, WrittenBeforeTheSealOrWithItAreReadAndReplacedOnEveryReader) {
  const Bytes first = certificateFor(key);
  const Bytes second = sameSizeCertificate(key, first);
  ASSERT_EQ(storeCertificate(openContainer("abc", kPin), first), ERROR_SUCCESS);
  const auto sealed = token.folders;
  for (const auto& [form, files] : {std::pair{"older", olderForm(sealed)}, std::pair{"sealed", sealed},
                                    std::pair{"sealed, with copies left marked,", withCopiesLeftMarked(sealed)}}) {
    for (const FileReader& reader : kEveryFileReader) {
      SCOPED_TRACE(fmt::format("{} files, {}", form, reader.name));
      token.folders = files;
      token.reset();
      reader.actAs(token);
      {
        const Context context = openContainer("abc", kPin);
        EXPECT_TRUE(signsUnder(context, key));
        EXPECT_EQ(storedCertificate(context), first);
        EXPECT_EQ(storeCertificate(context, second), ERROR_SUCCESS);
      }
      token.reset();
      const Context reopened = openContainer("abc", kPin);
      EXPECT_TRUE(signsUnder(reopened, key));
      EXPECT_EQ(storedCertificate(reopened), second);
      for (const auto& [name, folder] : token.folders) {
        for (const auto& [file, bytes] : folder.files) {
          EXPECT_LE(bytes.size(), sealed.at(name).files.at(file).size()) << file;  // No more than a copy beside it.
        }
      }
    }
  }

  // A longer one fits a file that cannot grow only alone, and a copy left marked must not be taken in its place.
  const Bytes longer = certificateFor(key, "clientAuth");
  // One that does not fit even alone is refused before either image is touched, wherever the process dies.
  std::string purposes = "clientAuth";
  for (int arc = 0; arc < 64; ++arc) {
    purposes += fmt::format(",1.3.6.1.4.1.99999.{}", arc);
  }
  const Bytes tooLong = certificateFor(key, purposes.c_str());
  for (const auto& [name, folder] : sealed) {
    for (const auto& [file, bytes] : folder.files) {
      ASSERT_GT(tooLong.size(), bytes.size()) << file;
    }
  }
  for (const bool tellsLengths : {true, false}) {
    SCOPED_TRACE(tellsLengths ? "a longer one" : "a longer one, on a reader that cannot give a file's length");
    token.folders = withCopiesLeftMarked(sealed);
    token.reset();
    token.tellsLengths = tellsLengths;
    token.fixedSizes = true;
    dieWhileStoring(tooLong, first, NTE_TOKEN_KEYSET_STORAGE_FULL);
    token.folders = withCopiesLeftMarked(sealed);
    token.reset();
    EXPECT_EQ(storeCertificate(openContainer("abc", kPin), longer), ERROR_SUCCESS);
    token.reset();
    EXPECT_EQ(storedCertificate(openContainer("abc", kPin)), longer);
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

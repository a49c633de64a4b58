#include <gtest/gtest.h>

#include "tests/support/server/crypto.h"

// Other tests trust the stand-in's verdict, so it is held to published answers.

namespace krsdk::test::server {
namespace {

std::string bytes(std::string_view hex) { return fromHex(hex).value(); }

TEST(StandInCrypto, GostHmacIsThatOfRfc7836) {
  const std::string key = bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(toHex(hmac(Family::Gost, key, bytes("0126bdb87800af214341456563780100"))),
            "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9");
}

TEST(StandInCrypto, VerifiesTheGostCertificateRequestOfRfc9215AndNothingElse) {
  const std::string publicKey = bytes(
      "305e301706082a85030701010101300b06092a85030701020101010343000440742795d4bee884ddf2850fec03ea3faf1844e01d9da60b64"
      "5093a55e26dfc39978f596cf4d4d0c6cf1d18943d94493d16b9ec0a16d512d2e127cc4691a6318e2");
  const std::string message = bytes("307902010030123110300e060355040313074578616d706c65") + publicKey + bytes("a000");
  const std::string signature = bytes(
      "1bdc2a1317679b66232f63ea16ff7c64ccaab9ad855fc6e18091661db79d4812"
      "1d0e1da5be347c6f1b5256c7aeac200ad64ac77a6f5b3a0e097318e7ae6ee769");

  EXPECT_TRUE(verifyMessage(Family::Gost, publicKey, message, signature));
  EXPECT_FALSE(verifyMessage(Family::Gost, publicKey, message + "x", signature));
  EXPECT_FALSE(verifyMessage(Family::Gost, publicKey, message, std::string{signature.rbegin(), signature.rend()}));
  EXPECT_FALSE(verifyMessage(Family::Ecdsa, publicKey, message, signature));
}

}  // namespace
}  // namespace krsdk::test::server

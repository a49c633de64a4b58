#include <future>
#include <set>

#include "provider/algorithms/mac.h"
#include "provider/carriers/container/current_params.h"
#include "provider/carriers/functional/secure_channel.h"
#include "provider/core/handles.h"
#include "tests/provider/cards/card_test.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"

namespace krsdk::test {
namespace {

using namespace csp;
using card::kPin;
using Direction = SecureChannel::Direction;

struct SespakeCard : CardTest {
  SespakeCard() : CardTest{{FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging}} {}

  const Bytes key = createContainer("abc", kPin);
  const Context context = openContainer("abc");
};

TEST_F(SespakeCard, AgreesANewChannelWheneverTheOldOneIsGone) {
  // It is still logged in from the creation, under a key that this context never had.
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
  ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(token.session.commands, 2U);

  token.reset();
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(perform(context, {AuthOperation::Logout, {}, {kPinKind, ""}}), ERROR_SUCCESS);
  EXPECT_FALSE(token.protectsTraffic);
}

TEST_F(SespakeCard, LosesItsChannelWhenTheProviderForgetsEveryPassword) {
  ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
  ASSERT_TRUE(token.protectsTraffic);
  EXPECT_EQ(setParameter(acquire(), PP_CLEAR_PASSWORDS), ERROR_SUCCESS);
  // Another context may hold the reader meanwhile: the card is told as soon as this one has it, before anything else.
  std::optional<bool> protectedAtFirstCommand;
  token.interference = [&](std::uint32_t code) {
    if (code != READER_FUN_LOCK && code != READER_FUN_SET_SM_STATE && !protectedAtFirstCommand) {
      protectedAtFirstCommand = token.protectsTraffic;
    }
    return std::uint32_t{ERROR_SUCCESS};
  };
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(protectedAtFirstCommand, false);
}

TEST_F(SespakeCard, AndItsProviderEachRefuseAnImpostor) {
  token.protectsTraffic = false;
  token.forgesSespakeProof = true;
  EXPECT_EQ(presentPin(context, kPin), SCARD_W_SECURITY_VIOLATION);
  EXPECT_FALSE(token.protectsTraffic);
  for (const CspError refusal : {SCARD_W_WRONG_CHV, SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED}) {
    EXPECT_EQ(presentPin(context, "654321"), refusal);
  }
}

TEST_F(SespakeCard, TakesANewPasswordOnThePreferredCurve) {
  EXPECT_EQ(changePin(context, "another one"), SCARD_W_CARD_NOT_AUTHENTICATED);
  ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
  ASSERT_EQ(changePin(context, "another one"), ERROR_SUCCESS);
  EXPECT_EQ(token.sespake.curve, CarrierCurve::Gost512A);
  EXPECT_FALSE(token.protectsTraffic);
  EXPECT_TRUE(signsUnder(context, key));

  ASSERT_EQ(perform(context, {AuthOperation::Logout, {}, {kPinKind, ""}}), ERROR_SUCCESS);
  EXPECT_EQ(presentPin(context, kPin), SCARD_W_WRONG_CHV);
}

TEST_F(SespakeCard, LendsItsMacOnlyToAModuleThatOffersRoomForOne) {
  ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
  std::vector<std::pair<std::uint32_t, std::size_t>> answers;
  token.interference = [&](std::uint32_t code) {
    if (code == READER_FUN_SIGNATURE) {
      std::array<std::uint8_t, 7> shortOfRoom{};
      for (ByteBuffer offer : {ByteBuffer{0, nullptr}, ByteBuffer{3, nullptr}, ByteBuffer{4, nullptr},
                               ByteBuffer{shortOfRoom.size(), shortOfRoom.data()}}) {
        answers.emplace_back(token.provider.compute_mac(token.caller, key, offer), offer.length);
      }
    }
    return ERROR_SUCCESS;
  };
  // None of the questions moves the channel on, so the card's own MACs still match.
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_THAT(answers,
              testing::ElementsAre(testing::Pair(ERROR_INVALID_PARAMETER, 0), testing::Pair(ERROR_INVALID_PARAMETER, 3),
                                   testing::Pair(ERROR_SUCCESS, 8), testing::Pair(ERROR_MORE_DATA, 8)));
}

// A channel that has carried all but its last command and answer: that pair still goes, and the next signature agrees
// a new channel, which begins its count again.
TEST_F(SespakeCard, AgreesANewChannelBeforeTheNumbersOfTheOldOneRunOut) {
  ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
  current_params& carrier = *valueOf(carrier_of_handle(context));
  const std::uint32_t logins = token.sespakeLoginsLeft;
  const SecureChannel& agreed = *carrier.secure_channel;
  carrier.secure_channel = std::make_shared<SecureChannel>(
      agreed.credential(), carrier.sm_params, valueOf(CreateKeyMaterial(token.session.agreedKey, MaskKind::ADD2)),
      SecureChannel::kMessageLimit - 2);
  token.session.commands = SecureChannel::kMessageLimit / 2 - 1;
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(token.sespakeLoginsLeft, logins);

  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(token.sespakeLoginsLeft, logins - 1);
  EXPECT_EQ(token.session.commands, 1U);
}

// A host may fork once a channel is agreed. The parent goes on counting under the channel's key, so the child's
// messages would repeat the parent's keystream and MACs: the child agrees a channel of its own.
TEST_F(SespakeCard, AForkedChildAgreesAChannelOfItsOwn) {
  ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
  ASSERT_TRUE(signsUnder(context, key));
  const std::uint32_t logins = token.sespakeLoginsLeft;
  const Bytes agreed = token.session.agreedKey;
  const int outcome = runForked([&] {
    EXPECT_TRUE(signsUnder(context, key));
    EXPECT_EQ(token.sespakeLoginsLeft, logins - 1);
    EXPECT_NE(token.session.agreedKey, agreed);
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_TRUE(signsUnder(context, key));
  EXPECT_EQ(token.sespakeLoginsLeft, logins) << "the parent keeps its channel";
}

struct Channel : testing::Test {
  SecureChannel open(const SmParams& params) const {
    return {AuthKind::CarrierPin, params, valueOf(CreateKeyMaterial(key, MaskKind::ADD2))};
  }

  static Bytes transformed(SecureChannel& channel, Direction direction, Bytes data) {
    EXPECT_OK(channel.transform(direction, data));
    return data;
  }

  const Bytes key = countingBytes(32);
  const Bytes message = countingBytes(32, 100);
};

TEST_F(Channel, OfTheFirstModeIsOneStream) {
  const algorithms::CipherSpec cipher = FindeOIDPointer("1.2.643.7.1.2.5.1.1")->cipher();
  Bytes stream = concat(message, message);
  algorithms::encrypt_message({cipher, key}, algorithms::Mode::Gamma, Bytes(8), stream);

  SecureChannel channel = open({});
  const Bytes command = transformed(channel, Direction::ToCarrier, message);
  EXPECT_EQ(valueOf(channel.next_mac(command)), algorithms::gost28147_mac(*cipher.sbox, key, command));
  EXPECT_EQ(concat(command, transformed(channel, Direction::FromCarrier, message)), stream);
}

TEST_F(Channel, OfAesPutsTheCounterIntoTheSecondBlockAndTheMac) {
  const algorithms::BlockCipher cipher{{algorithms::CipherAlgorithm::Aes}, key};
  SecureChannel channel = open({.mode = kSmModeAes});
  for (const char* word : {"00000000", "00000001", "01000000"}) {
    const bool isAnswer = hex(word).back() == 1;
    Bytes sealed = message;
    algorithms::xor_into(MutableByteView{sealed}.subspan(16, 4), hex(word));
    cipher.encrypt(sealed);
    EXPECT_EQ(
        transformed(channel, isAnswer ? Direction::FromCarrier : Direction::ToCarrier, isAnswer ? sealed : message),
        isAnswer ? message : sealed);
    EXPECT_EQ(valueOf(channel.next_mac(sealed)), toBytes(ByteView{omac(cipher, concat(hex(word), sealed))}.first(8)));
  }
  Bytes partial(15);
  EXPECT_STATUS(channel.transform(Direction::ToCarrier, partial), NTE_BAD_DATA);
}

TEST_F(Channel, EndsBeforeTheNumberOfAMessageWouldComeRoundAgain) {
  const SmParams magma{.mode = kSmModeMagma};
  SecureChannel channel{AuthKind::CarrierPin, magma, valueOf(CreateKeyMaterial(key, MaskKind::ADD2)),
                        SecureChannel::kMessageLimit - 2};
  for (const char* word : {"ffffff00", "ffffff01"}) {
    const bool isAnswer = hex(word).back() == 1;
    const Bytes sealed = card::magmaCtr(key, hex(word), message);
    EXPECT_EQ(
        transformed(channel, isAnswer ? Direction::FromCarrier : Direction::ToCarrier, isAnswer ? sealed : message),
        isAnswer ? message : sealed);
    EXPECT_EQ(valueOf(channel.next_mac(sealed)), card::magmaMac(key, concat(hex(word), sealed)));
  }
  Bytes next = message;
  EXPECT_STATUS(channel.transform(Direction::ToCarrier, next), READER_LOGOUT);
  EXPECT_EQ(next, message);
  EXPECT_STATUS(channel.next_mac(message), READER_LOGOUT);
}

TEST_F(Channel, EndsInAForkedChildAndGoesOnInItsParent) {
  SecureChannel channel = open({.mode = kSmModeMagma});
  const int outcome = runForked([&] {
    Bytes data = message;
    EXPECT_STATUS(channel.transform(Direction::ToCarrier, data), READER_LOGOUT);
    EXPECT_EQ(data, message);
    EXPECT_STATUS(channel.next_mac(message), READER_LOGOUT);
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(transformed(channel, Direction::ToCarrier, message), card::magmaCtr(key, Bytes(4), message));
  EXPECT_EQ(valueOf(channel.next_mac(message)), card::magmaMac(key, concat(Bytes(4), message)));
}

TEST_F(Channel, GivesEachCountToOneThread) {
  constexpr std::uint64_t kMessages = 200;
  SecureChannel channel =
      open({.mode = kSmModeSelectable, .cipher = CALG_GR3412_2015_M, .mac_cipher = CALG_GR3412_2015_M});
  EXPECT_EQ(transformed(channel, Direction::ToCarrier, message), card::magmaCtr(key, Bytes(4), message));

  const auto takeHalf = [&] {
    std::set<Bytes> macs;
    for (std::uint64_t count = 0; count < kMessages / 2; ++count) {
      macs.insert(valueOf(channel.next_mac(message)));
    }
    return macs;
  };
  auto other = std::async(std::launch::async, takeHalf);
  std::set<Bytes> macs = takeHalf();
  macs.merge(other.get());
  for (std::uint64_t count = 0; count < kMessages; ++count) {
    ASSERT_TRUE(macs.contains(card::magmaMac(key, concat(bigEndianBytes(count), message)))) << count;
  }
}

}  // namespace
}  // namespace krsdk::test

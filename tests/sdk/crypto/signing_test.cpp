#include <dlfcn.h>

#include <cmath>
#include <cstdio>

#include <fmt/core.h>
#include <gmock/gmock.h>

#include <krsdk/file_error.h>

#include "platform/base/background.h"
#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "sdk/common/housekeeping.h"
#include "sdk/crypto/byte_forms.h"
#include "sdk/crypto/signing/autosign_signature.h"
#include "sdk/crypto/signing/confirmation_code.h"
#include "sdk/crypto/signing/declination.h"
#include "sdk/crypto/signing/side_by_side.h"
#include "sdk/crypto/signing/tlv_encoder.h"
#include "sdk/crypto/signing/transaction_stream.h"
#include "sdk/device/fingerprint.h"
#include "sdk/keys/keys_manager.h"
#include "sdk/models/binary_data_cache.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {
namespace {

using enum KRUser::CryptingType;

constexpr double kTime = 123456.7;

Bytes spaced(std::string_view digits) { return dataFromHexString(digits).value(); }

TEST(TLV, ItemGroupsMatchTheServersLayout) {
  const KRUser user{.userID = "u1", .systemID = "sys"};
  const Bytes ids = spaced("16 00000003 737973  12 00000002 7531");
  const Bytes time = spaced("14 00000003 01e240");
  EXPECT_EQ(TLVEncoder::userFingerprint(user, "fp", kTime), concat(ids, spaced("13 00000002 6670"), time));
  EXPECT_EQ(TLVEncoder::userPublicKey(user, "", kTime), concat(ids, spaced("21 00000000"), time));
  EXPECT_EQ(TLVEncoder::deviceToken(user, "é", kTime),
            concat(ids, spaced("17 00000003 694f53  18 00000002 c3a9"), time));

  const std::string_view statuses[] = {" \ta b\u00a0\r\n", " "};
  EXPECT_EQ(TLVEncoder::transactionStatuses(user, statuses, kTime),
            concat(spaced("12 00000002 7531  19 00000003 612062  19 00000000"), time));
  EXPECT_EQ(TLVEncoder::transactionID(" a\n"), spaced("15 00000003 20610a"));
}

TEST(TLV, TimeDropsLeadingZerosUnlessItIsZero) {
  const std::pair<double, std::string_view> cases[] = {
      {0.9, "08 0000000000000000"},       {-0.5, "08 0000000000000000"}, {1, "01 01"}, {256, "02 0100"},
      {1099511627781, "06 010000000005"},
  };
  for (const auto& [time, expected] : cases) {
    EXPECT_EQ(TLVEncoder::timeInterval(time), concat(hex("14000000"), spaced(expected))) << time;
  }
  for (const double time : {-1.0, 0x1p64, HUGE_VAL, std::nan("")}) {
    EXPECT_KRERROR(TLVEncoder::timeInterval(time), internalError);
  }
}

TEST(ConfirmationCode, FoldsTheHmacForLengthsSixToTen) {
  const std::string hmac = "0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186";
  const std::pair<int, std::string> cases[] = {
      {-1, ""},        {0, ""},          {1, hmac},          {5, hmac},  {6, "641368"}, {7, "0641368"},
      {8, "30641368"}, {9, "204416444"}, {10, "5204416444"}, {11, hmac}, {63, hmac},    {64, ""},
  };
  for (const auto& [length, expected] : cases) {
    EXPECT_THAT(makeConfirmationCode(hex(hmac), length), testing::FieldsAre(expected, hmac)) << length;
  }
  EXPECT_EQ(makeConfirmationCode(concat(Bytes(16), hex("30000000000000003900000000000000")), 6).code, "12345");
  EXPECT_EQ(makeConfirmationCode(Bytes(3), 6).code, "");
}

TEST(ByteForms, HexIsReadLeniently) {
  EXPECT_EQ(dataFromHexString("0A1b"), hex("0a1b"));
  EXPECT_EQ(dataFromHexString("abc"), hex("ab0c"));
  EXPECT_EQ(dataFromHexString("-a-b:0x+1"), hex("0a0b0001"));
  EXPECT_EQ(dataFromHexString("xyz"), std::nullopt);
}

/// Keeps what it is fed. Its `trip`th update runs `onTrip` first, which may throw.
struct RecordingDigest final : HashFunction {
  void update(ByteView data) override {
    if (++updates == trip) {
      onTrip();
    }
    append(fed, data);
  }
  Bytes finalize() override { return fed; }

  int updates = 0;
  int trip = 0;
  std::function<void()> onTrip;
  Bytes fed;
};

TEST(SideBySide, BothTakeInEveryChunkInOrderAndNoneOfTheCallersBytesLater) {
  RecordingDigest first;
  RecordingDigest second;
  Bytes streamed;
  SideBySide both{first, second};
  for (std::size_t i = 0; i < 100; ++i) {
    Bytes chunk = randomBytes(i % 10 == 0 ? i : kFileChunkSize / 8);
    append(streamed, chunk);
    both.update(chunk);
    std::ranges::fill(chunk, 0xee);  // As a reader does that reuses its buffer.
  }
  both.finish();
  EXPECT_EQ(first.fed, streamed);
  EXPECT_EQ(second.fed, streamed);
}

/// A file that the next `fopen` of it finds gone, as though another process had removed it since the caller looked it
/// up. The test program's `fopen` stands in front of the C library's.
constinit thread_local const std::filesystem::path* goneAtOpen = nullptr;

class TransactionStream : public testing::Test {
 protected:
  Bytes streamed(std::optional<std::string_view> reason = {}, double time = kTime) const {
    Bytes bytes;
    TLVEncoder::transactionStream(transaction, reason, user, time, [&](ByteView chunk) {
      EXPECT_LE(chunk.size(), kFileChunkSize);
      append(bytes, chunk);
    });
    return bytes;
  }

  /// Streams, and runs `action` once the length has gone out.
  void streamInterruptedBy(std::function<void()> action) const {
    TLVEncoder::transactionStream(transaction, {}, user, kTime, [&](ByteView) {
      if (action) {
        std::exchange(action, nullptr)();
      }
    });
  }

  KRUser user = importedUser(ecdsa);
  KRTransaction transaction{.transactionID = "t1", .systemID = "s1", .text = "Pay 10"};
  const std::filesystem::path file = binaryDataDestination(transaction);
  const Bytes tail = spaced("12 00000002 7531  14 00000003 01e240");
};

TEST_F(TransactionStream, MatchesTheServersLayout) {
  transaction.snippet = Snippet{"Pay"};
  EXPECT_EQ(streamed(), concat(spaced("11 00000006 506179203130  23 00000003 506179"), tail));

  transaction.snippet = Snippet{""};
  user.options = KRUserOption::withFingerprint;
  storeDeviceFingerprint("fp");
  EXPECT_EQ(streamed("not authorized"), concat(spaced("11 00000014"), asBytes("Pay 10not authorized"),
                                               spaced("12 00000002 7531  13 00000002 6670  14 00000003 01e240")));
}

TEST_F(TransactionStream, CarriesTheFileBetweenTextAndReason) {
  transaction.internal.binaryDataURLString = "https://bank.example/document";
  EXPECT_TRUE(transaction.hasBinaryData());
  EXPECT_FALSE(transaction.downloadedBinaryData());
  EXPECT_KRERROR(streamed(), binaryDataIsRequired);

  const Bytes document = randomBytes(kFileChunkSize + 1);
  replaceFile(file, document);
  goneAtOpen = &file;
  EXPECT_KRERROR(streamed(), binaryDataIsRequired) << "for a document removed once it was found";
  EXPECT_EQ(goneAtOpen, nullptr);

  replaceFile(file, document);
  EXPECT_EQ(transaction.downloadedBinaryData(), document);
  EXPECT_EQ(streamed("no"), concat(spaced("11 00040009"), asBytes("Pay 10"), document, asBytes("no"), tail));
}

TEST_F(TransactionStream, NeverEndsWellWithOtherBytesThanItAnnounced) {
  for (const std::uintmax_t newSize : {9, 11}) {
    replaceFile(file, Bytes(10));
    EXPECT_EQ(thrownBy<FileError>([&] { streamInterruptedBy([&] { resize_file(file, newSize); }); }),
              FileError{FileError::iOError});
  }

  std::optional<CancellationError> cancelled;
  std::stop_source stop;
  runInBackground(
      [&] { cancelled = thrownBy<CancellationError>([&] { streamInterruptedBy([&] { stop.request_stop(); }); }); },
      JobKind::Work, stop);
  waitForBackgroundWork();
  EXPECT_TRUE(cancelled);

  resize_file(file, 0x1'0000'0000 - transaction.text->size());
  EXPECT_KRERROR(streamed(), internalError);

  remove(file);
  create_directory(file);
  EXPECT_EQ(thrownBy<FileError>([&] { streamed(); }), FileError{FileError::isADirectory});
}

TEST_F(TransactionStream, AFailureOrCancellationOnEitherSideOfADocumentEndsBoth) {
  constexpr int kChunks = 48;
  replaceFile(file, Bytes(kChunks * kFileChunkSize));
  for (const bool onSecond : {false, true}) {
    for (const bool cancels : {false, true}) {
      SCOPED_TRACE(fmt::format("on the {} side, {}", onSecond ? "second" : "first", cancels ? "cancels" : "fails"));
      RecordingDigest first;
      RecordingDigest second;
      RecordingDigest& tripping = onSecond ? second : first;
      std::stop_source stop;
      tripping.trip = 4;
      tripping.onTrip = [&, cancels] {
        if (!cancels) {
          throw KRError{KRError::internalError};
        }
        stop.request_stop();
      };

      std::exception_ptr thrown;
      runInBackground(
          [&] {
            try {
              SideBySide both{first, second};
              BinaryDataFile{file}.readFileInChunks([&](ByteView chunk) { both.update(chunk); });
              both.finish();
            } catch (...) {
              thrown = std::current_exception();
            }
          },
          JobKind::Work, stop);
      waitForBackgroundWork();

      ASSERT_TRUE(thrown);
      if (cancels) {
        EXPECT_TRUE(thrownBy<CancellationError>([&] { std::rethrow_exception(thrown); }));
      } else {
        EXPECT_KRERROR(std::rethrow_exception(thrown), internalError);
        EXPECT_EQ(tripping.updates, tripping.trip) << "fed on after it failed";
      }
      EXPECT_LT(first.updates, kChunks);
      EXPECT_LT(second.updates, kChunks);
    }
  }
}

TEST_F(TransactionStream, DeclinationsMatchTheKnownCodes) {
  FixedClock::install(1'700'000'000);
  for (const auto& [type, shortCode] : {std::pair{ecdsa, "019027"}, std::pair{gost, "659998"}}) {
    user = importedUser(type);
    const KRDeclination declination = makeDeclination(transaction, user, knownKeys().kHMAC);
    EXPECT_EQ(declination.shortDeclineCode, shortCode);
    EXPECT_EQ(declination.declineCode, server::toHex(server::hmac(familyOf(user), knownKeys().kHMAC.text(),
                                                                  asText(streamed("not authorized", 9'444'444)))));
    EXPECT_EQ(declination.declineReason, "not authorized");
    EXPECT_EQ(declination.timestamp, 1'700'000'000);

    for (const double step : {0, -180}) {
      user.confirmationCodeTSI = step;
      EXPECT_KRERROR(makeDeclination(transaction, user, knownKeys().kHMAC), internalError);
    }
  }
}

TEST_F(TransactionStream, AutosignUsesItsOwnEcdsaKeyEvenForAGostUser) {
  FixedClock::install(1'700'000'000);
  user = importedUser(gost);
  EXPECT_KRERROR(autosignSignature(transaction, user), secureEnclaveError);

  const Bytes publicKey = hex(der(KeysManager::autosign.generateKeyPair(user.uniqueID()).publicKey));
  EXPECT_TRUE(server::verifyMessage(server::Family::Ecdsa, asText(publicKey), asText(streamed({}, 9'444'444)),
                                    asText(autosignSignature(transaction, user))));
}

}  // namespace
}  // namespace krsdk::test

extern "C" __attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
  using krsdk::test::goneAtOpen;
  if (goneAtOpen != nullptr && *goneAtOpen == path) {
    std::filesystem::remove(*std::exchange(goneAtOpen, nullptr));
  }
  static const auto next = reinterpret_cast<decltype(&fopen)>(dlsym(RTLD_NEXT, "fopen"));
  return next(path, mode);
}

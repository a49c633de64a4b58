#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "tests/provider/cards/card_certificates.h"

// Two containers on one card, and a context of each. A card has one current folder for all who use it: whoever sends
// it a command between two commands of another's step, without holding the reader, may move it to another folder, and
// what the step writes then goes elsewhere.

namespace krsdk::test {
namespace {

using namespace csp;
using card::kPin;

/// A container's keys as the card keeps them: in its files, or inside the card.
struct KeyMaterial {
  std::map<std::string, Bytes, std::less<>> files;
  std::map<std::uint32_t, Bytes> secrets;

  bool operator==(const KeyMaterial&) const = default;
};

void PrintTo(const KeyMaterial& material, std::ostream* out) {
  for (const auto& [name, bytes] : material.files) {
    *out << name << ": " << hexString(bytes) << "; ";
  }
  *out << material.secrets.size() << " keys inside the card";
}

struct SharedCard : CardTest, testing::WithParamInterface<Flags<FkcFlag>> {
  SharedCard() : CardTest{GetParam()} { token.reset(); }

  /// Works with a context of "def", and gives what it made: a key, or a certificate.
  using Step = std::function<std::uint32_t(HCRYPTPROV def, Bytes& made)>;
  using Judge = std::function<void(std::uint32_t answer, const Bytes& made)>;

  /// The folder of the container of that name, or null.
  const card::Folder* folderOf(std::string_view container) const {
    for (const auto& [name, folder] : token.folders) {
      const auto file = folder.files.find("name.key");
      if (file != folder.files.end() && !std::ranges::search(file->second, asBytes(container)).empty()) {
        return &folder;
      }
    }
    return nullptr;
  }

  KeyMaterial keysOf(std::string_view container) const {
    KeyMaterial material;
    if (const card::Folder* folder = folderOf(container)) {
      for (const auto& [name, bytes] : folder->files) {
        if (name.starts_with("primary") || name.starts_with("masks")) {
          material.files[name] = bytes;
        }
      }
      for (const auto& [spec, key] : folder->keys) {
        material.secrets[spec] = key.secret;
      }
    }
    return material;
  }

  /// Runs `step` once for each of its card commands, held before that command until another thread, which releases
  /// the last context of "abc", has done so or waits for the reader; and once with the release after it. `judge` then
  /// sees what the step answered and made, with no context left that remembers the card. Gives how many runs failed.
  std::size_t releaseAbcAtEveryCommand(const Step& step, const Judge& judge) {
    const auto before = token.folders;
    const KeyMaterial abcKeys = keysOf("abc");
    std::size_t failed = 0;
    for (std::uint32_t holdAt = 1, commands = 0; holdAt <= commands + 1; ++holdAt) {
      SCOPED_TRACE(testing::Message() << "held before command " << holdAt);
      token.folders = before;
      token.reset();
      token.sespakeLoginsLeft = card::kSespakeLogins;  // Every run logs in a few times.
      Context abc = openContainer("abc", kPin);
      Context def = openContainer("def", kPin);
      std::latch releaseAsked{1};
      std::atomic<bool> released = false;
      std::atomic<std::thread::id> releaser;
      std::jthread releasing{[&] {
        releaser = std::this_thread::get_id();
        releaseAsked.wait();
        abc = {};
        released = true;
        released.notify_all();
      }};
      const std::thread::id stepper = std::this_thread::get_id();
      std::atomic<std::uint32_t> seen = 0;
      std::atomic<bool> releaseEndedTheChannel = false;
      token.interference = [&](std::uint32_t code) {
        if (std::this_thread::get_id() == releaser.load() && code == READER_FUN_LOCK) {
          released = true;  // Enough: it waits for the reader.
          released.notify_all();
        } else if (std::this_thread::get_id() == releaser.load() && code == READER_FUN_SET_SM_STATE) {
          releaseEndedTheChannel = true;
        } else if (std::this_thread::get_id() == stepper && ++seen == holdAt) {
          releaseAsked.count_down();
          released.wait(false);
        }
        return std::uint32_t{ERROR_SUCCESS};
      };
      Bytes made;
      const std::uint32_t answer = step(def, made);
      if (seen < holdAt) {
        releaseAsked.count_down();
      }
      releasing.join();
      token.interference = nullptr;
      // Each release ends the channel of its own context, also one that waited for the reader; the last leaves the card
      // in the clear.
      EXPECT_EQ(releaseEndedTheChannel, token.speaksSespake()) << "the release of abc sent no end of secure messaging";
      def = {};
      EXPECT_FALSE(token.protectsTraffic) << "secure messaging left on after every context was released";
      commands = seen;
      failed += answer != ERROR_SUCCESS ? 1 : 0;
      EXPECT_EQ(token.folders.at("").files.size(), 0U) << "files written into the card's root";
      EXPECT_EQ(keysOf("abc"), abcKeys);
      judge(answer, made);
      if (testing::Test::HasFailure()) {
        break;
      }
    }
    return failed;
  }

  const Bytes abcKey = createContainer("abc", kPin);
  const Bytes defKey = createContainer("def", kPin);
};

TEST_P(SharedCard, MakesANewContainerWhereItBelongsWhileAnotherContextIsReleased) {
  const auto create = [](HCRYPTPROV /*def*/, Bytes& made) {
    Context ghi;
    if (!CryptAcquireContextA(ghi.out(), "ghi", nullptr, PROV_GOST_2012_256, CRYPT_NEWKEYSET | CRYPT_SILENT)) {
      return CSP_GetLastError();
    }
    if (const std::uint32_t presented = presentPin(ghi, kPin); presented != ERROR_SUCCESS) {
      return presented;
    }
    static_cast<void>(setParameter(ghi, PP_SIGNATURE_CURVE, id_tc26_gost_3410_2012_256_paramSetA.data()));
    Key key;
    if (!CryptGenKey(ghi, AT_SIGNATURE, 0, key.out())) {
      return CSP_GetLastError();
    }
    made = publicKeyInfo(ghi);
    return std::uint32_t{ERROR_SUCCESS};
  };
  const KeyMaterial defKeys = keysOf("def");
  const std::size_t failed = releaseAbcAtEveryCommand(create, [&](std::uint32_t answer, const Bytes& made) {
    EXPECT_EQ(keysOf("def"), defKeys);
    if (answer == ERROR_SUCCESS) {
      EXPECT_TRUE(signsUnder(openContainer("ghi", kPin), made));
    }
  });
  EXPECT_EQ(failed, 0U);
}

TEST_P(SharedCard, StoresACertificateWhereItBelongsWhileAnotherContextIsReleased) {
  const Bytes previous = certificateFor(defKey);
  ASSERT_EQ(storeCertificate(openContainer("def", kPin), previous), ERROR_SUCCESS);
  const Bytes certificate = certificateFor(defKey, nullptr, std::chrono::seconds{7});
  ASSERT_NE(certificate, previous);
  const std::size_t failed = releaseAbcAtEveryCommand(
      [&](HCRYPTPROV def, Bytes& made) {
        made = certificate;
        return storeCertificate(def, certificate);
      },
      [&](std::uint32_t answer, const Bytes& made) {
        // Reading the key masks it afresh on a card that only keeps files.
        EXPECT_TRUE(signsUnder(openContainer("def", kPin), defKey));
        const Bytes stored = storedCertificate(openContainer("def"));
        if (answer == ERROR_SUCCESS) {
          EXPECT_EQ(stored, made);
        } else {
          EXPECT_THAT(stored, testing::AnyOf(made, previous));
        }
      });
  EXPECT_EQ(failed, 0U);
}

// On a card that only keeps files, a signature masks the key afresh and writes it back.
TEST_P(SharedCard, SignsAndKeepsItsKeyWhereItBelongsWhileAnotherContextIsReleased) {
  const std::size_t failed =
      releaseAbcAtEveryCommand([&](HCRYPTPROV def, Bytes& /*made*/) { return signingError(def, defKey); },
                               [&](std::uint32_t /*answer*/, const Bytes& /*made*/) {
                                 EXPECT_TRUE(signsUnder(openContainer("def", kPin), defKey));
                               });
  EXPECT_EQ(failed, 0U);
}

// A walk over the card's folders that loses the card half-way has let the reader go: it is still ended as the holder.
TEST_P(SharedCard, ListsItsContainersAndEndsAWalkThatLosesTheCardAsTheReadersHolder) {
  EXPECT_THAT(entriesOf(acquire(), PP_ENUMCONTAINERS), testing::UnorderedElementsAre("abc|", "def|"));
  bool gone = false;
  token.interference = [&gone](std::uint32_t code) {
    gone = gone || code == READER_FUN_FOLDER_ENUM_NEXT;
    if (code == READER_FUN_FOLDER_ENUM_NEXT) {
      return std::uint32_t{READER_RECONNECT};
    }
    return gone && code == READER_FUN_CONNECT_CARRIER ? std::uint32_t{SCARD_W_REMOVED_CARD} : ERROR_SUCCESS;
  };
  EXPECT_THAT(entriesOf(acquire(), PP_ENUMCONTAINERS), testing::IsEmpty());
  EXPECT_TRUE(gone);
}

INSTANTIATE_TEST_SUITE_P(FileOnlyAndSecureMessaging, SharedCard,
                         testing::Values(Flags<FkcFlag>{},
                                         Flags<FkcFlag>{FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging}),
                         [](const auto& info) { return info.param.rawValue() == 0 ? "files" : "secure_messaging"; });

}  // namespace
}  // namespace krsdk::test

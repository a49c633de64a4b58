#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <krsdk/csp/carrier_callbacks.h>
#include <krsdk/csp/reader_login.h>

#include "tests/support/card/arithmetic.h"

// A smart card in memory, and its reader: a module that the test program exports, as a host would. It is written
// against the installed headers alone. It needs `USES test_card` and `addReader(card::kModule)`. A command from a
// thread that does not hold the reader's lock fails the test, and the reader refuses it as one in use by another would.

namespace krsdk::test::card {

inline constexpr const char* kModule = "SIMULATED";
inline constexpr const char* kPin = "123456";
inline constexpr const char* kPuk = "87654321";
inline constexpr std::uint32_t kTries = 3;
inline constexpr std::uint32_t kSespakeLogins = 1000;

struct Key {
  std::uint32_t algorithm = 0;
  std::uint32_t permissions = 0;
  std::uint32_t ableDh = 0;
  const Group* group = nullptr;  ///< Null for RSA.
  Bytes secret{};
  RsaKey rsa{};
};

struct Folder {
  std::map<std::string, Bytes, std::less<>> files;
  std::map<std::uint32_t, Key> keys;  ///< By key spec.
};

struct Credential {
  std::string text;
  std::uint32_t tries = kTries;
};

/// What the card forgets when it is reset.
struct Session {
  bool connected = false;
  csp::AuthKind loggedIn = csp::AuthKind::None;
  std::string folder{};  ///< Empty in the root.
  std::optional<std::string> file{};
  Bytes transcript{};
  Bytes agreedKey{};
  std::uint32_t commands = 0;
  Bytes maskedKey{};
  Bytes document{};
  std::uint32_t documentHash = 0;
};

/// It is in the reader for as long as it exists, unless it is `removed`.
struct SimulatedCard {
  /// Without abilities it only keeps files behind its PIN. With `FkcFlag::SecureMessaging` the PIN is proved by
  /// SESPAKE, and what is signed travels in `kSmModeMagma`.
  explicit SimulatedCard(Flags<csp::FkcFlag> functional = {});
  SimulatedCard(const SimulatedCard&) = delete;
  SimulatedCard& operator=(const SimulatedCard&) = delete;
  ~SimulatedCard();

  void reset() { session = {}; }
  bool speaksSespake() const { return abilities.has(csp::FkcFlag::SecureMessaging); }
  /// The folder that it is in. Null if that has been removed since, as a card answers for a folder that is gone.
  Folder* folder();
  /// Every file's name, in whichever folder.
  std::vector<std::string> fileNames() const;

  Flags<csp::FkcFlag> abilities;
  Flags<csp::ReaderPasswordFlag> passwordFeatures = csp::ReaderPasswordFlag::UnblockByClearingTries;
  std::string serial = "0001";
  Credential pin{kPin};
  Credential puk{kPuk};
  /// How the PUK is proved where that is not as the PIN is. A card that proves its PIN by SESPAKE has a PUK only then.
  std::optional<csp::AuthMethod> pukMethod;
  csp::SespakeInfo sespake{};
  std::uint32_t sespakeLoginsLeft = kSespakeLogins;
  std::map<std::string, Folder> folders{{"", {}}};
  Session session;
  /// The documents that it has hashed and then signed.
  std::vector<Bytes> shown;

  bool removed = false;
  /// Answers a file's length as a reader without that function does.
  bool tellsLengths = true;
  /// Keeps each file at the size that it was first given: a size change of a file that is not empty answers its size,
  /// and no write goes past its end.
  bool fixedSizes = false;
  bool answersWithPoint = false;  ///< To a key agreement, in place of the key.
  /// Agreements that it answers and then, as if it had lost its folder, asks to have restored.
  std::uint32_t restoresAfterAgreeing = 0;
  /// Every mask that it has answered an agreement under. It takes none twice.
  std::set<Bytes> agreementMasks;
  bool corruptsSignatures = false;
  bool forgesSespakeProof = false;
  /// Comes before every call to the card, and answers in its place unless it gives `ERROR_SUCCESS`.
  std::function<std::uint32_t(std::uint32_t code)> interference;
  /// An interference that answers every call of `function` with `answer`, and lets the others through.
  static std::function<std::uint32_t(std::uint32_t code)> answering(std::uint32_t function, std::uint32_t answer) {
    return [function, answer](std::uint32_t code) { return code == function ? answer : std::uint32_t{ERROR_SUCCESS}; };
  }

  /// The reader's side.
  csp::CallerRecord caller{};
  bool locked = false;  ///< Between the reader's lock and its unlock: `caller` is a call that has not ended.
  csp::CARRIER_PROVIDER_CALLBACKS provider{};
  bool protectsTraffic = false;
};

template <typename Record>
Record& recordAt(void* argument) {
  return *static_cast<Record*>(argument);
}

std::uint32_t giveText(csp::TextBuffer& buffer, std::string_view text);
/// Draws a challenge from the provider's generator, as a card that takes one from its host does in the middle of a
/// login or a signature: the provider must still know the call that locked the reader. Its refusal, if it refuses.
std::uint32_t drawChallenge(const SimulatedCard& card);
/// The request for a login, unless the PIN has been presented.
std::uint32_t demandPin(const SimulatedCard& card);
Bytes pointFrom(const csp::CarrierPoint& point, std::size_t size);
csp::CarrierPoint pointRecord(ByteView point);

/// Lets go of the names that an enumeration had still to give. They are the reader's memory, not the card's, so its
/// end lets go of them whether or not the card is there to answer.
void endFolderEnumeration(csp::FolderEnumRequest& request);

// The card's three applications. Each gives nothing for a function that is not its own.
using Answer = std::optional<std::uint32_t>;
Answer serveFiles(SimulatedCard& card, std::uint32_t code, void* argument);
Answer serveLogins(SimulatedCard& card, std::uint32_t code, void* argument);
Answer serveKeys(SimulatedCard& card, std::uint32_t code, void* argument);

}  // namespace krsdk::test::card

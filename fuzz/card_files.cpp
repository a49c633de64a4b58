#include <algorithm>
#include <array>
#include <utility>

#include "fuzz/harness.h"
#include "provider/algorithms/digest.h"
#include "tests/support/card/simulated_card.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

using csp::FkcFlag;

/// The three cards of the tests: one that only keeps files, one that keeps its key, and one that also keeps what the
/// provider knows of the key, so that the certificates and the extensions are files of their own.
constexpr std::array<Flags<FkcFlag>, 3> kCards{{
    {},
    {FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging},
    {FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging, FkcFlag::KeepsKeyInfo},
}};

/// How the card's files are given besides what they hold: whether its reader tells a file's length, which a read that
/// finds nothing more tells otherwise; and whether an empty piece of the input is an empty file or one that is not
/// there. A piece that the input does not reach is never there.
struct Reading {
  bool tellsLengths = true;
  bool keepsEmptyFiles = false;
};

constexpr std::array<Reading, 4> kReadings{
    {{}, {.tellsLengths = false}, {.keepsEmptyFiles = true}, {.tellsLengths = false, .keepsEmptyFiles = true}}};

/// The pieces of an input after its first byte, in order. "key" is the secret of the key that the card keeps; the
/// others are files of the container's folder.
constexpr std::array<std::string_view, 9> kPieces{"key",         "header.key", "certificate_sig.key", "extensions.key",
                                                  "primary.key", "masks.key",  "primary2.key",        "masks2.key",
                                                  "name.key"};

constexpr const char* kLabel = "abc";

/// The card, and what each kind of it holds once it has a container with a key.
struct Cards {
  Cards() {
    check(csp::support_registry_delete_section(R"(\config\KeyDevices\DUZUREV)").ok());  // The card is the only reader.
    addReader(card::kModule);
    for (std::size_t kind = 0; kind < kCards.size(); ++kind) {
      insert(kind, {{"", {}}});
      createContainer(kLabel, card::kPin);
      made[kind] = token.folders;
    }
  }

  void insert(std::size_t kind, std::map<std::string, card::Folder> folders, std::size_t reading = 0) {
    token.abilities = kCards[kind];
    // So that the provider takes each kind, read each way, for another card.
    token.serial = fmt::format("{:04}", reading * kCards.size() + kind + 1);
    token.tellsLengths = kReadings[reading].tellsLengths;
    token.pin = {card::kPin};
    token.folders = std::move(folders);
    token.agreementMasks.clear();  // What it remembers of earlier inputs would only grow.
    token.shown.clear();
    token.reset();
  }

  card::SimulatedCard token;
  std::array<std::map<std::string, card::Folder>, kCards.size()> made;
};

}  // namespace

// A byte picks the card and how its files are read; the pieces follow, with a separator between them. The container is
// opened, its certificate and extensions are read, and it signs; what came of each is the outcome that a seed is
// replayed against.
void fuzzOne(ByteView input) {
  static Cards cards;
  const std::size_t choice = takeChoice(input, kCards.size() * kReadings.size());
  const std::size_t kind = choice % kCards.size();
  const std::size_t reading = choice / kCards.size();
  auto folders = cards.made[kind];
  card::Folder& folder = std::prev(folders.end())->second;
  folder.files.clear();
  std::string_view rest = asText(input);
  bool reached = true;
  for (const std::string_view name : kPieces) {
    const std::size_t end = rest.find(kSeparator);
    const std::string_view content = rest.substr(0, end);
    rest.remove_prefix(std::min(rest.size(), content.size() + kSeparator.size()));
    const bool given = std::exchange(reached, end != std::string_view::npos);
    if (content.empty() && !(given && kReadings[reading].keepsEmptyFiles)) {
      continue;
    }
    if (name == "key") {
      if (const auto key = folder.keys.find(AT_SIGNATURE);
          key != folder.keys.end() && key->second.secret.size() == content.size()) {
        key->second.secret = toBytes(content);
      }
    } else {
      folder.files[std::string{name}] = toBytes(content);
    }
  }
  cards.insert(kind, std::move(folders), reading);
  const auto before = cards.token.folders;

  Context context;
  Key key;
  std::uint32_t error =
      errorOf(CryptAcquireContextA(context.out(), kLabel, nullptr, PROV_GOST_2012_256, CRYPT_SILENT) &&
              presentPin(context, card::kPin) == ERROR_SUCCESS && CryptGetUserKey(context, AT_SIGNATURE, key.out()));
  if (error == ERROR_SUCCESS) {
    Bytes buffer(0x10000);  // Room for the longest file that a card holds.
    auto length = static_cast<std::uint32_t>(buffer.size());
    const std::uint32_t certificate = errorOf(CryptGetKeyParam(key, KP_CERTIFICATE, buffer.data(), &length, 0));
    expect(certificate != ERROR_UNHANDLED_EXCEPTION, "a certificate that cannot be read has a proper code");
    outcome() = certificate == ERROR_SUCCESS ? fmt::format("opens; certificate of {} bytes {:08x}", length,
                                                           csp::algorithms::crc32(ByteView{buffer.data(), length}))
                : certificate == SCARD_E_NO_SUCH_CERTIFICATE
                    ? "opens; no certificate"
                    : fmt::format("opens; certificate refused {:#x}", certificate);
    outcome() += "; extensions";
    for (std::uint32_t step = CRYPT_FIRST;; step = CRYPT_NEXT) {
      length = static_cast<std::uint32_t>(buffer.size());
      if (!CryptGetProvParam(context, PP_ENUM_EXTENSIONS, buffer.data(), &length, step)) {
        expect(CSP_GetLastError() != ERROR_UNHANDLED_EXCEPTION, "a list that cannot be read has a proper code");
        if (CSP_GetLastError() != ERROR_NO_MORE_ITEMS) {
          outcome() += fmt::format(" refused {:#x}", CSP_GetLastError());
        }
        break;
      }
      outcome() += fmt::format(" {}", reinterpret_cast<const char*>(buffer.data()));
    }
    Bytes signature(64);
    length = static_cast<std::uint32_t>(signature.size());
    error = errorOf(CryptSignHashA(hashOf(context, {}), AT_SIGNATURE, nullptr, 0, signature.data(), &length));
    outcome() += error == ERROR_SUCCESS ? "; signs" : fmt::format("; does not sign: {:#x}", error);
  } else {
    outcome() = fmt::format("refused {:#x}", error);
  }
  expect(error != ERROR_UNHANDLED_EXCEPTION, "a failure has a proper code");
  const auto filesOf = [](const std::map<std::string, card::Folder>& all) {
    std::map<std::string, std::map<std::string, Bytes, std::less<>>> files;
    for (const auto& [name, held] : all) {
      files[name] = held.files;
    }
    return files;
  };
  expect(error == ERROR_SUCCESS || filesOf(cards.token.folders) == filesOf(before),
         "a container that does not sign is not rewritten");
}

}  // namespace krsdk::test

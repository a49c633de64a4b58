#include "platform/base/byte_order.h"
#include "provider/algorithms/digest.h"
#include "provider/algorithms/foreign_signatures.h"
#include "provider/carriers/container/container.h"
#include "provider/carriers/functional/key_agreement.h"
#include "provider/carriers/functional/key_creation.h"
#include "provider/carriers/functional/key_operations.h"
#include "provider/carriers/pins/presentation.h"
#include "provider/containers/format/extensions_file.h"
#include "provider/containers/write/store_key.h"
#include "provider/keys/material/key_material.h"
#include "provider/keys/pairs/user_keys.h"
#include "provider/support/config.h"
#include "tests/provider/cards/card_test.h"
#include "tests/support/bytes.h"

namespace krsdk::test {
namespace {

using namespace csp;
using card::kPin;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// It takes a new container only over secure messaging.
constexpr Flags<FkcFlag> kGenerating{FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging};
constexpr Flags<FkcFlag> kAccepting{FkcFlag::AcceptsKeys, FkcFlag::SecureMessaging};
constexpr Flags<FkcFlag> kAgreeing{FkcFlag::GeneratesKeys, FkcFlag::SecureMessaging, FkcFlag::AgreementMode1,
                                   FkcFlag::AgreesGost2012, FkcFlag::AgreesEcdh};

struct FunctionalCard : CardTest {
  FunctionalCard() : CardTest{kGenerating} {}

  static std::uint32_t generationError(HCRYPTPROV context, ALG_ID algorithm = AT_SIGNATURE) {
    Key key;
    return errorOf(CryptGenKey(context, algorithm, 0, key.out()));
  }

  static Bytes exported(HCRYPTKEY key, std::uint32_t type, HCRYPTKEY under = 0) {
    return fetch([&](auto output, auto length) { return CryptExportKey(key, under, type, 0, output, length); });
  }

  static Key imported(HCRYPTPROV context, ByteView blob, HCRYPTKEY under) {
    Key key;
    check(CryptImportKey(context, blob.data(), static_cast<std::uint32_t>(blob.size()), under, 0, key.out()));
    return key;
  }

  static Key userKey(HCRYPTPROV context, std::uint32_t keySpec) {
    Key key;
    check(CryptGetUserKey(context, keySpec, key.out()));
    return key;
  }
};

TEST_F(FunctionalCard, OfEveryKindSignsAndKeepsItsKeyOutOfFiles) {
  const Flags<FkcFlag> kinds[] = {
      kGenerating,
      kGenerating | FkcFlag::KeepsKeyInfo,
      kGenerating | FkcFlag::KeepsKeyInfo | FkcFlag::WritesContainer,
      kGenerating | FkcFlag::WeakSignature,
      kGenerating | FkcFlag::HashesDocument,
      kAccepting,
      kAccepting | FkcFlag::KeepsKeyInfo | FkcFlag::WritesContainer,
  };
  for (const Flags<FkcFlag> kind : kinds) {
    SCOPED_TRACE(kind.rawValue());
    token.abilities = kind;
    const Bytes key = createContainer("abc", kPin);
    token.reset();
    EXPECT_THAT(token.fileNames(), testing::Each(testing::AnyOf("header.key", "name.key")));
    {
      const Context context = openContainer("abc");
      EXPECT_EQ(publicKeyInfo(context), key);
      EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
      ASSERT_EQ(presentPin(context, kPin), ERROR_SUCCESS);
      EXPECT_EQ(signingError(context, key), ERROR_SUCCESS);

      token.corruptsSignatures = true;
      EXPECT_EQ(signingError(context, key), NTE_BAD_KEY);
      token.corruptsSignatures = false;
    }
    ASSERT_EQ(acquireError("abc", CRYPT_DELETEKEYSET | CRYPT_SILENT), ERROR_SUCCESS);
    ASSERT_EQ(token.folders.size(), 1U);
  }
}

TEST_F(FunctionalCard, TakesANewContainerOnlyOverSecureMessagingAndWithAWayToItsKeys) {
  const std::pair<Flags<FkcFlag>, std::uint32_t> kinds[] = {
      {FkcFlag::GeneratesKeys, NTE_NOT_SUPPORTED},
      {{FkcFlag::AcceptsKeys, FkcFlag::KeepsKeyInfo}, NTE_NOT_SUPPORTED},
      {FkcFlag::SecureMessaging, NTE_NOT_SUPPORTED},
      {kAccepting, ERROR_SUCCESS},
  };
  for (const auto& [kind, answer] : kinds) {
    token.abilities = kind;
    EXPECT_EQ(acquireError("abc", CRYPT_NEWKEYSET | CRYPT_SILENT), answer) << kind.rawValue();
  }
}

TEST_F(FunctionalCard, ThatResetsAtAnyCallOfASignatureIsRestored) {
  token.abilities = kGenerating | FkcFlag::WeakSignature;
  const Bytes key = createContainer("abc", kPin);
  for (int resetAt = 1, calls = 1; resetAt <= calls; ++resetAt) {
    const Context context = openContainer("abc", kPin);
    calls = 0;
    token.interference = [&](std::uint32_t) {
      if (++calls == resetAt) {
        token.reset();
      }
      return ERROR_SUCCESS;
    };
    EXPECT_EQ(signingError(context, key), ERROR_SUCCESS) << "reset at call " << resetAt;
    token.interference = nullptr;
  }
}

/// The list as the readers of earlier versions took extensions.key: records up to the very end, each read up to the
/// terminator of its identifier.
std::vector<std::string> olderReading(ByteView image) {
  std::vector<std::string> entries;
  while (!image.empty()) {
    const std::size_t count = image.size() < 4 ? 0 : loadLittleEndian<std::uint32_t>(image);
    if (count < 5 || count > image.size() - 4) {
      return {"refused"};
    }
    const ByteView record = image.subspan(4, count);
    const std::size_t valueSize = loadLittleEndian<std::uint32_t>(record.subspan(1));
    if (valueSize + 6 > count) {
      return {"refused"};
    }
    const std::string_view text = asText(record.subspan(5 + valueSize));
    entries.push_back(fmt::format("{}|{}", text.substr(0, text.find('\0')), asText(record.subspan(5, valueSize))));
    image = image.subspan(4 + count);
  }
  return entries;
}

using Entries = std::vector<std::string>;

std::uint32_t extend(HCRYPTPROV context, const char* oid, std::string_view text) {
  const CRYPT_EXTENSION extension{oid, {static_cast<std::uint32_t>(text.size()), asBytes(text).data()}};
  return setParameter(context, PP_SET_EXTENSION, &extension);
}

struct ExtensionChange {
  const char* name;
  std::vector<std::pair<const char*, std::string>> present;
  std::function<std::uint32_t(HCRYPTPROV)> make;
  Entries after;
  /// Its records are longer than a file that an older writer made for the list that it replaces.
  bool outgrowsAnOlderFile = false;
};

std::vector<ExtensionChange> extensionChanges() {
  // Each value takes more than one command of the card.
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  return {
      {"the first", {}, [=](HCRYPTPROV context) { return extend(context, "1.2", a); }, {"1.2|" + a}},
      {"one removed",
       {{"1.2", a}, {"1.3", b}},
       [](HCRYPTPROV context) { return setParameter(context, PP_DELETE_EXTENSION, "1.2"); },
       {"1.3|" + b}},
      {"one shortened",
       {{"1.2", a}, {"1.3", b}},
       [](HCRYPTPROV context) { return extend(context, "1.3", "cc"); },
       {"1.2|" + a, "1.3|cc"}},
      {"one added",
       {{"1.3", b}},
       [=](HCRYPTPROV context) { return extend(context, "1.2", a); },
       {"1.3|" + b, "1.2|" + a},
       true},
  };
}

/// Makes the container abc with the change's present list, and gives that list.
Entries presentList(card::SimulatedCard& token, const ExtensionChange& change) {
  token.folders = {{"", {}}};
  token.reset();
  createContainer("abc", kPin);
  Entries present;
  for (const auto& [oid, text] : change.present) {
    EXPECT_EQ(extend(openContainer("abc", kPin), oid, text), ERROR_SUCCESS);
    present.push_back(fmt::format("{}|{}", oid, text));
  }
  return present;
}

TEST_F(FunctionalCard, ThatDiesWhileItsExtensionsChangeKeepsTheOldListOrTheNew) {
  token.abilities = kGenerating | FkcFlag::KeepsKeyInfo;
  for (const ExtensionChange& change : extensionChanges()) {
    const Entries old = presentList(token, change);
    const auto before = token.folders;
    for (const bool tellsLengths : {true, false}) {
      token.tellsLengths = tellsLengths;
      // The card keeps what it was given before the process died; after that it hears nothing more.
      for (std::size_t dieAt = 0;; ++dieAt) {
        SCOPED_TRACE(testing::Message() << change.name << (tellsLengths ? "" : ", on a reader that gives no length")
                                        << ", dying at command " << dieAt);
        token.folders = before;
        token.reset();
        std::size_t calls = 0;
        bool died = false;
        {
          const Context context = openContainer("abc", kPin);
          token.interference = [&](std::uint32_t) {
            died = died || calls++ == dieAt;
            return died ? SCARD_E_NO_SMARTCARD : ERROR_SUCCESS;
          };
          const std::uint32_t result = change.make(context);
          token.interference = nullptr;
          if (!died) {
            EXPECT_EQ(result, ERROR_SUCCESS);
          }
        }
        token.reset();
        EXPECT_THAT(entriesOf(openContainer("abc"), PP_ENUM_EXTENSIONS),
                    testing::AnyOf(ElementsAreArray(old), ElementsAreArray(change.after)));
        if (!died) {
          EXPECT_EQ(olderReading(std::prev(token.folders.end())->second.files.at("extensions.key")), change.after);
        }
        if (!died || testing::Test::HasFailure()) {
          break;
        }
      }
    }
    token.tellsLengths = true;
  }
}

TEST_F(FunctionalCard, ChangesExtensionsWrittenBeforeTheSealOrWithItOnEveryReader) {
  token.abilities = kGenerating | FkcFlag::KeepsKeyInfo;
  for (const ExtensionChange& change : extensionChanges()) {
    const Entries old = presentList(token, change);
    const auto sealed = token.folders;
    auto older = sealed;  // As a writer from before seals and copies leaves it: the records alone.
    for (auto& [name, folder] : older) {
      if (const auto file = folder.files.find("extensions.key"); file != folder.files.end()) {
        file->second = format_extensions(valueOf(parse_extensions(file->second)));
      }
    }
    for (const auto& [form, files] : {std::pair{"older", older}, std::pair{"sealed", sealed}}) {
      for (const FileReader& reader : kEveryFileReader) {
        SCOPED_TRACE(fmt::format("{}: {} files, {}", change.name, form, reader.name));
        token.folders = files;
        token.reset();
        reader.actAs(token);
        // Where the older writer could not write the list either.
        const bool full = reader.fixedSizes && change.outgrowsAnOlderFile && std::string_view{form} == "older";
        {
          const Context context = openContainer("abc", kPin);
          EXPECT_THAT(entriesOf(context, PP_ENUM_EXTENSIONS), ElementsAreArray(old));
          EXPECT_EQ(change.make(context), full ? NTE_TOKEN_KEYSET_STORAGE_FULL : ERROR_SUCCESS);
        }
        token.reset();
        const Entries& expected = full ? old : change.after;
        EXPECT_THAT(entriesOf(openContainer("abc"), PP_ENUM_EXTENSIONS), ElementsAreArray(expected));
        EXPECT_EQ(olderReading(std::prev(token.folders.end())->second.files.at("extensions.key")), expected);
      }
    }
    kEveryFileReader[0].actAs(token);  // As most readers again, to make the next list.
  }

  // A write that stopped before the records of its list left a copy of that list marked. The records alone, which
  // carry no seal, must never let it be taken, whichever of their commands is the last.
  const ExtensionChange added = extensionChanges().back();
  const Entries old = presentList(token, added);
  Bytes& file = std::prev(token.folders.end())->second.files.at("extensions.key");
  const Bytes stopped = format_extensions({{"1.3", false, toBytes(std::string(40, 'c'))}});
  const auto word = [](std::uint32_t value) { return littleEndianBytes(value); };
  const Bytes copy = concat(word(0), stopped, word(static_cast<std::uint32_t>(stopped.size())),
                            word(algorithms::crc32(stopped)), toBytes("KXC1"));
  std::ranges::copy(copy, file.end() - static_cast<std::ptrdiff_t>(copy.size()));
  const auto before = token.folders;
  token.fixedSizes = true;
  for (std::size_t dieAt = 0;; ++dieAt) {
    SCOPED_TRACE(testing::Message() << "over a copy left marked, dying at command " << dieAt);
    token.folders = before;
    token.reset();
    std::size_t calls = 0;
    bool died = false;
    {
      const Context context = openContainer("abc", kPin);
      EXPECT_THAT(entriesOf(context, PP_ENUM_EXTENSIONS), ElementsAreArray(old));
      token.interference = [&](std::uint32_t) {
        died = died || calls++ == dieAt;
        return died ? SCARD_E_NO_SMARTCARD : ERROR_SUCCESS;
      };
      static_cast<void>(added.make(context));
      token.interference = nullptr;
    }
    token.reset();
    const Context reopened = openContainer("abc");
    std::uint32_t length = 0;
    // Torn records read as damaged.
    if (CryptGetProvParam(reopened, PP_ENUM_EXTENSIONS, nullptr, &length, CRYPT_FIRST) ||
        CSP_GetLastError() != NTE_BAD_KEYSET) {
      EXPECT_THAT(entriesOf(reopened, PP_ENUM_EXTENSIONS),
                  testing::AnyOf(ElementsAreArray(old), ElementsAreArray(added.after)));
    }
    if (!died || testing::Test::HasFailure()) {
      break;
    }
  }
}

// What a module answers to make the provider act never reaches the caller as it is, nor counts as a signature.
TEST_F(FunctionalCard, ThatAnswersASignatureAsOnlyTheProviderWouldUnderstandFailsWithACodeOfTheSystem) {
  const Bytes key = createContainer("abc", kPin);
  const Context context = openContainer("abc", kPin);
  const std::pair<CspError, CspError> answers[] = {
      {READER_NEEDS_CHOICE, NTE_FAIL},
      {READER_TRANSFER_ENDED, NTE_FAIL},
      {READER_LOGIN, SCARD_W_CARD_NOT_AUTHENTICATED},
      {READER_NOT_FORMATTED, NTE_FAIL},
  };
  for (const auto& [answer, reported] : answers) {
    token.interference = card::SimulatedCard::answering(READER_FUN_SIGNATURE, answer);
    EXPECT_EQ(signingError(context, key), reported) << std::hex << answer;
  }
  token.interference = nullptr;
  EXPECT_TRUE(signsUnder(context, key));
}

TEST_F(FunctionalCard, WithABadGeneratorIsGivenItsKey) {
  token.abilities = kGenerating | kAccepting | FkcFlag::BadRandom;
  token.interference = card::SimulatedCard::answering(READER_FUN_KEY_GEN, NTE_FAIL);
  const Bytes key = createContainer("abc", kPin);
  EXPECT_TRUE(signsUnder(openContainer("abc", kPin), key));
}

TEST_F(FunctionalCard, IsLeftAsItWasByAFailedCreation) {
  const Context context = newContainer("abc", kPin);
  ASSERT_EQ(setParameter(context, PP_SIGNATURE_CURVE, id_tc26_gost_3410_2012_256_paramSetB.data()), ERROR_SUCCESS);
  EXPECT_EQ(generationError(context), SCARD_E_UNSUPPORTED_FEATURE);

  ASSERT_EQ(setParameter(context, PP_SIGNATURE_CURVE, id_tc26_gost_3410_2012_256_paramSetA.data()), ERROR_SUCCESS);
  for (const std::uint32_t failing : {READER_FUN_KEY_GEN, READER_FUN_SIGNATURE, READER_FUN_FILE_WRITE}) {
    token.interference = card::SimulatedCard::answering(failing, SCARD_E_TIMEOUT);
    EXPECT_NE(generationError(context), ERROR_SUCCESS);
    EXPECT_EQ(token.folders.size(), 1U);
  }
  token.interference = nullptr;
  const Bytes key = generateSignatureKey(context);
  EXPECT_EQ(generationError(context), NTE_BAD_ALGID);
  EXPECT_TRUE(signsUnder(context, key));
}

TEST_F(FunctionalCard, SignsByEcdsa) {
  const Context context = newContainer("abc", kPin);
  generateKey(context, CALG_ECDSA);
  const Hash hash = hashOf(context, asBytes("a payment"), CALG_SHA_256);
  const Bytes signature =
      fetch([&](auto output, auto length) { return CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, output, length); });

  const Context verifier = acquire();
  const Key key = imported(verifier, exported(userKey(context, AT_SIGNATURE), PUBLICKEYBLOB), 0);
  EXPECT_TRUE(CryptVerifySignatureA(hashOf(verifier, asBytes("a payment"), CALG_SHA_256), signature.data(),
                                    static_cast<std::uint32_t>(signature.size()), key, nullptr, 0));
}

/// How a card answers an agreement: with the key or the shared point in the clear, or with the key under a mask.
struct AgreementWay {
  FkcFlag mode;
  bool withPoint;
};

void PrintTo(const AgreementWay& way, std::ostream* out) {
  *out << (way.mode == FkcFlag::AgreementMode2 ? "masked" : way.withPoint ? "point" : "key");
}

struct CardAgreement : FunctionalCard, testing::WithParamInterface<AgreementWay> {
  CardAgreement() {
    token.abilities = kGenerating | GetParam().mode | FkcFlag::AgreesGost2012 | FkcFlag::AgreesEcdh;
    token.answersWithPoint = GetParam().withPoint;
  }
};

TEST_P(CardAgreement, AgreesTheKeyThatItsPeerDoesAndNeverGivesItsOwnAway) {
  const Bytes signatureKey = createContainer("abc", kPin);
  generateKey(openContainer("abc", kPin), AT_KEYEXCHANGE, CRYPT_EXPORTABLE);
  const Context context = openContainer("abc", kPin);
  EXPECT_TRUE(signsUnder(context, signatureKey));
  const Key own = userKey(context, AT_KEYEXCHANGE);

  // The card takes no mask twice, and the first time it answers and then asks to be restored.
  token.restoresAfterAgreeing = 1;
  for (const std::uint8_t first : {1, 2}) {
    const Context peer = acquire();
    const Key ephemeral = generateKey(peer, CALG_DH_GR3410_12_256_EPHEM);
    const Key secret = keyOf(peer, countingBytes(32, first), CALG_G28147, CRYPT_EXPORTABLE);
    const Bytes wrapped = exported(secret, SIMPLEBLOB, imported(peer, exported(own, PUBLICKEYBLOB), ephemeral));
    const Key received = imported(context, wrapped, imported(context, exported(ephemeral, PUBLICKEYBLOB), own));
    EXPECT_EQ(hashValue(hashOf(context, Bytes{1}, CALG_GR3411_2012_256_HMAC, received)),
              card::hmacStreebog256(countingBytes(32, first), Bytes{1}));
  }
  EXPECT_EQ(token.restoresAfterAgreeing, 0U);
  EXPECT_ANY_THROW(exported(own, PRIVATEKEYBLOB, keyOf(context, countingBytes(32))));
}

TEST_P(CardAgreement, AgreesByEcdh) {
  const Context context = newContainer("abc", kPin);
  const Key own = generateKey(context, CALG_ECDH);
  const Context peer = acquire();
  const Key ephemeral = generateKey(peer, CALG_ECDH_EPHEM);
  const auto secretOf = [](HCRYPTPROV side, HCRYPTKEY key, HCRYPTKEY other) {
    const Hash hash = hashOf(side, {});
    check(CryptHashSessionKey(hash, imported(side, exported(other, PUBLICKEYBLOB), key), 0));
    return hashValue(hash);
  };
  EXPECT_EQ(secretOf(context, own, ephemeral), secretOf(peer, ephemeral, own));
}

INSTANTIATE_TEST_SUITE_P(InEveryWay, CardAgreement,
                         testing::Values(AgreementWay{FkcFlag::AgreementMode1, false},
                                         AgreementWay{FkcFlag::AgreementMode1, true},
                                         AgreementWay{FkcFlag::AgreementMode2, false}));

TEST_F(FunctionalCard, AgreesNoLongerWithAKeyWhoseCertificateHasRunOutOnceTheUserIsToldOfIt) {
  token.abilities = kGenerating | FkcFlag::AgreementMode2 | FkcFlag::AgreesGost2012;
  createContainer("abc", kPin);
  generateKey(openContainer("abc", kPin), AT_KEYEXCHANGE, CRYPT_EXPORTABLE);
  const Context context = openContainer("abc", kPin);
  const Key own = userKey(context, AT_KEYEXCHANGE);
  const auto certifyFor = [&](std::chrono::seconds validity) {
    const Bytes certificate = certificateFor(publicKeyInfo(context, AT_KEYEXCHANGE), nullptr, validity);
    const CRYPT_DATA_BLOB blob{static_cast<std::uint32_t>(certificate.size()),
                               const_cast<std::uint8_t*>(certificate.data())};
    check(CryptSetKeyParam(own, KP_CERTIFICATE, reinterpret_cast<const std::uint8_t*>(&blob), 0));
  };
  certifyFor(std::chrono::seconds{-60});

  const Context peer = acquire();
  const Key ephemeral = generateKey(peer, CALG_DH_GR3410_12_256_EPHEM);
  const Bytes wrapped = exported(keyOf(peer, countingBytes(32), CALG_G28147, CRYPT_EXPORTABLE), SIMPLEBLOB,
                                 imported(peer, exported(own, PUBLICKEYBLOB), ephemeral));
  const auto importError = [&] {
    const Key agreed = imported(context, exported(ephemeral, PUBLICKEYBLOB), own);
    Key received;
    return errorOf(
        CryptImportKey(context, wrapped.data(), static_cast<std::uint32_t>(wrapped.size()), agreed, 0, received.out()));
  };
  EXPECT_EQ(importError(), ERROR_SUCCESS);  // Unless the user is to be told, validity is not looked at.
  configure(R"(parameters\KeyExpirationNoticeDays)", 30);
  EXPECT_EQ(importError(), CERT_E_EXPIRED);
  certifyFor(std::chrono::days{1});
  EXPECT_EQ(importError(), ERROR_SUCCESS);  // It is only told, and here, with no window to be shown, traced.
  ASSERT_OK(support_registry_delete_param(kKeyExpirationNoticeDays));
}

TEST_F(FunctionalCard, ThatShowsDocumentsIsGivenOnlyTheOneThatIsSigned) {
  token.abilities = kGenerating | FkcFlag::HashesDocument;
  createContainer("abc", kPin);
  const Context context = openContainer("abc", kPin);
  const Hash hash = hashOf(context, Bytes{1, 2});
  const auto shownOnSigning = [&] {
    token.shown.clear();
    fetch([&](auto output, auto length) { return CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, output, length); });
    return token.shown;
  };
  const auto restartWith = [&](std::uint8_t byte) {
    const std::uint32_t zero = 0;
    check(CryptSetHashParam(hash, HP_OPEN, reinterpret_cast<const std::uint8_t*>(&zero), 0));
    check(CryptHashData(hash, &byte, 1, 0));
  };

  check(CryptHashData(hash, Bytes{3}.data(), 1, 0));
  EXPECT_THAT(shownOnSigning(), ElementsAre(Bytes{1, 2, 3}));
  restartWith(4);
  check(CryptSetHashParam(hash, HP_HASHVAL, countingBytes(32).data(), 0));
  EXPECT_THAT(shownOnSigning(), IsEmpty());
  restartWith(5);
  check(CryptHashSessionKey(hash, keyOf(context, countingBytes(32)), 0));
  EXPECT_THAT(shownOnSigning(), IsEmpty());
  restartWith(6);
  EXPECT_THAT(shownOnSigning(), ElementsAre(Bytes{6}));
}

/// For what no CryptoAPI call reaches.
struct FunctionalCardInside : FunctionalCard {
  FunctionalCardInside() { EXPECT_OK(init_carrier_context(call)); }

  void open(Flags<AcquireFlag> flags) {
    container.carrier.reset();
    container.carrier = valueOf(open_carrier(call, container, "abc", flags | AcquireFlag::Silent));
    const CarrierLock lock{*container.carrier};
    EXPECT_OK(ShowTextPassword(call, container, *container.carrier, AuthKind::CarrierPin, kPin, 0));
  }

  Expected<Bytes> createRsaKey(std::uint32_t bits) {
    const NewKey key{CALG_RSA_SIGN, KeySpec::Signature, Flags<KeyAttribute>{bits << kModulusBitsShift}};
    return kcar_fkc_create_user_key(call, container, key, nullptr);
  }

  std::unique_ptr<Provider> provider = valueOf(create_provider());
  CSP_CALL_CTX call{*provider};
  CRYPT_CONTAINER container{*provider, AcquireFlag::Silent};
};

TEST_F(FunctionalCardInside, MakesAnRsaKeyThatSignsItsHeader) {
  open(AcquireFlag::NewKeyset);
  EXPECT_STATUS(createRsaKey(1536), SCARD_E_UNSUPPORTED_FEATURE);
  const Bytes publicKey = valueOf(createRsaKey(1024));
  open({});
  EXPECT_EQ(valueOf(kcar_get_public_key(call, container, KeySpec::Signature)).value, publicKey);

  Bytes input = countingBytes(128);
  RsaOperation operation{.input = input};
  EXPECT_STATUS(kcar_fkc_rsa_exptmod(call, container, KeySpec::Signature, operation), ERROR_INVALID_PARAMETER);
  operation.complete = [](SecretBytes number) { return SecretBytes{reversed(number.view())}; };
  EXPECT_EQ(toBytes(valueOf(kcar_fkc_rsa_exptmod(call, container, KeySpec::Signature, operation)).view()),
            token.folders.at("1").keys.at(AT_SIGNATURE).rsa.exponentiate(reversed(input)));
}

TEST_F(FunctionalCardInside, RefusesToReplaceAKeyAndToStoreOneThatItWouldNotHold) {
  createContainer("abc", kPin);
  const auto before = token.folders;
  open({});
  const CRYPT_KEY_MATERIAL material = valueOf(CreateKeyMaterial(countingBytes(32), MaskKind::ADD32));
  const auto store = [&](KeySpec keySpec) {
    return kcar_set_material(call, container, *container.carrier, material, {CALG_G28147, keySpec});
  };
  EXPECT_STATUS(store(KeySpec::Signature), NTE_BAD_ALGID);
  EXPECT_STATUS(store(KeySpec::Exchange), SCARD_E_UNSUPPORTED_FEATURE);
  EXPECT_EQ(token.folders.at("1").files, before.at("1").files);
}

TEST_F(FunctionalCardInside, RefusesAnAgreementThatItCannotCarry) {
  token.abilities = kAgreeing;
  createContainer("abc", kPin);
  const Bytes peer = exported(generateKey(acquire(), CALG_DH_GR3410_12_256_EPHEM), PUBLICKEYBLOB);
  open({});
  EXPECT_STATUS(kcar_perform_dh(call, container, KeySpec::Signature, Bytes(17), peer), ERROR_INVALID_PARAMETER);
  EXPECT_STATUS(kcar_perform_dh(call, container, KeySpec::Exchange, Bytes(16), peer), NTE_NO_KEY);
  EXPECT_EQ(valueOf(kcar_is_able_dh(call, container, KeySpec::Signature)), CarrierAgreement::None);
  EXPECT_EQ(valueOf(kcar_is_able_dh(call, container, KeySpec::Exchange)), CarrierAgreement::Mode1);
}

}  // namespace
}  // namespace krsdk::test

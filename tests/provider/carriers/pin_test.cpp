#include <gmock/gmock.h>

#include <krsdk/csp/pins.h>
#include <krsdk/platform.h>

#include "platform/services.h"
#include "platform/text.h"
#include "provider/carriers/reader/api/password_store.h"
#include "provider/support/identity.h"
#include "tests/support/child_process.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

/// Each test runs with both generations of the header.
struct PinTest : testing::TestWithParam<std::uint32_t> {
  PinTest() { configure(R"(parameters\DefaultLegacyHeaderVersion)", GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(HeaderGenerations, PinTest, testing::Values(2, 4));

std::uint32_t applyContainer(HCRYPTPROV context, std::uint32_t parameter, HCRYPTPROV protector) {
  CRYPT_PIN_DESCRIPTOR descriptor{CRYPT_PIN_CONTAINER, {}};
  descriptor.context = protector;
  return setParameter(context, parameter, &descriptor);
}

Context exchangeContainer(const std::string& name, const char* pin) {
  Context context = newContainer(name, pin);
  generateKey(context, AT_KEYEXCHANGE);
  return context;
}

const ChildRoutine signElsewhere{"sign", [](const ChildArguments& arguments) {
                                   EXPECT_TRUE(signsUnder(openContainer("abc"), decodeHex(arguments[0]).value()));
                                 }};
const ChildRoutine changeElsewhere{"change", [](const ChildArguments& pins) {
                                     EXPECT_EQ(changePin(openContainer("abc", pins[0].c_str()), pins[1].c_str()), 0U);
                                   }};

TEST_P(PinTest, TheKeyIsUsableFromThePresentationUntilThePinIsForgotten) {
  const Bytes key = createContainer("abc", "1234");
  const auto files = filesIn();
  const Context context = openContainer("abc");
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
  EXPECT_EQ(signingError(openContainer("abc", nullptr, 0), key), NTE_SILENT_CONTEXT);
  EXPECT_EQ(presentPin(context, "4321"), SCARD_W_WRONG_CHV);
  EXPECT_EQ(presentPin(context, ""), SCARD_W_WRONG_CHV);
  EXPECT_EQ(presentPin(context, std::string(161, '1').c_str()), SCARD_E_INVALID_CHV);
  EXPECT_EQ(setParameter(context, PP_SET_PIN), NTE_BAD_KEY_STATE);
  EXPECT_EQ(setParameter(context, PP_CHANGE_PASSWORD), NTE_BAD_KEY_STATE);
  EXPECT_EQ(setParameter(context, PP_CHANGE_PIN), NTE_BAD_DATA);
  EXPECT_EQ(changePin(context, "4321"), NTE_SILENT_CONTEXT);
  EXPECT_EQ(filesIn(), files);

  for (const std::uint32_t forget : {PP_SIGNATURE_PIN, PP_CLEAR_PASSWORDS}) {
    EXPECT_EQ(presentPin(context, "1234"), ERROR_SUCCESS);
    EXPECT_TRUE(signsUnder(context, key));
    EXPECT_EQ(setParameter(context, forget), ERROR_SUCCESS);
    EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
  }
}

TEST_P(PinTest, ChangingRemovingAndSettingItAgainKeepsTheKey) {
  const Bytes key = createContainer("abc", "1234");
  const std::string longest(160, 'f');
  std::string pin = "1234";
  for (const std::string& next : {longest, std::string{}, std::string{"пароль"}}) {
    {
      const Context context = openContainer("abc", pin.c_str());
      EXPECT_EQ(changePin(context, (longest + 'f').c_str()), SCARD_E_INVALID_CHV);
      EXPECT_EQ(changePin(context, next.c_str()), ERROR_SUCCESS);
      EXPECT_TRUE(signsUnder(context, key));
    }
    EXPECT_EQ(presentPin(openContainer("abc"), pin.c_str()), SCARD_W_WRONG_CHV);
    EXPECT_EQ(signsUnder(openContainer("abc"), key), next.empty());
    EXPECT_TRUE(signsUnder(openContainer("abc", next.c_str()), key));
    pin = next;
  }
}

TEST_P(PinTest, AChangeByAnotherProcessVoidsTheKeptPin) {
  const Bytes key = createContainer("abc", "old");
  const Context context = openContainer("abc", "old");
  ASSERT_TRUE(ChildProcess(changeElsewhere, {"old", "new"}).succeeds());
  EXPECT_EQ(presentPin(context, "old"), SCARD_W_WRONG_CHV);
  EXPECT_EQ(presentPin(context, "new"), ERROR_SUCCESS);
  EXPECT_TRUE(signsUnder(context, key));
}

TEST_P(PinTest, AnotherContainerCanStandInForThePin) {
  const Context stranger = exchangeContainer("stranger", "");
  Context guard = exchangeContainer("guard", "guard pin");
  Context context = newContainer("abc");
  EXPECT_EQ(applyContainer(context, PP_SET_PIN, context), SCARD_E_INVALID_CHV);
  ASSERT_EQ(applyContainer(context, PP_SET_PIN, guard), ERROR_SUCCESS);
  const Bytes key = generateSignatureKey(context);
  EXPECT_EQ(applyContainer(guard, PP_CHANGE_PIN, context), SCARD_E_INVALID_CHV);
  context = {};
  guard = {};
  // A new container takes its protector's keys at once, so a protector that cannot be opened is refused.
  EXPECT_EQ(applyContainer(newContainer("def"), PP_SET_PIN, openContainer("guard")), NTE_SILENT_CONTEXT);

  context = openContainer("abc", "");
  EXPECT_EQ(signingError(context, key), SCARD_W_WRONG_CHV);
  EXPECT_EQ(applyContainer(context, PP_SET_PIN, stranger), SCARD_W_WRONG_CHV);
  ASSERT_EQ(applyContainer(context, PP_SET_PIN, openContainer("guard", "guard pin")), ERROR_SUCCESS);
  EXPECT_TRUE(signsUnder(context, key));

  ASSERT_EQ(changePin(context, "1234"), ERROR_SUCCESS);
  context = {};
  EXPECT_EQ(signingError(openContainer("abc"), key), NTE_SILENT_CONTEXT);
  ASSERT_EQ(applyContainer(openContainer("abc", "1234"), PP_CHANGE_PIN, stranger), ERROR_SUCCESS);
  EXPECT_TRUE(ChildProcess(signElsewhere, {hexString(key)}).succeeds());
}

TEST_P(PinTest, AnHsmContainerNeedsItsEncryptionCarrier) {
  addReader("HSM");
  EXPECT_EQ(acquireError(R"(\\.\HSM\abc)", CRYPT_NEWKEYSET | CRYPT_SILENT), SCARD_W_WRONG_CHV);
  const Context first = exchangeContainer(R"(\\.\DUZUREV\first)", "1");
  Context second = exchangeContainer(R"(\\.\DUZUREV\second)", "2");
  for (const HCRYPTPROV offered : {HCRYPTPROV{second}, HCRYPTPROV{first}, HCRYPTPROV{second}}) {
    ASSERT_EQ(setParameter(offered, PP_ENCRYPTION_CARRIER), ERROR_SUCCESS);
  }
  using namespace std::string_view_literals;
  EXPECT_EQ(getText(acquire(), PP_ENCRYPTION_CARRIER), "second\0first\0"sv);

  const Bytes key = createContainer(R"(\\.\HSM\abc)", "1234");
  EXPECT_EQ(getText(openContainer("abc"), PP_ENCRYPTION_CARRIER), getText(second, PP_UNIQUE_CONTAINER));
  {
    const Context context = openContainer("abc", "1234");
    EXPECT_TRUE(signsUnder(context, key));
    // A presentation makes a container read its files again.
    ASSERT_EQ(presentPin(second, "2"), ERROR_SUCCESS);
    ASSERT_EQ(presentPin(context, "1234"), ERROR_SUCCESS);
    EXPECT_TRUE(signsUnder(context, key));
  }

  second = {};
  EXPECT_EQ(signingError(openContainer("abc", "1234"), key), SCARD_W_WRONG_CHV);
}

TEST_P(PinTest, AnHsmContainerBeingCreatedStillNeedsItsEncryptionCarrierForItsFirstKey) {
  addReader("HSM");
  Context protector = exchangeContainer(R"(\\.\DUZUREV\protector)", "2");
  ASSERT_EQ(setParameter(protector, PP_ENCRYPTION_CARRIER), ERROR_SUCCESS);
  const Context context = newContainer(R"(\\.\HSM\abc)", "1234");
  generateSignatureKey(context);
  ASSERT_EQ(setParameter(protector, PP_CLEAR_PASSWORDS), ERROR_SUCCESS);
  protector = {};
  // The second key is written with the first, which only the encryption carrier opens.
  Key exchange;
  EXPECT_EQ(errorOf(CryptGenKey(context, AT_KEYEXCHANGE, 0, exchange.out())), SCARD_W_WRONG_CHV);
}

TEST(Pin, ANewContainerWithoutOneIsUnprotectedOnlyIfNobodyCouldBeAsked) {
  Key unasked;
  EXPECT_EQ(errorOf(CryptGenKey(openContainer("abc", nullptr, CRYPT_NEWKEYSET), AT_SIGNATURE, 0, unasked.out())),
            NTE_SILENT_CONTEXT);
  EXPECT_TRUE(std::filesystem::is_empty(keysDirectory()));

  const Bytes key = createContainer("abc");
  EXPECT_TRUE(signsUnder(openContainer("abc"), key));
  EXPECT_EQ(presentPin(openContainer("abc"), "1234"), SCARD_W_WRONG_CHV);
}

TEST(Pin, TriesAreCountedOnlyInTheOpenContainerAndOnlyUntilOneIsKept) {
  configure("password_retry", 2);
  createContainer("abc", "1234");
  Context context = openContainer("abc");
  const std::pair<const char*, CspError> presentations[] = {
      {"0", SCARD_W_WRONG_CHV}, {"1234", ERROR_SUCCESS},  {"0", SCARD_W_WRONG_CHV},
      {"0", SCARD_W_WRONG_CHV}, {"0", SCARD_W_WRONG_CHV}, {nullptr, ERROR_SUCCESS},
      {"0", SCARD_W_WRONG_CHV}, {"0", SCARD_W_WRONG_CHV}, {"1234", SCARD_W_CHV_BLOCKED},
  };
  for (const auto& [pin, result] : presentations) {
    EXPECT_EQ(presentPin(context, pin), result);
  }
  context = {};
  EXPECT_EQ(presentPin(openContainer("abc"), "1234"), ERROR_SUCCESS);
}

TEST(Pin, ANewOneMustMatchEveryPolicy) {
  ASSERT_OK(csp::support_registry_put_string(R"(\config\parameters\PasswordPolicies\digits)", "[0-9]*"));
  ASSERT_OK(csp::support_registry_put_string(R"(\config\parameters\PasswordPolicies\length)", ".{4,}"));
  const Context context = newContainer("abc");
  EXPECT_EQ(presentPin(context, "123"), SCARD_E_INVALID_CHV);
  EXPECT_EQ(presentPin(context, "1234"), ERROR_SUCCESS);
  generateSignatureKey(context);
  EXPECT_EQ(changePin(context, "1234x"), SCARD_E_INVALID_CHV);
  EXPECT_EQ(changePin(context, "56789"), ERROR_SUCCESS);
}

TEST(Pin, AChangeThatNamesTheOldOneChecksIt) {
  const Bytes key = createContainer("abc", "old");
  {
    const Context context = openContainer("abc", "old");
    const CRYPT_AUTH_CHANGE wrong{AuthOperation::Text, {3, "new"}, {3, "guess"}};
    EXPECT_EQ(setParameter(context, PP_CHANGE_AUTH, &wrong), SCARD_W_WRONG_CHV);
    const CRYPT_AUTH_CHANGE absent{AuthOperation::Text, {2, "new"}, {2, "old"}};
    EXPECT_EQ(setParameter(context, PP_CHANGE_AUTH, &absent), NTE_BAD_TYPE);
  }
  const CRYPT_AUTH_CHANGE right{AuthOperation::Text, {3, "new"}, {3, "old"}};
  EXPECT_EQ(setParameter(openContainer("abc"), PP_CHANGE_AUTH, &right), ERROR_SUCCESS);
  EXPECT_TRUE(signsUnder(openContainer("abc", "new"), key));
}

TEST(Pin, OneKeptForTheProviderOutlivesItsContextButNotAChange) {
  const Bytes key = createContainer("abc", "old");
  createContainer("other", "old");
  ASSERT_EQ(presentPin(openContainer("abc"), "old", CRYPT_PIN_SAVE | CRYPT_PIN_MEMORY_ONLY), ERROR_SUCCESS);
  EXPECT_TRUE(signsUnder(openContainer("abc"), key));
  EXPECT_EQ(changePin(openContainer("other"), "new"), NTE_SILENT_CONTEXT);

  EXPECT_EQ(changePin(openContainer("abc"), "new"), ERROR_SUCCESS);
  EXPECT_EQ(presentPin(openContainer("abc"), "old"), SCARD_W_WRONG_CHV);
  EXPECT_EQ(presentPin(openContainer("abc"), "new", CRYPT_PIN_SAVE | CRYPT_PIN_MEMORY_ONLY), ERROR_SUCCESS);
  EXPECT_EQ(setParameter(acquire(), PP_CLEAR_PASSWORDS), ERROR_SUCCESS);
  EXPECT_EQ(signingError(openContainer("abc"), key), NTE_SILENT_CONTEXT);
}

TEST(Pin, OneKeptForTheProviderServesItsOwnContainerAlone) {
  // Run together, these two names and their media would read alike.
  addDirectoryReaders({"A", "B"}, {"0001", "001"});
  const std::string first = R"(\\.\Directory A\abc)";
  const std::string second = R"(\\.\Directory B\abc0)";
  const Bytes firstKey = createContainer(first, "1111");
  const Bytes secondKey = createContainer(second, "2222");
  ASSERT_EQ(presentPin(openContainer(first), "1111", CRYPT_PIN_SAVE | CRYPT_PIN_MEMORY_ONLY), ERROR_SUCCESS);
  EXPECT_EQ(signingError(openContainer(second), secondKey), NTE_SILENT_CONTEXT);
  EXPECT_TRUE(signsUnder(openContainer(first), firstKey));

  ASSERT_EQ(presentPin(openContainer(second), "2222", CRYPT_PIN_SAVE | CRYPT_PIN_MEMORY_ONLY), ERROR_SUCCESS);
  EXPECT_TRUE(signsUnder(openContainer(first), firstKey));
  EXPECT_TRUE(signsUnder(openContainer(second), secondKey));
}

struct SavedPin : testing::Test {
  static constexpr const char* kPin = "a saved secret";

  SavedPin() { EXPECT_EQ(presentPin(openContainer("abc"), kPin, CRYPT_PIN_SAVE), ERROR_SUCCESS); }
  bool isSaved() const { return csp::rdr_passwd_default_get({false, "DUZUREV", "", "abc.000"}).ok(); }

  const Bytes key = createContainer("abc", kPin);
};

TEST_F(SavedPin, IsSealedAndServesTheNextProcessUntilItIsCleared) {
  for (const auto& [path, content] : filesIn(sandboxDirectory())) {
    EXPECT_EQ(asText(content).find(kPin), std::string_view::npos) << path;
  }
  EXPECT_TRUE(ChildProcess(signElsewhere, {hexString(key)}).succeeds());
  EXPECT_EQ(setParameter(openContainer("abc"), PP_CLEAR_PASSWORDS, nullptr, CRYPT_PIN_MEMORY_ONLY), ERROR_SUCCESS);
  EXPECT_TRUE(isSaved());
  EXPECT_EQ(setParameter(openContainer("abc"), PP_CLEAR_PASSWORDS), ERROR_SUCCESS);
  EXPECT_EQ(signingError(openContainer("abc"), key), NTE_SILENT_CONTEXT);
}

TEST_F(SavedPin, ThatCannotBeErasedIsReportedAndTheKeptOneStillGoes) {
  struct BrokenKeychain : platform::KeychainStore {
    using enum platform::OSStatus;
    platform::KeychainLookup find(const platform::KeychainAttributes&) override { return {ioError, {}}; }
    platform::OSStatus add(const platform::KeychainItem&) override { return ioError; }
    platform::OSStatus update(const platform::KeychainAttributes&, const platform::KeychainChanges&) override {
      return ioError;
    }
    platform::OSStatus remove(const platform::KeychainAttributes&) override { return ioError; }
  };
  const Context context = openContainer("abc", kPin);
  platform::use(std::make_shared<BrokenKeychain>());
  EXPECT_NE(setParameter(context, PP_CLEAR_PASSWORDS), ERROR_SUCCESS);
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
}

TEST_F(SavedPin, IsDroppedOnceItIsRefused) {
  EXPECT_EQ(changePin(openContainer("abc"), "new"), ERROR_SUCCESS);
  EXPECT_EQ(signingError(openContainer("abc"), key), NTE_SILENT_CONTEXT);
  EXPECT_FALSE(isSaved());
}

TEST_F(SavedPin, GoesWithItsContainer) {
  EXPECT_EQ(acquireError("abc", CRYPT_DELETEKEYSET), ERROR_SUCCESS);
  EXPECT_FALSE(isSaved());
}

TEST_F(SavedPin, IsNotTriedWhereStoredPasswordsAreSwitchedOff) {
  const Context context = openContainer("abc");
  const std::uint32_t off = 0;
  const std::uint32_t exclusively = 1;
  EXPECT_EQ(setParameter(context, PP_DISABLE_PASSWORDS, &off), ERROR_SUCCESS);
  EXPECT_EQ(setParameter(context, PP_DISABLE_PASSWORDS, &off), ERROR_SUCCESS);
  EXPECT_EQ(setParameter(context, PP_DISABLE_PASSWORDS, &exclusively), NTE_PERM);
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
}

const ChildRoutine signSilently{"signSilently", [](const ChildArguments& arguments) {
                                  const Bytes key = decodeHex(arguments[1]).value();
                                  EXPECT_EQ(signingError(openContainer(arguments[0]), key),
                                            arguments[2] == "signs" ? ERROR_SUCCESS : NTE_SILENT_CONTEXT)
                                      << arguments[0];
                                }};

/// How earlier releases sealed a saved PIN: under its key in lower case.
void saveAsBefore(const std::string& folder, std::string_view pin) {
  platform::KeychainItem item;
  item.attributes.service = R"(\local\KeyDevices\passwords\)" + csp::support_user_id();
  item.attributes.applicationTag = R"(\local\keydevices\passwords\duzurev)";
  item.attributes.applicationLabel = *item.attributes.applicationTag + "\\" + lowercased(folder);
  item.attributes.account = *item.attributes.applicationLabel + R"(\passwd)";
  item.value = SecretBytes{pin};
  ASSERT_EQ(platform::keychain()->add(item), platform::OSStatus::success);
}

// Folders whose names differ only in case are two containers, each with a saved PIN of its own. One that an earlier
// release saved serves the one container it can be for, and goes with it; it serves none while it could be another's.
TEST(SavedPins, BelongToTheFolderAsItIsSpelt) {
  const Bytes upper = createContainer("Pay", "1111");
  const auto signs = [](const std::string& name, const Bytes& key, bool silently) {
    return ChildProcess(signSilently, {name, hexString(key), silently ? "signs" : "asks"}).succeeds();
  };
  saveAsBefore("Pay.000", "1111");
  EXPECT_TRUE(signs("Pay", upper, true));
  EXPECT_EQ(setParameter(openContainer("Pay"), PP_CLEAR_PASSWORDS), ERROR_SUCCESS);
  EXPECT_TRUE(signs("Pay", upper, false));

  saveAsBefore("Pay.000", "1111");
  Bytes lower = createContainer("pay", "2222");
  EXPECT_TRUE(signs("pay", lower, false));
  EXPECT_TRUE(signs("Pay", upper, false));
  EXPECT_EQ(acquireError("pay", CRYPT_DELETEKEYSET), ERROR_SUCCESS);
  EXPECT_TRUE(signs("Pay", upper, true));

  lower = createContainer("pay", "2222");
  EXPECT_EQ(presentPin(openContainer("Pay"), "1111", CRYPT_PIN_SAVE), ERROR_SUCCESS);
  EXPECT_TRUE(signs("pay", lower, false));
  EXPECT_TRUE(signs("Pay", upper, true));
  EXPECT_EQ(presentPin(openContainer("pay"), "2222", CRYPT_PIN_SAVE), ERROR_SUCCESS);
  EXPECT_TRUE(signs("Pay", upper, true));
  EXPECT_TRUE(signs("pay", lower, true));
}

/// A setting that keeps a saved PIN from serving a later process, and how it is written: as a number or as `true`.
struct StoredPinsSwitchedOff : testing::TestWithParam<std::tuple<std::string_view, std::string_view>> {};

INSTANTIATE_TEST_SUITE_P(EitherSwitch, StoredPinsSwitchedOff,
                         testing::Combine(testing::Values("DisableSavedPasswords", "DisableCachePasswords"),
                                          testing::Values("1", "2", "true")));

TEST_P(StoredPinsSwitchedOff, LeaveNothingToSignWithSilently) {
  const auto [setting, value] = GetParam();
  const std::string path = fmt::format(R"(\config\Parameters\{})", setting);
  ASSERT_OK(value == "true" ? csp::support_registry_put_bool(path, true)
                            : csp::support_registry_put_long(path, std::stoll(std::string{value})));
  const Bytes key = createContainer("abc", "a secret");
  ASSERT_EQ(presentPin(openContainer("abc"), "a secret", CRYPT_PIN_SAVE), ERROR_SUCCESS);
  EXPECT_TRUE(ChildProcess(signSilently, {"abc", hexString(key), "asks"}).succeeds());
}

}  // namespace
}  // namespace krsdk::test

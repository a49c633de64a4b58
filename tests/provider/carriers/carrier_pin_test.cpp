#include <gmock/gmock.h>

#include <krsdk/csp/pins.h>
#include <krsdk/csp/reader_login.h>

#include "platform/base/immortal.h"
#include "provider/carriers/fs/readers.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

using namespace csp;

constexpr std::uint32_t kTries = 3;
constexpr std::uint8_t kPuk = 1;
constexpr std::uint8_t kPin = 2;

/// The keys directory, behind a PIN and a PUK.
struct Card {
  Flags<ReaderPasswordFlag> features;
  std::string pin = "1234";
  std::uint32_t tries = kTries;
  bool beyondRepair = false;
  AuthKind loggedIn = AuthKind::None;
  int pukLogins = 0;

  std::uint32_t logIn(AuthKind kind, std::optional<std::string_view> password) {
    loggedIn = AuthKind::None;
    if (kind == AuthKind::Puk) {
      ++pukLogins;
    } else if (tries == 0) {
      return SCARD_W_CHV_BLOCKED;
    } else {
      tries = password == pin ? kTries : tries - 1;
    }
    if (password != (kind == AuthKind::Puk ? "87654321" : pin)) {
      return SCARD_W_WRONG_CHV;
    }
    loggedIn = kind;
    return ERROR_SUCCESS;
  }

  std::uint32_t change(const AuthChangeRequest& request) {
    if (const std::uint32_t refusal = request.password ? logIn(request.kind, request.password) : 0; refusal != 0) {
      return refusal;
    }
    if (loggedIn == AuthKind::None ||
        request.password.has_value() != features.has(ReaderPasswordFlag::ChangeNeedsOldPin)) {
      return READER_LOGIN_CARRIER_PIN;
    }
    pin = request.new_password.value();
    return ERROR_SUCCESS;
  }

  std::optional<std::uint32_t> describe(const ParameterQuery& query) const {
    using enum ReaderPasswordFlag;
    if (query.parameter == ReaderParameter::PasswordFlags) {
      *static_cast<Flags<ReaderPasswordFlag>*>(query.value) = features | HasPuk | HasCarrierPin | CarrierPinIsMain;
      return ERROR_SUCCESS;
    }
    return query.parameter == ReaderParameter::AuthState ? std::optional{READER_LOGIN_CARRIER_PIN} : std::nullopt;
  }

  /// Nothing leaves the call to the file system.
  std::optional<std::uint32_t> answer(std::uint32_t code, void* argument) {
    switch (code) {
      case READER_FUN_GET_PARAM:
        return describe(*static_cast<ParameterQuery*>(argument));
      case READER_FUN_PASSWORD_TYPE: {
        auto& auth = *static_cast<AuthCode*>(argument);
        auth = {auth.kind(), AuthMethod::Simple};
        return ERROR_SUCCESS;
      }
      case READER_FUN_GET_AUTH_INFO:
        static_cast<AuthInfo*>(argument)->password = {4, 8, 0, 1};
        return ERROR_SUCCESS;
      case READER_FUN_LOGIN_EX: {
        auto& request = *static_cast<LoginRequest*>(argument);
        const std::uint32_t result = logIn(request.kind, request.password);
        request.retries = tries;
        return result;
      }
      case READER_FUN_LOGOUT:
        loggedIn = AuthKind::None;
        return ERROR_SUCCESS;
      case READER_FUN_AUTH_CHANGE_EX:
        return change(*static_cast<AuthChangeRequest*>(argument));
      case READER_FUN_CLEAR_TRIES:
        tries = loggedIn == AuthKind::Puk && !beyondRepair ? kTries : tries;
        return loggedIn == AuthKind::Puk ? ERROR_SUCCESS : READER_LOGIN_PUK;
      case READER_FUN_FILE_OPEN:
        if (static_cast<FileOpenRequest*>(argument)->name.file == ContainerFile::Primary &&
            loggedIn != AuthKind::CarrierPin) {
          return READER_LOGIN_CARRIER_PIN;
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
};

Card& card() {
  static Immortal<Card> inserted;
  return *inserted;
}

std::uint32_t dispatch(void* instance, void* argument) {
  const auto& request = *static_cast<DispatchRequest*>(argument);
  if (const std::optional<std::uint32_t> answer = card().answer(request.code, request.argument)) {
    return *answer;
  }
  return request.function != nullptr ? request.function(instance, request.argument) : ERROR_NOT_SUPPORTED;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const SUPSYS_FUNCTION_TABLE* pincard_reader_get_table() {
  static Immortal<std::vector<ModuleFunctionEntry>> entries{[] {
    const auto files = duzurev_reader_get_table()->entries;
    std::vector<ModuleFunctionEntry> all{files.begin(), files.end()};
    all.push_back({SUPSYS_FUN_CALL, dispatch});
    std::ranges::sort(all, {}, &ModuleFunctionEntry::code);
    return all;
  }()};
  static const SUPSYS_FUNCTION_TABLE table{*entries};
  return &table;
}

namespace {

struct CarrierPin : testing::Test {
  CarrierPin() {
    EXPECT_OK(support_registry_delete_section(R"(\config\KeyDevices\DUZUREV)"));
    addReader("PINCARD");
  }

  static std::uint32_t perform(HCRYPTPROV context, const CRYPT_AUTH_CHANGE& change) {
    return setParameter(context, PP_CHANGE_AUTH, &change);
  }
};

TEST_F(CarrierPin, IsCountedByTheCardAndUnblockedByThePuk) {
  card().features = ReaderPasswordFlag::UnblockByClearingTries;
  const Bytes key = createContainer("abc", "1234");
  card().loggedIn = AuthKind::None;

  const Context context = openContainer("abc");
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
  EXPECT_EQ(presentPin(context, "123"), SCARD_E_INVALID_CHV);
  for (const CspError refusal : {SCARD_W_WRONG_CHV, SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED}) {
    EXPECT_EQ(presentPin(context, "0000"), refusal);
  }
  EXPECT_EQ(presentPin(context, "1234"), SCARD_W_CHV_BLOCKED);

  EXPECT_EQ(perform(context, {AuthOperation::RestoreDefault, {kPin, ""}, {}}), SCARD_E_UNSUPPORTED_FEATURE);
  EXPECT_EQ(perform(context, {AuthOperation::ClearTries, {kPin, ""}, {kPuk, "87654321"}}), ERROR_SUCCESS);
  EXPECT_EQ(presentPin(context, "1234"), ERROR_SUCCESS);
  card().loggedIn = AuthKind::None;  // The kept PIN logs in again.
  EXPECT_TRUE(signsUnder(context, key));

  EXPECT_EQ(perform(context, {AuthOperation::Logout, {}, {kPin, ""}}), ERROR_SUCCESS);
  EXPECT_EQ(card().loggedIn, AuthKind::None);
}

TEST_F(CarrierPin, ChangesOnEitherKindOfCardAndTheOldOneIsForgottenEverywhere) {
  createContainer("abc", "1234");
  for (const bool needsOldPin : {false, true}) {
    card().features.set(ReaderPasswordFlag::ChangeNeedsOldPin, needsOldPin);
    card().pin = "1234";
    const Context context = openContainer("abc");
    ASSERT_EQ(presentPin(context, "1234", CRYPT_PIN_SAVE | CRYPT_PIN_MEMORY_ONLY), ERROR_SUCCESS);
    EXPECT_EQ(changePin(context, "5678"), ERROR_SUCCESS);
    EXPECT_EQ(presentPin(context, "1234"), SCARD_W_WRONG_CHV);
    EXPECT_EQ(presentPin(context, "5678"), ERROR_SUCCESS);

    EXPECT_EQ(perform(context, {AuthOperation::Text, {kPin, "9999"}, {kPin, "1234"}}), SCARD_W_WRONG_CHV);
    EXPECT_EQ(perform(context, {AuthOperation::Text, {kPin, "9999"}, {kPin, "5678"}}), ERROR_SUCCESS);
    EXPECT_EQ(card().pin, "9999");
  }
}

TEST_F(CarrierPin, ThatStaysBlockedEndsTheUnblocking) {
  configure(R"(parameters\AuthPositions)", 0x00222);
  card().features = ReaderPasswordFlag::UnblockByClearingTries;
  const Bytes key = createContainer("abc", "1234");
  const Context context = openContainer("abc");
  ASSERT_EQ(perform(context, {AuthOperation::Text, {}, {kPuk, "87654321"}}), ERROR_SUCCESS);
  ASSERT_EQ(presentPin(context, "1234"), ERROR_SUCCESS);

  card().loggedIn = AuthKind::None;
  card().tries = 0;
  card().beyondRepair = true;
  EXPECT_EQ(signingError(context, key), NTE_SILENT_CONTEXT);
  EXPECT_THAT(card().pukLogins, testing::AllOf(testing::Gt(1), testing::Le(21)));
}

}  // namespace
}  // namespace krsdk::test

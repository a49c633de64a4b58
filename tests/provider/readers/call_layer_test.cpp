#include <sys/resource.h>

#include <csignal>

#include <gmock/gmock.h>

#include <krsdk/platform.h>

#include "platform/base/atomic.h"
#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "provider/carriers/modules/module_kit.h"
#include "provider/carriers/pins/password_cache.h"
#include "provider/carriers/reader/connection.h"
#include "provider/carriers/reader/files.h"
#include "provider/carriers/reader/folders.h"
#include "provider/carriers/reader/login.h"
#include "provider/support/config.h"
#include "tests/provider/readers/intercepted_reader.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

using namespace csp;
namespace fs = std::filesystem;
using Answer = InterceptedReader::Answer;
using testing::ElementsAre;

constexpr ContainerFile kFile = ContainerFile::Header;

/// A SEQUENCE of `size` bytes in all.
Bytes encoding(std::uint16_t size, std::uint8_t filler) {
  return concat(Bytes{0x30, 0x82}, bigEndianBytes<std::uint16_t>(size - 4), Bytes(size - 4U, filler));
}

struct CarrierFiles : CallLayerTest {
  Status write(ByteView data, ContainerFile file = kFile) {
    return car_file_write(call, container, carrier, file, data);
  }
  Expected<Bytes> read(ContainerFile file = kFile) {
    ASSIGN_OR_RETURN(const SecretBytes content, car_read_encoded_file(call, container, carrier, file));
    return toBytes(content.view());
  }
  Bytes onDisk() const { return readFileIfPresent(pathOf(kFile)).value(); }
};

TEST_F(CarrierFiles, NeverShrinkAndAreReadAsFarAsTheirEncodingGoes) {
  ASSERT_OK(write(encoding(500, 1)));
  ASSERT_OK(write(encoding(300, 2)));
  EXPECT_EQ(onDisk().size(), 500);
  EXPECT_EQ(valueOf(read()), encoding(300, 2));

  ASSERT_OK(car_file_fill(call, container, carrier, kFile, 0xFF, 499));
  EXPECT_EQ(toBytes(valueOf(car_read_linear_file(call, container, carrier, kFile)).view()),
            concat(Bytes(499, 0xFF), Bytes{1}));
}

TEST_F(CarrierFiles, MalformedOnesAreToldApart) {
  for (const auto& [content, code] : std::vector<std::pair<Bytes, CspError>>{
           {{}, NTE_BAD_KEYSET},
           {{0x30}, ERROR_FILE_NOT_FOUND},
           {{0x04, 0x00}, ERROR_FILE_NOT_FOUND},
           {{0x30, 0x83, 0x00}, ERROR_FILE_NOT_FOUND},
           {{0x30, 0x03, 0x05, 0x00}, SCARD_W_UNSUPPORTED_CARD},
           {{0x30, 0x89, 1, 0, 0, 0, 0, 0, 0, 0, 0}, SCARD_W_UNSUPPORTED_CARD},
           {concat(encoding(10, 0), Bytes(0x10000)), SCARD_W_UNSUPPORTED_CARD},
           {{0x30, 0x80, 0x05, 0x00, 0x00, 0x00}, ERROR_SUCCESS},
           {{0x30, 0x00, 0xAA}, ERROR_SUCCESS},
       }) {
    replaceFile(pathOf(kFile), content);
    EXPECT_STATUS(read(), code) << content.size();
    EXPECT_FALSE(carrier.connection.has(Connection::FileOpen));
  }
}

TEST_F(CarrierFiles, GrowInPlaceOrNotAtAll) {
  ASSERT_OK(write(encoding(100, 1)));
  ASSERT_OK(create_file(call, container, carrier, kFile, std::nullopt, 80));
  EXPECT_EQ(onDisk(), encoding(100, 1));
  ASSERT_OK(create_file(call, container, carrier, kFile, std::nullopt, 200));
  EXPECT_EQ(onDisk(), concat(encoding(100, 1), Bytes(100)));

  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  const rlimit small{1000, previous.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  const Status grown = create_file(call, container, carrier, kFile, 200, 2000);
  const Status created = write(encoding(2000, 2), ContainerFile::Extensions);
  ::setrlimit(RLIMIT_FSIZE, &previous);

  EXPECT_STATUS(grown, SCARD_W_UNSUPPORTED_CARD);
  EXPECT_EQ(valueOf(read()), encoding(100, 1));
  EXPECT_STATUS(created, SCARD_W_UNSUPPORTED_CARD);
  EXPECT_FALSE(fs::exists(pathOf(ContainerFile::Extensions)));
}

TEST_F(CarrierFiles, TheDefaultRecordLiesInTheRootAndOutlivesTheFolder) {
  ASSERT_OK(write(encoding(20, 1), ContainerFile::Default));
  for (std::uint32_t index : {1U, 2U, 3U, 4U, 5U, 6U, 8U, 9U, 10U}) {
    ASSERT_OK(write(encoding(20, 2), ContainerFile{index}));
  }
  EXPECT_EQ(valueOf(read(ContainerFile::Default)), encoding(20, 1));
  ASSERT_OK(car_file_unlink(call, container, carrier, kFile));
  EXPECT_FALSE(fs::exists(pathOf(kFile)));

  ASSERT_OK(car_folder_clear(call, container, carrier));
  EXPECT_FALSE(fs::exists(ownKeysDirectory() / "box.000"));
  EXPECT_TRUE(fs::exists(ownKeysDirectory() / "def.key"));
  EXPECT_STATUS(write(encoding(20, 3)), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(carrier.state.has(CarrierState::Present));
}

TEST_F(CarrierFiles, AFailedCloseIsReportedAndTheNextOpenStillOpens) {
  module.once(READER_FUN_FILE_CLOSE, SCARD_E_READER_UNAVAILABLE);
  EXPECT_STATUS(write(encoding(20, 1)), SCARD_E_READER_UNAVAILABLE);
  ASSERT_OK(rdr_file_close(*carrier.reader));

  ASSERT_OK(write(encoding(20, 2)));
  EXPECT_EQ(onDisk(), encoding(20, 2));
}

TEST_F(CarrierFiles, AFileLeftOpenIsNotWrittenInPlaceOfAnother) {
  ASSERT_OK(write(encoding(20, 1)));
  ASSERT_OK(car_file_open(call, container, carrier, kOpenToUpdate, kFile));
  ASSERT_OK(write(encoding(20, 2), ContainerFile::Name));
  EXPECT_EQ(onDisk(), encoding(20, 1));
}

TEST_F(CarrierFiles, ATransferOfNothingEnds) {
  ASSERT_OK(write(encoding(20, 1)));
  module.always(READER_FUN_FILE_READ, READER_TRANSFER_ENDED);
  module.always(READER_FUN_FILE_WRITE, ERROR_SUCCESS);

  EXPECT_STATUS(read(), SCARD_W_UNSUPPORTED_CARD);
  EXPECT_STATUS(write(encoding(20, 2)), NTE_FAIL);
  EXPECT_STATUS(car_file_fill(call, container, carrier, kFile, 0), NTE_FAIL);
}

struct Restore : CarrierFiles {
  void keepPassword() {
    carrier.kept_passwords[AuthKind::Container] = PasswordRecord{kSoftwarePassword, SecretBytes{std::string_view{"1"}}};
  }
  bool keepsPassword() const { return carrier.kept_passwords[AuthKind::Container].has_value(); }
};

TEST_F(Restore, ACardThatResetsIsBroughtBackLevelByLevel) {
  ASSERT_OK(car_file_open(call, container, carrier, kOpenToCreate, kFile));
  ASSERT_OK(rdr_file_write(*carrier.reader, 0, encoding(40, 1)));
  ASSERT_OK(rdr_file_close(*carrier.reader));
  module.takeCalls({});

  module.once(READER_FUN_FILE_LENGTH, READER_RECONNECT);
  EXPECT_EQ(valueOf(car_file_length(call, container, carrier)), 40);
  EXPECT_THAT(module.takeCalls({READER_FUN_CONNECT_CARRIER, READER_FUN_LOCAL_MACHINE, READER_FUN_SELECT_APPLET,
                                READER_FUN_FOLDER_OPEN, READER_FUN_FILE_OPEN}),
              ElementsAre(READER_FUN_CONNECT_CARRIER, READER_FUN_LOCAL_MACHINE, READER_FUN_SELECT_APPLET,
                          READER_FUN_FOLDER_OPEN, READER_FUN_FILE_OPEN));

  for (const CspError request : {READER_RECONNECT, READER_RESELECT_APPLET, READER_REOPEN_FOLDER, READER_REOPEN_FILE}) {
    module.once(READER_FUN_FILE_WRITE, request);
    module.once(READER_FUN_FILE_READ, request);
    const Bytes content = encoding(40, static_cast<std::uint8_t>(request));
    EXPECT_OK(write(content));
    EXPECT_EQ(valueOf(read()), content);
  }
}

TEST_F(Restore, AReaderThatNeverStopsAskingIsGivenUp) {
  ASSERT_OK(write(encoding(20, 1)));
  for (const auto& [code, request] : std::vector<std::pair<std::uint32_t, CspError>>{
           {READER_FUN_FILE_READ, READER_REOPEN_FILE},
           {READER_FUN_FILE_OPEN, READER_RECONNECT},
           {READER_FUN_FOLDER_OPEN, READER_REOPEN_FOLDER},
           {READER_FUN_SELECT_APPLET, READER_RECONNECT},
           {READER_FUN_LOCK, READER_RECONNECT},
       }) {
    car_release_reader(carrier);
    module.always(code, request);
    EXPECT_STATUS(read(), NTE_FAIL) << std::hex << code;
    module.restore(code);
    EXPECT_OK(read()) << std::hex << code;
  }
}

TEST_F(Restore, AReconnectionThatIsAnsweredWithAnotherIsGivenUpAndSaysSo) {
  struct RecordingLog final : platform::SystemLog {
    void write(std::string_view, std::string_view, Type, std::string_view message) override {
      text.update([&](std::string& lines) { lines.append(message).append("\n"); });
    }
    Atomic<std::string> text;
  };
  const auto log = std::make_shared<RecordingLog>();
  platform::use(log);
  ASSERT_OK(write(encoding(20, 1)));
  module.once(READER_FUN_FILE_READ, READER_RECONNECT);
  module.always(READER_FUN_SET_CALLBACKS, READER_RECONNECT);
  EXPECT_STATUS(read(), NTE_FAIL);
  EXPECT_THAT(log->text.load(), testing::HasSubstr("Cannot connect to carrier: 252d1301"));
}

TEST_F(Restore, AnotherCarrierCountsAsRemovedAndGetsNoPassword) {
  keepPassword();
  module.once(READER_FUN_FREE_SPACE, READER_RECONNECT);
  module.on<ConnectCarrierRequest>(READER_FUN_CONNECT_CARRIER, [](ConnectCarrierRequest& request) {
    request.applet_count = 2;
    return ERROR_SUCCESS;
  });
  EXPECT_STATUS(car_get_free_space(call, container, carrier), SCARD_W_REMOVED_CARD);
  EXPECT_FALSE(keepsPassword());

  std::string medium = "card-1";
  carrier.change_names([&](CarrierNames& names) { names.media_unique = medium; });
  module.on<FlagsRequest>(SUPSYS_FUN_FLAGS, [](FlagsRequest& flags) { return answer_flags(flags, 2, 0x40).code(); });
  module.on<TextBuffer>(READER_FUN_UNIQUE, [&](TextBuffer& name) { return answer_text(name, medium).code(); });
  keepPassword();
  EXPECT_EQ(valueOf(car_get_free_space(call, container, carrier)), 0xFFFFFFFF);
  EXPECT_TRUE(keepsPassword());

  medium = "card-2";
  car_release_reader(carrier);
  EXPECT_STATUS(car_capture_reader(call, container, carrier), SCARD_W_REMOVED_CARD);
  EXPECT_FALSE(keepsPassword());
}

TEST_F(Restore, AFailedFormattingIsReported) {
  EXPECT_OK(car_format_carrier(call, container, carrier));
  module.once(READER_FUN_CONNECT_CARRIER, SCARD_E_NO_ACCESS);
  EXPECT_STATUS(car_format_carrier(call, container, carrier), SCARD_E_NO_ACCESS);
  EXPECT_FALSE(carrier.connection.has(Connection::Captured));
}

TEST_F(Restore, ALoginMayFinishTheOperationThatItInterrupted) {
  carrier.auth.flags.set(AuthFlag::HasCarrierPin);
  carrier.auth.credentials[AuthKind::CarrierPin].code = {AuthKind::CarrierPin, AuthMethod::Self};
  module.on<AuthKind>(READER_FUN_SELF_LOGIN,
                      [&](AuthKind&) { return perform_post_action(call, container, carrier).code(); });

  module.once(READER_FUN_FOLDER_OPEN, READER_LOGIN_CARRIER_PIN);
  EXPECT_OK(car_folder_open(call, container, carrier, FolderAccess::Create, "new.000"));
  EXPECT_THAT(module.takeCalls({READER_FUN_FOLDER_OPEN, READER_FUN_SELF_LOGIN}),
              ElementsAre(READER_FUN_FOLDER_OPEN, READER_FUN_SELF_LOGIN, READER_FUN_FOLDER_OPEN));
  EXPECT_EQ(carrier.names().folder, "new.000");

  module.always(READER_FUN_FOLDER_CLEAR, READER_LOGIN_CARRIER_PIN);
  EXPECT_STATUS(car_folder_clear(call, container, carrier), NTE_FAIL);
  EXPECT_EQ(carrier.pending_action.kind, PendingAction::Kind::None);
}

using CarrierLogin = CallLayerTest;

TEST_F(CarrierLogin, FallsBackOnTheOlderFormsWithinTheirLimits) {
  module.always(READER_FUN_LOGIN_EX, NTE_NOT_SUPPORTED);
  module.on<LoginRequest>(READER_FUN_LOGIN, [](LoginRequest& login) {
    login.retries = 2;
    return login.password == "1234" ? ERROR_SUCCESS : SCARD_W_WRONG_CHV;
  });
  std::uint32_t retries = 10;
  const auto logIn = [&](const std::string& pin) {
    return car_simple_login(call, container, carrier, AuthKind::CarrierPin, pin, retries);
  };
  EXPECT_STATUS(logIn(std::string(161, '1')), SCARD_E_INVALID_CHV);
  EXPECT_EQ(retries, 10);
  EXPECT_STATUS(logIn("0000"), SCARD_W_WRONG_CHV);
  EXPECT_EQ(retries, 2);
  EXPECT_OK(logIn("1234"));

  std::string factoryPin = "12345678";
  module.on<ParameterQuery>(READER_FUN_GET_PARAM, [&](ParameterQuery& query) -> Answer {
    if (query.parameter != ReaderParameter::DefaultCarrierPin) {
      return std::nullopt;
    }
    factoryPin.copy(static_cast<DefaultPasswordQuery*>(query.value)->password.text, factoryPin.size());
    return ERROR_SUCCESS;
  });
  const auto defaultOf = [&](AuthKind kind) {
    return car_get_default_password(call, container, carrier, {kind, AuthMethod::Simple});
  };
  EXPECT_EQ(valueOf(defaultOf(AuthKind::CarrierPin)).text(), factoryPin);
  EXPECT_STATUS(defaultOf(AuthKind::Puk), NTE_NOT_SUPPORTED);
  factoryPin.resize(161, '0');
  EXPECT_STATUS(defaultOf(AuthKind::CarrierPin), ERROR_MORE_DATA);
}

TEST_F(CarrierLogin, SomeLoginRequestsAreTheCallersToServe) {
  module.always(READER_FUN_AUTH_CHANGE, READER_LOGIN_CARRIER_PIN);
  const AuthChangeRequest change{AuthKind::CarrierPin, "old", {AuthKind::CarrierPin, AuthMethod::Simple}, "new"};
  EXPECT_STATUS(car_change_password_under_login(call, container, carrier, change, LoginRequests::Return),
                READER_LOGIN_CARRIER_PIN);

  const auto stateOf = [&](AuthMethod method) {
    return car_get_auth_state(call, container, carrier, {AuthKind::Puk, method});
  };
  module.once(READER_FUN_GET_PARAM, READER_LOGIN_PUK);
  EXPECT_STATUS(stateOf(AuthMethod::Simple), READER_LOGIN_PUK);
  module.always(READER_FUN_GET_PARAM, ERROR_SUCCESS);
  EXPECT_OK(stateOf(AuthMethod::Simple));
  EXPECT_STATUS(stateOf(AuthMethod::Sespake), NTE_NOT_SUPPORTED);
}

TEST_F(CarrierLogin, ASavedPasswordIsSealedAndClearedWithItsSection) {
  const SecretBytes pin{std::string_view{"a very recognisable PIN"}};
  const SavedPasswordKey own = saved_password_key(container, carrier, AuthKind::Container);
  const SavedPasswordKey neighbour{false, "DUZUREV", "", "other.000"};
  const SavedPasswordKey machine{true, "DUZUREV", "", "box.000"};
  const auto saved = [&] { return car_get_default_passwd(call, container, carrier, AuthKind::Container); };
  const std::string plainKey = R"(\local\KeyDevices\passwords\DUZUREV\box.000\passwd)";

  ASSERT_OK(support_registry_put_string(plainKey, "by hand"));
  EXPECT_EQ(valueOf(saved()).text(), "by hand");
  for (const SavedPasswordKey& key : {own, own, neighbour, machine}) {
    ASSERT_OK(rdr_passwd_default_set(key, pin));
  }
  EXPECT_EQ(valueOf(saved()), pin);
  for (const auto& entry : fs::recursive_directory_iterator{sandboxDirectory()}) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(asText(readFileIfPresent(entry).value()).find(pin.text()), std::string_view::npos) << entry;
    }
  }

  ASSERT_OK(support_registry_put_string(plainKey, "by hand"));
  ASSERT_OK(car_passwd_default_clear(call, container, carrier, AuthKind::Container));
  EXPECT_STATUS(saved(), ERROR_FILE_NOT_FOUND);
  EXPECT_OK(rdr_passwd_default_get(neighbour));
  ASSERT_OK(rdr_passwd_default_clear_all(false));
  EXPECT_STATUS(rdr_passwd_default_get(neighbour), ERROR_FILE_NOT_FOUND);
  EXPECT_OK(rdr_passwd_default_get(machine));

  carrier.no_saving = true;
  EXPECT_STATUS(saved(), NTE_PERM);
}

// A password is saved under the carrier for its PIN, and for every credential of a carrier that unblocks by a change;
// earlier releases went by which credential opens the keys. What they saved must still be found and cleared, and a
// password saved under the carrier must not take its neighbours' with it.
TEST_F(CarrierLogin, ASavedPasswordIsFiledByTheCredentialAndFoundWhereItWasFiledBefore) {
  const SavedPasswordKey underCarrier{false, "DUZUREV", "", ""};
  const SavedPasswordKey underFolder{false, "DUZUREV", "", "box.000"};
  const SavedPasswordKey neighbour{false, "DUZUREV", "", "other.000"};
  const SecretBytes before{std::string_view{"saved before"}};
  const SecretBytes now{std::string_view{"saved now"}};
  const struct {
    AuthFlag flag;
    const SavedPasswordKey& filed;
    const SavedPasswordKey& filedBefore;
  } carriers[] = {
      {AuthFlag::CarrierPinIsMain, underFolder, underCarrier},
      {AuthFlag::UnblockByChange, underCarrier, underFolder},
  };
  for (const auto& [flag, filed, filedBefore] : carriers) {
    SCOPED_TRACE(static_cast<std::uint32_t>(flag));
    carrier.auth.flags = flag;
    const auto saved = [&] { return car_get_default_passwd(call, container, carrier, AuthKind::Container); };
    ASSERT_OK(rdr_passwd_default_set(neighbour, before));
    ASSERT_OK(rdr_passwd_default_set(filedBefore, before));
    EXPECT_EQ(valueOf(saved()), before);

    ASSERT_OK(car_passwd_default_set(call, container, carrier, AuthKind::Container, now));
    EXPECT_EQ(valueOf(rdr_passwd_default_get(filed)), now);
    EXPECT_STATUS(rdr_passwd_default_get(filedBefore), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(valueOf(saved()), now);

    ASSERT_OK(rdr_passwd_default_set(filedBefore, before));
    ASSERT_OK(car_passwd_default_clear(call, container, carrier, AuthKind::Container));
    EXPECT_STATUS(saved(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(rdr_passwd_default_get(neighbour).ok(), flag == AuthFlag::CarrierPinIsMain);
    ASSERT_OK(rdr_passwd_default_clear_all(false));
  }
  carrier.auth.flags = {};
  EXPECT_EQ(saved_password_key(container, carrier, AuthKind::CarrierPin).folder, "");
  EXPECT_EQ(saved_password_key(container, carrier, AuthKind::Container).folder, "box.000");
}

}  // namespace
}  // namespace krsdk::test

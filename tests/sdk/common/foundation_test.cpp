#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include <gmock/gmock.h>

#include <krsdk/krsdk.h>

#include "platform/base/files.h"
#include "sdk/common/housekeeping.h"
#include "sdk/common/keychain.h"
#include "sdk/common/settings.h"
#include "sdk/common/twin.h"
#include "sdk/errors/server_error_json.h"
#include "sdk/events/session_manager.h"
#include "sdk/logging/log.h"
#include "sdk/models/small_models.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(Twin, CallsBackOnceOnItsQueueAndNeverInsideTheCall) {
  struct InlineQueue : DispatchQueue {
    std::atomic<int> jobs = 0;
    void async(std::function<void()> job) override {
      ++jobs;
      job();
    }
  };
  const auto queue = std::make_shared<InlineQueue>();
  const auto caller = std::this_thread::get_id();
  std::vector<Result<int>> results;

  for (const Task<int>& task :
       {startTask([] { return 7; }), startTask([]() -> int { throw KRError{KRError::invalidQR}; })}) {
    task.result();
    deliver<int>(task, queue, [&](const Result<int>& result) {
      EXPECT_NE(std::this_thread::get_id(), caller);
      results.push_back(result);
    });
    waitForBackgroundWork();
  }
  EXPECT_EQ(queue->jobs, 2);
  ASSERT_EQ(results.size(), 2);
  EXPECT_EQ(results[0].get(), 7);
  EXPECT_KRERROR(results[1].get(), invalidQR);
}

TEST(Logging, OptionsGateTheBuiltInLoggerOnly) {
  struct Entries : platform::SystemLog {
    std::vector<std::string> lines;
    void write(std::string_view subsystem, std::string_view category, Type type, std::string_view message) override {
      lines.push_back(fmt::format("{}|{}|{}|{}", subsystem, category, type == Type::error, message));
    }
  };
  const auto entries = std::make_shared<Entries>();
  platform::use(entries);
  const auto logWith = [&](KRLoggingOptions options) {
    KRSDK::setLogLevel(options);
    logDebug(Category::users, "d");
    logError(Category::ekyc, "e");
    logSensitive(Category::network, "s");
    return std::exchange(entries->lines, {});
  };

  EXPECT_THAT(logWith({}), ElementsAre());
  EXPECT_THAT(logWith(KRLoggingOption::sensitive), ElementsAre());
  EXPECT_THAT(logWith(KRLoggingOption::debug), ElementsAre("org.qorvex.sdk.v5|Users|false|d", "||true|e"));
  EXPECT_EQ(logWith({KRLoggingOption::debug, KRLoggingOption::sensitive}).size(), 3);

  const auto host = RecordingLogger::install();
  logWith({});
  EXPECT_EQ(host->text(), "debug Users: d\nerror EKYC: e\nsensitive Network: s\n");
}

TEST(Errors, TextsComeFromTheResourcesBundleWhenItHasTheTable) {
  EXPECT_STREQ(KRError{KRError::invalidPassword}.what(), "The password is wrong.");

  replaceFile(sandboxDirectory() / "Errors.strings", asBytes(R"(/* "invalid_password" = "no"; */
      "processing_error" = "invalid_password";  // "
      "invalid_password" = "Неверный \"пароль\"";)"));
  KRSDK::setResourcesBundle(sandboxDirectory());
  EXPECT_STREQ(KRError{KRError::invalidPassword}.what(), "Неверный \"пароль\"");
  EXPECT_STREQ(KRError{KRError::handleInvalid}.what(), "**invalid_handle**");
  EXPECT_STREQ((KRError{KRError::secureEnclaveError, "as given"}.what()), "as given");

  const KRError refused{{{"T1", KRServerError{999, "unknown"}}, {"T2", KRServerError{294, "ignored"}}}};
  EXPECT_STREQ(refused.what(), "invalid_password T1: unknown T2: The user is blocked.");
}

TEST(Errors, AServerErrorPrefersItsMessageAndComparesByCode) {
  const auto error = parseJson<KRServerError>(R"({"error_code":208,"error_message":null,"error_description":"gone"})");
  EXPECT_EQ(toJson(error).dump(), R"({"error_code":208,"error_message":"gone"})");
  EXPECT_TRUE(error == KRServerError::userNotFound);
  EXPECT_FALSE(error.matches(KRError{KRError::userNotFound}));
  EXPECT_EQ(parseJson<KRServerError>(R"({"error_code":1,"error_message":"m","error_description":5})").errorMessage(),
            "m");
  EXPECT_THROW(parseJson<KRServerError>(R"({"error_code":208})"), DecodingError);
}

TEST(Errors, FileErrorsMapErrnoByMeaning) {
  EXPECT_EQ(thrownBy<FileError>([] { openFile("/nonexistent", "r"); }), FileError::noSuchFileOrDirectory);
  EXPECT_EQ(thrownBy<FileError>([] { openFile(std::string(5000, 'x'), "r"); }), FileError::filenameTooLong);
  EXPECT_EQ(FileError::fromErrno(ELOOP), FileError::iOError);
  EXPECT_EQ(FileError::fromRawValue(36), FileError::resourceDeadlockWouldOccur);
  EXPECT_EQ(FileError::fromRawValue(37), std::nullopt);
  const FileError refused{FileError::permissionDenied, "/data is not the app's own: /data belongs to user 1002"};
  EXPECT_STREQ(refused.what(), "FileError: Permission denied: /data is not the app's own: /data belongs to user 1002");
  EXPECT_STREQ(refused.errorDescription(), "FileError: Permission denied");
  EXPECT_EQ(refused, FileError::permissionDenied);
}

TEST(Facade, BuildInfoComesFromThePropertyList) {
  // Only the keys of the outer dictionary count, not those of a dictionary inside it.
  replaceFile(sandboxDirectory() / "BuildInfo.plist", asBytes(R"(<?xml version="1.0" encoding="UTF-8"?>
    <!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
    <plist version="1.0"><dict>
      <key>dependencies</key> <array><dict><key>productName</key> <string>Other</string></dict><dict/></array>
      <key>commit</key> <string>9f2c1ab</string> <key>buildNumber</key> <integer>412</integer>
      <!-- <key>productName</key> <string>Commented out</string> -->
      <key>signed</key> <true/> <key>notes</key> <string/>
      <key>productName</key> <string>R&amp;D</string> <key>marketingVersion</key> <string>5.3.0</string></dict></plist>)"));
  KRSDK::setResourcesBundle(sandboxDirectory());
  EXPECT_EQ(KRSDK::buildInfo().description(), "R&D 5.3.0 (412) 9f2c1ab");
  EXPECT_EQ(KRSDK::buildInfo().encode().dump(),
            R"({"productName":"R&D","marketingVersion":"5.3.0","buildNumber":412,"commit":"9f2c1ab"})");
  EXPECT_NE(KRSDK::version(), "5.3.0");
}

/// The first uses of the process-wide values that a forked child may make while its parent's threads were making them.
const std::map<std::string, std::function<void()>>& firstUses() {
  static const std::map<std::string, std::function<void()>> uses{
      {"none", nullptr},
      {"network time", [] { static_cast<void>(KRSDK::now()); }},
      {"handles", [] { KRSDK::setHandlesBackgroundTimeout(15); }},
      {"session", [] { static_cast<void>(SessionManager::shared()); }},
      {"database", [] { EXPECT_FALSE(KRSDK::defaultDatabaseURL().empty()); }},
      {"build", [] { EXPECT_FALSE(KRSDK::buildInfo().description().empty()); }},
      {"root", [] { static_cast<void>(KRSDK::checkRoot()); }},
  };
  return uses;
}

/// In a fresh process, whose first use of one value is the one that it names.
const ChildRoutine forkAtABusyMomentOfTheFacade{
    "forkAtABusyMomentOfTheFacade", [](const ChildArguments& arguments) {
      const std::function<void()>& firstUse = firstUses().at(arguments.at(0));
      Settings& values = settings();
      const auto session = KRSDK::urlSession();
      EXPECT_TRUE(forkAtABusyMoment({.hold =
                                         [&](const std::function<void()>& whileHeld) {
                                           values.urlSession.update(
                                               [&](auto&) { values.timeServer.update([&](auto&) { whileHeld(); }); });
                                         },
                                     .held = &values,
                                     .heldSize = sizeof values,
                                     .firstUse = firstUse,
                                     .inChild =
                                         [&] {
                                           EXPECT_EQ(KRSDK::urlSession(), session);
                                           EXPECT_EQ(KRSDK::timeServer(), "pool.ntp.org");
                                           KRSDK::setTimeServer("time.example");
                                           if (firstUse) {
                                             firstUse();
                                           }
                                         }}))
          << arguments.at(0);
    }};

// A host forks while its threads set and read our values, and while another thread makes its first use of one: the
// child waits neither for a value's lock that a thread of its parent held nor for a static that one was making.
TEST(Facade, AForkedChildTakesTheValuesThatThreadsOfItsParentHeldOrWereMakingAtTheFork) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  for (const auto& [name, use] : firstUses()) {
    EXPECT_TRUE(ChildProcess(forkAtABusyMomentOfTheFacade, {name}).succeeds()) << name;
  }
}

TEST(Facade, AMissingDocumentsFolderIsLoggedNotFatal) {
  struct Homeless : platform::AppEnvironment {
    std::filesystem::path documentsDirectory() const override { return "/proc/no/such/folder"; }
  };
  platform::use(std::make_shared<Homeless>());
  const auto logger = RecordingLogger::install();
  EXPECT_TRUE(KRSDK::defaultDatabaseURL().empty());
  EXPECT_THAT(logger->text(), HasSubstr("Unable to create the default database path"));
}

/// Dies while it writes the file, as a process killed in a fetch does.
const ChildRoutine dieWhileWriting{"dieWhileWriting", [](const ChildArguments& arguments) {
                                     PendingFile file{arguments.at(0)};
                                     file.write(asBytes("half"));
                                     std::_Exit(EXIT_SUCCESS);
                                   }};

TEST(Facade, ClearingCachesKeepsTheFolderAndAFileBeingWrittenAndFollowsNoLink) {
  const auto caches = sdkCachesDirectory();
  replaceFile(caches / "document", asBytes("x"));
  replaceFile(platform::documentsDirectory() / "precious", asBytes("x"));
  std::filesystem::create_directory_symlink(platform::documentsDirectory(), caches / "link");
  ASSERT_TRUE(ChildProcess(dieWhileWriting, {(caches / "abandoned").string()}).succeeds());
  PendingFile writing{caches / "fetched"};
  writing.write(asBytes("whole"));
  KRSDK::clearCaches();
  EXPECT_TRUE(std::filesystem::exists(platform::documentsDirectory() / "precious"));
  writing.commit();
  EXPECT_THAT(std::vector(std::filesystem::directory_iterator{caches}, {}),
              ElementsAre(std::filesystem::directory_entry{caches / "fetched"}));
  EXPECT_EQ(readFileIfPresent(caches / "fetched"), toBytes("whole"));
}

TEST(Facade, ACachesFolderThatAnotherUserCouldChangeIsNamedAtStartAndNeitherClearedNorFilled) {
  const std::filesystem::path caches = cachesFolderPath();
  std::filesystem::create_directories(caches);
  replaceFile(caches / "document", asBytes("x"));
  std::filesystem::permissions(caches, std::filesystem::perms::all);
  const auto logger = RecordingLogger::install();
  KRSDK::setTimeServer("");
  KRSDK::initialize();
  EXPECT_THAT(logger->text(), HasSubstr("error Storage: " + caches.native() +
                                        " is not the app's own: " + caches.native() + " can be written by every user"));
  EXPECT_TRUE(std::filesystem::exists(caches / "document"));
  EXPECT_THROW(sdkCachesDirectory(), UntrustedFolder);
}

TEST(Keychain, ReplacesMovesAndRemovesAText) {
  Keychain::save("old", {"account"}, false);
  Keychain::save("new\xFF", {"account"}, true);
  Keychain::setAccessGroup("group", "account");
  EXPECT_EQ(Keychain::retrieve({.account = "account", .accessGroup = "group"}), "new\uFFFD");
  Keychain::remove({"account"});
  EXPECT_EQ(Keychain::retrieve({"account"}), std::nullopt);
}

TEST(SmallModels, DecodeStrictlyAndEncodeTheirOwnKeysOnly) {
  const auto options = parseJson<KRUserOptions>("-9223372036854751168");  // Bits 63, 14, 13 and 6.
  EXPECT_EQ(options.passwordPolicy(), KRPasswordPolicy::longWithLetters);
  EXPECT_EQ(options.nfcPolicy(), KRKeysProcessorPolicy::required);
  EXPECT_EQ(toJson(options).dump(), "-9223372036854751168");

  EXPECT_EQ(KRExtendedAuthTemplate::decode(Json::parse(R"({"x":1,"authorize_data":"","template_type":"oz_biometry"})"))
                .encode()
                .dump(),
            R"({"template_type":"oz_biometry","authorize_data":""})");
  EXPECT_EQ(
      PushAddress::decode(Json::parse(R"({"device_type":"iOS","device_push_id":"t","app_id":null})")).encode().dump(),
      R"({"device_type":"iOS","device_push_id":"t"})");

  EXPECT_EQ(parseJson<KRCertificateInfo>(R"({"status":"CERT_ISSUED","certificate":""})"),
            (KRCertificateInfo{std::nullopt, Bytes{}, KRCertificateInfo::Status::issued}));
  EXPECT_THROW(parseJson<KRCertificateInfo>(R"({"status":"cert_issued"})"), DecodingError);
}

}  // namespace
}  // namespace krsdk::test

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include <krsdk/extra_parameters.h>
#include <krsdk/krsdk.h>
#include <krsdk/user_options.h>

#include "platform/base/background.h"
#include "platform/crypto/sha256.h"
#include "platform/services.h"
#include "sdk/device/device_info.h"
#include "sdk/device/device_state.h"
#include "sdk/device/fingerprint.h"
#include "sdk/events/event_reports.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_error.h"
#include "tests/support/fakes.h"
#include "tests/support/server/key_documents.h"
#include "tests/support/server/stand_in_connector.h"
#include "tests/support/stored_user.h"

namespace krsdk::test {
namespace {

/// The thread that is to stop at the start of its next timed wait for a condition, where it holds the condition's own
/// lock and none of ours. It goes on once this names another.
std::atomic<pid_t> stopAtItsWait = 0;
/// Whether it has stopped there.
std::atomic<bool> stoppedAtItsWait = false;

}  // namespace
}  // namespace krsdk::test

// The test program's own, in front of the C library's. The sanitizers stand in front of it themselves, and the test
// that stops a thread skips under them.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
extern "C" int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                                      const timespec* until) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
  static const auto original = reinterpret_cast<Wait>(::dlsym(RTLD_NEXT, "pthread_cond_clockwait"));
  using krsdk::test::stopAtItsWait;
  if (const pid_t self = ::gettid(); stopAtItsWait == self) {
    krsdk::test::stoppedAtItsWait = true;
    while (stopAtItsWait == self) {
      stopAtItsWait.wait(self);
    }
  }
  return original(condition, mutex, clock, until);
}
#endif

namespace krsdk::test {
namespace {

using namespace platform;

struct Phone : DeviceSource {
  DeviceIdentity identity() const override {
    return {"x86_64", "Phone", "Mine", "17.4.1", UserInterfaceIdiom{4}, 3'996'450'816};
  }
  std::optional<std::string> identifierForVendor() const override { return "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"; }
  bool isCompromised() const override { return true; }
  RegionalSettings regionalSettings() const override {
    return {"Europe/Moscow", "ru_RU", {"ru-RU", "en"}, {"ru", "en"}};
  }
  Screen screen() const override { return {390.9, 844, 3}; }
  Fonts fonts() const override { return {"System", {{"B b", {"Z z"}}, {"C", {"Y", "X"}}}, 12, 17, 18, 14}; }
  std::vector<SimCarrier> simCarriers() const override { return {{"A", "250", "ru"}, {std::nullopt, "401", "kz"}}; }
  std::string userAgent() const override {
    if (whileReadingTheUserAgent) {
      whileReadingTheUserAgent();
    }
    return "Agent";
  }
  LocationAuthorization locationAuthorization() const override { return authorization; }
  void startUpdatingLocation(const LocationDelegate& delegate) override {
    ++starts;
    onStart(delegate);
  }

  LocationAuthorization authorization = LocationAuthorization::authorizedWhenInUse;
  std::function<void(const LocationDelegate&)> onStart = [](const LocationDelegate& delegate) {
    delegate.didUpdateLocations({{1, 1, 1}, {10, 37.6173, -1}});
  };
  std::atomic<int> starts = 0;
  std::function<void()> whileReadingTheUserAgent;
};

/// A main queue whose jobs wait until the test runs them.
struct HeldQueue : DispatchQueue {
  void async(std::function<void()> job) override {
    const std::scoped_lock lock{mutex};
    jobs.push_back(std::move(job));
  }
  void run() {
    std::vector<std::function<void()>> due;
    {
      const std::scoped_lock lock{mutex};
      due.swap(jobs);
    }
    for (const auto& job : due) {
      job();
    }
  }

  std::mutex mutex;
  std::vector<std::function<void()>> jobs;
};

struct Bank : AppEnvironment {
  std::string identifier() const override { return "bankapp"; }
  std::string name() const override { return nameText; }
  std::string version() const override { return versionText; }
  std::string build() const override { return buildText; }
  bool isAppExtension() const override { return extension; }
  TargetQueue mainQueue() const override { return queue; }

  std::shared_ptr<HeldQueue> queue = std::make_shared<HeldQueue>();
  std::string nameText = "bankapp";
  std::string versionText = "2.4";
  std::string buildText = "+57";
  bool extension = false;
};

struct DeviceData : testing::Test {
  DeviceData() {
    use(phone);
    use(app);
  }

  std::shared_ptr<Phone> phone = std::make_shared<Phone>();
  std::shared_ptr<Bank> app = std::make_shared<Bank>();
};

TEST_F(DeviceData, CurrentForm) {
  userAgentLoader()();
  const auto digest = [](std::string_view text) { return hexString(sha256(asBytes(text))); };
  EXPECT_EQ(Json::parse(toJson(DeviceInfo::collect()).dump()),
            Json::parse(R"({
    "device": {"manufacturer": "Apple", "model": "x86_64", "product": "Phone", "osVersion": "17.4.1", "sdkVersion": 17,
               "name": "Mine", "screenDensity": "3.0", "screenHeight": 844, "screenWidth": 390, "simulator": 0,
               "timeZone": "Europe/Moscow", "locale": "ru_RU", "root": 1},
    "app": {"appVersionName": "2.4", "appVersionCode": 57, "packageName": "bankapp", "appName": "bankapp"},
    "wifi": {"localIp": "", "SSID": "", "userAgent": "Agent"},
    "memory": {"totalRAM": "3811", "totalInternalMemorySize": ""},
    "osName": "iOS",
    "iOS": {"device": {"identifierForVendor": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "preferredLanguages": "ru-RU, en",
                       "systemFont": "System", "userInterfaceIdiom": "undefined", "smallSystemFontSize": 12,
                       "labelFontSize": 17, "buttonFontSize": 18, "systemFontSize": 14,
                       "availableLocaleIdentifiers": ")" +
                        digest("enru") + R"(", "familyNames": ")" + digest("BbC") +
                        R"(", "fontNamesForFamilyName": ")" + digest("XYZz") + R"("}}})"));
  EXPECT_THAT(interfaceAddress("lo"), testing::AnyOf("127.0.0.1", "::1"));
}

TEST_F(DeviceData, TheUserAgentStaysEmptyAfterAResetUntilTheNextStart) {
  startSDK();
  KRSDK::reset();
  app->queue->run();
  EXPECT_EQ(webViewUserAgent(), "");

  startSDK();
  phone->whileReadingTheUserAgent = KRSDK::reset;
  app->queue->run();
  EXPECT_EQ(webViewUserAgent(), "");

  phone->whileReadingTheUserAgent = nullptr;
  startSDK();
  app->queue->run();
  EXPECT_EQ(webViewUserAgent(), "Agent");
}

TEST_F(DeviceData, LegacyForm) {
  app->buildText = "57.1";
  const Json record = toJson(DeviceInfo::collectLegacy(true));
  const JsonDecoder json{record};
  EXPECT_EQ(json["device"].members().size(), 32);
  EXPECT_EQ(json["app"].value().dump(),
            R"({"appVersionName":"","appVersionCode":0,"packageName":"bankapp","appName":""})");
  EXPECT_THAT(json["sim"].value().dump(),
              testing::EndsWith(
                  R"("simOperatorName":"A","simCountryIso":"ru | kz","networkCountryIso":"250 | 401","simCount":2})"));
  EXPECT_TRUE(json["wifi"].contains("macAddress") && json["memory"].contains("hasExternalSDCard") &&
              json.contains("sensor"));
  EXPECT_FALSE(json.contains("iOS") || json.contains("osName") || DeviceInfo::collectLegacy(false).sim);
}

TEST_F(DeviceData, TheAppIsDescribedWholeOrOnlyByItsIdentifier) {
  constexpr std::string_view kFallback =
      R"({"appVersionName":"","appVersionCode":0,"packageName":"bankapp","appName":""})";
  const struct {
    std::string version, build, name;
    std::string_view sent;
  } cases[] = {
      {"2.4", "007", "Bank", R"({"appVersionName":"2.4","appVersionCode":7,"packageName":"bankapp","appName":"Bank"})"},
      {"2.4", "57.1", "Bank", kFallback},
      {"", "57", "Bank", kFallback},
      {"2.4", "57", "", kFallback},
  };
  for (const auto& [version, build, name, sent] : cases) {
    app->versionText = version;
    app->buildText = build;
    app->nameText = name;
    const AppInfo info = AppInfo::collect();
    EXPECT_EQ(toJson(info).dump(), sent) << version << "/" << build << "/" << name;
    EXPECT_EQ(decodeJson<AppInfo>(Json::parse(sent)), info);
  }
  EXPECT_THROW(decodeJson<AppInfo>(Json::parse(R"({"appVersionName":"","appVersionCode":"0","packageName":"",
                                                   "appName":""})")),
               DecodingError);
  EXPECT_THROW(decodeJson<AppInfo>(Json::parse(R"({"appVersionName":"","appVersionCode":0,"packageName":""})")),
               DecodingError);
}

TEST_F(DeviceData, TheFingerprintIsMadeOnceAndCanBeAdopted) {
  loadDeviceFingerprint(false);
  EXPECT_EQ(deviceFingerprint(), "");
  loadDeviceFingerprint(true);
  EXPECT_EQ(deviceFingerprint(), "cd1342bc830fb265cbc7c23097afc491251d956812529f72539c5c2e0a104ab3");

  storeDeviceFingerprint("migrated");
  resetDeviceState();
  EXPECT_EQ(deviceFingerprint(), "");
  loadDeviceFingerprint(true);
  EXPECT_EQ(deviceFingerprint(), "migrated");
}

/// Dies before the keychain call that its argument counts, from 0, while it adopts "adopted-later".
const ChildRoutine adoptUntilKilled{"adoptUntilKilled", [](const ChildArguments& arguments) {
                                      struct Killer final : KRLoggerProtocol {
                                        void debug(std::string_view, KRLoggingCategory category) override {
                                          if (category == KRLoggingCategory::keychain && calls++ == killedAt) {
                                            std::raise(SIGKILL);
                                          }
                                        }
                                        void error(std::string_view, KRLoggingCategory) override {}
                                        void sensitive(std::string_view, KRLoggingCategory) override {}

                                        std::size_t killedAt = 0;
                                        std::size_t calls = 0;
                                      };
                                      use(std::make_shared<Bank>());  // Its app's folders.
                                      const auto killer = std::make_shared<Killer>();
                                      killer->killedAt = std::stoul(arguments.at(0));
                                      KRSDK::setLogger(killer);
                                      storeDeviceFingerprint("adopted-later");
                                    }};

TEST_F(DeviceData, AnAdoptionKilledAtAnyStepLeavesTheOldFingerprintOrTheNew) {
  std::set<std::string> outcomes;
  for (std::size_t call = 0;; ++call) {
    SCOPED_TRACE(call);
    storeDeviceFingerprint("adopted-earlier");
    const int end = ChildProcess(adoptUntilKilled, {std::to_string(call)}).wait();
    resetDeviceState();
    loadDeviceFingerprint(true);
    outcomes.insert(deviceFingerprint());
    EXPECT_THAT(deviceFingerprint(), testing::AnyOf("adopted-earlier", "adopted-later"));
    resetDeviceState();
    loadDeviceFingerprint(true);
    EXPECT_THAT(outcomes, testing::Contains(deviceFingerprint())) << "it changes only once";
    if (end == 0) {
      break;
    }
    ASSERT_EQ(end, -SIGKILL);
  }
  EXPECT_EQ(outcomes.size(), 2U);
}

TEST_F(DeviceData, AFixThatComesAtOnceIsTakenAndReusedWhileRecent) {
  const auto clock = FixedClock::install(1000);
  LocationManager& manager = LocationManager::shared();
  EXPECT_EQ(manager.currentLocation(), (Location{"10.0", "37.6173", "-1.0"}));
  clock->advance(29);
  EXPECT_EQ(manager.currentLocation().latitude, "10.0");
  EXPECT_EQ(phone->starts, 1);

  clock->advance(1);
  phone->onStart = [](const LocationDelegate& delegate) { delegate.didFailWithError("no signal"); };
  EXPECT_EQ(manager.currentLocation(), Location{});

  app->extension = true;
  EXPECT_EQ(manager.currentLocation(), Location{});
  EXPECT_EQ(phone->starts, 2) << "an extension needs more than authorisation while in use";
}

TEST(Location, TravelsAsThreeTexts) {
  const std::string text = R"({"latitude":"55.7558","longitude":"37.6173","accuracy":"1e-05"})";
  EXPECT_EQ(toJson(decodeJson<Location>(Json::parse(text))).dump(), text);
  for (const std::string_view wrong : {R"({"latitude":"55.7558","longitude":"37.6173"})",
                                       R"({"latitude":55.7558,"longitude":"37.6173","accuracy":"65.0"})"}) {
    EXPECT_THROW(decodeJson<Location>(Json::parse(wrong)), DecodingError) << wrong;
  }
}

TEST_F(DeviceData, OneFixAnswersEveryWaitingCaller) {
  phone->onStart = [this](const LocationDelegate& delegate) {
    if (phone->starts == 2) {
      delegate.didUpdateLocations({{1, 2, 3}});
    }
  };
  const auto ask = [] { return LocationManager::shared().currentLocation(); };
  for (const auto& task : {startTask(ask), startTask(ask)}) {
    EXPECT_EQ(task.get(), (Location{"1.0", "2.0", "3.0"}));
  }
}

// A host may fork while a thread of its own asks where the device is: the child asks too.
TEST_F(DeviceData, AForkedChildAsksForTheLocationWhateverAThreadOfItsParentWasDoing) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  LocationManager& manager = LocationManager::shared();
  EXPECT_TRUE(forkAmongWork(
      100,
      [&] {
        for (int i = 0; i < 1000; ++i) {
          manager.reset();
        }
      },
      [&](int) {
        manager.reset();
        EXPECT_EQ(manager.currentLocation(), (Location{"10.0", "37.6173", "-1.0"}));
      }));
}

// A host forks while a thread of its own waits for a fix, or has just begun to, holding the condition's own lock and
// none of ours: the child waits for fixes of its own, one after another.
TEST_F(DeviceData, AForkedChildWaitsForFixesThoughAThreadOfItsParentWasWaitingForOne) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const pid_t parent = ::getpid();
  for (const bool beginning : {false, true}) {
    SCOPED_TRACE(beginning ? "beginning to wait" : "waiting");
    std::optional<LocationDelegate> awaited;
    std::atomic<pid_t> waiter = 0;
    phone->onStart = [&](const LocationDelegate& delegate) {
      if (::getpid() == parent) {
        awaited = delegate;
        if (beginning) {
          stopAtItsWait = ::gettid();
        }
        waiter = ::gettid();
        return;
      }
      std::thread{[delegate, asker = ::gettid()] {
        while (!waitsForLock(asker)) {
          std::this_thread::yield();
        }
        delegate.didUpdateLocations({{1, 2, 3}});
      }}.detach();
    };
    LocationManager& manager = LocationManager::shared();
    manager.reset();
    stoppedAtItsWait = false;
    const Task<Location> asking = startTask([&] { return manager.currentLocation(); });
    while (waiter == 0 || !(beginning ? stoppedAtItsWait.load() : waitsForLock(waiter))) {
      std::this_thread::yield();
    }

    const int outcome = runForked([&] {
      ::alarm(kForkedChildPatienceSeconds);
      for (int i = 0; i < 2; ++i) {
        manager.reset();
        EXPECT_EQ(manager.currentLocation(), (Location{"1.0", "2.0", "3.0"}));
      }
    });
    stopAtItsWait = 0;
    stopAtItsWait.notify_all();
    awaited->didUpdateLocations({{1, 2, 3}});
    static_cast<void>(asking.get());  // Its wait may have timed out while the child waited.
    EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
  }
}

/// A host whose every text ends in a byte that cannot stand in UTF-8, and whose font sizes are no numbers.
const std::string kGarbled = "x\xff";
const std::string kRepaired = "x\xef\xbf\xbd";

struct GarbledPhone : DeviceSource {
  DeviceIdentity identity() const override { return {kGarbled, kGarbled, kGarbled, kGarbled}; }
  std::optional<std::string> identifierForVendor() const override { return kGarbled; }
  RegionalSettings regionalSettings() const override { return {kGarbled, kGarbled, {kGarbled}, {kGarbled}}; }
  Fonts fonts() const override { return {kGarbled, {{kGarbled, {kGarbled}}}, NAN, INFINITY, -INFINITY, NAN}; }
  std::vector<SimCarrier> simCarriers() const override { return {{kGarbled, kGarbled, kGarbled}}; }
  std::optional<std::string> currentSSID() const override { return kGarbled; }
  std::string userAgent() const override { return kGarbled; }
};

struct GarbledApp : AppEnvironment {
  std::string identifier() const override { return kGarbled; }
  std::string name() const override { return kGarbled; }
  std::string version() const override { return kGarbled; }
  std::string build() const override { return "1"; }
};

TEST(HostTexts, ReachServersInUTF8WhateverBytesTheHostHandsOver) {
  use(std::make_shared<GarbledPhone>());
  use(std::make_shared<GarbledApp>());
  startSDK();
  userAgentLoader()();
  const auto expectRepaired = [](const server::HttpRequest& sent, const std::string& prefix,
                                 std::initializer_list<std::string_view> pointers) {
    for (const std::string_view pointer : pointers) {
      EXPECT_EQ(sent.member(prefix + std::string{pointer}), kRepaired) << prefix << pointer;
    }
  };

  for (const int version : {6, 7}) {
    server::StandInServer bank{version};
    KRUser user = KRUsersManager::importUser(server::enrol(bank, {.userID = "u1"}));
    if (!user.isActivated()) {
      KRUsersManager::activate(user, server::kActivationCode).get();
    }
    user.options = {KRUserOption::collectEvents, KRUserOption::collectDeviceInfo, KRUserOption::collectSimInfo};
    KRUsersManager::registerUser(user, "token", PushNotificationsService::apns()).get();
    expectRepaired(bank.http().requests("users/u1").at(0), "/push_address", {"/app_id"});

    run(RightPasswordEventInteraction{user}, user);
    const server::HttpRequest sent = bank.http().requests("events").at(0);
    expectRepaired(
        sent, "/event/device_info",
        {"/device/model", "/device/product", "/device/osVersion", "/device/name", "/device/timeZone", "/device/locale",
         "/app/appVersionName", "/app/packageName", "/app/appName", "/wifi/SSID", "/wifi/userAgent"});
    if (version == 6) {
      expectRepaired(sent, "/event/device_info",
                     {"/device/deviceID", "/sim/simOperatorName", "/sim/simCountryIso", "/sim/networkCountryIso"});
    } else {
      expectRepaired(sent, "/event/device_info/iOS/device",
                     {"/identifierForVendor", "/preferredLanguages", "/systemFont"});
      EXPECT_EQ(sent.member("/event/device_info/iOS/device/labelFontSize"), "0");
    }
  }

  server::StandInConnector connector;
  KRKYCManager::startSession(connector.url(), std::nullopt, {}, std::nullopt, "token").get();
  expectRepaired(connector.http().requests("create_session").at(0), "",
                 {"/push_address/app_id", "/device_info/device/model", "/device_info/device/device_id",
                  "/device_info/app/app_name", "/device_info/sim/sim_operator_name", "/device_info/wifi/user_agent"});
}

const ChildRoutine expectVendor{
    "expectVendor", [](const ChildArguments& arguments) { EXPECT_EQ(device()->identifierForVendor(), arguments[0]); }};

TEST(LinuxDevice, KeepsItsVendorIdentifierAcrossLaunches) {
  EXPECT_TRUE(ChildProcess(expectVendor, {device()->identifierForVendor().value()}).succeeds());
}

TEST(ExtraParameters, SendOnlyAnObjectAndNeverFail) {
  const auto encoded = [](const ExtraParameters parameters) { return Json{parameters.encodedParameters()}.dump(); };
  EXPECT_EQ(encoded({"k", Json::Object{{"a", 1}}}), R"({"k":{"a":1}})");
  EXPECT_EQ(encoded(KRScoringParameters{"", "text"}), R"({"scoring_settings":{"":{}}})");
  EXPECT_EQ(encoded(KRScoringParameters{"p", Json::Object{{"a", NAN}}}), "{}");
}

TEST(KeysProcessorPolicy, KnowsOnlyItsThreeRawValues) {
  EXPECT_EQ(keysProcessorPolicy(0), KRKeysProcessorPolicy::notAllowed);
  EXPECT_EQ(keysProcessorPolicy(2), KRKeysProcessorPolicy::required);
  EXPECT_EQ(keysProcessorPolicy(3), std::nullopt);
  EXPECT_EQ(keysProcessorPolicy(-1), std::nullopt);
}

}  // namespace
}  // namespace krsdk::test

#include <csignal>
#include <fstream>

#include <gmock/gmock.h>

#include <krsdk/csp/pins.h>

#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/key_container.h"

// No interruption, at any call that changes a file, may lose a key.

namespace krsdk::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLabel = "vault";

enum class Operation { Create, Sign, ChangePin, ReplaceKey };
enum class Outcome { Succeeded, Failed, Killed };

constexpr std::array kRewrites{Operation::Sign, Operation::ChangePin, Operation::ReplaceKey};

std::string nextPin(const std::string& pin) { return pin + "+"; }

struct Interruption {
  Operation operation;
  Fault fault;
  std::size_t call = 0;
  FileCalls counted = fault == Fault::Kill ? FileCalls::Visible : FileCalls::All;
};

bool perform(HCRYPTPROV context, Operation operation, const std::string& pin) {
  if (operation == Operation::ChangePin) {
    return changePin(context, nextPin(pin).c_str()) == ERROR_SUCCESS;
  }
  if (operation == Operation::Sign) {
    std::array<std::uint8_t, 64> signature{};
    std::uint32_t length = signature.size();
    return CryptSignHashA(hashOf(context, {}), AT_SIGNATURE, nullptr, 0, signature.data(), &length);
  }
  Key key;
  return CryptGenKey(context, AT_SIGNATURE, 0, key.out());
}

/// Nothing if the operation ends before the call that was to be interrupted.
std::optional<Outcome> runHere(const Interruption& at, const std::string& pin) {
  const auto open = at.operation == Operation::Create ? CRYPT_NEWKEYSET | CRYPT_SILENT : CRYPT_SILENT;
  const Context context = openContainer(kLabel, pin.c_str(), open);
  const FileFaults faults{at.fault, at.call, at.counted, keysDirectory()};
  const bool succeeded = perform(context, at.operation, pin);
  if (!faults.struck()) {
    EXPECT_TRUE(succeeded);
    return std::nullopt;
  }
  return succeeded ? Outcome::Succeeded : Outcome::Failed;
}

const ChildRoutine dieWhileWriting{
    "dieWhileWriting", [](const ChildArguments& arguments) {
      runHere({Operation{std::stoi(arguments[0])}, Fault::Kill, std::stoul(arguments[1])}, arguments[2]);
    }};

std::optional<Outcome> run(const Interruption& at, const std::string& pin) {
  if (at.fault != Fault::Kill) {
    return runHere(at, pin);
  }
  const ChildArguments arguments{std::to_string(static_cast<int>(at.operation)), std::to_string(at.call), pin};
  const int end = ChildProcess{dieWhileWriting, arguments}.wait();
  EXPECT_THAT(end, testing::AnyOf(0, -SIGKILL));
  return end == -SIGKILL ? std::optional{Outcome::Killed} : std::nullopt;
}

/// The keys directory at one moment, and what opens the container in it.
struct State {
  std::map<fs::path, Bytes> files;
  std::string pin;
  Bytes publicKey;

  void restore() const {
    for (const auto& folder : fs::directory_iterator{keysDirectory()}) {
      fs::remove_all(folder);
    }
    for (const auto& [path, content] : files) {
      createPrivateDirectories((keysDirectory() / path).parent_path());
      std::ofstream{keysDirectory() / path, std::ios::binary} << asText(content);
    }
  }
};

/// Checks that the container signs, under the PIN and with the key that the outcome promises. The state is the one from
/// before that signature has repaired anything.
State expectUsable(const State& before, Operation operation, Outcome outcome) {
  State after{filesIn(), before.pin, {}};
  const Context context = openContainer(kLabel);
  if (presentPin(context, after.pin.c_str()) == SCARD_W_WRONG_CHV) {
    after.pin = nextPin(before.pin);
    EXPECT_EQ(presentPin(context, after.pin.c_str()), ERROR_SUCCESS);
  }
  after.publicKey = publicKeyInfo(context);
  EXPECT_EQ(signingError(context, after.publicKey), ERROR_SUCCESS);

  const auto expectChange = [&](bool changed, Operation changing) {
    if (operation != changing || outcome != Outcome::Killed) {
      EXPECT_EQ(changed, operation == changing && outcome == Outcome::Succeeded);
    }
  };
  expectChange(after.pin != before.pin, Operation::ChangePin);
  expectChange(after.publicKey != before.publicKey, Operation::ReplaceKey);
  return after;
}

/// Interrupts the operation at each of its calls in turn, and gives the new states that this leaves.
std::vector<State> sweep(const State& before, Interruption at) {
  std::vector<State> states;
  for (; !testing::Test::HasFailure(); ++at.call) {
    SCOPED_TRACE(fmt::format("operation {} at call {}", static_cast<int>(at.operation), at.call));
    before.restore();
    const std::optional<Outcome> outcome = run(at, before.pin);
    if (!outcome) {
      break;
    }
    if (outcome == Outcome::Succeeded || filesIn() != before.files) {
      states.push_back(expectUsable(before, at.operation, *outcome));
    }
  }
  EXPECT_GE(at.call, 4) << "two copies of two files are written";
  return states;
}

State freshContainer(const char* pin = "1234") {
  const Bytes publicKey = createContainer(kLabel, pin);
  return {filesIn(), pin, publicKey};
}

void sweepCreation(Fault fault) {
  std::size_t call = 0;
  for (; !testing::Test::HasFailure(); ++call) {
    SCOPED_TRACE(call);
    createPrivateDirectories(keysDirectory());
    State{}.restore();
    const std::optional<Outcome> outcome =
        run({Operation::Create, fault, call, fault == Fault::FailOnce ? FileCalls::All : FileCalls::Visible}, "1234");
    if (!outcome) {
      break;
    }
    const bool exists = acquireError(kLabel) == ERROR_SUCCESS;
    if (outcome != Outcome::Killed) {
      EXPECT_EQ(exists, outcome == Outcome::Succeeded);
      EXPECT_EQ(fs::is_empty(keysDirectory()), !exists);
    }
    if (!exists) {
      createContainer(kLabel, "1234");
    }
    const Context context = openContainer(kLabel, "1234");
    EXPECT_TRUE(signsUnder(context, publicKeyInfo(context)));
  }
  EXPECT_GE(call, 12);
}

struct Interrupted : testing::TestWithParam<Fault> {};

TEST_P(Interrupted, ARewriteLeavesTheOldContainerOrTheNew) {
  const State before = freshContainer();
  for (const Operation operation : kRewrites) {
    sweep(before, {operation, GetParam()});
  }
}

TEST_P(Interrupted, ACreationLeavesAWholeContainerOrNone) { sweepCreation(GetParam()); }

// Here the label names the folder, so a second attempt cannot take another.
TEST_P(Interrupted, ACreationInAFolderOfItsNameCanBeRepeated) {
  configure(R"(KeyDevices\duzurev\Default\long_names)", 1);
  sweepCreation(GetParam());
  EXPECT_TRUE(fs::exists(keysDirectory() / kLabel / "name.key"));
}

INSTANTIATE_TEST_SUITE_P(By, Interrupted, testing::Values(Fault::Kill, Fault::FailOnce, Fault::DiskFull));

// Here a copy of another key decrypts without a flaw, and only the header can tell.
TEST(InterruptedUnderASignedHeader, ARewriteLeavesTheOldContainerOrTheNew) {
  configure(R"(parameters\DefaultLegacyHeaderVersion)", 4);
  const State before = freshContainer();
  for (const Operation operation : kRewrites) {
    sweep(before, {operation, Fault::Kill});
  }
}

struct InterruptedTwice : testing::TestWithParam<std::tuple<Operation, Fault>> {};

// It starts without a PIN, whose derivation would take most of the time and has no say in the order of the writes.
// The first rewrite is stopped only where it leaves other files; the second at every call, a sync or reservation too.
TEST_P(InterruptedTwice, TheSecondRewriteSparesTheOnlyGoodCopy) {
  const auto [first, fault] = GetParam();
  for (const State& damaged : sweep(freshContainer(""), {first, fault, 0, FileCalls::Visible})) {
    for (const Operation second : kRewrites) {
      sweep(damaged, {second, fault});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(First, InterruptedTwice,
                         testing::Combine(testing::ValuesIn(kRewrites),
                                          testing::Values(Fault::Kill, Fault::FailOnce, Fault::DiskFull)));

TEST(Rewrite, NeverUsesACachedPinThatAnotherProcessHasReplaced) {
  const State before = freshContainer();
  ASSERT_EQ(presentPin(openContainer(kLabel), "1234", CRYPT_PIN_SAVE | CRYPT_PIN_MEMORY_ONLY), ERROR_SUCCESS);
  ASSERT_TRUE(signsUnder(openContainer(kLabel), before.publicKey));
  const std::size_t callsUpToTheHeader = 3;
  ASSERT_EQ(run({Operation::ChangePin, Fault::Kill, callsUpToTheHeader}, "1234"), Outcome::Killed);

  EXPECT_EQ(signingError(openContainer(kLabel), before.publicKey), NTE_SILENT_CONTEXT);
  EXPECT_EQ(expectUsable(before, Operation::ChangePin, Outcome::Killed).pin, nextPin("1234"));
}

TEST(Rewrite, GoesBackToTheCarrierForTheGoodCopyThoughTheKeyIsLoaded) {
  const Bytes publicKey = createContainer(kLabel, "1234");
  const Context context = openContainer(kLabel, "1234");
  ASSERT_TRUE(signsUnder(context, publicKey));
  // Another process dies while it writes the first copy.
  std::ofstream{fs::directory_iterator{keysDirectory()} -> path() / "masks.key"} << "torn";

  const FileFaults recorder{Fault::None, 0, FileCalls::Visible};
  ASSERT_EQ(changePin(context, "5678"), ERROR_SUCCESS);
  EXPECT_EQ(recorder.calls().front(), "write primary.key");
}

TEST(Rewrite, FindsTheDiskFullBeforeItOverwritesAnything) {
  freshContainer();
  const Context context = openContainer(kLabel, "1234");
  const std::uint32_t largerFiles = 4;
  const FileFaults recorder;
  ASSERT_EQ(setParameter(context, PP_CONTAINER_VERSION, &largerFiles), ERROR_SUCCESS);

  std::vector<std::string> calls = recorder.calls();
  calls.erase(std::ranges::find(calls, "write primary2.key"), calls.end());
  EXPECT_THAT(calls, testing::IsSupersetOf({"allocate primary2.key", "allocate masks2.key", "allocate header.key",
                                            "allocate primary.key", "allocate masks.key"}));
}

// A kill cannot show what a power loss would do with a file that was not synced in time.
TEST(Rewrite, SyncsEachFileBeforeTheNext) {
  createContainer(kLabel, "1234");
  const Context context = openContainer(kLabel, "1234");
  const FileFaults recorder;
  ASSERT_EQ(changePin(context, "5678"), ERROR_SUCCESS);

  std::vector<std::string> calls = recorder.calls();
  calls.erase(calls.begin(), std::ranges::find(calls, "write primary2.key"));
  EXPECT_THAT(calls,
              testing::ElementsAre("write primary2.key", "fsync primary2.key", "write masks2.key", "fsync masks2.key",
                                   "write header.key", "fsync header.key", "write primary.key", "fsync primary.key",
                                   "write masks.key", "fsync masks.key"));
}

}  // namespace
}  // namespace krsdk::test

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gcrypt.h>
#include <gtest/gtest.h>

#include "platform/base/byte_order.h"
#include "tests/support/bytes.h"
#include "tests/support/card/simulated_card.h"

namespace krsdk::test::card {
namespace {

using namespace csp;

SimulatedCard* inserted = nullptr;

/// A reader serves one connection at a time, from its lock to its unlock, as a card in a real reader does: commands
/// of two callers must not interleave, nor the card call back into a provider call that is not the one that locked it.
/// The thread that holds it may lock it again.
class ReaderLock {
 public:
  void lock() {
    std::unique_lock guard{mutex_};
    if (owner_ != std::this_thread::get_id()) {
      free_.wait(guard, [this] { return depth_ == 0; });
      owner_ = std::this_thread::get_id();
    }
    ++depth_;
  }

  void unlock() {
    const std::lock_guard guard{mutex_};
    if (owner_ == std::this_thread::get_id() && depth_ > 0 && --depth_ == 0) {
      owner_ = {};
      free_.notify_one();
    }
  }

  /// Whether the calling thread holds it, and its next unlock frees it.
  bool heldOnce() {
    const std::lock_guard guard{mutex_};
    return owner_ == std::this_thread::get_id() && depth_ == 1;
  }

  bool held() {
    const std::lock_guard guard{mutex_};
    return owner_ == std::this_thread::get_id() && depth_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  std::thread::id owner_;
  int depth_ = 0;
};

ReaderLock readerLock;

std::uint32_t giveName(void* argument, std::string_view name) {
  auto& field = recordAt<ModuleName>(argument);
  field = {};
  std::ranges::copy(name, field.begin());
  return ERROR_SUCCESS;
}

std::uint32_t describeReader(FlagsRequest& request) {
  constexpr std::uint8_t kRemovableWithUniqueNames = 0xC0;
  if (request.bits != nullptr && request.group == FlagGroup::ReaderFeatures) {
    request.bits[0] = kRemovableWithUniqueNames;
  }
  request.count = 8;
  return ERROR_SUCCESS;
}

/// What the reader answers without a card.
Answer serveReader(std::uint32_t code, void* argument) {
  switch (code) {
    case SUPSYS_FUN_VERSIONSUPPORT:
      recordAt<ModuleVersion>(argument) = kModuleVersion;
      return ERROR_SUCCESS;
    case SUPSYS_FUN_NICKNAME:
    case READER_FUN_CARRIER_TYPE:
      return giveName(argument, kModule);
    case SUPSYS_FUN_NAME:
      return giveText(recordAt<TextBuffer>(argument), "Simulated reader");
    case SUPSYS_FUN_FLAGS:
      return describeReader(recordAt<FlagsRequest>(argument));
    case READER_FUN_UNLOCK:
      if (readerLock.heldOnce() && inserted != nullptr) {
        inserted->locked = false;  // While it is still held, so that the next holder's lock comes after.
      }
      readerLock.unlock();
      return ERROR_SUCCESS;
    case READER_FUN_DISCONNECT_CARRIER:
    case READER_FUN_LOCAL_MACHINE:
      return ERROR_SUCCESS;
    default:
      return code < READER_FUN_LOCK ? Answer{ERROR_NOT_SUPPORTED} : std::nullopt;
  }
}

Answer serveConnection(SimulatedCard& card, std::uint32_t code, void* argument) {
  switch (code) {
    case READER_FUN_LOCK:
      readerLock.lock();
      card.caller = recordAt<CallerRecord>(argument);
      card.locked = true;
      return ERROR_SUCCESS;
    case READER_FUN_CONNECT_CARRIER:
      card.session.connected = true;
      return ERROR_SUCCESS;
    case READER_FUN_SET_CALLBACKS:
      card.provider = recordAt<CallbacksRequest>(argument).callbacks;
      return ERROR_SUCCESS;
    case READER_FUN_SET_SM_STATE:
      card.protectsTraffic = recordAt<SmState>(argument).state == kSmActive;
      return ERROR_SUCCESS;
    case READER_FUN_UNIQUE:
      return giveText(recordAt<TextBuffer>(argument), card.serial);
    default:
      return card.session.connected ? std::nullopt : Answer{READER_RECONNECT};
  }
}

/// A command that reaches the card, or ends a holder's turn: only the holder of the reader may send it. What comes
/// before the lock asks the reader about itself.
bool needsReader(std::uint32_t code) { return code > READER_FUN_LOCK; }

std::uint32_t receiveCall(void* /*instance*/, void* argument) {
  const auto& request = recordAt<DispatchRequest>(argument);
  if (needsReader(request.code) && !readerLock.held()) {
    // Another caller may be between its own commands: this one would change the card under it.
    ADD_FAILURE() << "Command 0x" << std::hex << request.code << " from a thread that does not hold the reader";
    return SCARD_E_SHARING_VIOLATION;
  }
  if (request.code == READER_FUN_FOLDER_ENUM_CLOSE) {
    endFolderEnumeration(recordAt<FolderEnumRequest>(request.argument));
  }
  if (const Answer answer = serveReader(request.code, request.argument)) {
    return *answer;
  }
  if (inserted == nullptr || inserted->removed) {
    return SCARD_W_REMOVED_CARD;
  }
  if (const std::uint32_t trouble = inserted->interference ? inserted->interference(request.code) : 0; trouble != 0) {
    return trouble;
  }
  for (const auto serve : {serveConnection, serveFiles, serveLogins, serveKeys}) {
    if (const Answer answer = serve(*inserted, request.code, request.argument)) {
      return *answer;
    }
  }
  return ERROR_NOT_SUPPORTED;
}

}  // namespace

extern "C" KRSDK_API const SUPSYS_FUNCTION_TABLE* simulated_reader_get_table() {
  static constexpr std::array kFunctions{ModuleFunctionEntry{SUPSYS_FUN_CALL, receiveCall}};
  static constexpr SUPSYS_FUNCTION_TABLE kTable{kFunctions};
  return &kTable;
}

SimulatedCard::SimulatedCard(Flags<FkcFlag> functional) : abilities{functional} {
  gcry_check_version(nullptr);
  // It leaves the factory with the password of RFC 8133, appendix A.2.6, which is `kPin`.
  sespake.curve = CarrierCurve::Gost256A;
  sespake.point_index = 1;
  std::ranges::copy(hex("2923be84e16cd6ae529049f1f1bbe9eb"), sespake.salt.begin());
  sespake.password_point =
      pointRecord(hex("dbf99827078956812fa48c6e695df589def1d18a2d4d35a96d75bf6854237629"
                      "9fddd48bfbc57bee1da0cff282884f284d471b388893c48f5ecb02fc18d67589"));
  inserted = this;
}

SimulatedCard::~SimulatedCard() { inserted = nullptr; }

Folder* SimulatedCard::folder() {
  const auto found = folders.find(session.folder);
  return found != folders.end() ? &found->second : nullptr;
}

std::vector<std::string> SimulatedCard::fileNames() const {
  std::vector<std::string> names;
  for (const auto& folder : folders) {
    for (const auto& file : folder.second.files) {
      names.push_back(file.first);
    }
  }
  return names;
}

std::uint32_t giveText(TextBuffer& buffer, std::string_view text) {
  const std::size_t capacity = std::exchange(buffer.length, text.size());
  if (buffer.text == nullptr) {
    return ERROR_SUCCESS;
  }
  if (capacity < text.size()) {
    return ERROR_MORE_DATA;
  }
  *std::ranges::copy(text, buffer.text).out = '\0';
  return ERROR_SUCCESS;
}

std::uint32_t drawChallenge(const SimulatedCard& card) {
  constexpr std::size_t kChallengeSize = 8;
  if (card.provider.gen_random == nullptr) {
    return ERROR_SUCCESS;  // Not connected by a provider.
  }
  std::array<std::uint8_t, kChallengeSize> challenge{};
  return card.provider.gen_random(card.caller, challenge, 0);
}

Bytes pointFrom(const CarrierPoint& point, std::size_t size) {
  return concat(ByteView{point.x}.first(size), ByteView{point.y}.first(size));
}

CarrierPoint pointRecord(ByteView point) {
  CarrierPoint record{};
  std::ranges::copy(point.first(point.size() / 2), record.x.begin());
  std::ranges::copy(point.last(point.size() / 2), record.y.begin());
  return record;
}

}  // namespace krsdk::test::card

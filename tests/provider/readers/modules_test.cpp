#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "provider/carriers/container/reader_lists.h"
#include "provider/carriers/modules/description.h"
#include "provider/carriers/modules/module_kit.h"
#include "provider/carriers/reader/api/carrier_api.h"
#include "provider/support/config.h"
#include "tests/provider/readers/intercepted_reader.h"
#include "tests/support/child_process.h"

namespace krsdk::test {
namespace {

using namespace csp;
using testing::ElementsAre;
using testing::IsEmpty;

ModuleContext firstReader() { return valueOf(rdr_context_default_get(*registeredReaders())); }

TEST(Modules, TheDefaultConfigurationListsTheKeysDirectory) {
  const ModuleContext reader = firstReader();

  EXPECT_THAT(namesIn(*registeredReaders()), ElementsAre("DUZUREV"));
  EXPECT_EQ(valueOf(supsys_nickname(*reader)), "DUZUREV");
  EXPECT_EQ(valueOf(rdr_info_carrier_type(*reader)), "DUZUREV");
  EXPECT_EQ(reader->state, ModuleState::Valid);
  EXPECT_EQ(valueOf(rdr_connect_carrier(*reader)), 1);
  EXPECT_STATUS(supsys_call(*reader, READER_FUN_LOGOUT), ERROR_NOT_SUPPORTED);
  EXPECT_STATUS(supsys_atr_current(*reader), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(valueOf(supsys_icons(*reader)).back().at(0).bytes.empty());

  EXPECT_EQ(valueOf(supsys_company(*reader)), "RaredeRur");
  ASSERT_OK(support_registry_put_string(R"(\config\KeyCarriers\DUZUREV\Producer)", "Korvane"));
  EXPECT_EQ(valueOf(supsys_company(*reader)), "Korvane");
}

TEST(Modules, AModuleThatThrowsOrOverstatesALengthOnlyFailsItsCall) {
  InterceptedReader module;
  const ModuleContext reader = firstReader();

  module.on<TextBuffer>(SUPSYS_FUN_NAME, [](TextBuffer&) -> InterceptedReader::Answer { throw 1; });
  EXPECT_STATUS(supsys_name(*reader), NTE_PROVIDER_DLL_FAIL);

  module.on<TextBuffer>(SUPSYS_FUN_NAME, [](TextBuffer& name) { return ++name.length, ERROR_SUCCESS; });
  EXPECT_STATUS(supsys_name(*reader), ERROR_MORE_DATA);

  const std::string longName(1000, 'n');
  module.on<TextBuffer>(SUPSYS_FUN_NAME, [&](TextBuffer& name) { return answer_text(name, longName).code(); });
  EXPECT_EQ(valueOf(supsys_name(*reader)), longName);
}

TEST(Modules, FlagsCountFromTheTopBitAndEndWhereTheModuleSays) {
  InterceptedReader module;
  module.on<FlagsRequest>(SUPSYS_FUN_FLAGS, [](FlagsRequest& request) {
    request.bits[0] = 0b0100'0001;
    request.count = 4;
    return ERROR_SUCCESS;
  });
  const ModuleContext reader = firstReader();

  EXPECT_FALSE(valueOf(supsys_flag(*reader, FlagGroup::General, 0)));
  EXPECT_TRUE(valueOf(supsys_flag(*reader, FlagGroup::General, 1)));
  EXPECT_FALSE(valueOf(supsys_flag(*reader, FlagGroup::General, 7)));
  EXPECT_STATUS(supsys_flag(*reader, FlagGroup::General, 63), NTE_FAIL);
}

TEST(Modules, PortNamesHaveNumbers) {
  for (const auto& [name, port] :
       std::map<std::string, int>{{"com2", 17}, {"LPT4", 35}, {"COM5", 0}, {"USB1", 0}, {"COM", 0}}) {
    EXPECT_EQ(supsys_connect2standart(name), port) << name;
  }
}

TEST(Modules, AnInstanceEndsOnceAndOnlyAfterItsLastUser) {
  InterceptedReader module;
  const auto endings = [&] {
    return module.takeCalls({SUPSYS_FUN_DISCONNECT, SUPSYS_FUN_CONTEXT_FREE, SUPSYS_FUN_UNREGISTER});
  };

  ModuleContext copy = firstReader();
  EXPECT_THAT(endings(), ElementsAre(SUPSYS_FUN_UNREGISTER));
  ASSERT_OK(supsys_connect(*copy));
  EXPECT_EQ(valueOf(supsys_context_dup(*copy))->state, ModuleState::Valid);
  copy.reset();
  EXPECT_THAT(endings(), ElementsAre(SUPSYS_FUN_CONTEXT_FREE, SUPSYS_FUN_DISCONNECT, SUPSYS_FUN_CONTEXT_FREE));

  module.always(SUPSYS_FUN_CONTEXT_DUP, ERROR_NOT_SUPPORTED);
  ModuleContext sharer = firstReader();
  EXPECT_THAT(endings(), IsEmpty());
  sharer.reset();
  EXPECT_THAT(endings(), ElementsAre(SUPSYS_FUN_UNREGISTER));
}

TEST(Registration, ListsConnectionsNewestFirstAndGoesOnPastABadOne) {
  configureReader("duzurev", "COM1");
  configureReader("duzurev", "broken");
  configureReader("duzurev", "named");
  ASSERT_OK(support_registry_put_long(R"(\config\KeyDevices\DUZUREV\broken\Name)", 1));
  ASSERT_OK(support_registry_put_string(R"(\config\KeyDevices\DUZUREV\named\Name)", "Safe"));
  ASSERT_OK(support_registry_put_hex(R"(\config\KeyCarriers\DUZUREV\COM1\ATR)", Bytes{0x3B, 0x00}));
  ASSERT_OK(support_registry_put_hex(R"(\config\KeyCarriers\DUZUREV\COM1\Mask)", Bytes{0xFF, 0x00}));
  ASSERT_OK(support_registry_put_section(R"(\config\KeyDevices\NoLibrary\Default)"));
  configureReader("HSM");

  const ModuleList readers = registeredReaders();
  ASSERT_OK(rdr_register_all(*readers));

  EXPECT_THAT(namesIn(*readers), ElementsAre("HSM", "Safe", "DUZUREV, COM1", "DUZUREV"));
  EXPECT_STATUS(rdr_register_one(*readers, "NoLibrary"), ERROR_FILE_NOT_FOUND);
  const ModuleContext onPort = valueOf(supsys_parse_internal_name(*readers, "duzurev_com1"));
  EXPECT_THAT(valueOf(supsys_atr_current(*onPort)), ElementsAre(0x3B, 0x00));

  const auto defaultName = [&] { return valueOf(supsys_register_name(*valueOf(rdr_context_default_get(*readers)))); };
  EXPECT_EQ(defaultName(), "HSM");
  ASSERT_OK(support_registry_put_string(R"(\config\KeyDevices\default)", "DUZUREV_named"));
  EXPECT_EQ(defaultName(), "Safe");
  ASSERT_OK(rdr_context_default_set(*onPort));
  EXPECT_EQ(defaultName(), "DUZUREV, COM1");
}

TEST(Registration, RefusesAnOldModuleAndWhenStrictAFailingOne) {
  InterceptedReader module;
  module.always(SUPSYS_FUN_REGISTER, NTE_FAIL);
  EXPECT_STATUS(rdr_context_default_get(*registeredReaders()), NTE_PROVIDER_DLL_FAIL);
  EXPECT_EQ(valueOf(rdr_context_default_get(*registeredReaders({})))->state, ModuleState::Failed);

  module.restore(SUPSYS_FUN_REGISTER);
  module.on<ModuleVersion>(SUPSYS_FUN_VERSIONSUPPORT, [](ModuleVersion& version) {
    version = {2, 9};
    return ERROR_SUCCESS;
  });
  EXPECT_THAT(namesIn(*registeredReaders({})), IsEmpty());
}

TEST(Registration, AReaderThatAsksToBeListedLastIs) {
  configureReader("HSM");
  InterceptedReader module;
  module.on<FlagsRequest>(SUPSYS_FUN_FLAGS, [](FlagsRequest& request) {
    return answer_flags(request, 5, request.group == FlagGroup::ReaderFeatures ? 0b0000'1000 : 0).code();
  });
  EXPECT_THAT(namesIn(*registeredReaders()), ElementsAre("HSM", "DUZUREV"));
}

TEST(Registration, TheOwnersEntriesGoFirstAndReplaceNone) {
  const ModuleList readers = registeredReaders();
  const auto older = std::make_shared<int>();
  const auto newer = std::make_shared<int>();
  supsys_add_ctx_to_list(*readers, older);
  supsys_add_ctx_to_list(*readers, newer);

  SUPSYS_FIND find = supsys_find_open(*readers);
  EXPECT_EQ(valueOf(supsys_find_next(find))->instance, newer);
  EXPECT_EQ(valueOf(supsys_find_next(find))->instance, older);
  EXPECT_EQ(valueOf(supsys_nickname(*valueOf(supsys_find_next(find)))), "DUZUREV");
  EXPECT_OK(supsys_list_notificator(*readers));
}

TEST(Registration, OnlyAForcedRefreshSeesEditsAndAWalkPassesOverWhatItDropped) {
  const ModuleList readers = registeredReaders();
  const ModuleContext reader = valueOf(supsys_find_nickname(*readers, "duzurev"));
  SUPSYS_FIND walk = supsys_find_open(*readers);
  ASSERT_OK(supsys_disable(*reader));
  ASSERT_OK(supsys_enable(*reader, "LPT1", "DUZUREV"));

  ASSERT_OK(rdr_register_all_ext(*readers, {RegistrationFlag::Strict, RegistrationFlag::Refresh}));
  EXPECT_THAT(namesIn(*readers), ElementsAre("DUZUREV"));
  ASSERT_OK(rdr_register_all_ext(*readers, {RegistrationFlag::Strict, RegistrationFlag::Force}));
  EXPECT_THAT(namesIn(*readers), ElementsAre("DUZUREV, LPT1"));

  EXPECT_STATUS(supsys_find_next(walk), SCARD_E_READER_UNAVAILABLE);
}

TEST(Registration, AWalkTakesTheEntryThatReplacedOneItHadNotReachedYet) {
  configureReader("duzurev", "COM1");
  const ModuleList readers = registeredReaders();
  ASSERT_THAT(namesIn(*readers), ElementsAre("DUZUREV, COM1", "DUZUREV"));
  SUPSYS_FIND walk = supsys_find_open(*readers);
  // The same connection, registered again under another name.
  ASSERT_OK(support_registry_put_string(R"(\config\KeyDevices\DUZUREV\COM1\Name)", "Safe"));
  ASSERT_OK(rdr_register_all_ext(*readers, {RegistrationFlag::Strict, RegistrationFlag::Force}));
  EXPECT_EQ(valueOf(supsys_register_name(*valueOf(supsys_find_next(walk)))), "Safe");
  EXPECT_EQ(valueOf(supsys_register_name(*valueOf(supsys_find_next(walk)))), "DUZUREV");
  EXPECT_STATUS(supsys_find_next(walk), SCARD_E_READER_UNAVAILABLE);
}

TEST(Registration, ThreadsFindEveryReaderWhileTheListIsRefreshed) {
  configureReader("HSM");
  const ModuleList readers = registeredReaders();
  std::vector<std::jthread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        EXPECT_OK(rdr_register_all_ext(*readers, {RegistrationFlag::Strict, RegistrationFlag::Force}));
        EXPECT_THAT(namesIn(*readers), testing::UnorderedElementsAre("HSM", "DUZUREV"));
      }
    });
  }
}

// A listing while a refresh replaces an entry waits for the replacement, and never sees the list without both.
TEST(Registration, AListingWaitsForTheRefreshThatReplacesAnEntry) {
  InterceptedReader module;
  configureReader("INTERCEPTED", "COM1");
  const ModuleList readers = registeredReaders();
  const std::vector<std::string> every = namesIn(*readers);
  ASSERT_EQ(every.size(), 2U);
  // Asked while the new entry looks for its place in the list, from which the one that it replaces has gone.
  HeldRegistration<FlagsRequest> refreshing{module, *readers, SUPSYS_FUN_FLAGS, [](const FlagsRequest& request) {
                                              return request.group == FlagGroup::ReaderFeatures;
                                            }};
  std::atomic<pid_t> lister = 0;
  std::atomic<bool> listed = false;
  std::vector<std::string> meanwhile;
  std::thread listing{[&] {
    lister = ::gettid();
    meanwhile = namesIn(*readers);
    listed = true;
  }};
  while (!listed && (lister == 0 || !waitsForLock(lister))) {
    std::this_thread::yield();
  }
  refreshing.letGo();
  listing.join();
  EXPECT_THAT(meanwhile, testing::UnorderedElementsAreArray(every));
}

std::atomic<bool> forkedOnce = false;

// A fork waits for each lock of a list that a thread of the parent holds, so that the child finds none held. One
// thread's search is held at an entry by its filter; the fork waits for that entry, and after it another thread's
// removal of the entry does, with the list held. When the search lets the entry go, the fork, which waited first, takes
// it: a list lock that the fork did not wait for would be the removal's in the child.
TEST(Registration, AForkedChildListsTheReadersWhateverThreadsOfItsParentHeld) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  static const int noticed = ::pthread_atfork(
      nullptr, [] { forkedOnce = true; }, nullptr);
  ASSERT_EQ(noticed, 0);
  configureReader("duzurev", "COM1");
  const ModuleList readers = registeredReaders();
  const ModuleListItems entries = readers->items();
  ASSERT_EQ(entries.size(), 2U);
  const SUPSYS_LIST_ITEM& searched = *entries.front();
  const pid_t forker = ::gettid();

  std::promise<void> inFilter;
  std::promise<void> done;
  const std::shared_future<void> letGo = done.get_future().share();
  std::thread searching{[&] {
    SUPSYS_FIND find = supsys_find_open(*readers, [&](const SUPSYS_CONTEXT&) {
      inFilter.set_value();
      letGo.wait();
      return true;
    });
    EXPECT_OK(supsys_find_next(find));
  }};
  inFilter.get_future().wait();
  std::atomic<pid_t> remover = 0;
  std::thread removing;
  std::thread conducting{[&] {
    while (!forkedOnce && !waitsForLockIn(forker, searched.mutex)) {
      std::this_thread::yield();
    }
    if (!forkedOnce) {
      removing = std::thread{[&] {
        remover = ::gettid();
        readers->remove({entries.front()});
      }};
      while (remover == 0 || !waitsForLockIn(remover, searched.mutex)) {
        std::this_thread::yield();
      }
    }
    done.set_value();
  }};
  const int outcome = runForked([&] {
    ::alarm(kForkedChildPatienceSeconds);
    EXPECT_THAT(namesIn(*readers), ElementsAre("DUZUREV"));
  });
  conducting.join();
  if (removing.joinable()) {
    removing.join();
  }
  searching.join();
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
}

// Filling the shared list registers every reader, which may take long, so a fork does not wait for it: a thread of the
// parent is held in the middle of it, in the module, while this one forks, and the child fills a list of its own.
TEST(ReaderLists, AForkedChildSearchesThoughAThreadOfItsParentWasFillingTheSharedList) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  InterceptedReader module;
  ReaderLists lists{{.pool_size = 1}};
  std::atomic<std::thread::id> filler;
  std::promise<void> holding;
  std::promise<void> done;
  const std::shared_future<void> letGo = done.get_future().share();
  module.on<RegisterRequest>(SUPSYS_FUN_REGISTER, [&](RegisterRequest&) -> InterceptedReader::Answer {
    if (std::this_thread::get_id() == filler.load()) {
      holding.set_value();
      letGo.wait();
    }
    return std::nullopt;
  });
  std::thread filling{[&] {
    filler = std::this_thread::get_id();
    EXPECT_THAT(namesIn(*valueOf(lists.kcar_open_rdr_list())->registry), ElementsAre("DUZUREV"));
  }};
  holding.get_future().wait();
  const int outcome = runForked([&] {
    ::alarm(kForkedChildPatienceSeconds);
    EXPECT_THAT(namesIn(*valueOf(lists.kcar_open_rdr_list())->registry), ElementsAre("DUZUREV"));
  });
  done.set_value();
  filling.join();
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
}

}  // namespace
}  // namespace krsdk::test

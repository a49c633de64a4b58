#include "provider/carriers/container/carrier_layer.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "provider/carriers/container/container.h"
#include "provider/carriers/container/extensions.h"
#include "provider/support/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/key_container.h"

namespace krsdk::test {
namespace {

using namespace csp;

struct CarrierLayerTest : ProviderTest {
  CarrierLayer& layer() {
    EXPECT_OK(init_carrier_context(call));
    return carrier_layer(call);
  }

  CarrierRef open(std::string_view name, Flags<AcquireFlag> flags = {}) {
    layer();
    return valueOf(open_carrier(call, container, name, flags | AcquireFlag::Silent));
  }

  /// Opens and closes the container, and tells whether its object is still alive.
  std::weak_ptr<current_params> visit(std::string_view name) { return open(name)->weak_from_this(); }
};

TEST_F(CarrierLayerTest, SettingsOutOfRangeKeepTheirDefaults) {
  configure(R"(parameters\cached)", 300);
  configure(R"(parameters\dynamic_rdr_cache_size)", 2000);
  configure(R"(parameters\DefaultLegacyHeaderVersion)", 3);
  configure(R"(parameters\AuthPositions)", 0x00331);
  configure("password_retry", 255);
  ASSERT_OK(support_registry_put_hex(R"(\config\parameters\DefaultPreferSESPAKEParams)", Bytes{2, 5}));
  ASSERT_OK(support_registry_put_hex(R"(\config\parameters\BannedSESPAKEParams)", Bytes{9}));

  const CarrierSettings& settings = layer().settings;
  EXPECT_EQ(settings.cache_size, 256U);
  EXPECT_EQ(settings.reader_lists.pool_size, 10U);
  EXPECT_EQ(settings.legacy_header_version, 2U);
  EXPECT_EQ(settings.password_retries, 5U);
  EXPECT_EQ(settings.auth_positions.word(), 0x33232U);

  using enum CarrierCurve;
  EXPECT_EQ(valueOf(find_suitable_crypt_params(settings, std::array{Gost256B, Gost512A, Gost512B}, false)), Gost512B);
  EXPECT_EQ(valueOf(find_suitable_crypt_params(settings, std::array{Gost512A, Gost256D}, false)), Gost256D);
  EXPECT_STATUS(find_suitable_crypt_params(settings, std::array{Gost512A}, true), SCARD_E_CARD_UNSUPPORTED);
}

TEST_F(CarrierLayerTest, AnEntryOfTheWrongTypeIsPassedOverAsAMissingOneIs) {
  for (const std::string module : {"AAA", "ZZZ"}) {
    configure(R"(KeyDevices\)" + module + R"(\DLL)", 1);
    ASSERT_OK(support_registry_put_section(R"(\config\KeyDevices\)" + module + R"(\Default)"));
  }
  configure(R"(parameters\PasswordPolicies\a)", 1);
  ASSERT_OK(support_registry_put_string(R"(\config\parameters\PasswordPolicies\b)", "a policy"));

  EXPECT_THAT(layer().settings.password_policies, testing::ElementsAre("a policy"));
  const Bytes key = createContainer("abc");
  EXPECT_TRUE(signsUnder(openContainer("abc"), key));
}

TEST_F(CarrierLayerTest, PasswordPositionsFollowTheFlagsOfTheOpen) {
  EXPECT_EQ(get_start_auth_positions(layer(), {}).word(), 0x33122U);
  EXPECT_STATUS(set_default_auth_positions(layer(), AuthPositions::from_word(0x00300)), NTE_BAD_DATA);
  EXPECT_STATUS(support_registry_get_long(kAuthPositionsKey), ERROR_FILE_NOT_FOUND);

  EXPECT_OK(set_default_auth_positions(layer(), AuthPositions::from_word(0x00213)));
  EXPECT_EQ(valueOf(support_registry_get_long(kAuthPositionsKey)), 0x33213);
  EXPECT_EQ(get_start_auth_positions(layer(), AcquireFlag::PrivatePins).word(), 0x22212U);
  EXPECT_EQ(get_start_auth_positions(layer(), AcquireFlag::MachineKeyset).word(), 0x22122U);
}

// Plugging a reader in changes the items of its group. A search sees that once its list is due for a refresh.
TEST_F(CarrierLayerTest, ADynamicReaderListIsRefreshedOnceItIsDue) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  for (const auto& [period, refreshed] : {std::pair<milliseconds, bool>{hours{1}, false}, {milliseconds{0}, true}}) {
    addDirectoryReaders({"left"});
    ReaderLists lists{{.dynamic = true, .refresh_period = period, .pool_size = 1}};
    const auto findsRight = [&] {
      return supsys_find_nickname(*valueOf(lists.kcar_open_rdr_list())->registry, "right").ok();
    };
    ASSERT_FALSE(findsRight());
    addDirectoryReaders({"left", "right"});
    EXPECT_EQ(findsRight(), refreshed) << period.count();
  }
}

TEST_F(CarrierLayerTest, DynamicReaderListsArePooled) {
  ReaderLists lists{{.dynamic = true, .pool_size = 1}};
  ReaderListRef pooled = valueOf(lists.kcar_open_rdr_list());
  const ReaderList* const address = pooled.get();
  const ReaderListRef spare = valueOf(lists.kcar_open_rdr_list());
  EXPECT_NE(spare.get(), address);
  EXPECT_EQ(spare->registry->items().size(), 1U);

  pooled.reset();
  EXPECT_EQ(valueOf(lists.kcar_open_rdr_list()).get(), address);
  EXPECT_OK(lists.kcar_open_rdr_list("duzurev"));
  EXPECT_STATUS(lists.kcar_open_rdr_list({}, "HSM"), NTE_KEYSET_ENTRY_BAD);
}

TEST_F(CarrierLayerTest, WithoutAPoolEachSearchHasAListOfItsOwn) {
  for (const bool dynamic : {false, true}) {
    ReaderLists lists{{.dynamic = dynamic, .pool_size = 0}};
    ReaderListRef first = valueOf(lists.kcar_open_rdr_list());
    EXPECT_FALSE(first->registry->items().empty());
    const std::weak_ptr<ReaderList> released = first;
    EXPECT_NE(valueOf(lists.kcar_open_rdr_list()), first);
    first.reset();
    EXPECT_TRUE(released.expired()) << dynamic;
  }
  configure(R"(parameters\dynamic_rdr_cache_size)", 0);
  const Bytes key = createContainer("abc");
  EXPECT_TRUE(signsUnder(openContainer("abc"), key));
}

TEST_F(CarrierLayerTest, OpensOfOneContainerShareOneObject) {
  createContainer("abc");
  CarrierRef first = open("abc");
  for (const std::string_view name : {R"(\\.\duzurev\abc)", R"(DUZUREV\\abc.000\3897)", ""}) {
    EXPECT_EQ(open(name), first) << name;
  }
  EXPECT_NE(open("abc", AcquireFlag::PrivateContainer), first);

  CarrierRef second = open("abc");
  EXPECT_STATUS(kcar_close(std::move(first)), ERROR_SHARING_VIOLATION);
  EXPECT_OK(kcar_close(std::move(second)));
}

TEST_F(CarrierLayerTest, WithTheCacheSwitchedOffEveryOpenHasItsOwnObject) {
  configure(R"(parameters\ContainerCacheDisable)", 1);
  createContainer("abc");
  CarrierRef first = open("abc");
  const std::weak_ptr<current_params> object = first->weak_from_this();
  EXPECT_NE(open("abc"), first);
  EXPECT_OK(kcar_close(std::move(first)));
  EXPECT_TRUE(object.expired());
}

/// Numbers that serve as switches may be written as truth values.
struct Switches : CarrierLayerTest, testing::WithParamInterface<bool> {
  static void turnOn(const std::string& key) {
    ASSERT_OK(GetParam() ? support_registry_put_bool(key, true) : support_registry_put_long(key, 1));
  }
};

INSTANTIATE_TEST_SUITE_P(WrittenAsTrueOrOne, Switches, testing::Bool());

TEST_P(Switches, TurnOnWhatTheyName) {
  constexpr const char* kName = R"(\\.\Directory A\abc)";
  addDirectoryReaders({"A"});
  turnOn(R"(\config\KeyDevices\DIR\Group)");
  turnOn(R"(\config\parameters\ContainerCacheDisable)");
  turnOn(R"(\config\parameters\dynamic_readers)");
  createContainer(kName);
  EXPECT_NE(open(kName), open(kName));
  EXPECT_TRUE(layer().settings.reader_lists.dynamic);
}

TEST_F(CarrierLayerTest, OnlyACacheSwitchOfOneTurnsTheCacheOff) {
  configure(R"(parameters\ContainerCacheDisable)", 2);
  createContainer("abc");
  EXPECT_EQ(open("abc"), open("abc"));
}

TEST_F(CarrierLayerTest, IdleObjectsWaitUntilNewerOnesPushThemOut) {
  configure(R"(parameters\cached)", 2);
  for (const char* name : {"a", "b", "c"}) {
    createContainer(name);
  }
  const auto a = visit("a");
  const auto b = visit("b");
  EXPECT_EQ(open("a").get(), a.lock().get());
  const auto c = visit("c");
  EXPECT_TRUE(b.expired());

  layer().cache.sync_all_caches_by_size(kUserSid, 1);
  EXPECT_TRUE(a.expired());
  EXPECT_FALSE(c.expired());

  EXPECT_OK(kcar_close(open("unwritten", AcquireFlag::NewKeyset)));
  EXPECT_FALSE(c.expired());
}

TEST_F(CarrierLayerTest, ClosingADeletedContainerLeavesItsSuccessorAlone) {
  createContainer("abc");
  CarrierRef deleted = open("abc");
  const CarrierRef otherHolder = open("abc");
  EXPECT_EQ(open("abc", AcquireFlag::DeleteKeyset), nullptr);
  createContainer("abc");
  const CarrierRef successor = open("abc");
  ASSERT_NE(successor, deleted);

  EXPECT_STATUS(kcar_close(std::move(deleted)), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(otherHolder->state.has(CarrierState::Deleted));
  EXPECT_EQ(open("abc"), successor);
}

TEST_F(CarrierLayerTest, ProtectedStoreKeepsTheLastValueOfEachName) {
  ProtectedStore store;
  const Bytes large(3000, 7);
  ASSERT_OK(store.put(call, container.generator(), "a", asBytes("first")));
  ASSERT_OK(store.put(call, container.generator(), "a", asBytes("second")));
  ASSERT_OK(store.put(call, container.generator(), "b", large));
  EXPECT_EQ(store.get("a").value().text(), "second");
  EXPECT_EQ(toBytes(store.get("b").value().view()), large);

  CRYPT_PRSG unseeded{0, 1};
  EXPECT_STATUS(store.put(call, unseeded, "c", asBytes("third")), NTE_FAIL);
  store.remove("a");
  EXPECT_FALSE(store.get("a") || store.get("c"));
}

TEST(WindowRegistryTest, ARecordInUseIsReleasedOnlyOnceItsLastUserHasLetGo) {
  WindowRegistry registry;
  auto record = std::make_shared<int>();
  const std::weak_ptr<int> alive = record;
  const void* const handle = registry.add_elem_fcd_cache(std::move(record));

  std::shared_ptr<void> inUse = registry.use(handle);
  // Its patience runs out at once: the trace is written, and the release goes on waiting.
  auto released = std::async(std::launch::async, [&] { return registry.free_elem_fcd_cache(handle, {}); });
  while (registry.use(handle) != nullptr) {
    std::this_thread::yield();
  }
  EXPECT_EQ(released.wait_for(std::chrono::seconds{0}), std::future_status::timeout);
  EXPECT_FALSE(alive.expired());
  inUse.reset();
  EXPECT_OK(released.get());
  EXPECT_TRUE(alive.expired());
  EXPECT_STATUS(registry.free_elem_fcd_cache(handle), NTE_FAIL);
}

// A host may fork while a thread of its own shows a window: the child shows its own.
TEST(WindowRegistryTest, AForkedChildRegistersRecordsWhateverAThreadOfItsParentWasDoing) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  WindowRegistry registry;
  const auto showOne = [&] {
    const void* const handle = registry.add_elem_fcd_cache(std::make_shared<int>());
    EXPECT_NE(registry.use(handle), nullptr);
    EXPECT_OK(registry.free_elem_fcd_cache(handle));
  };
  EXPECT_TRUE(forkAmongCalls(100, 100, showOne));
}

// The windows of a parent's threads are shown in the parent: in a forked child their records are not found, nor is
// their lock waited for, and the child's own are.
TEST(WindowRegistryTest, AForkedChildFindsOnlyTheRecordsOfItsOwnWindows) {
  WindowRegistry registry;
  const void* const parents = registry.add_elem_fcd_cache(std::make_shared<int>());
  const int outcome = runForked([&] {
    EXPECT_EQ(registry.use(parents), nullptr);
    const void* const own = registry.add_elem_fcd_cache(std::make_shared<int>());
    EXPECT_NE(registry.use(own), nullptr);
    EXPECT_OK(registry.free_elem_fcd_cache(own));
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_NE(registry.use(parents), nullptr);
  EXPECT_OK(registry.free_elem_fcd_cache(parents));
}

// A host may fork while a thread of its own opens a container of a split key: the child looks for its own.
TEST(VirtualContainerCacheTest, AForkedChildFindsThemWhateverAThreadOfItsParentWasDoing) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  VirtualContainerCache cache;
  const CarrierNames names{.container = "split"};
  EXPECT_TRUE(forkAmongCalls(100, 1000, [&] {
    cache.vnk_put_to_cache("sid", {names, Bytes{1}}, VirtualContainerCache::Known::Replace);
    EXPECT_EQ(cache.find_header("sid", names), Bytes{1});
  }));
}

// A host may fork while a thread of its own looks for an encryption carrier: the child looks for its own.
TEST(EncryptionCarriersTest, AForkedChildListsThemWhateverAThreadOfItsParentWasDoing) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EncryptionCarriers carriers;
  EXPECT_TRUE(forkAmongCalls(100, 1000, [&] { EXPECT_TRUE(carriers.registered().empty()); }));
}

// A host may fork while a thread of its own hashes a document that the carrier is to show: the child keeps its own.
TEST(DocumentStorageTest, AForkedChildKeepsDocumentsWhateverAThreadOfItsParentWasDoing) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  DocumentStorage documents;
  EXPECT_TRUE(forkAmongCalls(100, 1000, [&] {
    EXPECT_OK(documents.add({Bytes{1, 2}, Bytes{3}}));
    EXPECT_FALSE(documents.take(Bytes{3}).empty());  // A child may find one of its parent's too.
  }));
}

TEST(ExtensionList, ChangesApplyInOrderAndSeeThePresentValue) {
  const ExtensionChange changes[] = {{"1.1", Bytes{3}}, {"1.3", Bytes{4}}, {"1.2", std::nullopt}, {"1.1", Bytes{5}}};
  const auto append = [](const Extension* present, const ExtensionChange& change) -> Expected<std::optional<Bytes>> {
    return present != nullptr && change.value ? concat(present->value, *change.value) : change.value;
  };
  ExtensionEnumeration walk{valueOf(AddExtensionToList({{"1.1", false, {1}}, {"1.2", false, {2}}}, changes, append))};
  EXPECT_EQ(walk.extensions, (Extensions{{"1.3", false, {4}}, {"1.1", false, {1, 3, 5}}}));

  Bytes value(1);
  std::uint32_t length = 0;
  EXPECT_EQ(valueOf(kcar_enum_extensions_next(walk, {nullptr, length})), "1.3");
  EXPECT_EQ(valueOf(kcar_enum_extensions_next(walk, {value.data(), length})), "1.3");
  EXPECT_STATUS(kcar_enum_extensions_next(walk, {value.data(), length}), ERROR_MORE_DATA);
  EXPECT_EQ(length, 3U);
}

/// Whether a container's lock has a file, which other processes see too, or lives in this process alone.
struct ContainerLocks : ProviderTest, testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(LockFilesSwitchedOff, ContainerLocks, testing::Bool());

TEST_P(ContainerLocks, HaveLockFilesUnlessTheyAreSwitchedOff) {
  ASSERT_OK(support_registry_put_bool(R"(\config\Parameters\disable_container_filemutexes)", GetParam()));
  createContainer("abc");
  bool lockFile = false;
  for (const auto& entry : std::filesystem::directory_iterator{csp_get_paths().tmp}) {
    lockFile = lockFile || entry.path().filename().string().starts_with("5a189306-c591-40ef-97f7-1693c008c9bf_");
  }
  EXPECT_EQ(lockFile, !GetParam());
}

}  // namespace
}  // namespace krsdk::test

#include "provider/keys/random/seeding.h"

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

#include "platform/base/byte_order.h"
#include "platform/base/files.h"
#include "provider/algorithms/digest.h"
#include "provider/carriers/modules/context.h"
#include "provider/carriers/modules/list.h"
#include "provider/carriers/modules/registration.h"
#include "provider/keys/material/data_blob.h"
#include "provider/keys/random/source_enumeration.h"
#include "provider/keys/random/sources/seed_files.h"
#include "provider/keys/random/sources/source_list.h"
#include "provider/keys/random/sources/touch_collector.h"
#include "provider/support/config.h"
#include "provider/support/paths.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/fakes.h"
#include "tests/support/file_faults.h"
#include "tests/support/provider_test.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

using namespace csp;

constexpr std::string_view kSeedKey = R"(\local\Random\RootRandomSeed)";
constexpr std::string_view kFlagsKey = R"(\local\Random\RootRandomSeedFlags)";
constexpr std::size_t kRecord = 36;

/// Record `i` holds 32 times the byte `first + i`.
Bytes records(std::size_t count, std::uint8_t first = 1) {
  Bytes file;
  for (const std::uint8_t byte : countingBytes(count, first)) {
    const Bytes data(32, byte);
    append(file, concat(data, littleEndianBytes(algorithms::crc32(data))));
  }
  return file;
}

std::filesystem::path seedFile(std::string_view folder) { return csp_get_paths().dudu / folder / "kis_1"; }

void install(std::string_view folder, ByteView content) {
  createPrivateDirectories(seedFile(folder).parent_path());
  replaceFile(seedFile(folder), content);
}

void installMirrored(ByteView content) {
  install("db1", content);
  install("db2", content);
}

std::size_t recordsLeft() { return file_size(seedFile("db1")) / kRecord; }

/// Taps the same spot `stubborn` times, and from then on like a person.
struct Tapper : platform::TouchEntropyScreen {
  explicit Tapper(std::size_t stubbornTaps) : stubborn{stubbornTaps} {}

  void show(const std::function<bool(const platform::Touch&)>& collect, std::chrono::seconds /*timeout*/) override {
    std::minstd_rand hand{1};  // NOLINT(cert-msc*): the same taps in every run.
    const auto offset = [&] { return taps <= stubborn ? 3 : static_cast<int>(hand() % 61) - 30; };
    do {
      ++taps;
    } while (!collect({std::chrono::microseconds{200000 + hand() % 100000}, offset(), offset()}));
  }

  std::size_t stubborn;
  std::size_t taps = 0;
};

struct Seeding : ProviderTest {
  CRYPT_PRSG& generator = container.generator();

  Expected<SecretBytes> keyBits(std::size_t bits, SeedingOptions options = {.silent = true}) {
    return DUDUInitRSG(call, generator, options, bits);
  }

  static void removeSystemSource() { ASSERT_OK(support_registry_delete_section(R"(\config\Random\SYSTEM)")); }
};

TEST_F(Seeding, ASilentContextMakesAKeyFromAnEmptyDataDirectory) {
  const SecretBytes key = valueOf(keyBits(249));
  ASSERT_EQ(key.size(), 32);
  EXPECT_LE(key.view().back(), 1);
  EXPECT_TRUE(GetPRSGInitFlags(generator).has(SeedOrigin::Physical));

  const Bytes stored = valueOf(support_registry_get_hex(kSeedKey));
  ASSERT_EQ(stored.size(), 48);
  EXPECT_EQ(CheckMem32(ByteView{stored}.first(44)), loadLittleEndian<std::uint32_t>(ByteView{stored}.last(4)));
  EXPECT_EQ(valueOf(support_registry_get_long(kFlagsKey)), 2);

  EXPECT_NE(valueOf(keyBits(249)), key);
  EXPECT_NE(valueOf(support_registry_get_hex(kSeedKey)), stored);
}

TEST_F(Seeding, EveryBlockOfAKeyHasItsOwnPhysicalSeed) {
  installMirrored(records(20));
  const std::pair<std::size_t, std::size_t> blocksByBits[] = {{0, 1}, {255, 1}, {256, 1}, {260, 1}, {264, 2}, {512, 2}};
  for (const auto& [bits, blocks] : blocksByBits) {
    const std::size_t before = recordsLeft();
    EXPECT_EQ(valueOf(keyBits(bits)).size(), (bits + 7) / 8);
    EXPECT_EQ(before - recordsLeft(), blocks) << bits;
  }

  const std::size_t before = recordsLeft();
  SetPRSGInitFlags(generator, SeedOrigin::Supplied);
  EXPECT_OK(keyBits(256));
  EXPECT_EQ(recordsLeft(), before);
  EXPECT_OK(keyBits(256));
  EXPECT_EQ(recordsLeft(), before - 1);
}

TEST_F(Seeding, KeyBitsComeFromTheReseededGeneratorWhicheverTheCallNames) {
  CRYPT_PRSG unseeded{0, 1};
  call.generator = &unseeded;
  EXPECT_OK(keyBits(256));
}

TEST_F(Seeding, ExhaustedSeedFilesHaveNoFallback) {
  installMirrored(records(1));
  EXPECT_STATUS(keyBits(512), NTE_PROVIDER_DLL_FAIL);
  EXPECT_EQ(recordsLeft(), 0);
}

// A check word finds damage but does not protect the seed, so a damaged one counts as none, and never stops key making.
TEST_F(Seeding, ADamagedStoredSeedCountsAsNoneAndIsReplacedByTheNextKey) {
  const Bytes seed = concat(countingBytes(44), littleEndianBytes(CheckMem32(countingBytes(44))));
  Bytes flipped = seed;
  flipped[0] ^= 1;
  for (const Bytes& damaged : {Bytes(seed.begin(), seed.end() - 1), flipped, concat(seed, Bytes{0})}) {
    ASSERT_OK(support_registry_put_hex(kSeedKey, damaged));
    ASSERT_OK(support_registry_put_long(kFlagsKey, 2));
    EXPECT_OK(keyBits(256));

    const Bytes stored = valueOf(support_registry_get_hex(kSeedKey));
    ASSERT_EQ(stored.size(), 48);
    EXPECT_NE(stored, seed);
    EXPECT_EQ(CheckMem32(ByteView{stored}.first(44)), loadLittleEndian<std::uint32_t>(ByteView{stored}.last(4)));
  }
}

TEST_F(Seeding, WithoutABlockNoSourceIsReadUnlessUsageControlIsStrengthened) {
  installMirrored(records(5));
  ASSERT_OK(support_registry_put_long(kFlagsKey, 2));  // Flags without a seed count for nothing.
  ASSERT_OK(AddEntropyToPRSG(call, generator, true, 0));
  EXPECT_EQ(GetPRSGInitFlags(generator), SeedOrigin::Jitter);
  EXPECT_EQ(valueOf(support_registry_get_long(kFlagsKey)), 1);
  EXPECT_EQ(recordsLeft(), 5);

  provider->strengthened_key_usage_control = true;
  for (int i = 0; i < 2; ++i) {
    ASSERT_OK(AddEntropyToPRSG(call, generator, true, 0));
    EXPECT_EQ(recordsLeft(), 4);
  }
}

TEST_F(Seeding, TheTouchSourceNeedsAUser) {
  removeSystemSource();
  EXPECT_STATUS(keyBits(256), NTE_SILENT_CONTEXT);
  EXPECT_STATUS(keyBits(256, {}), SCARD_W_CANCELLED_BY_USER);

  constexpr std::size_t kFirstBatch = 2 + kTouchBytesPerSeedBlock;
  const auto tapper = std::make_shared<Tapper>(kFirstBatch);
  platform::use(tapper);
  EXPECT_OK(keyBits(256, {}));
  EXPECT_GT(tapper->taps, kFirstBatch);
  EXPECT_EQ((tapper->taps - kFirstBatch) % kTouchBytesPerSeedBlock, 0);

  Bytes tooFew(kTouchBytesPerSeedBlock - 1);
  EXPECT_STATUS(bio_rndm(tooFew), ERROR_INVALID_PARAMETER);
  ASSERT_OK(support_registry_delete_section(R"(\config\Random\ZEV_IRI)"));
  EXPECT_STATUS(keyBits(256, {}), NTE_FAIL);
}

TEST_F(Seeding, SourcesAreEnumeratedByLevel) {
  const auto listed = [] {
    const auto enumeration = valueOf(RandomEnumOpen({.allow_tests = true, .silent = true}));
    std::string text;
    auto source = RandomEnumNext(*enumeration, true);
    for (; source.ok(); source = RandomEnumNext(*enumeration, true)) {
      text += fmt::format("{}:{}:{} ", source->nickname, source->level, source->test_passed);
    }
    EXPECT_STATUS(source, ERROR_NO_MORE_ITEMS);
    return text;
  };
  EXPECT_EQ(listed(), "SYSTEM:2:true ZEV_IRI:3:false ");

  installMirrored(records(2));
  const ModuleList sources = rndm_register_start();
  ASSERT_OK(supsys_register_all(*sources));
  ASSERT_OK(rndm_level_set(*valueOf(supsys_find_nickname(*sources, "SYSTEM")), 9));
  EXPECT_EQ(listed(), "ZOZU:1:true ZEV_IRI:3:false SYSTEM:9:true ");
}

TEST_F(Seeding, OnlyTheTouchScreenKeepsAnInstanceForEachCopyAndOnlyZozuNamesItsTexts) {
  struct Row {
    const char* nickname;
    bool namesItsTexts;
    bool copiesItsInstance;
  };
  installMirrored(records(2));
  const ModuleList sources = rndm_register_start();
  ASSERT_OK(supsys_register_all(*sources));
  for (const Row& row : {Row{"ZOZU", true, false}, Row{"SYSTEM", false, false}, Row{"ZEV_IRI", false, true}}) {
    const ModuleContext source = valueOf(supsys_find_nickname(*sources, row.nickname));
    EXPECT_EQ(supsys_fun(*source, SUPSYS_FUN_IDS), row.namesItsTexts) << row.nickname;
    EXPECT_EQ(supsys_fun(*source, SUPSYS_FUN_CONTEXT_DUP), row.copiesItsInstance) << row.nickname;
    EXPECT_EQ(supsys_fun(*source, SUPSYS_FUN_CONTEXT_FREE), row.copiesItsInstance) << row.nickname;
    EXPECT_TRUE(supsys_fun(*source, SUPSYS_FUN_UNREGISTER)) << row.nickname;
  }
  const ModuleContext touches = valueOf(supsys_find_nickname(*sources, "ZEV_IRI"));
  const ModuleContext copy = valueOf(supsys_context_dup(*touches));
  ASSERT_NE(touches->instance, nullptr);
  EXPECT_NE(copy->instance, touches->instance);
}

// A connection serves one reading at a time, and a host may fork while a thread of its own reads through it and waits
// for a person: the child reads through it too, and collects touches of its own once the parent's reading is over.
TEST_F(Seeding, AForkedChildReadsTouchesThroughAConnectionThatAThreadOfItsParentWasReading) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const ModuleList sources = rndm_register_start();
  ASSERT_OK(supsys_register_all(*sources));
  const ModuleContext touches = valueOf(supsys_find_nickname(*sources, "ZEV_IRI"));
  const auto screen = std::make_shared<HeldTouchScreen>();
  platform::use(screen);
  Expected<SecretBytes> read = NTE_FAIL;
  std::thread reading{[&] { read = rndm(*touches, kTouchBytesPerSeedBlock); }};
  screen->showing.get_future().wait();
  const int outcome = runForked(
      [&] {
        ::alarm(kForkedChildPatienceSeconds);
        const int shown = screen->showings;
        const SecretBytes own = valueOf(rndm(*touches, kTouchBytesPerSeedBlock));
        EXPECT_EQ(screen->showings, shown + 1);
        replaceFile(sandboxDirectory() / "child", own.view());
      },
      [&] {
        screen->letGo.set_value();
        reading.join();
      });
  platform::use(std::shared_ptr<platform::TouchEntropyScreen>{});
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
  ASSERT_OK(read);
  EXPECT_NE(readFileIfPresent(sandboxDirectory() / "child"), toBytes(read->view()));
}

// Each search of the list copies the connection, and the copy makes a lock of its own: a fork made meanwhile must not
// wait for the search.
TEST_F(Seeding, AForkedChildFindsTheTouchScreenWhateverAThreadOfItsParentWasFinding) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const ModuleList sources = rndm_register_start();
  ASSERT_OK(supsys_register_all(*sources));
  EXPECT_TRUE(forkAmongCalls(100, 1000, [&] { EXPECT_OK(supsys_find_nickname(*sources, "ZEV_IRI")); }));
}

TEST(SeedFiles, AreConsumedFromTheEndOrCutBack) {
  using enum SeedFileMode;
  Bytes badChecksum = records(3);
  badChecksum.back() ^= 1;
  const Bytes partial = concat(records(2), Bytes(5, 9));
  const struct {
    SeedFileMode mode;
    Bytes first, second;
    std::size_t wanted;
    CspError result;
    std::size_t sizeAfter;
    Bytes output = {};
  } cases[] = {
      {MirroredWithCrc, records(10), records(10), 40, ERROR_SUCCESS, 8 * kRecord, concat(Bytes(32, 9), Bytes(8, 10))},
      {MirroredWithCrc, records(10), records(9), 32, NTE_BAD_DATA, 9 * kRecord},
      {MirroredWithCrc, partial, partial, 32, NTE_BAD_DATA, 2 * kRecord},
      {MirroredWithCrc, records(3), records(3), 100, ERROR_NOT_ENOUGH_MEMORY, 0},
      {MirroredWithCrc, badChecksum, badChecksum, 32, NTE_PROVIDER_DLL_FAIL, 2 * kRecord},
      {MirroredWithCrc, records(3), records(3, 2), 32, NTE_PROVIDER_DLL_FAIL, 2 * kRecord},
      {Mirrored, partial, partial, 8, ERROR_SUCCESS, kRecord + 29, concat(Bytes(3, 2), Bytes(5, 9))},
      {Mirrored, records(2), records(3), 32, ERROR_SUCCESS, kRecord, Bytes(32, 2)},
      // Zeros are refused also where the reading takes less than a record.
      {Mirrored, Bytes(2 * kRecord), Bytes(2 * kRecord), 16, NTE_PROVIDER_DLL_FAIL, kRecord + 16},
      {Mirrored, concat(records(1), Bytes(20)), concat(records(1), Bytes(20)), 40, NTE_PROVIDER_DLL_FAIL, 12},
      {Shares, partial, concat(records(2, 0x10), Bytes(5)), 3, ERROR_SUCCESS, kRecord, Bytes(3, 0x02 ^ 0x11)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(&test - cases);
    install("db1", test.first);
    install("db2", test.second);
    Bytes output(test.wanted);
    EXPECT_STATUS(uni_rndm({"TEST", test.mode, 2, "/db"}, output), test.result);
    EXPECT_EQ(output, test.result == ERROR_SUCCESS ? test.output : Bytes(test.wanted));
    EXPECT_EQ(file_size(seedFile("db1")), test.sizeAfter);
    EXPECT_EQ(file_size(seedFile("db2")), test.sizeAfter);
  }
}

// Shares that are copies of one file, or one file under several names, add up to zeros.
TEST(SeedFiles, SharesThatCancelAreRefused) {
  const Bytes share = records(10);
  for (const std::size_t count : {2, 8}) {
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(testing::Message() << count << (linked ? " names of one file" : " copies"));
      install("hdb1", share);
      for (std::size_t number = 2; number <= count; ++number) {
        const std::string folder = fmt::format("hdb{}", number);
        if (linked) {
          std::filesystem::remove(seedFile(folder));
          std::filesystem::create_symlink(seedFile("hdb1"), seedFile(folder));
        } else {
          install(folder, share);
        }
      }
      Bytes output(32);
      EXPECT_STATUS(uni_rndm({"TEST", SeedFileMode::Shares, count, "/hdb"}, output), NTE_PROVIDER_DLL_FAIL);
      EXPECT_EQ(output, Bytes(32));
      EXPECT_EQ(file_size(seedFile("hdb1")), 9 * kRecord);
    }
  }
}

SeedFileSet twoFiles(SeedFileMode mode) { return {"TEST", mode, 2, "/db"}; }

/// Ten records of data that no other stretch of it repeats, with their checksums.
Bytes randomRecords(std::uint32_t seed) {
  std::minstd_rand generator{seed};  // NOLINT(cert-msc*): the same files in every run.
  Bytes file;
  for (int record = 0; record < 10; ++record) {
    Bytes data(32);
    std::ranges::generate(data, [&] { return static_cast<std::uint8_t>(generator() >> 8); });
    append(file, concat(data, littleEndianBytes(algorithms::crc32(data))));
  }
  return file;
}

Bytes dataOf(ByteView records) {
  Bytes data;
  for (; !records.empty(); records = records.subspan(kRecord)) {
    append(data, records.first(32));
  }
  return data;
}

const ChildRoutine dieWhileReadingSeed{
    "dieWhileReadingSeed", [](const ChildArguments& arguments) {
      const FileFaults faults{Fault::Kill, std::stoul(arguments[1]), FileCalls::Visible, csp_get_paths().dudu};
      Bytes output(std::stoul(arguments[2]));
      static_cast<void>(uni_rndm(twoFiles(SeedFileMode{std::stoi(arguments[0])}), output));
    }};

// A reading cut short, at any change of a file, by a failure or a kill: what the next ones serve is seed that the files
// held, none of it served before and none of the zeros written over what was taken; the second at the latest serves.
TEST(SeedFiles, AnInterruptedReadingServesNeitherZerosNorARecordTwice) {
  using enum SeedFileMode;
  const Bytes first = randomRecords(1);
  const Bytes second = randomRecords(2);
  const struct {
    SeedFileMode mode;
    std::size_t wanted;
    bool linked = false;  ///< The second name is the first file's: its erasure writes zeros past the first one's cut.
  } readings[] = {{Mirrored, 32}, {Mirrored, 16}, {Mirrored, 16, true}, {MirroredWithCrc, 32}, {Shares, 32}};
  for (const auto [mode, wanted, linked] : readings) {
    Bytes seed = dataOf(first);
    if (mode == Shares) {
      algorithms::xor_into(seed, dataOf(second));
    }
    for (const Fault fault : {Fault::FailOnce, Fault::Kill}) {
      for (std::size_t call = 0;; ++call) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", " << wanted << " bytes"
                                        << (linked ? ", linked" : "") << ", fault " << static_cast<int>(fault)
                                        << ", call " << call);
        install("db1", first);
        if (linked) {
          std::filesystem::remove(seedFile("db2"));
          std::filesystem::create_symlink(seedFile("db1"), seedFile("db2"));
        } else {
          install("db2", mode == Shares ? second : first);
        }
        std::vector<Bytes> served;
        const auto read = [&] {
          Bytes output(wanted);
          if (uni_rndm(twoFiles(mode), output).ok()) {
            served.push_back(output);
          }
        };
        bool struck = false;
        if (fault == Fault::Kill) {
          const ChildArguments arguments{std::to_string(static_cast<int>(mode)), std::to_string(call),
                                         std::to_string(wanted)};
          struck = ChildProcess{dieWhileReadingSeed, arguments}.wait() == -SIGKILL;
        } else {
          const FileFaults faults{fault, call, FileCalls::All, csp_get_paths().dudu};
          read();
          struck = faults.struck();
        }
        if (!struck) {
          break;
        }
        const std::size_t before = served.size();
        for (int reading = 0; reading < 2 && served.size() == before; ++reading) {
          read();
        }
        EXPECT_GT(served.size(), before);
        std::vector<bool> taken(seed.size());
        for (const Bytes& output : served) {
          const auto found = std::ranges::search(seed, output);
          if (found.empty()) {
            ADD_FAILURE() << "not seed: " << hexString(output);
            continue;
          }
          const auto begin = taken.begin() + (found.begin() - seed.begin());
          EXPECT_EQ(std::find(begin, begin + std::ssize(output), true), begin + std::ssize(output));
          std::fill(begin, begin + std::ssize(output), true);
        }
      }
    }
  }
}

}  // namespace
}  // namespace krsdk::test

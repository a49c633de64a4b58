#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "platform/base/files.h"
#include "provider/carriers/fs/readers.h"
#include "provider/carriers/fs/script.h"
#include "provider/carriers/reader/api/carrier_api.h"
#include "provider/carriers/reader/api/file_api.h"
#include "provider/support/config.h"
#include "provider/support/paths.h"
#include "tests/provider/readers/intercepted_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace {

/// While set, it is asked about each sync, and answers with an error number.
const std::function<int(const std::filesystem::path&)>* onSync = nullptr;

}  // namespace

extern "C" int fsync(int fd) {
  if (onSync != nullptr) {
    if (const int error = (*onSync)(std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd))); error != 0) {
      errno = error;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace krsdk::test {
namespace {

using namespace csp;
namespace fs = std::filesystem;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;
using testing::UnorderedElementsAre;

ModuleContext readerNamed(std::string_view nickname) {
  return valueOf(supsys_find_nickname(*registeredReaders(), nickname));
}

void useLongNames() { ASSERT_OK(support_registry_put_long(R"(\config\KeyDevices\duzurev\Default\long_names)", 1)); }

std::vector<std::string> foldersOf(const SUPSYS_CONTEXT& reader, std::string_view pattern = {},
                                   Flags<FolderEnumFlag> flags = {}) {
  const auto walk = valueOf(rdr_folder_enum_open(reader, pattern, flags));
  std::vector<std::string> names;
  for (auto name = rdr_folder_enum_next(*walk); name.ok(); name = rdr_folder_enum_next(*walk)) {
    names.push_back(*name);
  }
  return names;
}

void createFolder(const SUPSYS_CONTEXT& reader, std::string_view folder, ContainerFile file = ContainerFile::Name) {
  ASSERT_OK(rdr_folder_open(reader, FolderAccess::Create, folder));
  ASSERT_OK(rdr_file_open(reader, kOpenToCreate, file));
  ASSERT_OK(rdr_file_write(reader, 0, asBytes("content")));
  ASSERT_OK(rdr_file_close(reader));
  ASSERT_OK(rdr_folder_close(reader));
}

unsigned modeOf(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()); }

fs::path writeScript(const std::string& body, const std::string& name = "labels.sh") {
  fs::path path = sandboxDirectory() / name;
  std::ofstream{path} << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

/// Sets the flash reader up as a group of drives, whose labels and mount directories `script` tells.
void useFlashDrives(const fs::path& script) {
  configureReader("FLASH", R"(PNP FLASH\Default)");
  ASSERT_OK(support_registry_put_long(R"(\config\KeyDevices\FLASH\Group)", 1));
  ASSERT_OK(support_registry_put_string(R"(\config\KeyDevices\FLASH\Script)", "labels"));
  ASSERT_OK(support_registry_put_string(R"(\config\apppath\labels)", script.string()));
}

TEST(KeysDirectory, OffersFreeShortNamesAndListsOnlyContainers) {
  const ModuleContext reader = readerNamed("DUZUREV");
  const auto freeName = [&](std::string_view pattern) { return foldersOf(*reader, pattern, FolderEnumFlag::FreeName); };

  EXPECT_THAT(freeName("my key"), ElementsAre("mygkey.000"));
  EXPECT_THAT(freeName("../\xD0\xBA-longer"), ElementsAre("uuvae-lo.000"));
  createFolder(*reader, "mygkey.000");
  createFolder(*reader, "mygkey.001", ContainerFile::Masks);
  createFolder(*reader, "other", ContainerFile::Header);
  fs::copy(ownKeysDirectory() / "other", ownKeysDirectory() / "no short name");

  EXPECT_THAT(freeName("my key"), ElementsAre("mygkey.002"));
  EXPECT_THAT(foldersOf(*reader), UnorderedElementsAre("mygkey.000", "other"));
  EXPECT_STATUS(rdr_folder_open(*reader, FolderAccess::Create, "other"), NTE_EXISTS);
  EXPECT_STATUS(rdr_folder_open(*reader, FolderAccess::Open, "missing"), ERROR_FILE_NOT_FOUND);
}

TEST(KeysDirectory, NoFolderNameLeadsOutOfIt) {
  struct Case {
    std::string name;
    CspError withShortNames;
    CspError withLongNames;
  };
  const ModuleContext shortNamed = readerNamed("DUZUREV");
  useLongNames();
  const ModuleContext longNamed = readerNamed("DUZUREV");

  for (const Case& test : std::vector<Case>{
           {".", ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
           {"..", NTE_NO_MEMORY, ERROR_INVALID_PARAMETER},
           {"../x", NTE_NO_MEMORY, ERROR_INVALID_PARAMETER},
           {"/tmp", NTE_NO_MEMORY, ERROR_INVALID_PARAMETER},
           {std::string{"..\0x", 4}, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
           {"a.b.c", NTE_NO_MEMORY, ERROR_SUCCESS},
           {"thirteen-long", ERROR_INVALID_PARAMETER, ERROR_SUCCESS},
       }) {
    SCOPED_TRACE(test.name);
    EXPECT_STATUS(rdr_folder_open(*shortNamed, FolderAccess::Create, test.name), test.withShortNames);
    EXPECT_STATUS(rdr_folder_open(*longNamed, FolderAccess::Create, test.name), test.withLongNames);
  }
  EXPECT_EQ(valueOf(support_opendir(csp_get_paths().keys)).size(), 1);
  EXPECT_TRUE(valueOf(rdr_get_universal_flags(*longNamed)).has(CarrierKind::FolderIsContainerName));
}

TEST(KeysDirectory, SharesOnlyTheMachinesContainers) {
  configureReader("HSM");
  for (const auto& [nickname, subdirectory] : {std::pair{"DUZUREV", ""}, std::pair{"HSM", "hsm_keys"}}) {
    const ModuleContext reader = readerNamed(nickname);
    createFolder(*reader, "own");
    ASSERT_OK(rdr_local_machine(*reader, true));
    createFolder(*reader, "shared");

    EXPECT_THAT(foldersOf(*reader), ElementsAre("shared"));
    EXPECT_EQ(modeOf(ownKeysDirectory() / subdirectory / "own"), 0700);
    EXPECT_EQ(modeOf(ownKeysDirectory() / subdirectory / "own/name.key"), 0600);
    EXPECT_EQ(modeOf(csp_get_paths().keys / subdirectory / "shared"), 0770);
    EXPECT_EQ(modeOf(csp_get_paths().keys / subdirectory / "shared/name.key"), 0660);
    EXPECT_EQ(reader_has(*reader, ReaderFeature::NeedsEncryptionCarrier), *subdirectory != '\0');
  }
}

TEST(KeysDirectory, HasOneFileOpenAtATime) {
  const ModuleContext reader = readerNamed("DUZUREV");
  createFolder(*reader, "box");
  ASSERT_OK(rdr_folder_open(*reader, FolderAccess::Open, "box"));
  Bytes content(16);

  EXPECT_STATUS(rdr_file_read(*reader, 0, content), SCARD_E_NOT_READY);
  EXPECT_STATUS(rdr_file_open(*reader, kOpenToRead, ContainerFile::Header), ERROR_FILE_NOT_FOUND);
  EXPECT_STATUS(rdr_file_open(*reader, kOpenToRead, ContainerFile{11}), ERROR_INVALID_PARAMETER);
  ASSERT_OK(rdr_file_open(*reader, kOpenToRead, ContainerFile::Name));
  EXPECT_STATUS(rdr_file_open(*reader, kOpenToRead, ContainerFile::Name), ERROR_INVALID_PARAMETER);
  EXPECT_STATUS(rdr_file_unlink(*reader, ContainerFile::Name), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(valueOf(rdr_file_read(*reader, 3, content)), 4);
  EXPECT_STATUS(rdr_file_chsize(*reader, 100), SCARD_W_UNSUPPORTED_CARD);
}

TEST(KeysDirectory, SucceedsOnlyOnceTheChangeIsOnDisk) {
  const ModuleContext reader = readerNamed("DUZUREV");
  std::vector<fs::path> synced;
  int error = 0;
  const std::function<int(const fs::path&)> observer = [&](const fs::path& path) {
    synced.push_back(path.filename());
    return error;
  };
  onSync = &observer;

  createFolder(*reader, "box");
  EXPECT_THAT(synced, ElementsAre(ownKeysDirectory().filename(), "name.key", "box"));

  error = ENOSPC;
  EXPECT_STATUS(rdr_folder_open(*reader, FolderAccess::Create, "full"), SCARD_E_READER_UNAVAILABLE);
  EXPECT_FALSE(fs::exists(ownKeysDirectory() / "full"));
  EXPECT_OK(rdr_folder_open(*reader, FolderAccess::Open, "box"));
  EXPECT_OK(rdr_file_open(*reader, kOpenToUpdate, ContainerFile::Name));
  EXPECT_OK(rdr_file_write(*reader, 0, asBytes("new")));
  EXPECT_STATUS(rdr_file_close(*reader), SCARD_E_READER_UNAVAILABLE);
  EXPECT_OK(rdr_file_open(*reader, kOpenToRead, ContainerFile::Name));
  EXPECT_OK(rdr_file_close(*reader));
  onSync = nullptr;
}

TEST(FloppyReader, HasItsDirectoryOnlyWhileConnected) {
  configureReader("FAT12", R"(FAT12_3\Default)");
  ASSERT_OK(support_registry_put_long(R"(\config\KeyDevices\FAT12\Group)", 1));
  fs::create_directory(csp_get_paths().base / "3");
  const ModuleContext reader = readerNamed("FAT12_3");

  EXPECT_STATUS(rdr_folder_open(*reader, FolderAccess::Create, "box"), ERROR_INVALID_PARAMETER);
  ASSERT_OK(supsys_connect(*reader));
  ASSERT_OK(rdr_lock(*reader, {}));
  createFolder(*reader, "box");
  ASSERT_OK(rdr_unlock(*reader));

  EXPECT_TRUE(fs::exists(csp_get_paths().base / "3/box/name.key"));
  EXPECT_THAT(foldersOf(*reader), ElementsAre("box"));
  EXPECT_EQ(valueOf(rdr_info_carrier_type(*reader)), "FAT12");
  EXPECT_STATUS(rdr_folder_enum_open(*valueOf(supsys_context_dup(*reader)), {}, {}), ERROR_INVALID_PARAMETER);

  const SUPSYS_CONTEXT drives{*fat12_reader_get_group_table()};
  GroupEnumeration walk{0, nullptr, nullptr, 0, [](const char*, std::uint16_t*) {}};
  ASSERT_OK(supsys_call(drives, SUPSYS_FUN_GROUP_ENUM_OPEN, &walk));
  EXPECT_EQ(walk.item_size, 14U);
  EXPECT_OK(supsys_call(drives, SUPSYS_FUN_GROUP_ENUM_CLOSE, &walk));
}

TEST(FlashReader, FindsDrivesByLabelAndNoticesWhenTheyChange) {
  const fs::path media = sandboxDirectory() / "media";
  const std::string hostile = "a $(touch owned); b";
  fs::create_directories(media / "12AB-34CD");
  const fs::path script = writeScript(fmt::format(R"([ "$1" = list ] && ls {0} || echo "{0}/$2")", media.string()));
  ASSERT_NO_FATAL_FAILURE(useFlashDrives(script));
  const ModuleList readers = registeredReaders();

  const ModuleContext reader = valueOf(supsys_find_nickname(*readers, "12AB-34CD"));
  ASSERT_OK(supsys_connect(*reader));
  ASSERT_OK(rdr_connect_carrier(*reader));
  createFolder(*reader, "box");
  EXPECT_TRUE(fs::exists(media / "12AB-34CD/box/name.key"));
  EXPECT_EQ(valueOf(rdr_unique_get(*reader)), "FLASH_12AB34CD");

  fs::rename(media / "12AB-34CD", media / hostile);
  EXPECT_STATUS(rdr_unique_get(*reader), ERROR_FILE_NOT_FOUND);
  EXPECT_STATUS(rdr_connect_carrier(*reader), ERROR_INVALID_PARAMETER);
  ASSERT_OK(rdr_register_all_ext(*readers, {RegistrationFlag::Strict, RegistrationFlag::Refresh}));
  EXPECT_THAT(namesIn(*readers), UnorderedElementsAre("DUZUREV", "Disk drive " + hostile));
  const ModuleContext renamed = valueOf(supsys_find_nickname(*readers, hostile));
  ASSERT_OK(rdr_connect_carrier(*renamed));
  EXPECT_THAT(foldersOf(*renamed), ElementsAre("box"));
}

// A mount directory is at most 1024 characters long with its closing "/".
TEST(FlashReader, RefusesAMountDirectoryTooLongForItsBuffer) {
  fs::path media = sandboxDirectory() / "media";
  while (media.string().size() < 900) {
    media /= std::string(100, 'd');
  }
  const auto ofLength = [&](std::size_t length) {
    const fs::path directory = media / std::string(length - media.string().size() - 1, 'e');
    fs::create_directories(directory);
    return directory.string();
  };
  const fs::path script = writeScript(fmt::format(
      R"(case "$1" in list) echo fits; echo over;; *) [ "$2" = fits ] && printf %s {} || printf %s {};; esac)",
      ofLength(1023), ofLength(1024)));
  ASSERT_NO_FATAL_FAILURE(useFlashDrives(script));
  const ModuleList readers = registeredReaders();
  for (const auto& [label, answer] : {std::pair{"fits", ERROR_SUCCESS}, {"over", ERROR_MORE_DATA}}) {
    const ModuleContext reader = valueOf(supsys_find_nickname(*readers, label));
    ASSERT_OK(supsys_connect(*reader));
    EXPECT_STATUS(rdr_connect_carrier(*reader), answer) << label;
  }
}

TEST(FlashReader, AScriptThatFailsHangsOrBabblesLeavesNoChild) {
  EXPECT_STATUS(run_script(writeScript("echo label; exit 3"), "list", ""), 3U);
  EXPECT_STATUS(run_script(writeScript("echo label; sleep 600"), "list", "", std::chrono::milliseconds{50}),
                SCARD_E_TIMEOUT);
  EXPECT_STATUS(run_script(sandboxDirectory() / "missing", "list", ""), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(valueOf(run_script(writeScript("yes 123456789 | head -n 20000"), "list", "")),
            std::vector<std::string>(102, "123456789"));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// A script may run as long as its limit, so a fork does not wait for one: a child forked while a thread of its parent
// runs one runs its own.
TEST(FlashReader, AForkedChildRunsAScriptThoughAThreadOfItsParentWasRunningOne) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const fs::path started = sandboxDirectory() / "started";
  const fs::path letGo = sandboxDirectory() / "letGo";
  ASSERT_EQ(::mkfifo(letGo.c_str(), S_IRUSR | S_IWUSR), 0);
  // Open for reading too, so that neither the script's open nor the write that lets it go waits for the other end.
  const FileDescriptor release{::open(letGo.c_str(), O_RDWR | O_CLOEXEC)};
  const fs::path waiting = writeScript(
      fmt::format("touch '{}'; read line < '{}'; echo parent", started.string(), letGo.string()), "wait.sh");
  std::thread running{[&] { EXPECT_OK(run_script(waiting, "list", "")); }};
  while (!fs::exists(started)) {
    std::this_thread::yield();
  }
  const fs::path quick = writeScript("echo child", "quick.sh");
  const int outcome = runForked([&] {
    ::alarm(kForkedChildPatienceSeconds);
    EXPECT_EQ(valueOf(run_script(quick, "list", "")), std::vector<std::string>{"child"});
  });
  EXPECT_EQ(::write(release.get(), "go\n", 3), 3);
  running.join();
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
}

// A registration asks a group of drives for its labels, which runs a script: a child forked while a thread of its
// parent registers the list again refreshes it too, and registers the whole of it, though the thread had begun.
TEST(FlashReader, AForkedChildRefreshesTheReadersThoughAThreadOfItsParentWasRefreshingThem) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const fs::path media = sandboxDirectory() / "media";
  fs::create_directories(media / "12AB-34CD");
  const fs::path started = sandboxDirectory() / "started";
  const fs::path letGo = sandboxDirectory() / "letGo";
  ASSERT_EQ(::mkfifo(letGo.c_str(), S_IRUSR | S_IWUSR), 0);
  const FileDescriptor release{::open(letGo.c_str(), O_RDWR | O_CLOEXEC)};
  const fs::path script =
      writeScript(fmt::format(R"([ "$1" = list ] && ls '{}' || echo "{}/$2")", media.string(), media.string()));
  ASSERT_NO_FATAL_FAILURE(useFlashDrives(script));
  const ModuleList readers = registeredReaders();
  // Only the first that runs it waits.
  writeScript(
      fmt::format("[ -e '{0}' ] || {{ touch '{0}'; read line < '{1}'; }}; [ \"$1\" = list ] && ls '{2}' || "
                  "echo \"{2}/$2\"",
                  started.string(), letGo.string(), media.string()));
  fs::create_directories(media / "56EF-78AB");
  std::thread refreshing{[&] {
    EXPECT_OK(rdr_register_all_ext(*readers, {RegistrationFlag::Strict, RegistrationFlag::Force}));
  }};
  while (!fs::exists(started)) {
    std::this_thread::yield();
  }
  const int outcome = runForked(
      [&] {
        ::alarm(kForkedChildPatienceSeconds);
        EXPECT_OK(rdr_register_all_ext(*readers, {RegistrationFlag::Strict, RegistrationFlag::Refresh}));
        EXPECT_THAT(namesIn(*readers), UnorderedElementsAre("DUZUREV", "Disk drive 12AB-34CD", "Disk drive 56EF-78AB"));
      },
      [&] {
        EXPECT_EQ(::write(release.get(), "go\n", 3), 3);
        refreshing.join();
      });
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
}

// A registration drops the entries of a drive that has gone only once its pass is over, and a thread of the parent may
// have noted the groups as they are by then: a child forked meanwhile registers the whole list, and drops them too.
TEST(FlashReader, AForkedChildDropsADriveThatAThreadOfItsParentFoundGone) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  InterceptedReader module;
  const fs::path media = sandboxDirectory() / "media";
  fs::create_directories(media / "12AB-34CD");
  fs::create_directories(media / "56EF-78AB");
  const fs::path script =
      writeScript(fmt::format(R"([ "$1" = list ] && ls '{}' || echo "{}/$2")", media.string(), media.string()));
  ASSERT_NO_FATAL_FAILURE(useFlashDrives(script));
  const ModuleList readers = registeredReaders();
  ASSERT_THAT(namesIn(*readers), Contains("Disk drive 56EF-78AB"));
  fs::remove(media / "56EF-78AB");
  // The thread waits in the module that the pass registers after the drives.
  HeldRegistration<RegisterRequest> refreshing{module, *readers, SUPSYS_FUN_REGISTER};
  const int outcome = runForked(
      [&] {
        ::alarm(kForkedChildPatienceSeconds);
        EXPECT_OK(rdr_register_all_ext(*readers, {RegistrationFlag::Strict, RegistrationFlag::Refresh}));
        EXPECT_THAT(namesIn(*readers), AllOf(Contains("Disk drive 12AB-34CD"), Not(Contains("Disk drive 56EF-78AB"))));
      },
      [&] { refreshing.letGo(); });
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
  EXPECT_THAT(namesIn(*readers), AllOf(Contains("Disk drive 12AB-34CD"), Not(Contains("Disk drive 56EF-78AB"))));
}

TEST(DirectoryReader, ServesTheListedDirectoriesWhileTheyAreListed) {
  const std::string section = R"(\config\KeyDevices\DIR\PNP DIR\Default)";
  const auto list = [&](const std::vector<std::string>& items) {
    ASSERT_OK(support_registry_put_multi_string(section + R"(\Items)", items));
  };
  const std::string first = fmt::format(" *A; ( id-1 ) = {};", sandboxDirectory().string());
  configureReader("DIR", R"(PNP DIR\Default)");
  ASSERT_OK(support_registry_put_long(R"(\config\KeyDevices\DIR\Group)", 1));
  ASSERT_OK(support_registry_put_long(section + R"(\CheckMode)", 1));
  list({first, "B(id-2)=/nowhere"});
  EXPECT_THAT(namesIn(*registeredReaders()), ElementsAre("Directory B", "Directory A", "DUZUREV"));

  const ModuleContext reader = readerNamed("A");
  createFolder(*reader, "box");
  EXPECT_TRUE(fs::exists(sandboxDirectory() / "box/name.key"));
  EXPECT_EQ(valueOf(rdr_unique_get(*reader)), "id-1");
  EXPECT_OK(rdr_lock(*reader, {}));

  list({"A(id-3)=/elsewhere"});
  EXPECT_STATUS(rdr_lock(*reader, {}), SCARD_E_NO_SMARTCARD);
  EXPECT_EQ(registeredReaders()->refresh().marks, 0xE8C1);  // CRC-16/ARC of "a".

  for (const std::string malformed : {"B=/x", "B)id(=/x", "B=(id)/x", "(id)=/x", "B()=/x", "B(id)= "}) {
    list({first, malformed});
    EXPECT_THAT(namesIn(*registeredReaders()), ElementsAre("DUZUREV")) << malformed;
  }
}

}  // namespace
}  // namespace krsdk::test

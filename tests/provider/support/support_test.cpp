#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "platform/base/files.h"
#include "provider/support/config.h"
#include "provider/support/identity.h"
#include "provider/support/libraries.h"
#include "provider/support/named_mutex.h"
#include "provider/support/paths.h"
#include "provider/support/resources.h"
#include "provider/support/text.h"
#include "provider/support/trace.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/foreign_folders.h"
#include "tests/support/provider_test.h"
#include "tests/support/sandbox.h"

namespace krsdk::test {
namespace {

using namespace csp;
using testing::ElementsAre;
namespace fs = std::filesystem;

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr std::string_view kCounter = R"(\global\test\counter)";

const std::string kAwkwardText = "a\n[config]\nKCLevel = 3 \"quoted\" \\x41 %41\\";
const std::string kAwkwardKey = "\\local\\ a]\n[b %41\\# c=d ";

const ChildRoutine readBack{"readBack", [](const ChildArguments&) {
                              EXPECT_EQ(valueOf(support_registry_get_long(R"(\LOCAL\\Test\NUMBER)")), -5);
                              EXPECT_TRUE(valueOf(support_registry_get_bool(R"(\local\test\number)")));
                              EXPECT_EQ(valueOf(support_registry_get_hex(R"(\local\test\bytes)")), hex("00ff10"));
                              EXPECT_THAT(valueOf(support_registry_get_multi_string(R"(\local\test\list)")),
                                          ElementsAre("a, b", kAwkwardText));
                              EXPECT_EQ(valueOf(support_registry_get_string(kAwkwardKey)), kAwkwardText);
                              EXPECT_THAT(valueOf(support_registry_search("local", RegistrySearch::Sections)),
                                          ElementsAre("test", " a]\n[b %41"));
                              EXPECT_OK(support_registry_put_long(R"(\local\test\number)", 7));
                            }};

TEST(Config, ValuesOfEveryTypeReachOtherProcesses) {
  ASSERT_OK(support_registry_put_long(R"(\local\test\number)", -5));
  ASSERT_OK(support_registry_put_hex(R"(\local\test\bytes)", hex("00ff10")));
  ASSERT_OK(support_registry_put_multi_string(R"(\local\test\list)", {"a, b", kAwkwardText}));
  ASSERT_OK(support_registry_put_string(kAwkwardKey, kAwkwardText));
  EXPECT_EQ(valueOf(support_registry_get_long(R"(\local\test\number)")), -5);

  EXPECT_TRUE(ChildProcess(readBack).succeeds());

  EXPECT_EQ(valueOf(support_registry_get_long(R"(\local\test\number)")), 7);
  EXPECT_EQ(fs::status(csp_get_paths().users / support_user_name() / "local.ini").permissions(), kOwnerOnly);
}

TEST(Config, FailuresAndDeletion) {
  ASSERT_OK(support_registry_put_string(R"(\global\a\b\text)", "x"));
  EXPECT_STATUS(support_registry_get_long(R"(\global\a\b\text)"), ERROR_FILE_INVALID);
  EXPECT_STATUS(support_registry_get_bool(R"(\global\a\b\text)"), ERROR_FILE_INVALID);
  EXPECT_STATUS(support_registry_get_string(R"(\local\a\b\text)"), ERROR_FILE_NOT_FOUND);
  EXPECT_STATUS(support_registry_get_string("\\global\\" + std::string(1024, 'x')), ERROR_INVALID_PARAMETER);
  EXPECT_STATUS(support_registry_delete_param(R"(\global\a\text)"), ERROR_FILE_NOT_FOUND);

  EXPECT_OK(support_registry_test_section(R"(\global\a)"));
  EXPECT_OK(support_registry_delete_section(R"(\global\A\)"));
  EXPECT_STATUS(support_registry_get_string(R"(\global\a\b\text)"), ERROR_FILE_NOT_FOUND);
  EXPECT_STATUS(support_registry_delete_section(R"(\global\a)"), ERROR_FILE_NOT_FOUND);
}

TEST(Config, TheDefaultIsWrittenOnceAndHandEditsSurviveAWrite) {
  EXPECT_THAT(valueOf(support_registry_search(R"(\CONFIG\Random\)", RegistrySearch::Sections)),
              ElementsAre("ZOZU", "SYSTEM", "ZEV_IRI"));
  const fs::path file = csp_get_paths().etc / "config.ini";
  EXPECT_EQ(fs::status(file).permissions(), kOwnerOnly);

  std::ofstream{file} << "[config\\Parameters]\r\n; mine\r\n dialog_timeout=0x1e\r\nbroken = \"open\r\n";
  EXPECT_EQ(support_get_dialog_timeouts().brief.count(), 30);
  EXPECT_STATUS(support_registry_get_string(R"(\config\parameters\broken)"), ERROR_FILE_INVALID);
  EXPECT_STATUS(support_registry_test_section(R"(\config\Random)"), ERROR_FILE_NOT_FOUND);

  ASSERT_OK(support_registry_put_bool(R"(\config\parameters\added)", true));
  EXPECT_EQ(asText(*readFileIfPresent(file)),
            "[config\\Parameters]\n; mine\ndialog_timeout = 30\nbroken = \"open\nadded = true\n");
}

const ChildRoutine readNumber{"readNumber", [](const ChildArguments& arguments) {
                                EXPECT_EQ(valueOf(support_registry_get_long(R"(\local\test\number)")),
                                          std::stoll(arguments.at(0)));
                              }};

// A writer killed in the middle leaves its copy of the file beside it. The next process that reads the settings
// removes such copies; a writer that is alive holds the writers' lock while its copy exists, and keeps it.
TEST(Config, CopiesThatKilledWritersLeftGoAtStartButNotThoseOfALiveWriter) {
  ASSERT_OK(support_registry_put_long(R"(\local\test\number)", 1));
  ASSERT_OK(support_registry_put_long(R"(\global\test\number)", 1));
  const std::vector<fs::path> folders{csp_get_paths().etc, csp_get_paths().users,
                                      csp_get_paths().users / support_user_name()};
  for (const fs::path& folder : folders) {
    std::ofstream{folder / ".pending-Ab12Cd"} << "[local\\test]\nnumber = 0\n";
  }
  EXPECT_TRUE(ChildProcess(readNumber, {"1"}).succeeds());
  for (const fs::path& folder : folders) {
    EXPECT_FALSE(fs::exists(folder / ".pending-Ab12Cd")) << folder;
  }

  const fs::path lockFile = csp_get_paths().tmp / "config.lock";
  const fs::path copy = folders.back() / ".pending-Ef34Gh";
  std::optional<FileLock> writing{lockFile};
  std::ofstream{copy} << "[local\\test]\nnumber = 2\n";
  ChildProcess reader{readNumber, {"2"}};
  while (fs::exists(copy) && lockWaiters(lockFile).empty()) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(fs::exists(copy)) << "the copy of a live writer was removed";
  fs::rename(copy, folders.back() / "local.ini");
  writing.reset();
  EXPECT_TRUE(reader.succeeds());
}

constexpr int kIncrements = 20;

void increment() {
  for (int i = 0; i < kIncrements; ++i) {
    const auto outer = valueOf(ubi_mutex_lock("counter"));
    { const auto inner = valueOf(ubi_mutex_lock("counter")); }
    EXPECT_OK(support_registry_put_long(kCounter, support_registry_get_long(kCounter).value_or(0) + 1));
  }
}

const ChildRoutine incrementing{"incrementing", [](const ChildArguments&) { increment(); }};

TEST(Config, IsNeitherReadNorWrittenWhileAnotherUserCouldChangeItsFolder) {
  constexpr std::string_view kNumber = R"(\config\test\number)";
  ASSERT_OK(support_registry_put_long(kNumber, 1));
  const fs::path root = csp_get_paths().root;
  const auto settings = readFileIfPresent(root / "etc" / "config.ini");

  // Checked at each reading, not once: the folder may change under a running app.
  fs::permissions(root, fs::perms::all);
  EXPECT_STATUS(support_registry_get_long(kNumber), ERROR_ACCESS_DENIED);
  EXPECT_STATUS(support_registry_put_long(kNumber, 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(readFileIfPresent(root / "etc" / "config.ini"), settings);
  fs::permissions(root, fs::perms::owner_all);
  EXPECT_EQ(valueOf(support_registry_get_long(kNumber)), 1);

  // A link is judged by the folder that it leads to.
  const fs::path open = plantFolder(sandboxDirectory() / "open", 0777);
  fs::rename(root / "etc", open / "etc");
  fs::create_directory_symlink(open / "etc", root / "etc");
  EXPECT_STATUS(support_registry_get_long(kNumber), ERROR_ACCESS_DENIED);
}

TEST(Libraries, OneInAFolderThatAnotherUserCouldChangeIsNotLoaded) {
  const fs::path own = plantLibrary(plantFolder(sandboxDirectory() / "own", 0700));
  const fs::path open = plantLibrary(plantFolder(sandboxDirectory() / "open", 0777));
  // A road that the kernel follows, but that leads further than a real path may be: it cannot be judged.
  const fs::path road = plantLibrary(plantLongRoad(plantFolder(sandboxDirectory() / "road", 0700)));
  const fs::path other = plantFolder(sandboxDirectory() / "other", 0700);
  struct Case {
    std::string name;
    fs::path library;
    bool loads;
  };
  std::vector<Case> cases{
      {"own", own, true},
      {"open", open, false},
      {"link", plantLink(other / "liblink.so", open), false},
      {"road", road, false},
      {"loop", plantLink(other / "loop", other / "loop") / "libplanted.so", false},
  };
  if (::geteuid() == 0) {  // Only root can give a link to another user.
    cases.push_back({"theirs", plantLink(other / "libtheirs.so", own, kOtherUser), false});
  }
  for (const Case& planted : cases) {
    SCOPED_TRACE(planted.name);
    ASSERT_OK(
        support_registry_put_string(fmt::format(R"(\config\apppath\{})", planted.name), planted.library.native()));
    EXPECT_STATUS(support_load_library_registry(planted.name), planted.loads ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    EXPECT_EQ(wasLoaded(planted.library), planted.loads);
  }
}

// What is loaded is what was judged: the link that led there, pointed elsewhere later, changes nothing.
TEST(Libraries, OneIsLoadedFromWhereItsPathLedWhenItWasJudged) {
  const fs::path first = plantLibrary(plantFolder(sandboxDirectory() / "first", 0700));
  const fs::path second = plantLibrary(plantFolder(sandboxDirectory() / "second", 0700));
  const fs::path link = plantLink(sandboxDirectory() / "current", first.parent_path());
  ASSERT_OK(support_registry_put_string(R"(\config\apppath\flipped)", (link / first.filename()).native()));
  const JudgedFolders call;
  EXPECT_NO_THROW(checkOwnFile(link / first.filename()));
  fs::remove(link);
  plantLink(link, second.parent_path());
  EXPECT_OK(support_load_library_registry("flipped"));
  EXPECT_TRUE(wasLoaded(first));
  EXPECT_FALSE(wasLoaded(second));
}

TEST(NamedMutex, ExcludesThreadsAndProcesses) {
  ChildProcess child{incrementing};
  std::thread other{increment};
  increment();
  other.join();
  ASSERT_TRUE(child.succeeds());
  EXPECT_EQ(valueOf(support_registry_get_long(kCounter)), 3 * kIncrements);
}

TEST(NamedMutex, IsNotKeptByAChildThatWasForkedWhileItWasHeld) {
  std::optional lock{valueOf(ubi_mutex_lock("counter"))};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  lock.reset();

  const FileDescriptor file{::open((csp_get_paths().tmp / "counter.mutex").c_str(), O_RDONLY)};
  EXPECT_EQ(::flock(file.get(), LOCK_EX | LOCK_NB), 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// A host may fork while a thread of its own counts under the mutex: the child waits for the parent's hold on the
// mutex and on the settings, as another process would, and not for ever.
TEST(NamedMutex, AChildForkedWhileAThreadOfItsParentHeldItWaitsOnlyForTheParent) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EXPECT_TRUE(forkAmongWork(100, increment, [](int) {
    const auto lock = valueOf(ubi_mutex_lock("counter"));
    EXPECT_OK(support_registry_put_long(kCounter, support_registry_get_long(kCounter).value_or(0) + 1));
  }));
}

// A drive's reader keeps its mutex open, and a host may fork while a thread of its own holds it: the child locks what
// it inherited as another process would, once the parent lets go.
TEST(NamedMutex, AForkedChildLocksOneOpenedBeforeTheForkThoughAThreadOfItsParentHeldIt) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  const NamedMutex opened = valueOf(ubi_mutex_open("counter"));
  std::promise<void> holding;
  std::promise<void> letGo;
  std::thread holder{[&] {
    const NamedMutexLock lock = valueOf(ubi_mutex_lock(opened));
    holding.set_value();
    letGo.get_future().wait();
  }};
  holding.get_future().wait();
  const int outcome = runForked(
      [&] {
        ::alarm(kForkedChildPatienceSeconds);
        const NamedMutexLock lock = valueOf(ubi_mutex_lock(opened));
        EXPECT_OK(support_registry_put_long(kCounter, 1));
      },
      [&] {
        letGo.set_value();
        holder.join();
      });
  EXPECT_EQ(outcome, 0) << (outcome == -SIGALRM ? "the child waited for ever" : "");
  EXPECT_EQ(valueOf(support_registry_get_long(kCounter)), 1);
}

/// In a fresh process, whose first named mutex another thread opens while a fork waits for the threads at work.
const ChildRoutine forkAsTheFirstNamedMutexOpens{
    "forkAsTheFirstNamedMutexOpens",
    [](const ChildArguments&) { EXPECT_TRUE(forkAtABusyMoment([] { EXPECT_OK(ubi_mutex_open("counter")); })); }};

TEST(NamedMutex, AForkedChildOpensOneThoughAThreadOfItsParentOpenedTheFirstDuringTheFork) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EXPECT_TRUE(ChildProcess{forkAsTheFirstNamedMutexOpens}.succeeds());
}

/// A process's first trace reads which levels to write from the settings, which wait while another holds their writers'
/// lock. A child forked while a thread waits there traces as soon as the lock is let go, as the thread does.
const ChildRoutine forkWhileTheTraceReadsItsSettings{
    "forkWhileTheTraceReadsItsSettings", [](const ChildArguments&) {
      createPrivateDirectories(csp_get_paths().tmp);
      const fs::path lockFile = csp_get_paths().tmp / "config.lock";
      std::optional<FileLock> writing{lockFile};
      std::atomic<bool> traced = false;
      std::thread tracing{[&] {
        support_print_is(TSupportDbContext::Support, TraceLevel::Error);
        traced = true;
      }};
      while (lockWaiters(lockFile).empty()) {
        ASSERT_FALSE(traced) << "the first trace read no settings";
        std::this_thread::yield();
      }
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::alarm(kForkedChildPatienceSeconds);
        ::_exit(support_print_is(TSupportDbContext::Support, TraceLevel::Error) ? 0 : 1);
      }
      writing.reset();
      tracing.join();
      int outcome = 0;
      ASSERT_EQ(::waitpid(child, &outcome, 0), child);
      EXPECT_TRUE(WIFEXITED(outcome) && WEXITSTATUS(outcome) == 0)
          << (WIFSIGNALED(outcome) && WTERMSIG(outcome) == SIGALRM ? "the child waited for ever" : "");
    }};

TEST(Trace, AChildForkedWhileAThreadReadsItsSettingsTracesToo) {
  KRSDK_SKIP_A_FORK_AMONG_THREADS();
  EXPECT_TRUE(ChildProcess(forkWhileTheTraceReadsItsSettings).succeeds());
}

TEST(NamedMutex, LockFilesStayInTheirFolderAndFollowNoLink) {
  const fs::path folder = csp_get_paths().tmp;
  for (const std::string& name : {std::string{"../x"}, std::string(1023, '/'), std::string(1022, '/') + "."}) {
    EXPECT_OK(ubi_mutex_lock(name));
  }
  const auto files = valueOf(support_opendir(folder));
  ASSERT_EQ(files.size(), 3U);
  EXPECT_EQ(fs::status(folder / files[0].name).permissions(), kOwnerOnly);

  fs::create_symlink(csp_get_paths().keys / "victim", folder / "planted.mutex");
  EXPECT_STATUS(ubi_mutex_lock("planted"), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(csp_get_paths().keys / "victim"));
}

TEST(Paths, ShortcutsLeadIntoTheDataDirectoryOnly) {
  const fs::path directory = valueOf(support_path2dir(R"(\protected_local\hsm_keys\)"));
  EXPECT_EQ(directory, csp_get_paths().keys / support_user_name() / "hsm_keys");
  EXPECT_EQ(fs::status(directory).permissions(), fs::perms::owner_all);
  for (const auto* path : {R"(\PROTECTED_GLOBAL\..\x)", R"(\CONFIG\/etc)", R"(\ELSEWHERE)", ""}) {
    EXPECT_STATUS(support_path2dir(path), ERROR_INVALID_PARAMETER) << path;
  }
}

TEST(Text, ConversionsAreWholeOrRefused) {
  EXPECT_EQ(valueOf(recode("Ёж1", CodePage::Utf8, CodePage::Ansi)), asText(hex("a8e631")));
  EXPECT_EQ(valueOf(MultiByteToWideChar(CodePage::Iso8859_5, "\xa1")), U"Ё");
  EXPECT_EQ(valueOf(WideCharToMultiByte(CodePage::Utf8, U"中")), "中");
  EXPECT_STATUS(recode("1234中", CodePage::Utf8, CodePage::Ansi), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_STATUS(MultiByteToWideChar(CodePage::Utf8, "a\xd0"), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Text, APatternMustMatchTheWholeText) {
  EXPECT_TRUE(valueOf(support_regex_match("1234", "[0-9]{4}|x")));
  EXPECT_FALSE(valueOf(support_regex_match("1234a", "[0-9]{4}|x")));
  EXPECT_STATUS(support_regex_match("", "[0-"), NTE_INVALID_PARAMETER);
}

}  // namespace
}  // namespace krsdk::test

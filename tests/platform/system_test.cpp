// The system facts and file operations the core relies on, on every system.
#include "platform/system.h"

#include <gtest/gtest.h>

#include "platform/autostart.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/config_home.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qo::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fresh folder of this test's own below the system's temporary folder.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() /
            ("qo-system-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST(SystemFacts, EnvironmentValuesFitOrReadAsEmpty) {
  qo::testing::SetTestVariable("QO_TEST_SHORT", "abc");
  qo::testing::SetTestVariable("QO_TEST_MISSING", nullptr);
  const std::string longValue(300, 'x');
  qo::testing::SetTestVariable("QO_TEST_LONG", longValue.c_str());

  struct Case {
    const char* name;
    std::size_t size;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"QO_TEST_SHORT", 16, true, "abc"},
      {"QO_TEST_SHORT", 4, true, "abc"},   // exactly fits with its terminator
      {"QO_TEST_SHORT", 3, false, ""},     // one short: reads as empty
      {"QO_TEST_MISSING", 16, false, ""},  // missing
      {"QO_TEST_LONG", 260, false, ""},    // longer than 259 characters
  };
  for (const Case& c : cases) {
    char buf[400];
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_EQ(GetEnvironmentValue(c.name, buf, c.size), c.found) << c.name << " " << c.size;
    EXPECT_STREQ(buf, c.value) << c.name << " " << c.size;
  }
}

TEST(SystemFacts, ProcessFactsAreThoseOfThisProcess) {
  EXPECT_NE(CurrentProcessId(), 0u);
  std::uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, CurrentThreadId());
  EXPECT_FALSE(ComputerName().empty());
  // A 64-bit program (and every Linux one) is not running under the 32-bit layer.
  if (sizeof(void*) == 8) {
    EXPECT_FALSE(RunningUnderWow64());
  }
  const std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::exists(exe)) << exe;
}

#if defined(_WIN32)
// Raised within the normal priority class, which any program may do: the board threads above
// the loop.
TEST(ThreadUrgencyTest, RaisesTheThreadWithinTheNormalClass) {
  struct Case {
    ThreadUrgency urgency;
    int priority;
  };
  for (const Case& c : {Case{ThreadUrgency::kLoop, THREAD_PRIORITY_ABOVE_NORMAL},
                        Case{ThreadUrgency::kBoard, THREAD_PRIORITY_HIGHEST}}) {
    std::thread([&] {
      EXPECT_FALSE(UrgeCurrentThread(c.urgency).empty());
      EXPECT_EQ(GetThreadPriority(GetCurrentThread()), c.priority);
    }).join();
  }
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}
#else
// What a Linux thread gets (real-time priority, RealtimeKit's, or a short time slice) depends on
// the user and the system bus: tests/platform/linux/thread_urgency_test.cpp runs each case as an
// ordinary user.
#endif

TEST_F(SystemTest, RoamingFolderHasNoTrailingSeparator) {
  const std::string folder = RoamingAppDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(IsPathSeparator(folder.back())) << folder;
  EXPECT_TRUE(fs::is_directory(folder)) << folder;
}

#if defined(_WIN32)
// The shell's folder cannot be redirected through APPDATA, so tests point the program elsewhere.
TEST_F(SystemTest, RoamingFolderFollowsTheTestOverride) {
  const std::string with = root_.generic_string() + "/roaming//";
  qo::testing::SetTestVariable("QO_APPDATA_FOLDER", with.c_str());
  const std::string folder = RoamingAppDataFolder();
  qo::testing::SetTestVariable("QO_APPDATA_FOLDER", nullptr);
  EXPECT_EQ(folder, (root_ / "roaming").string());
  EXPECT_NE(RoamingAppDataFolder(), folder);
}
#endif

TEST_F(SystemTest, CreatesEveryMissingFolder) {
  const std::string deep = Path("a") + "/b/c";
  EXPECT_TRUE(CreateDirectories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(CreateDirectories(deep)) << "an existing folder is fine";
#if defined(_WIN32)
  const std::string mixed = Path("d") + "\\e/f";
  EXPECT_TRUE(CreateDirectories(mixed));
  EXPECT_TRUE(fs::is_directory(root_ / "d" / "e" / "f"));
#endif
  std::ofstream(Path("file")) << "x";
  EXPECT_FALSE(CreateDirectories(Path("file"))) << "a file is not a folder";
  EXPECT_FALSE(CreateDirectories(Path("file") + "/below"));
}

TEST_F(SystemTest, AppendTextEndsLinesAsTheSystemDoes) {
  const std::string path = Path("log.txt");
  ASSERT_TRUE(AppendText(path.c_str(), "one\n", 4));
  ASSERT_TRUE(AppendText(path.c_str(), "two\nthree", 9));
#if defined(_WIN32)
  EXPECT_EQ(ReadBytes(path), "one\r\ntwo\r\nthree");
#else
  EXPECT_EQ(ReadBytes(path), "one\ntwo\nthree");
#endif
  // Longer than the translation buffer, all line feeds.
  const std::string many(3000, '\n');
  const std::string path2 = Path("many.txt");
  ASSERT_TRUE(AppendText(path2.c_str(), many.data(), many.size()));
#if defined(_WIN32)
  EXPECT_EQ(fs::file_size(path2), 6000u);
#else
  EXPECT_EQ(fs::file_size(path2), 3000u);
#endif
  EXPECT_FALSE(AppendText(Path("missing/x.txt").c_str(), "x", 1));
}

TEST_F(SystemTest, FileStateAndWholeReads) {
  const std::string path = Path("f.ini");
  EXPECT_EQ(GetFileState(path.c_str()), FileState::kMissing);
  std::string content = "stale";
  EXPECT_EQ(ReadWholeFile(path, &content), ReadResult::kMissing);
  EXPECT_TRUE(content.empty());
  EXPECT_EQ(ReadWholeFile(Path("nofolder/f.ini"), &content), ReadResult::kMissing);

  std::ofstream(path, std::ios::binary) << "a\r\nb\n";
  EXPECT_EQ(GetFileState(path.c_str()), FileState::kExists);
  EXPECT_EQ(ReadWholeFile(path, &content), ReadResult::kRead);
  EXPECT_EQ(content, "a\r\nb\n") << "read byte for byte";
  EXPECT_EQ(ReadWholeFile(root_.string(), &content), ReadResult::kFailed) << "a folder";
}

TEST_F(SystemTest, ReplaceFileContentsReplacesWholeAndLeavesNothingBeside) {
  const std::string path = Path("QUENMAR.INI");
  ASSERT_TRUE(ReplaceFileContents(path, "[S]\r\nK=1\r\n"));
  EXPECT_EQ(ReadBytes(path), "[S]\r\nK=1\r\n");
  ASSERT_TRUE(ReplaceFileContents(path, "[S]\nK=2\n"));
  EXPECT_EQ(ReadBytes(path), "[S]\nK=2\n") << "no line-ending translation";
  ASSERT_TRUE(ReplaceFileContents(path, ""));
  EXPECT_EQ(fs::file_size(path), 0u);
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(root_)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary file left behind";
  EXPECT_FALSE(ReplaceFileContents(Path("nofolder/QUENMAR.INI"), "x"));
}

TEST(Autostart, TheEntryStartsThisProgramAndIsRemovedAgain) {
  // Linux: the autostart folder is below XDG_CONFIG_HOME, the test's own.
  qo::testing::TempConfigHome home;
  const bool before = AutostartEnabled();
  const auto entryOfThisProgram = [] {
#if defined(_WIN32)
    // The Run value the installer's "Start with Windows" writes.
    char value[1024] = {};
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                     "Quenmar Orvik", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      return std::string("no value");
    return std::string(value) == "\"" + ExecutablePath() + "\"" ? std::string("ours")
                                                                : std::string(value);
#else
    const std::string text = ReadBytes(AutostartPlace());
    if (text.rfind("[Desktop Entry]\nType=Application\n", 0) != 0)
      return "not a desktop entry: " + text;
    return text.find("\nExec=\"" + ExecutablePath() + "\"\n") != std::string::npos
               ? std::string("ours")
               : text;
#endif
  };
#if !defined(_WIN32)
  EXPECT_EQ(AutostartPlace(), home.Root() + "/autostart/quenmar-orvik.desktop");
#endif
  // Each step twice: writing what is there, or removing what is not, is no fault.
  for (const bool on : {false, false, true, true, false, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    EXPECT_EQ(SetAutostart(on), "");
    EXPECT_EQ(AutostartEnabled(), on);
    if (on) {
      EXPECT_EQ(entryOfThisProgram(), "ours");
    }
  }
  SetAutostart(before);
}

}  // namespace
}  // namespace qo::platform

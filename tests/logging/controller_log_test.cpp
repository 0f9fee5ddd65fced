/*
 * Checks the controller log by writing real entries under a temporary root and reading the file
 * back. The fixture rebuilds the expected path from today's date and the current thread ID, and
 * the tests compare it with the path the log reports or read the file there. Entries skips the
 * fixed-size header and splits the remaining lines into fields, while tests about the header or
 * cut lines use the raw lines. Two tests cover how the named mutex decides whether an unforced log
 * writes, and the last drives LogControllerFault without creating a log object itself.
 */
#include "logging/controller_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/named_objects.h"
#include "platform/system.h"
#include "support/config_home.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using testing::ReadLines;
using testing::ReadWholeFile;
using testing::TempConfigHome;

// tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 (2, 5, 124) gives "03-05-24".
std::string TodayFolderName() {
  const std::tm local = testing::LocalNow();
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%02u-%02u-%02u", unsigned(local.tm_mon + 1) % 100u,
                unsigned(local.tm_mday) % 100u, unsigned(local.tm_year) % 100u);
  return buf;
}

std::string Hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%X", value);
  return buf;
}

const std::string kRule(80, '*');
// Summed block by block in file order: rules, title, twelve lines checked only by prefix, blanks,
// IDs, blank, rules. The total, 25, is also the index of the first entry.
constexpr int kHeaderLines = 2 + 3 + 12 + 2 + 3 + 1 + 2;

// Lines after the header, cut into level, thread, function field and message.
struct Entry {
  int level;
  std::string thread, function, message;
};

// A line that doesn't fit the layout is reported and skipped, so the result can be shorter than
// the file. ADD_FAILURE is used because the ASSERT macros need a function returning void.
std::vector<Entry> Entries(const std::string& path) {
  static const std::regex kLayout(
      R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d (-?\d+) \[([0-9A-F]{8})\] \[([^\]]*)\]: (.*)$)");
  std::vector<Entry> entries;
  const std::vector<std::string> lines = ReadLines(path);
  for (std::size_t i = kHeaderLines; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, kLayout)) {
      ADD_FAILURE() << "not a log line: " << lines[i];
      continue;
    }
    entries.push_back(Entry{std::stoi(m[1]), m[2], m[3], m[4]});
  }
  return entries;
}

class ControllerLogTest : public ::testing::Test {
 protected:
  // The thread ID is unpadded hex here, unlike the eight digits inside an entry. Logs made on the
  // same thread and day therefore share one file.
  std::string ExpectedPath() const {
    const std::string sep(1, platform::kPathSeparator);
    return home_.Root() + sep + "Halvorn Limited" + sep + "Controller Logs" + sep +
           TodayFolderName() + sep + "Ondrix Controller - " + Hex(platform::CurrentThreadId()) +
           ".log";
  }
  TempConfigHome home_;
};

TEST_F(ControllerLogTest, ForcedLogWritesItsHeaderOnceAndThenLines) {
  {
    CControllerLog log(true);
    EXPECT_TRUE(log.IsEnabled());
    EXPECT_EQ(std::string(log.Path()), ExpectedPath());
    log.WriteLine(0, "COndrixController::Write", "first %d", 1);
  }
  {
    // This second log reopens the same file and must append without another header, which the line
    // count below verifies.
    CControllerLog again(true);
    again.WriteLine(-2, "F", "second");
  }
  const std::vector<std::string> lines = ReadLines(ExpectedPath());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kHeaderLines + 2));
  EXPECT_EQ(lines[0], kRule);
  EXPECT_EQ(lines[1], kRule);
  EXPECT_EQ(lines[2], "** Ondrix Controller Log");
  EXPECT_EQ(lines[3], "** --------------------------");
  EXPECT_EQ(lines[4], "** ");
  for (int i = 5; i < 17; ++i)
    EXPECT_TRUE(lines[i].starts_with("** ")) << lines[i];
  EXPECT_EQ(lines[17], "** ");
  EXPECT_EQ(lines[18], "** ");
  EXPECT_EQ(lines[19], "** Module Name:     " + platform::ExecutablePath());
  EXPECT_EQ(lines[20], "** Thread ID:       " + Hex(platform::CurrentThreadId()));
  EXPECT_EQ(lines[21], "** Process ID:      " + Hex(platform::CurrentProcessId()));
  EXPECT_EQ(lines[22], "** ");
  EXPECT_EQ(lines[23], kRule);
  EXPECT_EQ(lines[24], kRule);

  const std::vector<Entry> entries = Entries(ExpectedPath());
  ASSERT_EQ(entries.size(), 2u);
  char thread[16];
  std::snprintf(thread, sizeof(thread), "%.08X", platform::CurrentThreadId());
  EXPECT_EQ(entries[0].level, 0);
  EXPECT_EQ(entries[0].thread, thread);
  EXPECT_EQ(entries[0].function, " COndrixController::Write");  // 24 characters
  EXPECT_EQ(entries[0].message, "first 1");
  EXPECT_EQ(entries[1].level, -2);
  // The function field is right-aligned to 25 characters: 24 spaces before "F", one before the
  // 24-character name above.
  EXPECT_EQ(entries[1].function, "                        F");
  EXPECT_EQ(entries[1].message, "second");
}

TEST_F(ControllerLogTest, NotForcedWithoutTheMutexHasNoFileAndWritesNothing) {
  ASSERT_FALSE(platform::NamedMutexExists(kControllerLogMutexName));
  CControllerLog log(false);
  EXPECT_FALSE(log.IsEnabled());
  EXPECT_STREQ(log.Path(), "");
  log.WriteLine(1, "F", "level one");
  log.WriteLine(3, "F", "level three");
  EXPECT_FALSE(fs::exists(fs::path(home_.Root()) / "Halvorn Limited"));
}

TEST_F(ControllerLogTest, NotForcedIsSwitchedOnByTheNamedMutex) {
  // The mutex must exist before the log is constructed, and as the earlier local it also outlives
  // it.
  auto mutex = platform::NamedMutex::Create(kControllerLogMutexName, true);
  ASSERT_NE(mutex, nullptr);
  CControllerLog log(false);
  EXPECT_TRUE(log.IsEnabled());
  log.WriteLine(1, "F", "level one");
  // The log is still open here, so WriteLine must have got its text to the file by the time it
  // returns.
  const std::vector<Entry> entries = Entries(ExpectedPath());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "level one");
}

TEST_F(ControllerLogTest, LineEndsAndCuts) {
  CControllerLog log(true);
  log.WriteLine(0, "F", "ends with a line feed\n");
  log.WriteLine(0, "F", "%s", std::string(700, 'm').c_str());
  const std::string longFunction(3000, 'f');
  log.WriteLine(0, longFunction.c_str(), "tail");
  log.WriteLine(0, "F", "%s", "");

  // Raw lines are needed because the 3000-character function name pushes the closing bracket and
  // message past the cut, so that line wouldn't match the layout in Entries.
  const std::string text = ReadWholeFile(ExpectedPath());
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  const std::vector<std::string> lines = ReadLines(ExpectedPath());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kHeaderLines + 4));
  EXPECT_TRUE(lines[kHeaderLines].ends_with("]: ends with a line feed"));
  // Of the 700 characters, 499 remain; including "]: " in the suffix makes the count exact.
  EXPECT_TRUE(lines[kHeaderLines + 1].ends_with("]: " + std::string(499, 'm')));
  EXPECT_EQ(lines[kHeaderLines + 2].size(), 2046u);  // 2047 with its line feed
  EXPECT_TRUE(lines[kHeaderLines + 3].ends_with("[                        F]: "));
}

TEST_F(ControllerLogTest, FaultEntryWritesTheFaultAndItsExplanation) {
  struct Case {
    std::uint32_t code;
    const char* explanation;  // nullptr: none
  };
  const Case cases[] = {
      {0xC0000005u,
       "The thread tried to read from or write to a virtual address for which it does not have "
       "the appropriate access."},
      {0xC00000FDu, "The thread used up its stack."},
      {0xC0000094u, nullptr},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    LogControllerFault(c.code, 0x401000, 2, "COndrixController::ReadWithQueue");
    // The three cases add 2 + 2 + 1, so five entries are expected.
    expected += c.explanation ? 2 : 1;
  }
  const std::vector<Entry> entries = Entries(ExpectedPath());
  ASSERT_EQ(entries.size(), expected);
  std::size_t i = 0;
  for (const Case& c : cases) {
    char first[128];
    // 0x401000 prints as decimal 4198400, so the first case expects "Code: Address: C0000005,
    // Parameters: 4198400, Read/Write: 2".
    std::snprintf(first, sizeof(first), "Code: Address: %.08X, Parameters: %d, Read/Write: 2",
                  c.code, 0x401000);
    EXPECT_EQ(entries[i].level, 3);
    // At 32 characters the name exceeds the field's width and is expected whole, without padding.
    EXPECT_EQ(entries[i].function, "COndrixController::ReadWithQueue");
    EXPECT_EQ(entries[i++].message, first);
    if (c.explanation) {
      EXPECT_EQ(entries[i++].message, c.explanation);
    }
  }
}

}  // namespace
}  // namespace qo

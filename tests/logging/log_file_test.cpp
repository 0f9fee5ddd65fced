/*
 * Exercises the log through real files: tests start a log inside a private application-data
 * folder, write lines with LogMessage, read the file back and cut the lines into fields with
 * Parse. StartLog comes first, because it settles the path and makes the folder. Its last argument
 * decides whether logging is on from the start, which also writes the header. Tests that want only
 * their own lines start with it off and call SetEnabled(true) afterwards. The remaining tests
 * cover the header, lines that cannot be written and two threads writing at once.
 */
#include "logging/log_file.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif
#include <vector>

#include "platform/system.h"
#include "qo_version.h"
#include "support/config_home.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using testing::ReadLines;
using testing::ReadWholeFile;
using testing::TempConfigHome;

// One line cut into the fields of its layout.
struct ParsedLine {
  std::string date, time;
  int level = 0;
  // The function field keeps its padding blanks, so that tests can compare its exact width.
  std::string thread, function, message;
};

// The whole line has to match, or the result is false and `out` stays as it was. "12/01/26
// 10:20:30 -7 0000abcd [F] text" would give level -7, function "F" and message "text".
bool Parse(const std::string& line, ParsedLine* out) {
  // Static, so the expression is compiled once; the test with two writers alone parses 800 lines
  // with it.
  static const std::regex kLayout(
      R"(^(\d\d/\d\d/\d\d) (\d\d:\d\d:\d\d) (-?\d+) ([0-9a-f]{8}) \[([^\]]*)\] (.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, kLayout))
    return false;
  out->date = m[1];
  out->time = m[2];
  // The pattern guarantees at least one digit here, so stoi always finds a number to convert.
  out->level = std::stoi(m[3]);
  out->thread = m[4];
  out->function = m[5];
  out->message = m[6];
  return true;
}

// The thread field as the log should show it: eight lower-case hex digits with leading zeros, so
// an id of 0x1a2b gives "00001a2b". It must be called on the thread that wrote the line, since it
// asks for the current id.
std::string ThreadField() {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%.08x", platform::CurrentThreadId());
  return buf;
}

class LogFileTest : public ::testing::Test {
 protected:
  // Spelled out here rather than taken from GetLogFolder, so that the tests can check that
  // function against it.
  std::string Folder() const {
    const std::string sep(1, platform::kPathSeparator);
    return home_.Root() + sep + "Halvorn Limited" + sep + "Quenmar Module";
  }
  // Members are built in this order and destroyed in reverse, so the private folder is there
  // before the log object and outlives it.
  TempConfigHome home_;
  CLogFile log_;
};

TEST_F(LogFileTest, FileIsNamedAfterProcessAndBaseNameInsideTheLogFolder) {
  // Until StartLog has run, the log carries a plain default name without a folder.
  EXPECT_EQ(log_.Path(), "Ondrix.log");
  // The process id keeps runs apart: process 5120 would write "5120-Module Talberd RADIO.log".
  const std::string name =
      std::to_string(platform::CurrentProcessId()) + "-Module Talberd RADIO.log";
  EXPECT_EQ(MakeLogFileName("Module Talberd RADIO"), name);
  StartLog(log_, "Module Talberd RADIO", false);
  EXPECT_EQ(log_.Path(), Folder() + platform::kPathSeparator + name);
  EXPECT_EQ(GetLogFolder(), Folder());
}

TEST_F(LogFileTest, LoggingOffCreatesTheFolderButNoFile) {
  StartLog(log_, "Quenmar", false);
  LogMessage(log_, 0, "CQuenmarOrvikDlg::OnInitDialog", "Creating module classes");
  EXPECT_TRUE(fs::is_directory(Folder()));
  // The path is already known here, but neither StartLog nor a message creates the file while
  // logging is off.
  EXPECT_FALSE(fs::exists(log_.Path()));
  EXPECT_TRUE(fs::is_empty(Folder()));
}

TEST_F(LogFileTest, LineLayoutPadsTheFunctionToTwentyFiveCharacters) {
  struct Case {
    const char* function;
    const char* field;
  };
  // "Disclosure" has 10 characters and gets 15 blanks in front, the 25 letters get none, and the
  // 30 characters of the dialog's method stay whole. The width is a minimum, never a cut.
  const Case cases[] = {
      {"Disclosure", "               Disclosure"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"CQuenmarOrvikDlg::OnInitDialog", "CQuenmarOrvikDlg::OnInitDialog"},
      {"", "                         "},
  };
  // Starting with logging off and switching it on afterwards keeps the header out, so the file
  // holds just the lines of the cases.
  StartLog(log_, "Layout", false);
  log_.SetEnabled(true);
  for (const Case& c : cases)
    LogMessage(log_, -7, c.function, "value %d", 42);

  const std::vector<std::string> lines = ReadLines(log_.Path());
  // This has to stop the test on a mismatch, because the loop uses the line's index to look up its
  // case.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].function);
    ParsedLine parsed;
    ASSERT_TRUE(Parse(lines[i], &parsed)) << lines[i];
    EXPECT_EQ(parsed.function, cases[i].field);
    EXPECT_EQ(parsed.level, -7);
    EXPECT_EQ(parsed.thread, ThreadField());
    EXPECT_EQ(parsed.message, "value 42");
  }
}

// Month, day and year with two digits each. tm_mon counts from 0 and tm_year from 1900, so month
// 11, day 1 and year 126 give "12/01/26".
std::string Today() {
  const std::tm local = testing::LocalNow();
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%02u/%02u/%02u", unsigned(local.tm_mon + 1) % 100u,
                unsigned(local.tm_mday) % 100u, unsigned(local.tm_year) % 100u);
  return buf;
}

TEST_F(LogFileTest, DateIsTodaysLocalDate) {
  StartLog(log_, "Clock", false);
  log_.SetEnabled(true);
  // The date is taken on both sides of the write, so that a run across midnight still matches one
  // of the two.
  const std::string before = Today();
  LogMessage(log_, 0, "F", "x");
  const std::string after = Today();

  const std::vector<std::string> lines = ReadLines(log_.Path());
  ASSERT_EQ(lines.size(), 1u);
  ParsedLine parsed;
  ASSERT_TRUE(Parse(lines[0], &parsed));
  EXPECT_TRUE(parsed.date == before || parsed.date == after) << parsed.date;
}

// Covers a message with its own line feed, an empty one and one without a line feed. Each must
// give exactly one line: a line feed is added only where it is lacking.
TEST_F(LogFileTest, MessageEndsAreHandledWithoutEmptyLines) {
  StartLog(log_, "Ends", false);
  log_.SetEnabled(true);
  LogMessage(log_, 1, "CQuenmarOrvikDlg::LoadDevices", "Unable to open Ondrix controllers\n");
  LogMessage(log_, 0, "F", "%s", "");
  LogMessage(log_, 0, "F", "no line feed");

  const std::string text = ReadWholeFile(log_.Path());
  const std::vector<std::string> lines = ReadLines(log_.Path());
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(text.back(), '\n');
#if defined(_WIN32)
  // Text files end their lines with CR LF here, and only there is a CR.
  std::size_t crs = 0;
  for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
    // If the CR were the last character, at + 1 would be the string's size, where operator[]
    // yields a null character; the check then fails without reading past the end.
    EXPECT_EQ(text[at + 1], '\n');
    ++crs;
  }
  EXPECT_EQ(crs, 3u);
  EXPECT_EQ(text.find("\n\r\n"), std::string::npos);
#else
  EXPECT_EQ(text.find("\r"), std::string::npos);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
#endif
  EXPECT_TRUE(lines[0].ends_with("] Unable to open Ondrix controllers"));
  // "F" takes one of the 25 places, so 24 blanks come before it. An empty message still leaves the
  // blank that follows the bracket.
  EXPECT_TRUE(lines[1].ends_with("[                        F] ")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("] no line feed"));
}

TEST_F(LogFileTest, LongMessageIsCutTo499Characters) {
  StartLog(log_, "Long", false);
  log_.SetEnabled(true);
  const std::string longText(600, 'x');
  LogMessage(log_, 0, "F", "%s", longText.c_str());
  // A second line shows that the cut leaves the line feed in place: without it, "after" would be
  // glued to the long line.
  LogMessage(log_, 0, "F", "after");

  const std::vector<std::string> lines = ReadLines(log_.Path());
  ASSERT_EQ(lines.size(), 2u);
  ParsedLine parsed;
  ASSERT_TRUE(Parse(lines[0], &parsed));
  EXPECT_EQ(parsed.message, std::string(499, 'x'));
  ASSERT_TRUE(Parse(lines[1], &parsed));
  EXPECT_EQ(parsed.message, "after");
}

// The function name alone is longer than the line buffer, so the end of the name and the message
// are lost. What must survive is the line feed, or the next line would run on from this one.
TEST_F(LogFileTest, OverlongFunctionNameStillGivesOneTerminatedLine) {
  StartLog(log_, "Huge", false);
  log_.SetEnabled(true);
  const std::string function(3000, 'f');
  LogMessage(log_, 0, function.c_str(), "lost tail");
  LogMessage(log_, 0, "F", "next");

  const std::string text = ReadWholeFile(log_.Path());
  // An index counted from zero, so firstEnd + 1 is the number of bytes the first line takes on
  // disk.
  const std::size_t firstEnd = text.find('\n');
  // The whole line, its line feed included, fits the 2048-byte buffer with its terminator
  // (on disk the line feed may become CR LF).
#if defined(_WIN32)
  EXPECT_EQ(firstEnd + 1, 2048u);
#else
  EXPECT_EQ(firstEnd + 1, 2047u);
#endif
  const std::vector<std::string> lines = ReadLines(log_.Path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("] next"));
}

TEST_F(LogFileTest, HeaderListsItsLinesInOrder) {
  using qo::testing::SetTestVariable;
  // Kept for the other tests of this process (on Windows the system has these set).
  char temp[400] = {}, tmp[400] = {}, os[400] = {}, level[400] = {};
  const bool hadTemp = platform::GetEnvironmentValue("TEMP", temp, sizeof(temp));
  const bool hadTmp = platform::GetEnvironmentValue("TMP", tmp, sizeof(tmp));
  const bool hadOs = platform::GetEnvironmentValue("OS", os, sizeof(os));
  const bool hadLevel = platform::GetEnvironmentValue("PROCESSOR_LEVEL", level, sizeof(level));
  // The header reads the environment while StartLog runs, so the variables must be in place before
  // that call.
  SetTestVariable("TEMP", "/var/tmp/qo");
  SetTestVariable("TMP", nullptr);
  SetTestVariable("OS", std::string(300, 'o').c_str());               // too long: empty
  SetTestVariable("PROCESSOR_LEVEL", std::string(259, 'p').c_str());  // just fits
  StartLog(log_, "Quenmar", true);
  // Put back straight after StartLog, before an ASSERT can leave the test early. The flags keep a
  // variable that was absent from coming back as an empty one.
  SetTestVariable("TEMP", hadTemp ? temp : nullptr);
  SetTestVariable("TMP", hadTmp ? tmp : nullptr);
  SetTestVariable("OS", hadOs ? os : nullptr);
  SetTestVariable("PROCESSOR_LEVEL", hadLevel ? level : nullptr);

  const std::vector<std::string> lines = ReadLines(log_.Path());
  // 9 lines for the opening block with its two rules, 3 for the title, 3 for version, computer and
  // WOW64, 10 for the environment and 2 closing rules make 27.
  ASSERT_EQ(lines.size(), 27u);
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    ParsedLine parsed;
    ASSERT_TRUE(Parse(line, &parsed)) << line;
    EXPECT_EQ(parsed.level, 1);
    EXPECT_EQ(parsed.function, "               Disclosure");
    messages.push_back(parsed.message);
  }
  const std::string rule78(78, '*');
  const std::string rule30(30, '*');
  EXPECT_EQ(messages[0], rule78);
  // The wording of these seven lines is left open; only their leading mark is fixed.
  for (int i = 1; i <= 7; ++i) {
    EXPECT_TRUE(messages[i].starts_with("* ")) << messages[i];
    EXPECT_NE(messages[i], rule78);
  }
  EXPECT_EQ(messages[8], rule78);
  EXPECT_EQ(messages[9], rule30);
  EXPECT_EQ(messages[10], "*     General Information     ");
  EXPECT_EQ(messages[11], rule30);
  EXPECT_EQ(messages[12], std::string("* File Version: ") + QO_VERSION_TEXT);
  EXPECT_EQ(messages[13], "* Computer Name: " + platform::ComputerName());
  EXPECT_EQ(messages[14], "* WOW64: 0");
  // Variables this test sets must read exactly; others may exist on the machine, so only
  // their label is fixed.
  struct EnvironmentCase {
    const char* label;
    // An empty string demands the label with nothing after it, while nullopt accepts whatever
    // follows the label.
    std::optional<std::string> value;
  };
  const EnvironmentCase environment[] = {
      {"* Environment OS: ", ""},  // longer than 259 characters
      {"* Processor Architecture: ", std::nullopt},
      {"* Processor Identifier: ", std::nullopt},
      {"* Processor Level: ", std::string(259, 'p')},
      {"* Processor Revision: ", std::nullopt},
      {"* System Drive: ", std::nullopt},
      {"* System Root: ", std::nullopt},
      {"* TEMP Folder: ", "/var/tmp/qo"},
      {"* TMP Folder: ", ""},  // missing
      {"* APPDATA Folder: ", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(environment); ++i) {
    // The environment follows the 15 messages checked above, in the order of the table: "TEMP
    // Folder" has index 7 and so is message 22.
    const std::string& line = messages[15 + i];
    const EnvironmentCase& c = environment[i];
    if (c.value) {
      EXPECT_EQ(line, c.label + *c.value);
    } else {
      EXPECT_TRUE(line.starts_with(c.label)) << line;
    }
  }
  EXPECT_EQ(messages[25], rule30);
  EXPECT_EQ(messages[26], rule30);
}

TEST(FileVersionText, VersionBlockTextIsShownWithDotsAndNoBlanks) {
  struct Case {
    const char* block;
    const char* shown;
  };
  // Commas become dots, and blanks and tabs go wherever they stand. An empty text stays empty;
  // only a null pointer gives "N/A".
  const Case cases[] = {
      {"1, 0, 0, 0", "1.0.0.0"},
      {" 2,\t5, 11 ,0 ", "2.5.11.0"},
      {"", ""},
      {nullptr, "N/A"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NormalizeFileVersion(c.block), c.shown);
  EXPECT_EQ(GetFileVersionText(), QO_VERSION_TEXT);
}

// The header belongs to the start of the log, not to the creation of the file. The test also shows
// that the file is opened anew for a later line: on POSIX systems, a handle kept open would go on
// writing into the deleted file.
TEST_F(LogFileTest, DeletedFileIsRecreatedWithoutHeader) {
  StartLog(log_, "Quenmar", true);
  ASSERT_EQ(ReadLines(log_.Path()).size(), 27u);
  ASSERT_TRUE(fs::remove(log_.Path()));
  LogMessage(log_, 0, "F", "after deletion");
  const std::vector<std::string> lines = ReadLines(log_.Path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] after deletion"));
}

TEST_F(LogFileTest, SwitchingOnLaterWritesLinesButNoHeader) {
  StartLog(log_, "Module Norvane-XPNDR", false);
  EXPECT_FALSE(log_.IsEnabled());
  log_.SetEnabled(true);
  EXPECT_TRUE(log_.IsEnabled());
  LogMessage(log_, 0, "F", "on");
  // Switching off takes effect for the next message and leaves the line already written alone.
  log_.SetEnabled(false);
  LogMessage(log_, 0, "F", "off");
  const std::vector<std::string> lines = ReadLines(log_.Path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] on"));
}

TEST_F(LogFileTest, UnopenableFileIsReportedOnceWithPathAndReasonAndTheLineDropped) {
  StartLog(log_, "Gone", false);
  log_.SetEnabled(true);
#if defined(_WIN32)
  // The report goes to a debugger (OutputDebugStringA), which this test is not: only the fate of
  // the line is seen here.
  fs::remove_all(fs::path(home_.Root()) / "Halvorn Limited");
  LogMessage(log_, 0, "F", "lost");
  EXPECT_FALSE(fs::exists(log_.Path()));
#else
  // Built after StartLog, since the report names the full path that StartLog has set.
  const std::string said =
      "Error opening output file " + log_.Path() + " (a line of F): No such file or directory\n";
  // Captures the standard error output of one single message, so each result shows what that
  // message alone caused to be reported.
  auto debugOutputOf = [this](const char* message) {
    ::testing::internal::CaptureStderr();
    LogMessage(log_, 0, "F", "%s", message);
    return ::testing::internal::GetCapturedStderr();
  };
  // The whole folder has to go: if only the file were missing, the next line would simply create
  // it again.
  fs::remove_all(home_.Root() + "/Halvorn Limited");
  EXPECT_EQ(debugOutputOf("lost"), said);
  // The same failure is not repeated for every line.
  EXPECT_EQ(debugOutputOf("lost too"), "");
  EXPECT_FALSE(fs::exists(log_.Path()));

  // Once a line gets through, a new failure is said again.
  fs::create_directories(fs::path(log_.Path()).parent_path());
  // This line is written and reports nothing, which also ends the silence about failures.
  EXPECT_EQ(debugOutputOf("kept"), "");
  fs::remove_all(home_.Root() + "/Halvorn Limited");
  EXPECT_EQ(debugOutputOf("lost again"), said);

  // A folder this user may not make is said as a permission problem, not as a missing file.
  // Root may write anywhere, so this part needs an ordinary user.
  if (::geteuid() != 0) {
    fs::create_directories(fs::path(log_.Path()).parent_path());
    // A line must get through first, so that the failure provoked next counts as a new one and is
    // reported.
    EXPECT_EQ(debugOutputOf("kept"), "");
    fs::remove_all(home_.Root() + "/Halvorn Limited");
    fs::permissions(home_.Root(), fs::perms::owner_write, fs::perm_options::remove);
    std::error_code denied;
    // The refusal is expected here; the overload with an error code keeps it from throwing and
    // ending the test.
    fs::create_directories(fs::path(log_.Path()).parent_path(), denied);  // no write access
    EXPECT_EQ(debugOutputOf("denied"),
              "Error opening output file " + log_.Path() + " (a line of F): Permission denied\n");
    // Without write access to this folder, the entries inside it could not be removed when the
    // test ends.
    fs::permissions(home_.Root(), fs::perms::owner_write, fs::perm_options::add);
  }
#endif
}

TEST_F(LogFileTest, ConcurrentWritersProduceWholeLines) {
  StartLog(log_, "Threads", false);
  log_.SetEnabled(true);
  constexpr int kLinesPerThread = 400;
  // With a blank and a number of up to three digits, a message has at most 454 characters. That
  // stays below the cut at 499, so the number at its end is always written.
  const std::string payloadA(450, 'a');
  const std::string payloadB(450, 'b');
  // Both writers start together so that their lines interleave. A mutex and condition
  // variable rather than std::latch: the MinGW standard library builds its atomic waits on a
  // proxy that can miss a wake-up without futexes, which hung this test under Wine.
  std::mutex gate;
  std::condition_variable opened;
  int arrived = 0;
  auto writer = [&](const std::string& payload) {
    {
      std::unique_lock<std::mutex> lock(gate);
      // `arrived` is guarded by `gate`. The first thread waits and the second releases it; the
      // condition passed to wait covers wake-ups that come without a notification.
      if (++arrived == 2)
        opened.notify_all();
      else
        opened.wait(lock, [&] { return arrived == 2; });
    }
    for (int i = 0; i < kLinesPerThread; ++i) {
      LogMessage(log_, 0, "Writer", "%s %d", payload.c_str(), i);
    }
  };
  // std::thread copies its arguments, so cref hands over a reference instead. The payloads outlive
  // both threads because of the joins below.
  std::thread a(writer, std::cref(payloadA));
  std::thread b(writer, std::cref(payloadB));
  a.join();
  b.join();

  const std::vector<std::string> lines = ReadLines(log_.Path());
  ASSERT_EQ(lines.size(), 2u * kLinesPerThread);
  // The number each thread's next line must carry. A lost, doubled or swapped line puts the count
  // out of step and fails the comparison.
  int nextA = 0;
  int nextB = 0;
  for (const std::string& line : lines) {
    ParsedLine parsed;
    ASSERT_TRUE(Parse(line, &parsed)) << line;
    // Each thread's lines are whole and in its own order.
    if (parsed.message.starts_with(payloadA)) {
      EXPECT_EQ(parsed.message, payloadA + " " + std::to_string(nextA++));
    } else {
      // A line that does not begin with the whole first payload lands here, so a mixture of both
      // writers fails as well.
      EXPECT_EQ(parsed.message, payloadB + " " + std::to_string(nextB++));
    }
  }
  EXPECT_EQ(nextA, kLinesPerThread);
  EXPECT_EQ(nextB, kLinesPerThread);
}

}  // namespace
}  // namespace qo

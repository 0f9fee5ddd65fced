/*
 * Checks the INI settings store on Linux with real files below a temporary configuration folder.
 * Most tests put exact bytes in place, go through ProfileSettings or IniFile, and compare the
 * values read or the whole file afterwards. The later ones look at how a save replaces the file:
 * permissions, links, umask, leftover temporary files and two processes writing at once. Tests
 * that need lowered privileges, a killed writer or parallel writers run that part in a forked
 * child and judge it by the status from Wait. Such a child reports through its return code, since
 * the parent does the asserting.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logging/log_file.h"
#include "platform/settings_file.h"
#include "settings/ini_file.h"
#include "settings/profile_settings.h"
#include "support/config_home.h"
#include "support/forked_child.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::TempConfigHome;

class SettingsTest : public ::testing::Test {
 protected:
  // Spelled out by hand instead of taken from ProfileSettings, so that a change of folder or file
  // name in the store shows up as a failure.
  std::string IniPath() const {
    return home_.Root() + "/Halvorn Limited/Quenmar Module/QUENMAR.INI";
  }
  // Replaces the whole file and creates its folder if needed. The temporary stream closes at the
  // end of the statement, so the content is on disk when this returns.
  void WriteIni(const std::string& content) {
    fs::create_directories(fs::path(IniPath()).parent_path());
    std::ofstream(IniPath(), std::ios::binary) << content;
  }
  // Lists hidden files and subfolders too, which is how leftover temporary files are noticed. The
  // order is unspecified, so a caller expecting several names must sort them, and the folder must
  // exist or the iterator throws.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(IniPath()).parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  TempConfigHome home_;
};

// Compares the store's path both with the literal one and with the log folder, so the two cannot
// drift apart unnoticed.
TEST_F(SettingsTest, StoreSitsInTheLogFolder) {
  ProfileSettings settings;
  EXPECT_EQ(settings.Path(), IniPath());
  EXPECT_EQ(settings.Path(), GetLogFolder() + "/QUENMAR.INI");
  EXPECT_EQ(settings.Section(), "Orvik Modules");
  EXPECT_EQ(ProfileSettings("Assignments").Section(), "Assignments");
}

TEST_F(SettingsTest, MissingFileSectionOrKeyGivesTheDefaults) {
  // The case without a file has to come first: nothing removes the file that the later cases
  // write.
  const char* files[] = {
      nullptr,                         // no file at all
      "[Assignments]\nServer=x\n",     // no such section
      "[Orvik Modules]\nOther=1\n",    // no such key
      "Server=outside any section\n",  // keys before the first section belong to none
  };
  for (const char* content : files) {
    SCOPED_TRACE(content ? content : "(no file)");
    if (content)
      WriteIni(content);
    ProfileSettings settings;
    EXPECT_EQ(settings.ReadString("Server", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(settings.ReadInt("Port", 10747), 10747);
    EXPECT_EQ(settings.ReadInt("Reconnect", 10000), 10000);
    EXPECT_EQ(settings.ReadInt("Logging", 0), 0);
  }
}

// The limit holds for the caller's default as well as for a stored value: both 300-character
// strings come back as their first 259.
TEST_F(SettingsTest, LongValuesAreCutTo259Characters) {
  const std::string server(300, 's');
  WriteIni("[Orvik Modules]\nServer=" + server + "\n");
  ProfileSettings settings;
  EXPECT_EQ(settings.ReadString("Server", "127.0.0.1"), server.substr(0, 259));
  EXPECT_EQ(settings.ReadString("Missing", server), server.substr(0, 259));
}

TEST_F(SettingsTest, ReadIntTakesTheNumberAtTheStartOfTheValue) {
  struct Case {
    const char* stored;
    int expected;
  };
  // Leading blanks are skipped, then an optional sign and the digits directly after it are read.
  // So "- 5" gives 0, as a blank follows the sign, and "1.5" stops at the point and gives 1. An
  // empty value counts as missing and gives 10747, while "abc" is present and gives 0.
  const Case cases[] = {
      {"12abc", 12}, {"abc", 0}, {" -5", -5}, {"", 10747},    {"+7", 7},
      {"007", 7},    {"- 5", 0}, {"1.5", 1},  {"  42  ", 42}, {"-0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteIni(std::string("[Orvik Modules]\nPort=") + c.stored + "\n");
    EXPECT_EQ(ProfileSettings().ReadInt("Port", 10747), c.expected);
  }
  EXPECT_EQ(ParseProfileInt("2147483647"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would not be an int expression.
  EXPECT_EQ(ParseProfileInt("-2147483648"), -2147483647 - 1);
}

TEST_F(SettingsTest, LoggingStoredAsTwoLeavesLoggingOff) {
  WriteIni("[Orvik Modules]\nLogging=2\n");
  const int logging = ProfileSettings().ReadInt("Logging", 0);
  EXPECT_EQ(logging, 2);
  CLogFile log;
  // Logging is on for exactly 1, not for any nonzero number, so a stored 2 passes false here. Even
  // the log file must not come into being.
  StartLog(log, "Quenmar", logging == 1);
  EXPECT_FALSE(log.IsEnabled());
  EXPECT_FALSE(fs::exists(log.Path()));
}

// Blanks are dropped around the section line, inside its brackets and on both sides of a key and
// its value, with a tab counting as a blank. The lookups use other spellings than the file on
// purpose.
TEST_F(SettingsTest, NamesAreFoundWithoutRegardToCaseAndBlanksAreIgnored) {
  WriteIni(
      "; settings\r\n"
      "  [ orvik MODULES ]  \r\n"
      "   SERVER   =   10.0.0.7   \r\n"
      "port=\t12000\r\n"
      "[Assignments]\r\n"
      "abcd1234 = 3\r\n");
  ProfileSettings settings;
  EXPECT_EQ(settings.ReadString("Server", ""), "10.0.0.7");
  EXPECT_EQ(settings.ReadInt("PORT", 0), 12000);
  EXPECT_EQ(ProfileSettings("ASSIGNMENTS").ReadInt("ABCD1234", 0), 3);
}

// A lookup stops at the first section of that name. Server stands only in the second one, so it
// gives the default although the file contains the key.
TEST_F(SettingsTest, FirstOfDuplicateSectionsAndKeysWins) {
  WriteIni("[Orvik Modules]\nPort=1\nPort=2\n[Orvik Modules]\nPort=3\nServer=later\n");
  ProfileSettings settings;
  EXPECT_EQ(settings.ReadInt("Port", 0), 1);
  EXPECT_EQ(settings.ReadString("Server", "default"), "default");
}

// Each row compares the whole file after one write, so a change to a comment, blank line or
// unknown key fails the test.
TEST(IniFileWrite, ReplacesInPlaceOrAppendsAndKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file yet
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // New lines take the file's own ending, LF or CR LF, and a file made from nothing gets CR LF. A
  // replaced line is written afresh as key=value, so "  server = old  " becomes "server=new.host".
  // Where the last line has no ending, one is added before a new line follows it, but a replaced
  // last line stays without.
  const Case cases[] = {
      {"first write creates the file", nullptr, "Orvik Modules", "Port", "10747",
       "[Orvik Modules]\r\nPort=10747\r\n"},
      {"value replaced in place, key keeps its spelling",
       "; comment\n[orvik modules]\n  server = old  \nunknown=1\n\nport=5\n", "Orvik Modules",
       "Server", "new.host", "; comment\n[orvik modules]\nserver=new.host\nunknown=1\n\nport=5\n"},
      {"missing key goes after the section's last line, before the gap",
       "[Orvik Modules]\nServer=a\n; note\n\n[Assignments]\nX=1\n", "Orvik Modules", "Logging", "1",
       "[Orvik Modules]\nServer=a\n; note\nLogging=1\n\n[Assignments]\nX=1\n"},
      {"missing key in an empty section at the end", "[A]\nx=1\n[Assignments]", "Assignments",
       "SER1", "2", "[A]\nx=1\n[Assignments]\nSER1=2\n"},
      {"missing section goes at the end", "[Orvik Modules]\nPort=1", "Assignments", "SER1", "1",
       "[Orvik Modules]\nPort=1\n[Assignments]\nSER1=1\n"},
      {"missing section after a trailing blank line", "[Orvik Modules]\nPort=1\n\n", "Assignments",
       "SER1", "1", "[Orvik Modules]\nPort=1\n\n[Assignments]\nSER1=1\n"},
      {"CR LF file gets CR LF lines", "[Orvik Modules]\r\nPort=1\r\n", "Orvik Modules", "Logging",
       "0", "[Orvik Modules]\r\nPort=1\r\nLogging=0\r\n"},
      {"last line without ending stays so when replaced", "[Orvik Modules]\nPort=1",
       "Orvik Modules", "Port", "2", "[Orvik Modules]\nPort=2"},
      {"empty value", "[Orvik Modules]\nServer=x\n", "Orvik Modules", "Server", "",
       "[Orvik Modules]\nServer=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each row, so the row without a file really starts without one.
    TempConfigHome home;
    const std::string path = home.Root() + "/QUENMAR.INI";
    if (c.before)
      std::ofstream(path, std::ios::binary) << c.before;
    IniFile ini(path);
    EXPECT_TRUE(ini.WriteString(c.section, c.key, c.value));
    EXPECT_EQ(ReadWholeFile(path), c.after);
    // The same object must see its own write and not contents from before it.
    EXPECT_EQ(ini.GetString(c.section, c.key, "default"), c.value);
  }
}

// The first write creates the file and the later ones append to the section, so the lines stand in
// the order of the calls.
TEST_F(SettingsTest, IntegersAreWrittenAsSignedDecimalText) {
  ProfileSettings settings;
  settings.WriteInt("Port", 10748);
  settings.WriteInt("Reconnect", -1500);
  settings.WriteString("Server", "sim.local");
  EXPECT_EQ(ReadWholeFile(IniPath()),
            "[Orvik Modules]\r\nPort=10748\r\nReconnect=-1500\r\nServer=sim.local\r\n");
  EXPECT_EQ(settings.ReadInt("Reconnect", 0), -1500);
}

TEST_F(SettingsTest, AssignmentsSectionLivesBesideTheModulesSection) {
  ProfileSettings modules;
  modules.WriteInt("Logging", 1);
  ProfileSettings assignments("Assignments");
  assignments.WriteInt("A1B2C3D4", 2);
  assignments.WriteInt("00001234", 3);
  // Writing a key again replaces its line in place: A1B2C3D4 stays ahead of 00001234 and ends as
  // 1. The second key keeps its leading zeros because keys are text.
  assignments.WriteInt("A1B2C3D4", 1);
  EXPECT_EQ(ReadWholeFile(IniPath()),
            "[Orvik Modules]\r\nLogging=1\r\n[Assignments]\r\nA1B2C3D4=1\r\n00001234=3\r\n");
  EXPECT_EQ(assignments.ReadInt("a1b2c3d4", 0), 1);
  // The default -1 was never stored, so getting it back shows that neither section sees the
  // other's keys.
  EXPECT_EQ(assignments.ReadInt("Logging", -1), -1);
  EXPECT_EQ(modules.ReadInt("A1B2C3D4", -1), -1);
  // Writes leave no temporary files behind.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"QUENMAR.INI"});
}

// Root passes every permission check; without these capabilities a read-only folder stops
// root too, so the test means the same for every user.
bool DropPermissionOverride() {
  // Process id 0 means the calling thread. Version 3 of the interface describes capabilities in
  // two 32-bit words, so the array below needs two elements.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0)
    return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // The word is cap / 32 and the bit within it cap % 32: CAP_DAC_OVERRIDE is 1, so bit 1 of word
    // 0 is cleared. Clearing the effective set is enough for permission checks, and lowering it
    // needs no privilege, so this works for ordinary users too.
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(SettingsTest, WriteIntoReadOnlyFolderLeavesTheOldFile) {
  const std::string before = "[Orvik Modules]\nServer=old\n; keep me\n";
  WriteIni(before);
  const fs::path folder = fs::path(IniPath()).parent_path();
  // The owner can still list the folder and open the file in it, but cannot create or rename
  // anything there, which stops a save that works by replacing the file.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

  // The write runs in a child process that cannot pass the folder's permissions.
  testing::ForkedChild child([&](const testing::Channel&) {
    // Code 2 means that the privileges could not be dropped and 3 that the old value was not read
    // back, so a failure tells which step went wrong.
    if (!DropPermissionOverride())
      return 2;
    ProfileSettings settings;
    settings.WriteString("Server", "new");
    settings.WriteInt("Port", 1);
    return settings.ReadString("Server", "") == "old" ? 0 : 3;
  });
  ASSERT_TRUE(child.Started());
  const int status = child.Wait();
  // Write permission comes back before the checks, since removing anything from the folder needs
  // it.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(status, 0) << "(1000 + N: ended by signal N)";
  EXPECT_EQ(ReadWholeFile(IniPath()), before);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"QUENMAR.INI"});
}

TEST_F(SettingsTest, UnreadableFileIsNotReplaced) {
  const std::string before = "[Orvik Modules]\nServer=old\n";
  WriteIni(before);
  // The folder stays writable, so a replacing rename would succeed. A writer that took the
  // unreadable file for an empty one would leave just its own Port line.
  fs::permissions(IniPath(), fs::perms::none);
  testing::ForkedChild child([&](const testing::Channel&) {
    if (!DropPermissionOverride())
      return 2;
    ProfileSettings settings;
    // The key cannot be read, so the default comes back, and the write must not wipe the file.
    const bool sawDefault = settings.ReadString("Server", "dflt") == "dflt";
    // The result is not looked at here; the parent compares the file's bytes instead.
    settings.WriteString("Port", "1");
    return sawDefault ? 0 : 3;
  });
  ASSERT_TRUE(child.Started());
  const int status = child.Wait();
  // Reading the file for the comparison needs the permission back.
  fs::permissions(IniPath(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(status, 0) << "(1000 + N: ended by signal N)";
  EXPECT_EQ(ReadWholeFile(IniPath()), before);
}

TEST_F(SettingsTest, FileModeIsKeptAcrossWrites) {
  WriteIni("[Orvik Modules]\nPort=1\n");
  // Owner-only access is narrower than what a common umask such as 022 gives a new file. A save
  // that swaps in a fresh file without copying the mode would therefore show up.
  fs::permissions(IniPath(), fs::perms::owner_read | fs::perms::owner_write);
  ProfileSettings().WriteInt("Port", 2);
  EXPECT_EQ(fs::status(IniPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A line end cannot be held by the file: written, it would split its line, and writing the same
// value twice would not even give the same file ("K=v\r" became "K=v\r\r").
TEST_F(SettingsTest, NamesAndValuesWithLineEndsAreRefused) {
  const std::string before = "[Orvik Modules]\r\nServer=old\r\n";
  WriteIni(before);
  // The line end appears in the value, the key and the section, and at the start, middle and end
  // of a text, so a check of one field or one position is not enough.
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"Orvik Modules", "Server", "v\r"},  {"Orvik Modules", "Server", "a\nb"},
      {"Orvik Modules", "Server", "\r\n"}, {"Orvik Modules", "K\r", "v"},
      {"Orvik\nModules", "K", "v"},        {"Orvik Modules", "\nK", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "|" + c.key + "|" + c.value);
    // Both layers must refuse. Checking the file after each row also keeps one bad row from hiding
    // behind the next.
    EXPECT_FALSE(IniFile(IniPath()).WriteString(c.section, c.key, c.value));
    EXPECT_FALSE(ProfileSettings(c.section).WriteString(c.key, c.value));
    EXPECT_EQ(ReadWholeFile(IniPath()), before);
  }
  EXPECT_TRUE(ProfileSettings().WriteString("Server", "v"));
  // Saving the same value again must leave the bytes as they are, so repeated saves do not make
  // the file grow.
  const std::string once = ReadWholeFile(IniPath());
  EXPECT_TRUE(ProfileSettings().WriteString("Server", "v"));
  EXPECT_EQ(ReadWholeFile(IniPath()), once);
  EXPECT_EQ(ProfileSettings().ReadString("Server", ""), "v");
}

// Two processes writing at once must not lose each other's keys: each reads the file, adds its
// key and replaces the file, and without one writer at a time the later replace drops the
// other's key.
TEST_F(SettingsTest, TwoProcessesWritingAtOnceLoseNothing) {
  WriteIni("[Orvik Modules]\nServer=127.0.0.1\n");
  constexpr int kRounds = 100;
  std::vector<std::unique_ptr<testing::ForkedChild>> children;
  for (int c = 0; c < 2; ++c) {
    // The loop variable c is captured by value, as each child needs its own letter. Child 0 writes
    // A0 to A99 and child 1 writes B0 to B99, so a missing key is a lost write and never an
    // overwritten one.
    children.push_back(std::make_unique<testing::ForkedChild>([&, c](const testing::Channel&) {
      bool ok = true;
      for (int i = 0; i < kRounds; ++i) {
        // The write stands before "&& ok": the other way round, one failed write would skip the
        // rest of the rounds.
        ok = ProfileSettings("Assignments")
                 .WriteInt(std::string(1, static_cast<char>('A' + c)) + std::to_string(i), i) &&
             ok;
      }
      return ok ? 0 : 3;
    }));
    ASSERT_TRUE(children.back()->Started());
  }
  for (const auto& child : children)
    EXPECT_EQ(child->Wait(), 0) << "a write reported failure (1000 + N: ended by signal N)";
  int lost = 0;
  for (char prefix : {'A', 'B'}) {
    for (int i = 0; i < kRounds; ++i) {
      // Key "A7" must hold 7. The default -1 is no round number, so a missing key is always
      // counted as lost.
      if (ProfileSettings("Assignments").ReadInt(prefix + std::to_string(i), -1) != i)
        ++lost;
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(ProfileSettings().ReadString("Server", ""), "127.0.0.1");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"QUENMAR.INI"});
}

// A settings file that is a link (to keep it in a synced folder, say) stays a link; the file it
// points to gets the change.
TEST_F(SettingsTest, LinkedSettingsFileIsWrittenThroughItsLink) {
  const fs::path folder = fs::path(IniPath()).parent_path();
  // Also creates the settings folder above it, which does not exist yet in this test.
  fs::create_directories(folder / "elsewhere");
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it points to
    std::string real;                                        // the file that must change
  } cases[] = {
      {"relative link", {{"QUENMAR.INI", "elsewhere/real.ini"}}, "elsewhere/real.ini"},
      {"absolute link",
       {{"QUENMAR.INI", (folder / "elsewhere/abs.ini").string()}},
       "elsewhere/abs.ini"},
      {"chain of links",
       {{"QUENMAR.INI", "hop.ini"}, {"hop.ini", "elsewhere/end.ini"}},
       "elsewhere/end.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& [link, target] : c.links) {
      // Removes the link itself and not its target, and does nothing if there is no such link yet.
      // QUENMAR.INI from the previous case must go, or creating the new link would fail.
      fs::remove(folder / link);
      // A relative target is resolved from the folder of the link, not from the current directory.
      fs::create_symlink(target, folder / link);
    }
    std::ofstream(folder / c.real, std::ios::binary) << "[Orvik Modules]\nPort=1\n";
    fs::permissions(folder / c.real, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(ProfileSettings().WriteInt("Port", 2));
    // A save that renamed its new file onto this path would leave a regular file here and the old
    // value in the target.
    EXPECT_TRUE(fs::is_symlink(IniPath()));
    EXPECT_EQ(ReadWholeFile((folder / c.real).string()), "[Orvik Modules]\nPort=2\n");
    EXPECT_EQ(fs::status(folder / c.real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ProfileSettings().ReadInt("Port", 0), 2);
    // Temporary names begin with a dot, so none may remain in the folder of the real file.
    for (const auto& entry : fs::directory_iterator(folder / "elsewhere"))
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
  // A link whose file does not exist yet: the file is made where the link points.
  fs::remove(IniPath());
  // The link now points at nothing, so a plain existence check on its path says there is no file,
  // although the link is there to be followed.
  fs::create_symlink("elsewhere/new.ini", IniPath());
  EXPECT_TRUE(ProfileSettings().WriteString("Server", "x"));
  EXPECT_TRUE(fs::is_symlink(IniPath()));
  // A new file's lines end with CR LF, as the platform's INI functions write them.
  EXPECT_EQ(ReadWholeFile((folder / "elsewhere/new.ini").string()),
            "[Orvik Modules]\r\nServer=x\r\n");
}

// A new file gets what the user's umask allows, like any other file the user makes.
TEST_F(SettingsTest, NewFileFollowsTheUmask) {
  // Expected is 0666 without the bits of the mask: 077 leaves 0600, 022 leaves 0644 and 002 leaves
  // 0664.
  const struct {
    mode_t umask;
    fs::perms expected;
  } cases[] = {
      {077, fs::perms::owner_read | fs::perms::owner_write},
      {022, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read},
      {002, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write | fs::perms::others_read},
  };
  for (const auto& c : cases) {
    // The mask is printed in decimal, so 077 appears as 63, 022 as 18 and 002 as 2.
    SCOPED_TRACE(c.umask);
    // Without this the second case would find the first one's file, whose mode is kept across a
    // write.
    fs::remove(IniPath());
    // The umask belongs to the whole process. It is put back before the assertion, which could
    // otherwise leave the test with the mask still changed.
    const mode_t saved = ::umask(c.umask);
    const bool written = ProfileSettings().WriteInt("Port", 5);
    ::umask(saved);
    ASSERT_TRUE(written);
    EXPECT_EQ(fs::status(IniPath()).permissions() & fs::perms::all, c.expected);
  }
}

// A writer killed between making its temporary file and renaming it leaves that file behind;
// the next save clears it away, and only files of exactly that form.
TEST_F(SettingsTest, TemporaryFilesOfAnInterruptedSaveAreRemoved) {
  WriteIni("[Orvik Modules]\nPort=1\n");
  const fs::path folder = fs::path(IniPath()).parent_path();
  // Leftovers are the file's name with a dot in front and six characters after it. The names below
  // each miss that form: "keep" has four characters, "notes.txt" another name, and "dir123" has
  // six but is a folder.
  for (const char* name : {".QUENMAR.INI.a1B2c3", ".QUENMAR.INI.zzzzzz"})
    std::ofstream(folder / name) << "[Orvik Modules]\nPort=half";
  std::ofstream(folder / ".QUENMAR.INI.keep") << "not ours";
  std::ofstream(folder / "notes.txt") << "not ours";
  fs::create_directory(folder / ".QUENMAR.INI.dir123");

  // A writer killed while it holds the update lock and its temporary file: the lock goes with
  // it (or the save below would wait for ever), the file stays.
  testing::ForkedChild child([&](const testing::Channel&) {
    // The child kills itself with SIGKILL if it got the lock and with SIGTERM if not. The status
    // 1000 + 9 = 1009 in the parent therefore also proves that the lock was held at that moment.
    const auto lock = platform::FileUpdateLock::Take(IniPath());
    std::ofstream(platform::ReplaceFileName(IniPath(), "Killed")) << "[Orvik";
    ::kill(::getpid(), lock ? SIGKILL : SIGTERM);
    // Reached only if the signal did not end the process, and then reported as an ordinary exit
    // code.
    return 4;
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Wait(), 1000 + SIGKILL) << "no lock in the child";
  // Shows that there is something to clear: the sudden end left the half-written file in place.
  EXPECT_TRUE(fs::exists(folder / ".QUENMAR.INI.Killed"));

  EXPECT_TRUE(ProfileSettings().WriteInt("Port", 2));
  std::vector<std::string> entries = FolderEntries();
  // Directory order is unspecified. Sorted by character code, the dot comes before capitals and
  // those before small letters, which gives the order expected below.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{".QUENMAR.INI.dir123", ".QUENMAR.INI.keep",
                                               "QUENMAR.INI", "notes.txt"}));
  EXPECT_EQ(ProfileSettings().ReadInt("Port", 0), 2);
}

}  // namespace
}  // namespace qo

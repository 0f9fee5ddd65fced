// The INI reads and writes the settings rely on, checked on one table of cases: against our INI
// file everywhere, and on Windows against the system's private-profile functions too, so the two
// are known to read and write files the same way.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/system_profile.h"
#include "settings/ini_file.h"
#include "settings/profile_store.h"

namespace qo {
namespace {

namespace fs = std::filesystem;

// The three calls, by whoever provides them.
struct IniCalls {
  // Goes into the failure messages, since the same table row runs against more than one provider.
  std::string name;
  std::function<std::string(const std::string& path, const char* section, const char* key,
                            const char* defaultValue)>
      readString;
  // The default comes back for a missing key and also for an empty value. Text that is not a
  // number gives 0 instead.
  std::function<int(const std::string& path, const char* section, const char* key, int dflt)>
      readInt;
  // Returns whether the write was accepted; the tests check that result apart from the bytes in
  // the file.
  std::function<bool(const std::string& path, const char* section, const char* key,
                     const char* value)>
      writeString;
};

// Builds a new IniFile for each call, so no object carries contents from one call to the next. A
// read after a write has to find the value through the file.
IniCalls OurIniFile() {
  return {"IniFile",
          [](const std::string& path, const char* section, const char* key, const char* dflt) {
            return IniFile(path).GetString(section, key, dflt);
          },
          [](const std::string& path, const char* section, const char* key, int dflt) {
            return IniFile(path).GetInt(section, key, dflt);
          },
          [](const std::string& path, const char* section, const char* key, const char* value) {
            return IniFile(path).WriteString(section, key, value);
          }};
}

#if defined(_WIN32)
// The same three calls over the system's functions, with the path moved to the front by the
// platform wrappers. It exists only in Windows builds.
IniCalls SystemProfileFunctions() {
  return {"system INI functions",
          [](const std::string& path, const char* section, const char* key, const char* dflt) {
            return platform::SystemProfileReadString(path, section, key, dflt);
          },
          [](const std::string& path, const char* section, const char* key, int dflt) {
            return platform::SystemProfileReadInt(path, section, key, dflt);
          },
          [](const std::string& path, const char* section, const char* key, const char* value) {
            return platform::SystemProfileWriteString(path, section, key, value);
          }};
}
#endif

// Off Windows the list holds just IniFile, so there the expected columns of the tables are the
// sole reference. A provider added here is run through both tables.
std::vector<IniCalls> AllImplementations() {
  std::vector<IniCalls> all{OurIniFile()};
#if defined(_WIN32)
  all.push_back(SystemProfileFunctions());
#endif
  return all;
}

// Binary mode keeps CR LF as two characters on Windows, which the write cases compare. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives each test its own folder and numbers the files made in it, so no two cases share a path.
class IniTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the counter keeps tests
    // within one process apart.
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() / ("qo-ini-" + std::to_string(platform::CurrentProcessId()) +
                                         "-" + std::to_string(counter++));
    // A folder left by an earlier process that had the same id would otherwise bring its files
    // into this test.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // With the error code passed in, a folder that cannot be removed does not throw out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A fresh file per case and implementation: the system caches files it has read.
  std::string FileWith(const std::string& content) {
    const std::string path = (root_ / ("case" + std::to_string(files_++) + ".ini")).string();
    // While writeEmpty_ is false, empty content writes nothing: FileWith("") is then the path of a
    // file that does not exist. The number is used up all the same.
    if (!content.empty() || writeEmpty_) {
      // The stream closes at the end of this block, so the content is on disk before the caller
      // gets the path.
      std::ofstream out(path, std::ios::binary);
      out << content;
    }
    return path;
  }

  fs::path root_;
  // Shared by FileWith and the write test's "new" names. The store test also compares it with the
  // number of files in the folder.
  int files_ = 0;
  bool writeEmpty_ = false;
};

// One file's content with what both reads of section "S" must give for it.
struct ReadCase {
  const char* what;
  const char* file;
  const char* key;
  const char* stringRead;  // with the default "dflt"
  // The string and the number can disagree about a default: "K=" reads as "" but as the number 7,
  // while "K=abc" reads as 0.
  int intRead;             // with the default 7
};

// Quotes are taken off only as a pair around the whole value: "\"42\"" gives 42, but an opening
// quote alone stays. Numbers stop at the first character that does not fit, so "-12abc" is -12.
// "010" is 10 and not octal 8, and "0x1F" is 31.
const ReadCase kReadCases[] = {
    {"plain value", "[S]\r\nK=abc\r\n", "K", "abc", 0},
    {"blanks around the value", "[S]\r\nK =  spaced out  \r\n", "K", "spaced out", 0},
    {"value in double quotes", "[S]\r\nK=\"quoted value\"\r\n", "K", "quoted value", 0},
    {"number in double quotes", "[S]\r\nK=\"42\"\r\n", "K", "42", 42},
    {"unbalanced quote", "[S]\r\nK=\"open\r\n", "K", "\"open", 0},
    {"quote inside", "[S]\r\nK=a\"b\"\r\n", "K", "a\"b\"", 0},
    {"empty value", "[S]\r\nK=\r\n", "K", "", 7},
    {"blank value", "[S]\r\nK=   \r\n", "K", "", 7},
    {"missing key", "[S]\r\nOther=1\r\n", "K", "dflt", 7},
    {"missing section", "[T]\r\nK=1\r\n", "K", "dflt", 7},
    {"key without regard to case", "[s]\r\nk=5\r\n", "K", "5", 5},
    {"first of two keys", "[S]\r\nK=1\r\nK=2\r\n", "K", "1", 1},
    {"LF line endings", "[S]\nK=12\n", "K", "12", 12},
    {"decimal", "[S]\r\nK=10747\r\n", "K", "10747", 10747},
    {"negative", "[S]\r\nK=-12abc\r\n", "K", "-12abc", -12},
    {"plus sign", "[S]\r\nK=+5\r\n", "K", "+5", 5},
    {"leading zero is decimal", "[S]\r\nK=010\r\n", "K", "010", 10},
    {"hexadecimal", "[S]\r\nK=0x1F\r\n", "K", "0x1F", 31},
    {"not a number", "[S]\r\nK=abc1\r\n", "K", "abc1", 0},
    {"value with =", "[S]\r\nK=a=b\r\n", "K", "a=b", 0},
    {"last line without line end", "[S]\r\nK=9", "K", "9", 9},
};

TEST_F(IniTableTest, ReadsGiveTheSameTextsAndNumbers) {
  for (const IniCalls& calls : AllImplementations()) {
    for (const ReadCase& c : kReadCases) {
      // Each read gets its own copy of the file, so the integer read below cannot be served from
      // what this one left cached.
      const std::string stringFile = FileWith(c.file);
      EXPECT_EQ(calls.readString(stringFile, "S", c.key, "dflt"), c.stringRead)
          << calls.name << ": " << c.what;
      const std::string intFile = FileWith(c.file);
      EXPECT_EQ(calls.readInt(intFile, "S", c.key, 7), c.intRead) << calls.name << ": " << c.what;
    }
    // The default of a missing key loses its trailing blanks.
    EXPECT_EQ(calls.readString(FileWith("[S]\r\n"), "S", "K", "dflt  "), "dflt") << calls.name;
    EXPECT_EQ(calls.readString(FileWith(""), "S", "K", "dflt"), "dflt")
        << calls.name << ": no file";
  }
}

struct WriteCase {
  const char* what;
  const char* before;  // nullptr: no file yet
  const char* section;
  const char* key;
  const char* value;
  // The whole file, compared byte for byte, so neighbouring lines and line ends count too.
  const char* after;
};

// Names match without regard to case but the file's spelling wins: writing "PORT" in "s" changes
// the line "port=1" under "[S]" to "port=2". A new key goes to the end of its own section, ahead
// of "[T]", and a new section to the end of the file.
const WriteCase kWriteCases[] = {
    {"new file", nullptr, "Orvik Modules", "Port", "10747", "[Orvik Modules]\r\nPort=10747\r\n"},
    {"replace a value", "[S]\r\nA=1\r\nB=2\r\n", "S", "A", "5", "[S]\r\nA=5\r\nB=2\r\n"},
    {"key keeps its spelling", "[S]\r\nport=1\r\n", "s", "PORT", "2", "[S]\r\nport=2\r\n"},
    {"add a key to its section", "[S]\r\nA=1\r\n[T]\r\nB=2\r\n", "S", "C", "3",
     "[S]\r\nA=1\r\nC=3\r\n[T]\r\nB=2\r\n"},
    {"add a section", "[S]\r\nA=1\r\n", "T", "B", "2", "[S]\r\nA=1\r\n[T]\r\nB=2\r\n"},
    {"empty value", "[S]\r\nA=1\r\n", "S", "A", "", "[S]\r\nA=\r\n"},
};

TEST_F(IniTableTest, WritesGiveTheSameFiles) {
  for (const IniCalls& calls : AllImplementations()) {
    for (const WriteCase& c : kWriteCases) {
      std::string path;
      if (c.before == nullptr) {
        // Only a name is made here, so writeString has to create the file itself.
        path = (root_ / ("new" + std::to_string(files_++) + ".ini")).string();
      } else {
        path = FileWith(c.before);
      }
      EXPECT_TRUE(calls.writeString(path, c.section, c.key, c.value))
          << calls.name << ": " << c.what;
      EXPECT_EQ(ReadBytes(path), c.after) << calls.name << ": " << c.what;
      // And it reads back.
      EXPECT_EQ(calls.readString(path, c.section, c.key, "dflt"), c.value)
          << calls.name << ": " << c.what;
    }
  }
}

// The settings store, whichever INI calls it is made of on this system, refuses a name or value
// with a line end: the file cannot hold it, and what was written would not read back. No
// temporary file of the save is left beside the settings either.
TEST_F(IniTableTest, TheStoreRefusesLineEndsAndLeavesTheFileAsItWas) {
  const std::string before = "[S]\r\nA=1\r\n";
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"S", "A", "2\r\nB=3"},
      {"S", "A", "2\n"},
      {"S", "A\rB", "2"},
      {"S\nT", "A", "2"},
  };
  for (const auto& c : cases) {
    const std::string path = FileWith(before);
    // Written as it stands, the first value, "2\r\nB=3", would end the line of A and add a key B.
    EXPECT_FALSE(profile::WriteString(path, c.section, c.key, c.value)) << c.value;
    EXPECT_EQ(ReadBytes(path), before);
  }
  // An ordinary value through the same call succeeds, which shows that the refusals above come
  // from the line ends.
  const std::string path = FileWith(before);
  EXPECT_TRUE(profile::WriteString(path, "S", "A", "2"));
  EXPECT_EQ(profile::ReadString(path, "S", "A", "dflt"), "2");
  // FileWith ran four times in the loop and once after it, each time with content, so exactly five
  // entries must be in the folder.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(root_)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, static_cast<std::size_t>(files_)) << "a temporary file was left behind";
}

}  // namespace
}  // namespace qo

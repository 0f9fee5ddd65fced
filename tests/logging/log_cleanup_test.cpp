// Old log files of earlier runs go at start-up: by age, then the oldest beyond the count; files of
// other programs and of this run stay.
#include "logging/log_cleanup.h"

#include "logging/controller_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/config_home.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LogCleanupTest, OnlyTheProgramsOwnLogNamesCount) {
  const struct {
    const char* name;
    bool own;
  } cases[] = {
      {"5120-Quenmar.log", true},
      {"5120-Module Norvane-XPNDR.log", true},
      {"Ondrix Controller - 1A2F.log", true},
      {"QUENMAR.INI", false},
      {"notes.log", false},
      {"-Quenmar.log", false},
      {"51a0-Quenmar.log", false},
      {"5120-.log", false},
      {"5120-Quenmar.log.bak", false},
      {"Ondrix Controller - .log", false},
      {"Ondrix Controller - xyz.log", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsOwnLogFileName(c.name), c.own) << c.name;
}

TEST(LogCleanupTest, RemovesFilesOlderThanTheAgeAndTheOldestBeyondTheCount) {
  testing::TempConfigHome home;
  const fs::path folder = fs::path(home.Root()) / "logs";
  fs::create_directories(folder);
  const auto now = fs::file_time_type::clock::now();
  // Written `age` ago.
  auto make = [&](const fs::path& path, fs::file_time_type::duration age) {
    std::ofstream(path) << "x\n";
    fs::last_write_time(path, now - age);
  };
  make(folder / "100-Quenmar.log", 20 * 24h);  // too old
  make(folder / "101-Quenmar.log", 3h);        // beyond the count of 2 (the oldest kept one)
  make(folder / "102-Quenmar.log", 2h);
  make(folder / "103-Quenmar.log", 1h);
  make(folder / "7-Quenmar.log", 30 * 24h);  // this run's own file: kept whatever its age
  make(folder / "QUENMAR.INI", 30 * 24h);    // not a log
  make(folder / "readme.log", 30 * 24h);     // not one of ours

  LogRetention retention;
  retention.maxAge = 14 * 24h;
  retention.maxFiles = 2;
  EXPECT_EQ(RemoveOldLogFiles(folder.string(), retention, "7-"), 2u);

  std::set<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      left.insert(fs::relative(entry.path(), folder).generic_string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"102-Quenmar.log", "103-Quenmar.log", "7-Quenmar.log",
                                         "QUENMAR.INI", "readme.log"}));
  // A folder that does not exist is no failure.
  EXPECT_EQ(RemoveOldLogFiles((folder / "none").string(), retention, ""), 0u);
}

TEST(LogCleanupTest, ControllerLogsGoByAgeAndCountAcrossTheirDayFolders) {
  testing::TempConfigHome home;
  const fs::path logs = fs::path(home.Root()) / "Controller Logs";
  const auto now = fs::file_time_type::clock::now();
  auto make = [&](const fs::path& path, fs::file_time_type::duration age) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x\n";
    fs::last_write_time(path, now - age);
  };
  make(logs / "11-09-26" / "Ondrix Controller - 1F.log", 40 * 24h);  // too old; its day goes
  make(logs / "12-01-26" / "Ondrix Controller - 2F.log", 18 * 24h);  // too old
  make(logs / "12-01-26" / "notes.txt", 18 * 24h);                   // not ours: the day stays
  make(logs / "12-16-26" / "Ondrix Controller - 3F.log", 3 * 24h);   // beyond the count of 2
  make(logs / "12-18-26" / "Ondrix Controller - 4F.log", 24h);
  make(logs / "12-19-26" / "Ondrix Controller - 5F.log", 1h);
  make(logs / "other" / "Ondrix Controller - 6F.log", 40 * 24h);  // not a day's folder

  LogRetention retention;
  retention.maxAge = 14 * 24h;
  retention.maxFiles = 2;
  EXPECT_EQ(RemoveOldControllerLogs(logs.string(), retention), 3u);
  std::set<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(logs))
    left.insert(fs::relative(entry.path(), logs).generic_string());
  EXPECT_EQ(left, (std::set<std::string>{"12-01-26", "12-01-26/notes.txt", "12-18-26",
                                         "12-18-26/Ondrix Controller - 4F.log", "12-19-26",
                                         "12-19-26/Ondrix Controller - 5F.log", "other",
                                         "other/Ondrix Controller - 6F.log"}));
  EXPECT_EQ(RemoveOldControllerLogs((logs / "none").string(), retention), 0u);
}

TEST(LogCleanupTest, TheControllerLogsFolderIsWhereTheControllerLogWritesItsDays) {
  testing::TempConfigHome home;
  EXPECT_EQ(fs::path(ControllerLogsFolder()),
            fs::path(home.Root()) / "Halvorn Limited" / "Controller Logs");
}

}  // namespace
}  // namespace qo

// Old log files of earlier runs go at start-up: by age, then the oldest beyond the count; files of
// other programs and of this run stay.
#include "logging/log_cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "temp_config_home.h"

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
  fs::create_directories(folder / "Controller Logs");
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
  make(folder / "Controller Logs" / "Ondrix Controller - 1F.log", 15 * 24h);
  make(folder / "Controller Logs" / "Ondrix Controller - 2F.log", 1h);

  LogRetention retention;
  retention.maxAge = 14 * 24h;
  retention.maxFiles = 2;
  EXPECT_EQ(RemoveOldLogFiles(folder.string(), retention, "7-"), 3u);

  std::set<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      left.insert(fs::relative(entry.path(), folder).generic_string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"102-Quenmar.log", "103-Quenmar.log", "7-Quenmar.log",
                                         "QUENMAR.INI", "readme.log",
                                         "Controller Logs/Ondrix Controller - 2F.log"}));
  // A folder that does not exist is no failure.
  EXPECT_EQ(RemoveOldLogFiles((folder / "none").string(), retention, ""), 0u);
}

}  // namespace
}  // namespace qo

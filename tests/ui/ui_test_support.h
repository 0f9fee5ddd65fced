#pragma once
// Helpers shared by the desktop-face tests: a private settings folder per test and reading the
// settings file back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/profile_settings.h"
#include "support/config_home.h"

namespace qo::test {

// Points the roaming folder (and so the settings file and the logs) at a fresh temporary folder
// for the test's life.
class ScopedConfigHome : public qo::testing::TempConfigHome {
 public:
  ScopedConfigHome() {
    if (Root().empty())
      ADD_FAILURE() << "no temporary folder";
  }
};

inline std::string SettingsPath() {
  return ProfileSettings().Path();
}

// The whole settings file; empty when there is none.
inline std::string ReadSettingsFile() {
  std::ifstream in(SettingsPath(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's lines without their line ends, empty lines left out.
inline std::vector<std::string> SettingsLines() {
  std::vector<std::string> lines;
  std::istringstream in(ReadSettingsFile());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty())
      lines.push_back(line);
  }
  return lines;
}

inline void WriteSettingsFile(const std::string& text) {
  const std::filesystem::path path(SettingsPath());
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace qo::test

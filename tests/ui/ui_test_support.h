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
#include "temp_config_home.h"

namespace qo::test {

// Points the roaming folder (and so the settings file and the logs) at a fresh temporary folder
// for the test's life.
class ScopedConfigHome {
 public:
  ScopedConfigHome() {
    folder_ = qo::testing::MakeTempFolder("qo-ui-");
    if (folder_.empty())
      ADD_FAILURE() << "no temporary folder";
    const char* old = std::getenv(qo::testing::kConfigHomeVariable);
    hadOld_ = old != nullptr;
    if (hadOld_)
      old_ = old;
    qo::testing::SetTestVariable(qo::testing::kConfigHomeVariable, folder_.c_str());
  }
  ~ScopedConfigHome() {
    qo::testing::SetTestVariable(qo::testing::kConfigHomeVariable,
                                 hadOld_ ? old_.c_str() : nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

 private:
  std::string folder_;
  std::string old_;
  bool hadOld_ = false;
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

#pragma once
// The program's settings file as a test sees it: where it is under the configuration folder in
// force (a TempConfigHome's, in a test), read back whole or by lines, or written beforehand.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/profile_settings.h"

namespace qo::testing {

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

}  // namespace qo::testing

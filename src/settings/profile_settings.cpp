#include "settings/profile_settings.h"

#include "logging/log_file.h"
#include "platform/system.h"
#include "settings/ini_file.h"

namespace qo {
namespace {

std::string SettingsFilePath() {
  std::string path = GetLogFolder();
  path += platform::kPathSeparator;
  path += "QUENMAR.INI";
  return path;
}

}  // namespace

ProfileSettings::ProfileSettings() : ProfileSettings("Orvik Modules") {}

ProfileSettings::ProfileSettings(const std::string& section)
    : path_(SettingsFilePath()), section_(section) {}

std::string ProfileSettings::ReadString(const std::string& key,
                                        const std::string& defaultValue) const {
  return IniFile(path_).GetString(section_, key, defaultValue);
}

int ProfileSettings::ReadInt(const std::string& key, int defaultValue) const {
  return IniFile(path_).GetInt(section_, key, defaultValue);
}

bool ProfileSettings::WriteInt(const std::string& key, int value) const {
  return WriteString(key, std::to_string(value));
}

bool ProfileSettings::WriteString(const std::string& key, const std::string& value) const {
  return IniFile(path_).WriteString(section_, key, value);
}

}  // namespace qo

// The settings store's INI calls where the system has none: our own INI file.
#include "settings/ini_file.h"
#include "settings/profile_store.h"

namespace qo::profile {

std::string ReadString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
  return IniFile(path).GetString(section, key, defaultValue);
}

int ReadInt(const std::string& path, const std::string& section, const std::string& key,
            int defaultValue) {
  return IniFile(path).GetInt(section, key, defaultValue);
}

bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value) {
  return IniFile(path).WriteString(section, key, value);
}

}  // namespace qo::profile

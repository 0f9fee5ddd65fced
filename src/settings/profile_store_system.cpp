// The settings store's INI calls where the system has its own INI functions.
#include <memory>
#include <string_view>

#include "platform/settings_file.h"
#include "platform/system_profile.h"
#include "settings/profile_store.h"

namespace qo::profile {

std::string ReadString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
  return platform::SystemProfileReadString(path, section, key, defaultValue);
}

int ReadInt(const std::string& path, const std::string& section, const std::string& key,
            int defaultValue) {
  return platform::SystemProfileReadInt(path, section, key, defaultValue);
}

bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value) {
  // The system's function would write a line end inside a name or value as it stands, splitting
  // the line; what it wrote would not read back.
  constexpr std::string_view kLineEnds = "\r\n";
  if (section.find_first_of(kLineEnds) != std::string::npos ||
      key.find_first_of(kLineEnds) != std::string::npos ||
      value.find_first_of(kLineEnds) != std::string::npos) {
    return false;
  }
  // The system's function reads the whole file and writes it back; a writer in another process
  // in between would lose its change, so writers of one file take turns.
  const std::unique_ptr<platform::FileUpdateLock> lock = platform::FileUpdateLock::Take(path);
  if (!lock)
    return false;
  return platform::SystemProfileWriteString(path, section, key, value);
}

}  // namespace qo::profile

/*
 * Pairs one file path with one section and passes both to the profile functions on each call; no
 * value is kept here, so nothing needs flushing or reloading.
 */
#include "settings/profile_settings.h"

#include "logging/log_file.h"
#include "platform/system.h"
#include "settings/profile_store.h"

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

// The path is built once, so a later change of log folder does not move an existing object.
ProfileSettings::ProfileSettings(const std::string& section)
    : path_(SettingsFilePath()), section_(section) {}

std::string ProfileSettings::ReadString(const std::string& key,
                                        const std::string& defaultValue) const {
  return profile::ReadString(path_, section_, key, defaultValue);
}

int ProfileSettings::ReadInt(const std::string& key, int defaultValue) const {
  return profile::ReadInt(path_, section_, key, defaultValue);
}

bool ProfileSettings::WriteInt(const std::string& key, int value) const {
  // Stored as decimal text: -5 becomes "-5", and failure is reported as WriteString reports it.
  return WriteString(key, std::to_string(value));
}

bool ProfileSettings::WriteString(const std::string& key, const std::string& value) const {
  return profile::WriteString(path_, section_, key, value);
}

}  // namespace qo

/*
 * Tries out the settings file and returns the first obstacle as a message, or an empty string when
 * none turns up. It checks the folder, then reading if the file exists, then creating a probe file
 * in that folder.
 */
#include "settings/settings_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/system.h"

namespace qo {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) {
  return std::generic_category().message(error);
}

}  // namespace

std::string SettingsFileProblem(const std::string& path) {
  const fs::path file(path);
  const fs::path folder = file.parent_path();
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return "cannot use the settings folder " + folder.string() + ": " +
           (error ? error.message() : std::string("it does not exist and cannot be created"));
  }
  if (fs::exists(file, error)) {
    // Tested separately because on Linux fopen can open a directory for reading without failing.
    if (fs::is_directory(file, error))
      return "cannot read the settings file " + path + ": " + Reason(EISDIR);
    // C does not require fopen to set errno, so a stale code could otherwise be reported as the
    // reason.
    errno = 0;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
      return "cannot read the settings file " + path + ": " + Reason(errno);
    std::fclose(in);
  } else if (error) {
    // A file that is merely missing leaves error clear and goes on to the probe.
    return "cannot read the settings file " + path + ": " + error.message();
  }
  // A probe beside the file: the store writes a new file there and renames it over the old.
  const fs::path probe =
      folder / (".quenmar-orvik-write-check-" + std::to_string(platform::CurrentProcessId()));
  errno = 0;
  std::FILE* out = std::fopen(probe.string().c_str(), "wb");
  if (out == nullptr) {
    return "cannot write the settings file " + path + ": " + Reason(errno) + " (in " +
           folder.string() + ")";
  }
  std::fclose(out);
  fs::remove(probe, error);
  return {};
}

}  // namespace qo

/*
 * Turns starting with the desktop session on or off through one desktop entry file in the
 * autostart folder. The file's presence is the whole setting: AutostartEnabled only looks for it
 * and never reads it, while SetAutostart writes or removes it. SetAutostart returns an empty
 * string on success and otherwise a message for the user.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/autostart.h"
#include "platform/system.h"

namespace qo::platform {

namespace {

std::string AutostartFolder() {
  return RoamingAppDataFolder() + "/autostart";
}

// The desktop entry's Exec value: the path in double quotes, with the characters the entry
// format escapes inside them escaped.
std::string QuotedProgram() {
  std::string path = ExecutablePath();
  // Without a known path the entry names the bare program, which the desktop then looks up in
  // PATH.
  if (path.empty())
    path = "quenmar-orvik";
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string AutostartPlace() {
  return AutostartFolder() + "/quenmar-orvik.desktop";
}

bool AutostartEnabled() {
  return GetFileState(AutostartPlace().c_str()) == FileState::kExists;
}

std::string SetAutostart(bool on) {
  const std::string path = AutostartPlace();
  if (!on) {
    // An entry that is already gone counts as success, so switching off twice is harmless.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
      return "cannot remove " + path + ": " + std::strerror(errno);
    return {};
  }
  if (!CreateDirectories(AutostartFolder()))
    return "cannot make the folder " + AutostartFolder() + ": " + std::strerror(errno);
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quenmar Orvik\n"
      "Comment=Starts the cockpit panel bridge with the desktop session\n"
      "Exec=" +
      QuotedProgram() +
      "\n"
      "Icon=quenmar-orvik\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-Delay=5\n";
  if (!ReplaceFileContents(path, entry))
    return "cannot write " + path + ": " + std::strerror(errno);
  return {};
}

}  // namespace qo::platform

/*
 * Switches the program's start at login on or off through one value under the current user's Run
 * key, and tells whether that value exists. Errors come back as text naming the place and the
 * system's reason; an empty string means success.
 */
#include <windows.h>

#include <string>

#include "platform/autostart.h"
#include "platform/system.h"

namespace qo::platform {

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValue = "Quenmar Orvik";

// The system's text ends in a full stop and a line break, trimmed so that it fits inside a
// sentence: in English, status 5 gives "Access is denied (error 5)". Without a text the word is
// "error".
std::string Reason(LSTATUS status) {
  char text[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(status), 0, text, sizeof(text), nullptr);
  std::string reason(text, length);
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
    reason.pop_back();
  return (reason.empty() ? std::string("error") : reason) + " (error " + std::to_string(status) +
         ")";
}

}  // namespace

std::string AutostartPlace() {
  return std::string("HKEY_CURRENT_USER\\") + kRunKey + ", value \"" + kRunValue + "\"";
}

bool AutostartEnabled() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  // Asks for no data, so a value holding another program's path also counts as enabled.
  const bool there =
      RegQueryValueExA(key, kRunValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return there;
}

std::string SetAutostart(bool on) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS)
    return "cannot open " + AutostartPlace() + ": " + Reason(status);
  if (on) {
    // As the installer writes it: the program's path in double quotes.
    const std::string command = "\"" + ExecutablePath() + "\"";
    // The size of a REG_SZ value includes the terminating zero, hence the + 1.
    status =
        RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>(command.size() + 1));
  } else {
    status = RegDeleteValueA(key, kRunValue);
    // An absent value is the state asked for, so switching off twice succeeds.
    if (status == ERROR_FILE_NOT_FOUND)
      status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    return std::string(on ? "cannot write " : "cannot remove ") + AutostartPlace() + ": " +
           Reason(status);
  return {};
}

}  // namespace qo::platform

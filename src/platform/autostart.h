#pragma once
// Starting the program with the user's desktop session. Linux: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/quenmar-orvik.desktop (~/.config when the variable is not set);
// Windows: the value "Quenmar Orvik" under the user's
// Software\Microsoft\Windows\CurrentVersion\Run, the one the installer's "Start with Windows"
// writes.
#include <string>

namespace qo::platform {

// The autostart file, or the Run key and value, for a person to read.
std::string AutostartPlace();
// Whether the entry is there.
bool AutostartEnabled();
// Writes the entry for the running program, or removes it. Empty on success; otherwise why not.
std::string SetAutostart(bool on);

}  // namespace qo::platform

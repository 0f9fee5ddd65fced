#pragma once
// Whether the settings file can be used at all. The store itself falls back to defaults on any
// read failure and keeps the old file on any write failure, without a word, as the platform's
// profile functions do; this check finds the cases where that silence would leave a person
// guessing why their settings never take.
#include <string>

namespace qo {

// Why the settings file at `path` cannot be read, or its folder cannot be written (the store
// replaces the file through a new one beside it); empty when both work. The text names the file
// or folder and gives the system's reason, e.g.
// "cannot read the settings file /home/u/.config/.../QUENMAR.INI: Permission denied".
std::string SettingsFileProblem(const std::string& path);

}  // namespace qo

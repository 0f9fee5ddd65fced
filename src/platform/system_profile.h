#pragma once
// The system's own INI functions, on systems that have them (Windows: GetPrivateProfileStringA,
// GetPrivateProfileIntA, WritePrivateProfileStringA). Elsewhere the settings use our IniFile,
// which reads and writes files the same way.
#include <string>

namespace qo::platform {

// The key's value (at most 259 characters), or defaultValue when the key is missing.
std::string SystemProfileReadString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& defaultValue);
// The number the value starts with; defaultValue when the key is missing or empty.
int SystemProfileReadInt(const std::string& path, const std::string& section,
                         const std::string& key, int defaultValue);
// Writes key=value into the section, creating the file and the section when needed.
bool SystemProfileWriteString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& value);

}  // namespace qo::platform

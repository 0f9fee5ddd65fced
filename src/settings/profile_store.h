#pragma once
// The three INI calls the settings store is made of, one call each. On Windows they are the
// system's private-profile functions; elsewhere our IniFile, which reads and writes files the
// same way.
#include <string>

namespace qo::profile {

// The key's value, or defaultValue when the key is missing; at most 259 characters.
std::string ReadString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& defaultValue);
// The number the value starts with; defaultValue when the key is missing or its value empty.
int ReadInt(const std::string& path, const std::string& section, const std::string& key,
            int defaultValue);
// Writes key=value into the section, creating the file and the section when needed.
bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value);

}  // namespace qo::profile

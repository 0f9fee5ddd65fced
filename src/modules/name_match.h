// Variable names as the modules recognise them: by prefix or whole name, without regard to case.
#pragma once

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

namespace qo::modules {

inline bool SameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

inline bool StartsWithNoCase(const char* name, const char* prefix) {
  if (name == nullptr)
    return false;
  for (; *prefix != '\0'; ++name, ++prefix) {
    if (*name == '\0' || !SameLetter(*name, *prefix))
      return false;
  }
  return true;
}

inline bool EqualsNoCase(const char* name, const char* other) {
  return StartsWithNoCase(name, other) && name[std::char_traits<char>::length(other)] == '\0';
}

// The integer at the start of a text, as the simulator's decimal values are read: 0 when the text
// does not start with a number; out-of-range values are clamped.
inline int ParseLeadingInt(const char* text) {
  if (text == nullptr)
    return 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace qo::modules

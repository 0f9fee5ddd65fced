#include "modules/radio/radio_assignments.h"

#include <algorithm>
#include <cctype>

#include "settings/profile_settings.h"

namespace qo {

namespace {

constexpr std::size_t kMaxSerialLength = 8;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The serial number becomes a key of the settings file: no line breaks, no characters that
// start a section, a comment or a value.
bool IsUsableSerial(std::string_view serial) {
  if (serial.empty() || serial.size() > kMaxSerialLength)
    return false;
  return std::all_of(serial.begin(), serial.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isgraph(u) && c != '=' && c != '[' && c != ']' && c != ';';
  });
}

}  // namespace

int ParseRadioPosition(std::string_view word) {
  if (EqualsIgnoringCase(word, "left"))
    return 1;
  // Both spellings: cockpit builders write either, and "centre" must not read as a typo.
  if (EqualsIgnoringCase(word, "center") || EqualsIgnoringCase(word, "centre"))
    return 2;
  if (EqualsIgnoringCase(word, "right"))
    return 3;
  return -1;
}

bool ParseRadioAssignment(std::string_view text, std::string& serial, int& position) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return false;
  const std::string_view serialPart = text.substr(0, equals);
  const int parsed = ParseRadioPosition(text.substr(equals + 1));
  if (parsed == -1 || !IsUsableSerial(serialPart))
    return false;
  serial.assign(serialPart);
  position = parsed;
  return true;
}

bool AssignRadioPosition(const std::string& serial, int position) {
  if (position < 1 || position > 3 || !IsUsableSerial(serial))
    return false;
  return ProfileSettings(kAssignmentsSection).WriteInt(serial, position);
}

}  // namespace qo

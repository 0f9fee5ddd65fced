// The stored positions of the radio boards: one integer per board serial number in the settings
// section "Assignments" (1 left, 2 centre, 3 right). The position question writes it; so does the
// command line ("--assign SERIAL=left|center|right") for a machine without a desktop.
#pragma once

#include <string>
#include <string_view>

namespace qo {

inline constexpr const char* kAssignmentsSection = "Assignments";
inline constexpr const char* kAssignUsage = "quenmar-orvik --assign SERIAL=left|center|right";

// "left", "center" (or "centre"), "right" (any case) to 1, 2, 3; anything else to -1.
int ParseRadioPosition(std::string_view word);

// Splits "SERIAL=left|center|right". False, with the outputs untouched, when the text has no
// "=", the position word is unknown, or the serial number is not one a board can have (empty,
// longer than 8 characters, or characters that would break the settings file).
bool ParseRadioAssignment(std::string_view text, std::string& serial, int& position);

// Stores the position under the serial number. False (nothing written) for a position outside
// 1..3 or a serial number ParseRadioAssignment would refuse; false too when the settings file
// could not be written.
bool AssignRadioPosition(const std::string& serial, int position);

}  // namespace qo

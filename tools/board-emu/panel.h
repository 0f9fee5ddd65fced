// The boards the emulator plays and what a person sees on them: the panel's digit groups, lamps,
// datalines and switches, the changes between two looks at a board (one text line each), and a
// drawing of every board for a terminal.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/controller_info.h"
#include "controller/emulator/board_emulator.h"

namespace qo::boardemu {

// "TYPE:SERIAL[:PID[:LEVEL]]": TYPE four hex digits or a panel name (radio-n 3318, radio-t 3401,
// xpndr-n 3305, xpndr-t 3402); SERIAL up to 8 characters, "-" for none; PID a product id of the
// program's list of boards (decimal, default 1000); LEVEL the board memory's update level.
// "silent:SERIAL[:PID]" is a board that is plugged in and takes every report but answers none, as a
// board whose firmware hangs.
inline constexpr std::uint16_t kDefaultProductId = 1000;
struct BoardDescription {
  int boardType = 0;
  std::string serial;
  std::uint16_t productId = kDefaultProductId;
  std::optional<int> updateLevel;
  bool silent = false;
};
std::optional<BoardDescription> ParseBoardDescription(const std::string& text, std::string& error);
// The product ids a board may have, from the program's list of boards, as the usage text and the
// errors say them: "1000, 1002 or 5507"; with `markDefault`, "1000 (default), 1002 or 5507".
std::string ProductIdChoices(bool markDefault);

// A run of digit positions a person reads as one display.
struct DigitGroup {
  int first = 0;
  int last = 0;
  std::string label;  // "active", "standby", "code", "backlight", or "" for an unknown panel
};

// The knob of a radio panel: the switches that step each of its two rings down and up.
struct Knob {
  int outerDown = 0, outerUp = 0, innerDown = 0, innerUp = 0;
};

// What a person sees on one board at one moment.
struct Look {
  bool plugged = false;
  std::vector<std::string> digits;  // per digit group
  std::bitset<257> lamps;           // lit LEDs outside the digit groups
  std::array<std::uint8_t, 4> ports = {0xFF, 0xFF, 0xFF, 0xFF};
  protocol::SwitchMode reporting = protocol::SwitchMode::kOff;
  protocol::SwitchWords switches = {};
};

class Board {
 public:
  explicit Board(const BoardDescription& desc);

  BoardEmulator& Emulator() { return *emulator_; }
  const std::string& Serial() const { return desc_.serial; }
  // "-" for a board without a serial number, as the wire and the commands name it.
  std::string Name() const { return desc_.serial.empty() ? "-" : desc_.serial; }
  int BoardType() const { return desc_.boardType; }
  // Takes reports without looking at them: never answers, never shows anything.
  bool Silent() const { return desc_.silent; }
  const char* PanelName() const;
  const std::vector<DigitGroup>& Groups() const { return groups_; }
  std::optional<Knob> KnobSwitches() const;

  Look LookNow() const;
  // One line per visible difference between two looks, each starting with the board's name:
  //   SERIAL plugged | unplugged
  //   SERIAL digits A-B "TEXT"
  //   SERIAL led N on|off
  //   SERIAL dataline N on|off
  //   SERIAL reporting off|64|128
  //   SERIAL switch N closed|open
  std::vector<std::string> Changes(const Look& before, const Look& after) const;
  // The board drawn for a terminal: title, digits in 7-segment art, lamps, datalines, switches.
  std::vector<std::string> Draw(const Look& look, bool color) const;

 private:
  BoardDescription desc_;
  std::unique_ptr<BoardEmulator> emulator_;
  ControllerInfo layout_;
  std::vector<DigitGroup> groups_;
  std::vector<bool> digitColumn_;  // by position 1..32: the column belongs to a digit group
};

// The three text rows of one digit in 7-segment art (3 characters wide plus the decimal point).
std::array<std::string, 3> DrawDigit(std::uint8_t pattern);

}  // namespace qo::boardemu

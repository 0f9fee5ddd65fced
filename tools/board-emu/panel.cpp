/*
 * Builds emulated boards from their command-line descriptions and turns their state into text.
 * ParseBoardDescription checks the text, and the Board constructor makes an emulator from the
 * result and works out from the panel table, or else from the board's memory, which positions are
 * digits. LookNow takes a snapshot; Changes compares two of them line by line, and Draw renders
 * one. Digits and lamps share one LED matrix, so digitColumn_, filled once by the constructor,
 * keeps the segments of digits out of the lamps.
 */
#include "panel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "controller/board_ids.h"
#include "controller/protocol.h"

namespace qo::boardemu {
namespace p = qo::protocol;

namespace {

// name is what the command line accepts as TYPE. The groups give their first and last digit
// position, both included, and knob is empty for a panel without one.
struct PanelKind {
  const char* name;
  int boardType;
  std::vector<DigitGroup> groups;
  std::optional<Knob> knob;
};

// The panels built on the four board families: which digits form which display, and which
// switches the radio knob turns.
const std::vector<PanelKind>& Panels() {
  // Built on the first call and kept until the program ends, so pointers to its entries, such as
  // those PanelOf returns, stay valid.
  static const std::vector<PanelKind> panels = {
      {"radio-n",
       0x3318,
       {{1, 6, "active"}, {7, 12, "standby"}, {14, 15, "backlight"}},
       Knob{15, 16, 13, 14}},
      {"radio-t",
       0x3401,
       {{1, 6, "active"}, {7, 12, "standby"}, {14, 14, "backlight"}},
       Knob{11, 12, 9, 10}},
      {"xpndr-n", 0x3305, {{2, 5, "code"}, {6, 7, "backlight"}}, std::nullopt},
      {"xpndr-t", 0x3402, {{2, 5, "code"}, {6, 7, "backlight"}}, std::nullopt},
  };
  return panels;
}

const PanelKind* PanelOf(int boardType) {
  for (const PanelKind& panel : Panels()) {
    if (panel.boardType == boardType)
      return &panel;
  }
  return nullptr;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator))
    parts.push_back(part);
  // getline gives no empty part after a final separator, so it is added here: "a:b:" yields "a",
  // "b" and "". An empty last field is then refused by its own check and not silently ignored.
  if (!text.empty() && text.back() == separator)
    parts.emplace_back();
  return parts;
}

// The whole text has to be a number from 0 to 0xFFFF: empty text, trailing characters and negative
// numbers fail. value is written only on success.
bool ParseNumber(const std::string& text, int base, int& value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, base);
  if (*end != '\0' || parsed < 0 || parsed > 0xFFFF)
    return false;
  value = static_cast<int>(parsed);
  return true;
}

const char* ModeText(p::SwitchMode mode) {
  switch (mode) {
    case p::SwitchMode::kSwitches64:
      return "64";
    case p::SwitchMode::kSwitches128:
      return "128";
    default:
      return "off";
  }
}

std::string Range(int first, int last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::optional<BoardDescription> ParseBoardDescription(const std::string& text, std::string& error) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() < 2 || parts.size() > 4) {
    error = "board \"" + text + "\": use TYPE:SERIAL[:PID[:LEVEL]]";
    return std::nullopt;
  }
  BoardDescription desc;
  if (parts[0] == "silent") {
    desc.silent = true;
    if (parts.size() > 3) {
      error = "board \"" + text + "\": a silent board is silent:SERIAL[:PID]";
      return std::nullopt;
    }
  } else if (const PanelKind* panel = [&]() -> const PanelKind* {
               // Panel names are tried first; null sends the text on to the check for four hex
               // digits.
               for (const PanelKind& kind : Panels()) {
                 if (parts[0] == kind.name)
                   return &kind;
               }
               return nullptr;
             }()) {
    desc.boardType = panel->boardType;
  } else if (parts[0].size() != 4 || !ParseNumber(parts[0], 16, desc.boardType)) {
    error = "board \"" + text + "\": TYPE is four hex digits or radio-n, radio-t, xpndr-n, xpndr-t";
    return std::nullopt;
  }
  const std::string& serial = parts[1];
  // Starts with the length; the loop then allows only visible ASCII, so a space, a control
  // character or a byte beyond "~" fails.
  bool serialOk = !serial.empty() && serial.size() <= 8;
  for (char c : serial)
    serialOk = serialOk && c > ' ' && c <= '~' && c != ':';
  if (!serialOk) {
    error = "board \"" + text + "\": SERIAL is 1 to 8 printable characters, - for none";
    return std::nullopt;
  }
  // From here on an empty serial means none; "-" exists only in the text form.
  desc.serial = serial == "-" ? "" : serial;
  if (parts.size() >= 3) {
    int pid = 0;
    if (!ParseNumber(parts[2], 10, pid) || !IsOndrixProductId(static_cast<std::uint32_t>(pid))) {
      error = "board \"" + text + "\": PID is " + ProductIdChoices(false);
      return std::nullopt;
    }
    // The cast loses nothing, because ParseNumber has already refused anything above 0xFFFF.
    desc.productId = static_cast<std::uint16_t>(pid);
  }
  if (parts.size() == 4) {
    int level = 0;
    // ParseNumber lets 65535 through, so the level needs its own limit.
    if (!ParseNumber(parts[3], 10, level) || level > 255) {
      error = "board \"" + text + "\": LEVEL is 0 to 255";
      return std::nullopt;
    }
    desc.updateLevel = level;
  }
  return desc;
}

static_assert(IsOndrixProductId(kDefaultProductId), "the default board is one the program drives");

// Lists each product id once, in the order of the board table, even when several entries share it.
// Three ids read as "1, 2 or 3": the last is joined with "or", the earlier ones with commas.
std::string ProductIdChoices(bool markDefault) {
  std::vector<std::uint16_t> ids;
  for (const BoardId& id : kOndrixBoards) {
    if (std::find(ids.begin(), ids.end(), id.productId) == ids.end())
      ids.push_back(id.productId);
  }
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0)
      text += i + 1 == ids.size() ? " or " : ", ";
    text += std::to_string(ids[i]);
    if (markDefault && ids[i] == kDefaultProductId)
      text += " (default)";
  }
  return text;
}

// The steps build on each other: the emulator must exist before the layout can be read from its
// memory, and the layout is needed to find the digits of a panel that is not in the table.
Board::Board(const BoardDescription& desc) : desc_(desc) {
  BoardEmulator::Options options;
  options.boardType = desc.boardType;
  options.productId = desc.productId;
  options.serialNumber = desc.serial;
  options.updateLevel = desc.updateLevel;
  emulator_ = std::make_unique<BoardEmulator>(options);
  p::ImageMemoryReader reader(emulator_->Memory());
  p::FillControllerInfoFromMemory(reader, desc.serial, layout_);

  // Positions count from 1, so index 0 is unused and the extra element makes room for the last
  // position.
  digitColumn_.assign(p::kDigitPositions + 1, false);
  if (const PanelKind* panel = PanelOf(desc.boardType)) {
    groups_ = panel->groups;
  } else if (layout_.DigitCount > 0) {
    // An unknown panel: every run of fitted digit positions whose column carries no lamp.
    auto hasLamps = [&](int position) {
      // A digit position is one column of the matrix. If there are 8 rows, position 3 covers LEDs
      // 17 to 24, and the test below asks whether the lamp range overlaps them anywhere.
      const int firstLed = (position - 1) * p::kLedRows + 1;
      return layout_.LedCount > 0 && layout_.LedFirst <= firstLed + p::kLedRows - 1 &&
             layout_.LedLast >= firstLed;
    };
    // Clamped at both ends, so the layout in memory cannot lead to an index outside digitColumn_.
    const int last = std::min(p::kDigitPositions, layout_.DigitLast);
    for (int pos = std::max(1, layout_.DigitFirst); pos <= last; ++pos) {
      if (hasLamps(pos))
        continue;
      // A position right after the last group extends it, any other starts a new one: 1, 2, 3 and
      // 5 become the groups 1-3 and 5-5. These groups have no label, so Draw shows their range.
      if (!groups_.empty() && groups_.back().last == pos - 1)
        groups_.back().last = pos;
      else
        groups_.push_back({pos, pos, ""});
    }
  }
  for (const DigitGroup& group : groups_) {
    for (int pos = group.first; pos <= group.last; ++pos)
      digitColumn_[static_cast<std::size_t>(pos)] = true;
  }
}

const char* Board::PanelName() const {
  if (desc_.silent)
    return "silent";
  const PanelKind* panel = PanelOf(desc_.boardType);
  return panel ? panel->name : "board";
}

// Empty for a panel without a knob and for a board type not in the table.
std::optional<Knob> Board::KnobSwitches() const {
  const PanelKind* panel = PanelOf(desc_.boardType);
  return panel ? panel->knob : std::nullopt;
}

Look Board::LookNow() const {
  Look look;
  look.plugged = emulator_->IsPlugged();
  for (const DigitGroup& group : groups_)
    look.digits.push_back(emulator_->DigitsText(group.first, group.last));
  for (int led = 1; led <= p::kLedCount; ++led) {
    // The reverse of the reckoning in the constructor: with 8 rows, LED 17 gives 16 / 8 + 1 = 3.
    const int column = (led - 1) / p::kLedRows + 1;
    // Segments of digits are left out, otherwise one changed digit would also be reported as
    // several lamps.
    if (!digitColumn_[static_cast<std::size_t>(column)] && emulator_->IsLedLit(led))
      look.lamps.set(static_cast<std::size_t>(led));
  }
  look.ports = emulator_->DatalinePorts();
  look.reporting = emulator_->SwitchReportingMode();
  look.switches = emulator_->SwitchState();
  return look;
}

// Gives one line per difference, in a fixed order: plugged, digits, LEDs, datalines, reporting,
// switches. Equal looks give no lines.
std::vector<std::string> Board::Changes(const Look& before, const Look& after) const {
  std::vector<std::string> lines;
  const std::string name = Name() + " ";
  if (before.plugged != after.plugged)
    lines.push_back(name + (after.plugged ? "plugged" : "unplugged"));
  for (std::size_t i = 0; i < groups_.size() && i < after.digits.size(); ++i) {
    // A group missing from the earlier look counts as changed, so comparing with an empty look
    // lists the text of every group.
    if (i < before.digits.size() && before.digits[i] == after.digits[i])
      continue;
    lines.push_back(name + "digits " + Range(groups_[i].first, groups_[i].last) + " \"" +
                    after.digits[i] + "\"");
  }
  for (int led = 1; led <= p::kLedCount; ++led) {
    const auto bit = static_cast<std::size_t>(led);
    if (before.lamps[bit] != after.lamps[bit])
      lines.push_back(name + "led " + std::to_string(led) + (after.lamps[bit] ? " on" : " off"));
  }
  for (int line = 1; line <= p::kDatalines; ++line) {
    const p::DatalinePlace place = *p::PlaceOfDataline(line);
    const auto port = static_cast<std::size_t>(place.port);
    // A dataline is on when its port bit is 0. A port value of 0xFE therefore means that the line
    // at bit 0 is on and the lines at the other seven bits are off.
    const bool was = ((before.ports[port] >> place.bit) & 1) == 0;
    const bool is = ((after.ports[port] >> place.bit) & 1) == 0;
    if (was != is)
      lines.push_back(name + "dataline " + std::to_string(line) + (is ? " on" : " off"));
  }
  if (before.reporting != after.reporting)
    lines.push_back(name + "reporting " + ModeText(after.reporting));
  for (int sw = 1; sw <= p::kMaxSwitches; ++sw) {
    const bool was = p::IsSwitchSet(before.switches, sw);
    const bool is = p::IsSwitchSet(after.switches, sw);
    if (was != is)
      lines.push_back(name + "switch " + std::to_string(sw) + (is ? " closed" : " open"));
  }
  return lines;
}

// Every row is four characters wide, which the width in Draw relies on. Pattern 0x06 lights b and
// c: the top row is blank and the two below have "|" in their third place, which reads as a 1.
std::array<std::string, 3> DrawDigit(std::uint8_t pattern) {
  auto on = [&](int bit) { return (pattern >> bit) & 1; };
  // Segment bits: 0 a (top), 1 b, 2 c, 3 d (bottom), 4 e, 5 f, 6 g (middle), 7 decimal point.
  std::array<std::string, 3> rows;
  rows[0] = std::string(" ") + (on(0) ? '_' : ' ') + "  ";
  rows[1] = std::string() + (on(5) ? '|' : ' ') + (on(6) ? '_' : ' ') + (on(1) ? '|' : ' ') + ' ';
  rows[2] = std::string() + (on(4) ? '|' : ' ') + (on(3) ? '_' : ' ') + (on(2) ? '|' : ' ') +
            (on(7) ? '.' : ' ');
  return rows;
}

// Lamps, datalines and switches come from the given look, but the digits are drawn from the
// emulator's matrix at the time of the call. Pass a look just taken, or the two may show different
// moments.
std::vector<std::string> Board::Draw(const Look& look, bool color) const {
  // Without color these are empty strings, so the same code writes plain text.
  const char* lit = color ? "\x1b[1;33m" : "";
  const char* dim = color ? "\x1b[2m" : "";
  const char* reset = color ? "\x1b[0m" : "";
  std::vector<std::string> out;
  char title[160];
  std::snprintf(title, sizeof title,
                "== %s %.04X  serial %s  product %u  %s  switches %s ==", PanelName(),
                desc_.boardType, Name().c_str(), desc_.productId,
                look.plugged ? "plugged" : "UNPLUGGED", ModeText(look.reporting));
  out.push_back(title);

  // The digit groups side by side, each under its label.
  std::array<std::string, 4> rows;
  const p::LedMatrixRows matrix = emulator_->LedRows();
  const bool matrixOn = emulator_->LedMatrixEnabled();
  for (const DigitGroup& group : groups_) {
    std::string label = group.label.empty() ? Range(group.first, group.last) : group.label;
    // Four characters per digit and the gap of three added below: positions 1 to 6 take 27. A
    // label longer than its digits keeps at least one space after it, so "backlight" over a single
    // digit takes 10 where the digits need 7.
    const std::size_t width = static_cast<std::size_t>(group.last - group.first + 1) * 4 + 3;
    label.resize(std::max(width, label.size() + 1), ' ');
    rows[0] += label;
    for (int pos = group.first; pos <= group.last; ++pos) {
      // With the matrix disabled the digits are drawn blank, whatever is stored in it.
      const std::uint8_t pattern = matrixOn ? p::DigitPatternAt(matrix, pos) : 0;
      const std::array<std::string, 3> art = DrawDigit(pattern);
      for (std::size_t r = 0; r < 3; ++r)
        rows[r + 1] += std::string(lit) + art[r] + reset;
    }
    for (std::size_t r = 1; r < 4; ++r)
      rows[r] += "   ";
  }
  if (!groups_.empty()) {
    for (const std::string& row : rows)
      out.push_back("  " + row);
  }

  std::string lamps = "  lamps:";
  bool anyLamp = false;
  const int ledFirst = layout_.LedCount > 0 ? layout_.LedFirst : 1;
  // Without lamps the range is 1 to 0, so the loop does not run.
  const int ledLast = layout_.LedCount > 0 ? layout_.LedLast : 0;
  for (int led = std::max(1, ledFirst); led <= ledLast && led <= p::kLedCount; ++led) {
    const int column = (led - 1) / p::kLedRows + 1;
    if (digitColumn_[static_cast<std::size_t>(column)])
      continue;
    anyLamp = true;
    const bool on = look.lamps[static_cast<std::size_t>(led)];
    lamps += std::string(" ") + (on ? lit : dim) + "[" + std::to_string(led) +
             (on ? " ON]" : "  ]") + reset;
  }
  // A board without lamps gets no lamp line, while the datalines and switches below are always
  // printed, with "none" when empty.
  if (anyLamp)
    out.push_back(lamps);

  std::string datalines = "  datalines on:";
  bool anyLine = false;
  for (int line = 1; line <= p::kDatalines; ++line) {
    const p::DatalinePlace place = *p::PlaceOfDataline(line);
    // A 0 bit means on, as in Changes.
    if (((look.ports[static_cast<std::size_t>(place.port)] >> place.bit) & 1) == 0) {
      datalines += " " + std::string(lit) + std::to_string(line) + reset;
      anyLine = true;
    }
  }
  out.push_back(datalines + (anyLine ? "" : " none"));

  std::string closed = "  switches closed:";
  bool anySwitch = false;
  for (int sw = 1; sw <= p::kMaxSwitches; ++sw) {
    if (p::IsSwitchSet(look.switches, sw)) {
      closed += " " + std::to_string(sw);
      anySwitch = true;
    }
  }
  out.push_back(closed + (anySwitch ? "" : " none"));
  return out;
}

}  // namespace qo::boardemu

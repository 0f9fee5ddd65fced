/*
 * Turns the facts about a board into the section the Panels window shows, and that section into
 * text. DescribeBoard does the first step: it takes the title, state and last switch from the
 * helpers above it, decodes digits and lamps with the module's wiring, and lists lit LEDs that the
 * wiring does not explain. Lines and PanelsText do the second from the finished PanelsBoard alone,
 * so the drawing and the copied text come from the same data. The current time is passed in, which
 * keeps the ages within a section consistent.
 */
#include "app/panels_view.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "app/user_status.h"

namespace qo {
namespace {

namespace p = protocol;

std::string ClockTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char text[16];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string Title(const PanelsBoardFacts& facts) {
  std::string title = "Board " + facts.serial + ": type " + facts.type;
  if (facts.module.empty())
    return title + ", no module takes this type";
  title += ", " + facts.module;
  // A position of 0, a board that has none, adds nothing to the title.
  if (facts.position > 0)
    title += std::string(", ") + PositionWord(facts.position) + " position";
  else if (facts.position == CModuleWorkerBase::kNoPosition)
    title += ", no position";
  return title;
}

// The first match wins, so the order is a ranking: a removed board is not also called silent, and
// a silent one is not called unused.
std::string State(const PanelsBoardFacts& facts) {
  if (facts.removed || (facts.shown && facts.shown->gone))
    return "removed";
  if (facts.shown && facts.shown->notAnsweringSince)
    return "not answering since " + ClockTime(*facts.shown->notAnsweringSince);
  if (facts.module.empty())
    return "not in use (no module takes board type " + facts.type + ")";
  if (facts.radio && facts.asking)
    return "waiting for a position";
  if (facts.radio && facts.position == CModuleWorkerBase::kNoPosition)
    return "not in use (it has no position; Change position... gives it one)";
  return "in use";
}

// What is not known counts as dark: a matrix that is off, a port without a value or a number out
// of range gives false.
bool LampLit(const PanelWiring::Lamp& lamp, const BoardShownState& shown) {
  switch (lamp.kind) {
    case PanelWiring::Lamp::Kind::kLed:
      return shown.ledMatrixOn && p::IsLedSet(shown.rows, lamp.number);
    case PanelWiring::Lamp::Kind::kDataline: {
      if (lamp.number < 1 || lamp.number > 32)
        return false;
      const auto& port = shown.ports[static_cast<std::size_t>((lamp.number - 1) / 8)];
      // The boards light a line by pulling it low.
      return port && ((*port >> ((lamp.number - 1) % 8)) & 1) == 0;
    }
    case PanelWiring::Lamp::Kind::kPortCode: {
      if (lamp.port < 0 || lamp.port > 3)
        return false;
      // The whole byte must match, so of several lamps with different codes on one port at most
      // one is lit.
      const auto& port = shown.ports[static_cast<std::size_t>(lamp.port)];
      return port && *port == lamp.number;
    }
  }
  return false;
}

std::string SwitchText(const PanelsBoardFacts& facts, std::chrono::system_clock::time_point now) {
  if (!facts.lastSwitch)
    return "no switch changed since the board was loaded";
  const CModuleWorkerBase::SwitchSeen& seen = *facts.lastSwitch;
  std::string text =
      "last switch " + FormatAge(now - seen.when) + " ago: switch " + std::to_string(seen.number);
  // Without wiring, or without an entry for this switch, only the movement itself can be told.
  const PanelWiring::Switch* entry =
      facts.wiring != nullptr ? facts.wiring->FindSwitch(seen.number) : nullptr;
  if (entry == nullptr)
    return text + (seen.state != 0 ? " closed (sends nothing)" : " opened (sends nothing)");
  // The wiring's own words decide here: an opening counts as a plain release unless `sends`
  // contains "when open". Changing that phrase in the wiring changes this text.
  if (seen.state == 0 && entry->sends.find("when open") == std::string::npos)
    return text + " released";
  text += seen.state != 0 ? ": " : " opened: ";
  text += entry->sends;
  if (!entry->what.empty())
    text += " (" + entry->what + ")";
  return text;
}

}  // namespace

std::string FormatAge(std::chrono::system_clock::duration age) {
  // An age below zero, as after the clock was set back, is shown as 0.
  const auto ms =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
  char text[32];
  // Fractions are cut, not rounded: 9990 ms gives "9.9 s", 59999 ms "59 s" and 184000 ms "3 min 4
  // s".
  if (ms < 10000) {
    std::snprintf(text, sizeof(text), "%lld.%lld s", ms / 1000, (ms % 1000) / 100);
  } else if (ms < 60000) {
    std::snprintf(text, sizeof(text), "%lld s", ms / 1000);
  } else {
    std::snprintf(text, sizeof(text), "%lld min %lld s", ms / 60000, (ms % 60000) / 1000);
  }
  return text;
}

PanelsBoard DescribeBoard(const PanelsBoardFacts& facts,
                          std::chrono::system_clock::time_point now) {
  PanelsBoard board;
  board.serial = facts.serial;
  board.title = Title(facts);
  board.radio = facts.radio;
  board.state = State(facts);
  // A board without a known state gets the defaults, so the code below needs no checks; `known`
  // tells the two cases apart.
  const BoardShownState shown = facts.shown.value_or(BoardShownState{});
  board.known = facts.shown.has_value();
  board.matrixOn = shown.ledMatrixOn;
  board.ports = shown.ports;
  // A matrix that is off shows nothing, whatever its rows hold.
  const p::LedMatrixRows rows = shown.ledMatrixOn ? shown.rows : p::LedMatrixRows{};
  std::set<int> drawnColumns;
  std::set<int> wiredLeds;
  if (facts.wiring != nullptr) {
    for (const PanelWiring::Digits& run : facts.wiring->digits) {
      PanelsBoard::Display display;
      display.what = run.what;
      display.first = run.first;
      for (int position = run.first; position < run.first + run.count; ++position) {
        display.patterns.push_back(p::DigitPatternAt(rows, position));
        // Positions count from 1 and matrix columns from 0, so position 11 is column 10.
        drawnColumns.insert(position - 1);
      }
      display.text = run.count > 0 ? p::DigitsText(rows, run.first, run.first + run.count - 1) : "";
      board.displays.push_back(std::move(display));
    }
    for (const PanelWiring::Lamp& lamp : facts.wiring->lamps) {
      // LampLit gets the full state rather than `rows`, because dataline and port lamps can be lit
      // while the matrix is off.
      board.lamps.push_back({LampPlace(lamp), lamp.what, LampLit(lamp, shown)});
      if (lamp.kind == PanelWiring::Lamp::Kind::kLed)
        wiredLeds.insert(lamp.number);
    }
  }
  // Looks for lit LEDs that are neither a segment of a drawn digit nor a wired lamp. The column is
  // byte times 8 plus bit, so byte 1, bit 2 is column 10, comparable with drawnColumns. Without
  // wiring both sets are empty and each lit LED that has a place is listed.
  for (int led = 1; led <= p::kLedCount; ++led) {
    const std::optional<p::MatrixPlace> place = p::PlaceOfLed(led);
    if (!place || drawnColumns.count(place->columnByte * 8 + place->bit) != 0 ||
        wiredLeds.count(led) != 0)
      continue;
    if (p::IsLedSet(rows, led))
      board.otherLeds.push_back(led);
  }
  board.written = shown.lastWritten
                      ? "last report written " + FormatAge(now - *shown.lastWritten) + " ago"
                      : "no report written yet";
  board.lastSwitch = SwitchText(facts, now);
  if (shown.droppedReports)
    board.dropped = "reports dropped: " + std::to_string(*shown.droppedReports);
  return board;
}

std::vector<std::string> PanelsBoard::Lines() const {
  std::vector<std::string> lines{title, "state: " + state};
  // Stops early, since the remaining lines would present default values as facts; the last switch
  // does not depend on the board's state.
  if (!known) {
    lines.push_back("what the bridge wrote: not known");
    lines.push_back(lastSwitch);
    return lines;
  }
  if (!matrixOn)
    lines.push_back("LED matrix: off");
  for (const Display& display : displays) {
    std::string range = std::to_string(display.first);
    // The last position is included: first 5 with three patterns gives "5-7".
    if (display.patterns.size() > 1)
      range += "-" + std::to_string(display.first + static_cast<int>(display.patterns.size()) - 1);
    lines.push_back("digits " + range + " (" + display.what + "): \"" + display.text + "\"");
  }
  std::string lit;
  for (const Lamp& lamp : lamps) {
    if (lamp.lit)
      lit += (lit.empty() ? "" : ", ") + lamp.place + " (" + lamp.what + ")";
  }
  // "none" appears only where the wiring has lamps; without any the line is left out.
  if (!lamps.empty())
    lines.push_back("lamps lit: " + (lit.empty() ? std::string("none") : lit));
  if (!otherLeds.empty()) {
    std::string leds;
    for (int led : otherLeds)
      leds += (leds.empty() ? "" : ", ") + std::to_string(led);
    lines.push_back("other LEDs lit: " + leds);
  }
  std::string portText = "dataline ports:";
  for (std::size_t port = 0; port < ports.size(); ++port) {
    // Stays "?" for a port that is not known, so the line may read "0=FF 1=?".
    char value[8] = "?";
    if (ports[port])
      std::snprintf(value, sizeof(value), "%02X", *ports[port]);
    portText += " " + std::to_string(port) + "=" + value;
  }
  lines.push_back(portText);
  lines.push_back(written);
  lines.push_back(lastSwitch);
  if (!dropped.empty())
    lines.push_back(dropped);
  return lines;
}

std::string PanelsText(const std::vector<PanelsBoard>& boards) {
  if (boards.empty())
    return "No board found.\n";
  std::string text;
  for (const PanelsBoard& board : boards) {
    // Added before each board but the first, so the text does not end in a blank line.
    if (!text.empty())
      text += "\n";
    for (const std::string& line : board.Lines())
      text += line + "\n";
  }
  return text;
}

}  // namespace qo

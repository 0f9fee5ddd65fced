#pragma once
// What the Panels window shows for each board: who it is, what the bridge made of it, what the
// bridge last wrote to it (decoded from the board object's own cached state, so looking costs
// the board nothing) and when things last happened, as text a person can paste into a bug report
// and as a drawing model the desktop faces paint. The faces only draw it.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/protocol.h"
#include "modules/module_worker_base.h"
#include "modules/panel_wiring.h"

namespace qo {

// The board object's state as its writer keeps it: what it should show and how writing goes.
struct BoardShownState {
  bool ledMatrixOn = false;
  protocol::LedMatrixRows rows{};  // as wanted (what the bridge last wrote)
  // The four dataline ports; empty while not known.
  std::array<std::optional<std::uint8_t>, 4> ports{};
  std::optional<std::chrono::system_clock::time_point> lastWritten;
  std::optional<std::chrono::system_clock::time_point> notAnsweringSince;
  bool gone = false;
  // Reports the board sent that were dropped; empty where nothing counts them.
  std::optional<std::uint64_t> droppedReports;
};

// Where the states come from. Any thread.
class IBoardStates {
 public:
  virtual ~IBoardStates() = default;
  // The state of the loaded board `serial`; empty when no such board is loaded.
  virtual std::optional<BoardShownState> StateOf(const std::string& serial) const = 0;
};

// What is known about one board for its section of the window.
struct PanelsBoardFacts {
  std::string serial;
  std::string type;    // four hex digits
  std::string module;  // empty when no module takes the type
  // As BoardSummary: 1..3 a radio position, CModuleWorkerBase::kNoPosition a radio board without
  // one, 0 a board that has none.
  int position = 0;
  bool radio = false;
  bool asking = false;                  // its position question is open or queued
  bool removed = false;                 // it was there at the load before and is gone now
  const PanelWiring* wiring = nullptr;  // the module's; null without one
  std::optional<BoardShownState> shown;
  std::optional<CModuleWorkerBase::SwitchSeen> lastSwitch;
};

// One board's section.
struct PanelsBoard {
  struct Display {
    std::string what;  // from the wiring: "active frequency", "backlighting", ...
    int first = 0;
    // One pattern per digit position, bit 0 = segment a ... bit 7 = decimal point.
    std::vector<std::uint8_t> patterns;
    std::string text;  // what a person reads there: "118.000"
  };
  struct Lamp {
    std::string place;  // "LED 98", "port 1 = 4 (datalines 9-16)"
    std::string what;
    bool lit = false;
  };

  std::string serial;
  std::string title;   // "Board 0001: type 3318, Norvane-RADIO, left position"
  bool radio = false;  // offers "Change position..."
  std::string state;   // "in use", "waiting for a position", "not answering since 17:20:03", ...
  // The board's state was known (its object gave it): the drawing and the ages below mean
  // something.
  bool known = false;
  bool matrixOn = false;
  std::vector<Display> displays;
  std::vector<Lamp> lamps;
  // Other LEDs that are lit, outside the displays and the wired lamps.
  std::vector<int> otherLeds;
  std::array<std::optional<std::uint8_t>, 4> ports{};
  std::string written;     // "last report written 0.4 s ago"
  std::string lastSwitch;  // "last switch 2.1 s ago: switch 5: SwitchesRcpL=3 (...)"
  std::string dropped;     // "reports dropped: 3", or empty

  // The section as text, one line each.
  std::vector<std::string> Lines() const;
};

// The section of one board, as things stand at `now`.
PanelsBoard DescribeBoard(const PanelsBoardFacts& facts, std::chrono::system_clock::time_point now);

// The whole window as text, for "Copy": every board's lines, a blank line between boards.
std::string PanelsText(const std::vector<PanelsBoard>& boards);

// "0.4 s", "12 s", "3 min 4 s".
std::string FormatAge(std::chrono::system_clock::duration age);

// How often the window asks for the panels again while it is open, at most.
inline constexpr std::chrono::milliseconds kPanelsRefresh{100};

// What the Panels window shows and what its buttons do; the main window. Loop thread.
class IPanelsContent {
 public:
  virtual ~IPanelsContent() = default;
  virtual std::vector<PanelsBoard> Panels() = 0;
  // "Change position...": asks the position question for the radio board `serial`.
  virtual void ChangePosition(const std::string& serial) = 0;
  // "Identify": the board shows its identification pattern for kIdentifyTime.
  virtual void Identify(const std::string& serial) = 0;
};

inline constexpr std::chrono::seconds kIdentifyTime{3};

// The window, drawn by a desktop face. Loop thread.
class IPanelsWindow {
 public:
  virtual ~IPanelsWindow() = default;
  // Shows the window, or brings it to the front, at the section of `serial` (empty: the top).
  // While it is open it asks `content` for the panels again every kPanelsRefresh; once closed it
  // asks nothing and keeps no copy of them. `content` outlives the window's open time.
  virtual void Show(IPanelsContent& content, const std::string& serial) = 0;
  // Closes it; nothing when it is closed.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

}  // namespace qo

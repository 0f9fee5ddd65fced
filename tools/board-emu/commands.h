// The commands board-emu takes on standard input: each line is read into a typed command, then
// run on the boards it names. A command works a board's switches itself; what reaches beyond the
// board (plugging, stalling, showing, ending the run) it asks of the program's side.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel.h"

namespace qo::boardemu {

// One line of standard input, read.
struct Command {
  enum class Verb {
    kQuit,  // quit, exit
    kHelp,
    kShow,  // show [S]
    kPress,
    kRelease,
    kToggle,
    kPulse,  // pulse S N [COUNT]
    kKnob,   // knob S outer|inner up|down [COUNT]
    kUnplug,
    kPlug,
    kStall,
    kResume,
    kUnknown,  // any other word, said once the board it names is known
  };
  Verb verb = Verb::kUnknown;
  std::string text;   // the line as typed
  std::string word;   // the verb as typed
  std::string board;  // the board's name ("-" for none); empty: "show" of every board
  // The switch (press, release, toggle, pulse) and the count (pulse, knob); -1 where the line
  // gives no number that can be one (1 to 99999).
  int switchNumber = -1;
  int count = 1;
  // The knob's ring and direction; nothing when the line does not say both.
  struct KnobStep {
    bool outer = false;
    bool up = false;
  };
  std::optional<KnobStep> knob;
};

// Nothing for an empty line; a line whose verb needs a board but names none is read as well
// (Commands says "which board?").
std::optional<Command> ParseCommand(const std::string& text);

// What a command asks of the program beyond the board's switches.
class CommandSide {
 public:
  virtual ~CommandSide() = default;
  virtual void Quit() = 0;
  virtual void Help() = 0;
  // `board` null: every board.
  virtual void Show(Board* board) = 0;
  // The board a command named last, so it stays on a terminal too small for every board.
  virtual void Focus(Board& board) = 0;
  virtual void Unplug(Board& board) = 0;
  virtual void Plug(Board& board) = 0;
  virtual void Stall(Board& board, bool stalled) = 0;
  // What went wrong, for a person.
  virtual void Complain(const std::string& text) = 0;
  // A command on a board ran (`text`, as typed), and did what it says or (`did` false, said
  // already) nothing; the boards may look different now.
  virtual void Ran(const std::string& text, bool did) = 0;
};

class Commands {
 public:
  Commands(const std::vector<std::unique_ptr<Board>>& boards, CommandSide& side)
      : boards_(boards), side_(side) {}

  void Run(const std::string& text);

 private:
  Board* Find(const std::string& name) const;

  const std::vector<std::unique_ptr<Board>>& boards_;
  CommandSide& side_;
};

}  // namespace qo::boardemu

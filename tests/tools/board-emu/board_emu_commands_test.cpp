// The commands board-emu takes on standard input: what each line is read as, and what it does
// to the boards or asks of the program, or the words it complains with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "controller/protocol.h"

namespace qo::boardemu {
namespace {

// The program's side, as a record of what was asked of it, one line each.
class RecordingSide final : public CommandSide {
 public:
  void Quit() override { Note("quit"); }
  void Help() override { Note("help"); }
  // A null board stands for a "show" line that names no board, and is recorded as "every board".
  void Show(Board* board) override { Note("show " + (board ? board->Name() : "every board")); }
  void Focus(Board& board) override { Note("focus " + board.Name()); }
  void Unplug(Board& board) override { Note("unplug " + board.Name()); }
  void Plug(Board& board) override { Note("plug " + board.Name()); }
  // The verbs "stall" and "resume" both arrive here and differ only in the flag, so the record
  // turns the flag back into a word.
  void Stall(Board& board, bool stalled) override {
    Note((stalled ? "stall " : "resume ") + board.Name());
  }
  void Complain(const std::string& text) override { Note("complain: " + text); }
  // Follows every line that named a known board and a known board verb, also when nothing came of
  // it: then did is false and a complaint has been recorded before it. A line with an unknown
  // board or verb gets the complaint alone.
  void Ran(const std::string& text, bool did) override {
    Note((did ? "ran: " : "ran, did nothing: ") + text);
  }

  // Hands over what was recorded since the last call and starts afresh, so each check sees only
  // the calls of its own line.
  std::string Take() {
    std::string text = std::move(record_);
    // A moved-from string may still hold text, so it is emptied explicitly before the next line is
    // recorded.
    record_.clear();
    return text;
  }

 private:
  // Calls are joined in the order they came, which makes that order part of what the tests
  // compare: "focus R1 | ran: press R1 3" fails if the focus comes second.
  void Note(const std::string& line) { record_ += (record_.empty() ? "" : " | ") + line; }
  std::string record_;
};

class BoardEmuCommandsTest : public ::testing::Test {
 protected:
  BoardEmuCommandsTest() {
    std::string error;
    // The optional is dereferenced unchecked, so these descriptions have to stay valid. The order
    // counts too: index 0 is R1, the radio, and index 1 is X1.
    boards_.push_back(std::make_unique<Board>(*ParseBoardDescription("radio-n:R1", error)));
    boards_.push_back(std::make_unique<Board>(*ParseBoardDescription("xpndr-n:X1", error)));
  }
  // Takes an index into boards_, not a name, and a switch number counted from 1.
  bool Closed(std::size_t board, int sw) {
    return protocol::IsSwitchSet(boards_[board]->Emulator().SwitchState(), sw);
  }

  // Members are built in the order they are declared, so boards_ and side_ have to stay above
  // commands_, which is given both. The list is still empty at that moment; the constructor body
  // adds the boards afterwards.
  std::vector<std::unique_ptr<Board>> boards_;
  RecordingSide side_;
  Commands commands_{boards_, side_};
};

// The cases run in order on the same two boards, so a switch left closed by one line is still
// closed for the next. That is why "toggle R1 5" stands twice: the first closes switch 5, the
// second opens it again. Moving or removing a row can change what later rows should expect.
TEST_F(BoardEmuCommandsTest, EachLineDoesWhatItSaysOrSaysWhyNot) {
  const struct {
    const char* line;
    const char* record;
    // The check counts switches from 1, so 0 matches none of them and demands that all sixteen are
    // open. A pulse has 0 here as well: its switch is open again when it is looked at.
    int closedOnRadio = 0;  // a switch of R1 closed afterwards, 0 for none
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"quit", "quit"},
      {"exit now", "quit"},
      {"help", "help"},
      {"show", "show every board"},
      {"show X1", "focus X1 | show X1"},
      {"show Z9", "complain: no board Z9"},
      {"press", "complain: \"press\": which board?"},
      {"frob", "complain: \"frob\": which board?"},
      {"press Z9 3", "complain: no board Z9"},
      {"frob R1", "focus R1 | complain: unknown command \"frob\" (type help)"},
      {"press R1 3", "focus R1 | ran: press R1 3", 3},
      {"release R1 3", "focus R1 | ran: release R1 3"},
      {"toggle R1 5", "focus R1 | ran: toggle R1 5", 5},
      {"toggle R1 5", "focus R1 | ran: toggle R1 5"},
      {"pulse R1 3", "focus R1 | ran: pulse R1 3"},
      {"pulse R1 3 4", "focus R1 | ran: pulse R1 3 4"},
      {"knob R1 outer up", "focus R1 | ran: knob R1 outer up"},
      {"knob R1 inner down 3", "focus R1 | ran: knob R1 inner down 3"},
      {"press R1 x",
       "focus R1 | complain: \"press R1 x\" did nothing (unplugged board or no such switch) | ran, "
       "did nothing: press R1 x"},
      {"press R1 0",
       "focus R1 | complain: \"press R1 0\" did nothing (unplugged board or no such switch) | ran, "
       "did nothing: press R1 0"},
      {"pulse R1 3 0",
       "focus R1 | complain: \"pulse R1 3 0\" did nothing (unplugged board or no such switch) | "
       "ran, did nothing: pulse R1 3 0"},
      {"knob R1 sideways up",
       "focus R1 | complain: \"knob R1 sideways up\" did nothing (unplugged board or no such "
       "switch) | ran, did nothing: knob R1 sideways up"},
      {"knob X1 outer up",
       "focus X1 | complain: \"knob X1 outer up\" did nothing (unplugged board or no such "
       "switch) | ran, did nothing: knob X1 outer up"},
      {"unplug X1", "focus X1 | unplug X1 | ran: unplug X1"},
      {"plug X1", "focus X1 | plug X1 | ran: plug X1"},
      {"stall R1", "focus R1 | stall R1 | ran: stall R1"},
      {"resume R1", "focus R1 | resume R1 | ran: resume R1"},
  };
  for (const auto& c : cases) {
    commands_.Run(c.line);
    EXPECT_EQ(side_.Take(), c.record) << "\"" << c.line << "\"";
    // Looking at all sixteen switches also catches a line that closes the wrong one, or a refused
    // line that closes one anyway.
    for (int sw = 1; sw <= 16; ++sw)
      EXPECT_EQ(Closed(0, sw), sw == c.closedOnRadio) << "\"" << c.line << "\", switch " << sw;
  }
}

// A board that is not plugged in takes no switch.
TEST_F(BoardEmuCommandsTest, SwitchesOfAnUnpluggedBoardDoNothing) {
  // The recording side only notes an unplug, so the board is unplugged at its emulator directly.
  boards_[0]->Emulator().Unplug();
  commands_.Run("press R1 3");
  EXPECT_EQ(side_.Take(),
            "focus R1 | complain: \"press R1 3\" did nothing (unplugged board or no such switch) | "
            "ran, did nothing: press R1 3");
  EXPECT_FALSE(Closed(0, 3));
}

// Parsing needs no boards and judges no board name or verb: "frob R1 2" still gives a command,
// with the verb kUnknown. Complaints come later, when a line is run.
TEST(BoardEmuCommandParse, ReadsVerbBoardSwitchCountAndKnobStep) {
  using Verb = Command::Verb;
  const struct {
    const char* line;
    Verb verb;
    // A lone "-" is kept as it is, since that is the name of a board without a serial.
    const char* board;
    // -1 when the number is missing, is not wholly digits ("3x") or is too large: 99999 is kept,
    // 100000 is not. A number that is kept need not be a switch the board has.
    int switchNumber;
    // 1 when the line gives no count.
    int count;
    int knob;  // 0 none, else 1 outer up, 2 outer down, 3 inner up, 4 inner down
  } cases[] = {
      {"quit", Verb::kQuit, "", -1, 1, 0},
      {"show R1", Verb::kShow, "R1", -1, 1, 0},
      {"press R1 3", Verb::kPress, "R1", 3, 1, 0},
      {"release - 64", Verb::kRelease, "-", 64, 1, 0},
      {"toggle R1 99999", Verb::kToggle, "R1", 99999, 1, 0},
      {"toggle R1 100000", Verb::kToggle, "R1", -1, 1, 0},
      {"press R1", Verb::kPress, "R1", -1, 1, 0},
      {"press R1 3x", Verb::kPress, "R1", -1, 1, 0},
      {"pulse R1 7 12", Verb::kPulse, "R1", 7, 12, 0},
      {"pulse R1 7 -1", Verb::kPulse, "R1", 7, -1, 0},
      {"knob R1 outer up", Verb::kKnob, "R1", -1, 1, 1},
      {"knob R1 outer down 2", Verb::kKnob, "R1", -1, 2, 2},
      {"knob R1 inner up", Verb::kKnob, "R1", -1, 1, 3},
      {"knob R1 inner down", Verb::kKnob, "R1", -1, 1, 4},
      {"knob R1 inner", Verb::kKnob, "R1", -1, 1, 0},
      {"unplug R1", Verb::kUnplug, "R1", -1, 1, 0},
      {"plug R1", Verb::kPlug, "R1", -1, 1, 0},
      {"stall R1", Verb::kStall, "R1", -1, 1, 0},
      {"resume R1", Verb::kResume, "R1", -1, 1, 0},
      {"frob R1 2", Verb::kUnknown, "R1", -1, 1, 0},
  };
  // A blank line gives no command at all, unlike an unknown verb, so running it neither acts nor
  // complains.
  EXPECT_FALSE(ParseCommand(""));
  EXPECT_FALSE(ParseCommand(" \t "));
  for (const auto& c : cases) {
    const std::optional<Command> command = ParseCommand(c.line);
    // Has to stop the test, because the lines below dereference the command.
    ASSERT_TRUE(command) << c.line;
    EXPECT_EQ(command->verb, c.verb) << c.line;
    EXPECT_EQ(command->text, c.line);
    EXPECT_EQ(command->board, c.board) << c.line;
    EXPECT_EQ(command->switchNumber, c.switchNumber) << c.line;
    EXPECT_EQ(command->count, c.count) << c.line;
    int knob = 0;
    // Folds the optional step into one number: outer starts at 1, inner at 3, and down adds 1, so
    // "inner down" is 3 + 1 = 4. "knob R1 inner" lacks a direction, has no step and stays 0.
    if (command->knob)
      knob = (command->knob->outer ? 1 : 3) + (command->knob->up ? 0 : 1);
    EXPECT_EQ(knob, c.knob) << c.line;
  }
}

}  // namespace
}  // namespace qo::boardemu

/*
 * Turns a typed line into a Command and carries it out on the board it names. ParseCommand only
 * reads: it marks bad or missing numbers with -1 and leaves it to Commands::Run to refuse them.
 * Run deals first with what needs no board, then looks the board up, and from there either works
 * the switches through the board's emulator or calls the CommandSide. Failures go to
 * CommandSide::Complain as text.
 */
#include "commands.h"

#include <cstdlib>
#include <sstream>

#include "controller/protocol.h"

namespace qo::boardemu {

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// The number at `index`: `fallback` when the line ends before it, -1 when it is no whole number
// from 1 to 99999.
int Number(const std::vector<std::string>& words, std::size_t index, int fallback) {
  // The fallback is returned unchecked, which lets a missing switch number be -1 while a missing
  // count is 1.
  if (index >= words.size())
    return fallback;
  char* end = nullptr;
  const long value = std::strtol(words[index].c_str(), &end, 10);
  // The end check refuses "12x", which strtol would read as 12. A value too big for long comes
  // back as its limit and fails the range test.
  return *end == '\0' && value > 0 && value < 100000 ? static_cast<int>(value) : -1;
}

Command::Verb VerbOf(const std::string& word) {
  using Verb = Command::Verb;
  static const struct {
    const char* word;
    Verb verb;
  } kVerbs[] = {
      {"quit", Verb::kQuit},     {"exit", Verb::kQuit},   {"help", Verb::kHelp},
      {"show", Verb::kShow},     {"press", Verb::kPress}, {"release", Verb::kRelease},
      {"toggle", Verb::kToggle}, {"pulse", Verb::kPulse}, {"knob", Verb::kKnob},
      {"unplug", Verb::kUnplug}, {"plug", Verb::kPlug},   {"stall", Verb::kStall},
      {"resume", Verb::kResume},
  };
  for (const auto& entry : kVerbs) {
    if (word == entry.word)
      return entry.verb;
  }
  return Verb::kUnknown;
}

}  // namespace

std::optional<Command> ParseCommand(const std::string& text) {
  const std::vector<std::string> words = Words(text);
  if (words.empty())
    return std::nullopt;
  Command command;
  command.text = text;
  command.word = words[0];
  command.verb = VerbOf(words[0]);
  if (words.size() >= 2)
    command.board = words[1];
  switch (command.verb) {
    case Command::Verb::kPress:
    case Command::Verb::kRelease:
    case Command::Verb::kToggle:
      command.switchNumber = Number(words, 2, -1);
      break;
    case Command::Verb::kPulse:
      command.switchNumber = Number(words, 2, -1);
      command.count = Number(words, 3, 1);
      break;
    case Command::Verb::kKnob:
      // The knob stays empty unless both words are known, so "knob A outer" or a misspelt
      // direction ends in Run as a command that did nothing.
      if (words.size() >= 4) {
        const bool outer = words[2] == "outer", inner = words[2] == "inner";
        const bool up = words[3] == "up", down = words[3] == "down";
        if ((outer || inner) && (up || down))
          command.knob = Command::KnobStep{outer, up};
      }
      command.count = Number(words, 4, 1);
      break;
    default:
      break;
  }
  return command;
}

// Matches the exact name. The pointer still belongs to `boards_`; null means there is no such
// board.
Board* Commands::Find(const std::string& name) const {
  for (const auto& board : boards_) {
    if (board->Name() == name)
      return board.get();
  }
  return nullptr;
}

void Commands::Run(const std::string& text) {
  const std::optional<Command> command = ParseCommand(text);
  if (!command)
    return;
  using Verb = Command::Verb;
  if (command->verb == Verb::kQuit) {
    side_.Quit();
    return;
  }
  if (command->verb == Verb::kHelp) {
    side_.Help();
    return;
  }
  if (command->verb == Verb::kShow && command->board.empty()) {
    side_.Show(nullptr);
    return;
  }
  if (command->board.empty()) {
    side_.Complain("\"" + text + "\": which board?");
    return;
  }
  Board* board = Find(command->board);
  if (board == nullptr) {
    side_.Complain("no board " + command->board);
    return;
  }
  // The focus moves before the verb is judged, so it also follows a command that then fails or is
  // unknown.
  side_.Focus(*board);
  BoardEmulator& emulator = board->Emulator();
  bool ok = true;
  switch (command->verb) {
    case Verb::kShow:
      side_.Show(board);
      return;
    case Verb::kPress:
      ok = emulator.Press(command->switchNumber);
      break;
    case Verb::kRelease:
      ok = emulator.Release(command->switchNumber);
      break;
    case Verb::kToggle:
      ok = emulator.SetSwitch(command->switchNumber, !protocol::IsSwitchSet(emulator.SwitchState(),
                                                                            command->switchNumber));
      break;
    case Verb::kPulse:
    case Verb::kKnob: {
      int sw = command->switchNumber;
      if (command->verb == Verb::kKnob) {
        const std::optional<Knob> knob = board->KnobSwitches();
        // A knob line carries no switch number. This stays -1 if the board has no knob or the line
        // lacks a ring or direction, and the test below then refuses it.
        sw = -1;
        if (knob && command->knob) {
          const Command::KnobStep step = *command->knob;
          sw = step.outer ? (step.up ? knob->outerUp : knob->outerDown)
                          : (step.up ? knob->innerUp : knob->innerDown);
        }
      }
      ok = sw > 0 && command->count > 0;
      // Each step is a full press and release, and the first failure ends the run: "pulse A 5 3"
      // works switch 5 three times at most.
      for (int i = 0; ok && i < command->count; ++i)
        ok = emulator.Press(sw) && emulator.Release(sw);
      break;
    }
    case Verb::kUnplug:
      side_.Unplug(*board);
      break;
    case Verb::kPlug:
      side_.Plug(*board);
      break;
    case Verb::kStall:
    case Verb::kResume:
      side_.Stall(*board, command->verb == Verb::kStall);
      break;
    case Verb::kQuit:
    case Verb::kHelp:
    case Verb::kUnknown:
      side_.Complain("unknown command \"" + command->word + "\" (type help)");
      return;
  }
  if (!ok)
    side_.Complain("\"" + text + "\" did nothing (unplugged board or no such switch)");
  // Reached after a failure too, with `ok` false; show and unknown verbs have returned before
  // this.
  side_.Ran(text, ok);
}

}  // namespace qo::boardemu

/*
 * Turns scenario text into a flat list of steps and walks a client through it. ParseScenario
 * resolves variable names to codes and ties each end to its repeat by index, so Player needs
 * neither the text nor the lexicon. Next works through repeat, end and loop itself and hands out
 * the other steps one by one, with Advance called in between. It relies on checks made while
 * parsing, such as no empty repeat and no loop without effect.
 */
#include "scenario.h"

#include <algorithm>
#include <charconv>

namespace qo::orviksim {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Allows blanks around the number but nothing else: " 500 " passes, "500ms" fails.
bool ReadNumber(std::string_view text, int low, int high, int* number) {
  text = Trim(text);
  auto result = std::from_chars(text.data(), text.data() + text.size(), *number);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && *number >= low &&
         *number <= high;
}

}  // namespace

// Stops at the first bad line. The steps read before it stay in *steps, so the list is usable only
// when the result is true.
bool ParseScenario(std::string_view text, const std::vector<Variable>& lexicon,
                   std::vector<Step>* steps, std::string* error) {
  steps->clear();
  std::vector<int> openRepeats;
  std::vector<int> openRepeatLines;  // where each open repeat stands, for the error
  int lineNumber = 0;
  auto fail = [&](const std::string& message) {
    *error = "line " + std::to_string(lineNumber) + ": " + message;
    return false;
  };
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t lf = text.find('\n');
    // raw keeps the blanks that raw lines and values need; the trimmed line serves to recognise
    // the command.
    std::string_view raw = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!raw.empty() && raw.back() == '\r')
      raw.remove_suffix(1);
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#')
      continue;

    const std::size_t space = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    Step step;
    if (word == "wait") {
      step.kind = Step::Kind::kWait;
      if (!ReadNumber(rest, 0, 86400000, &step.number))
        return fail("wait needs milliseconds");
    } else if (word == "load") {
      step.kind = Step::Kind::kLoad;
      if (!ReadNumber(rest, 1, 3, &step.number))
        return fail("load needs a stage 1..3");
    } else if (word == "load1" || word == "load2" || word == "load3") {
      step.kind = Step::Kind::kLoad;
      step.number = word.back() - '0';
    } else if (word == "raw") {
      step.kind = Step::Kind::kRaw;
      // Everything after the one blank that follows the word, so a line keeps its own blanks.
      std::string_view lead = raw;
      while (!lead.empty() && (lead.front() == ' ' || lead.front() == '\t'))
        lead.remove_prefix(1);
      // For "raw  x" this skips four characters and keeps " x". A bare "raw" has three, so min
      // keeps substr in range and the text is empty.
      step.text = std::string(lead.substr(std::min(lead.size(), word.size() + 1)));
    } else if (word == "lexicon" && rest.empty()) {
      step.kind = Step::Kind::kLexicon;
    } else if (word == "drop" && rest.empty()) {
      step.kind = Step::Kind::kDrop;
    } else if (word == "reset" && rest.empty()) {
      step.kind = Step::Kind::kReset;
    } else if (word == "loop" && rest.empty()) {
      step.kind = Step::Kind::kLoop;
      // Guards against a loop that would circle without effect: "wait 0" followed by "loop" is
      // refused, "wait 1" followed by "loop" is accepted.
      bool acts = false;
      for (const Step& earlier : *steps) {
        acts = acts || (earlier.kind == Step::Kind::kWait && earlier.number > 0) ||
               earlier.kind == Step::Kind::kValue || earlier.kind == Step::Kind::kRaw ||
               earlier.kind == Step::Kind::kLoad || earlier.kind == Step::Kind::kLexicon;
      }
      if (!acts)
        return fail("loop needs a step before it that waits or sends");
    } else if (word == "repeat") {
      step.kind = Step::Kind::kRepeat;
      // The count starts at 1 because Next runs the body before it looks at the count.
      if (!ReadNumber(rest, 1, 1000000000, &step.number))
        return fail("repeat needs a count");
      // The index of the repeat step about to be pushed. The stack makes an end close the
      // innermost open repeat.
      openRepeats.push_back(static_cast<int>(steps->size()));
      openRepeatLines.push_back(lineNumber);
    } else if (word == "end" && rest.empty()) {
      if (openRepeats.empty())
        return fail("end without repeat");
      // Nothing was pushed since the repeat. Blank and comment lines add no step, so they do not
      // fill it.
      if (openRepeats.back() + 1 == static_cast<int>(steps->size()))
        return fail("empty repeat");
      step.kind = Step::Kind::kEnd;
      step.number = openRepeats.back();
      openRepeats.pop_back();
      openRepeatLines.pop_back();
    } else {
      const std::size_t equals = line.find('=');
      if (equals == std::string_view::npos)
        return fail("unknown command '" + std::string(word) + "'");
      const std::string_view name = Trim(line.substr(0, equals));
      const Variable* variable = FindVariable(lexicon, name);
      if (variable == nullptr)
        return fail("unknown variable '" + std::string(name) + "'");
      step.kind = Step::Kind::kValue;
      // The value is taken as written after "=", trailing blanks included.
      const std::size_t rawEquals = raw.find('=');
      // With "RcpDispL = 5" the name is trimmed but the value is not, which gives "QA1= 5".
      step.text = variable->code + "=" + std::string(raw.substr(rawEquals + 1));
    }
    steps->push_back(std::move(step));
  }
  if (!openRepeats.empty()) {
    // Points the message at the innermost open repeat, not at the last line of the file.
    lineNumber = openRepeatLines.back();
    return fail("repeat without end");
  }
  return true;
}

// One counter slot per step, so a repeat can use its own index and nested repeats do not disturb
// each other.
void Player::Restart() {
  pc_ = 0;
  remaining_.assign(steps_ == nullptr ? 0 : steps_->size(), 0);
}

// Does not move past the step it returns, so a second call without Advance gives the same step.
// Null means no steps or the end reached.
const Step* Player::Next() {
  if (steps_ == nullptr)
    return nullptr;
  // Control steps only move the counter; the parser made sure a loop has something to do, so
  // one pass over the steps always finds a step or the end.
  for (std::size_t guard = 0; pc_ < steps_->size() && guard <= 4 * steps_->size() + 4; ++guard) {
    const Step& step = (*steps_)[pc_];
    switch (step.kind) {
      case Step::Kind::kRepeat:
        // Loaded whenever the repeat is reached, so an inner repeat starts with its full count in
        // each outer round.
        remaining_[pc_] = step.number;
        ++pc_;
        continue;
      case Step::Kind::kEnd: {
        const auto start = static_cast<std::size_t>(step.number);
        // For a repeat of 3 at index 0 the counter goes to 2 and 1, each time back to index 1,
        // then to 0 and on past the end: three rounds.
        if (--remaining_[start] > 0) {
          pc_ = start + 1;
        } else {
          ++pc_;
        }
        continue;
      }
      case Step::Kind::kLoop:
        Restart();
        continue;
      default:
        return &step;
    }
  }
  return nullptr;
}

}  // namespace qo::orviksim

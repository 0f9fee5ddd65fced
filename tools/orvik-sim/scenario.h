#pragma once
// Scenario files: what the emulator plays to each client after the greeting (format in README).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lexicon.h"

namespace qo::orviksim {

struct Step {
  enum class Kind { kValue, kWait, kLoad, kRaw, kLexicon, kDrop, kReset, kRepeat, kEnd, kLoop };
  Kind kind = Kind::kRaw;
  std::string text;  // kValue: the whole "CODE=VALUE" line; kRaw: the line
  int number = 0;    // kWait: milliseconds; kLoad: stage; kRepeat: count; kEnd: its kRepeat
};

// False with "line N: ..." in `error` for a line it cannot read or a name not in the lexicon.
bool ParseScenario(std::string_view text, const std::vector<Variable>& lexicon,
                   std::vector<Step>* steps, std::string* error);

// Where a client stands in the scenario.
class Player {
 public:
  Player() = default;
  explicit Player(const std::vector<Step>* steps) : steps_(steps) { Restart(); }
  void Restart();
  bool Done() const { return steps_ == nullptr || pc_ >= steps_->size(); }
  // The next step to carry out; the caller calls Advance once it has done it. Repeat, end and
  // loop steps are handled here and never returned.
  const Step* Next();
  void Advance() { ++pc_; }

 private:
  const std::vector<Step>* steps_ = nullptr;
  std::size_t pc_ = 0;
  std::vector<int> remaining_;  // per repeat step: rounds still to run
};

}  // namespace qo::orviksim

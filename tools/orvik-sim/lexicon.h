#pragma once
// The emulator's lexicon: every variable the panel modules use plus generated filler, each with
// the key the simulator announces it under and the code its value lines carry.
#include <string>
#include <string_view>
#include <vector>

namespace qo::orviksim {

struct Variable {
  std::string name;  // e.g. "RcpDispL"
  std::string key;   // lexicon key: "L", a letter, a zero-padded number, "_", category, "_"
  std::string code;  // value-line key: "Q", the letter, the number without leading zeros
};

// The panel variables first, then `extra` generated ones ("Var0001"...).
std::vector<Variable> BuildLexicon(int extra);
// How many of the first lexicon entries are panel variables.
std::size_t PanelVariableCount();
const Variable* FindVariable(const std::vector<Variable>& lexicon, std::string_view name);
const Variable* FindCode(const std::vector<Variable>& lexicon, std::string_view code);

}  // namespace qo::orviksim

/*
 * Builds the variable list in one go and looks entries up in it. BuildLexicon sends first the
 * fixed panel table and then the generated filler through Make, which derives key and code from
 * the same letter and number. That order matters, because PanelVariableCount doubles as the index
 * where the filler begins. The finders scan from the front and return pointers into the caller's
 * vector, so a result holds while that vector lives unchanged.
 */
#include "lexicon.h"

#include <cstdio>

namespace qo::orviksim {
namespace {

struct PanelVariable {
  const char* name;
  char letter;
  int number;
  char category;  // S text, I integer, L list
};

// The radio panels on letter A, the transponder panel on T, the power buses on V.
constexpr PanelVariable kPanelVariables[] = {
    {"RcpDispL", 'A', 1, 'S'},       {"RcpDispC", 'A', 2, 'S'},
    {"RcpDispR", 'A', 3, 'S'},       {"IndicatorsRcpL", 'A', 4, 'I'},
    {"IndicatorsRcpC", 'A', 5, 'I'}, {"IndicatorsRcpR", 'A', 6, 'I'},
    {"MemRcpL", 'A', 7, 'L'},        {"MemRcpC", 'A', 8, 'L'},
    {"MemRcpR", 'A', 9, 'L'},        {"SwitchesRcpL", 'A', 10, 'I'},
    {"SwitchesRcpC", 'A', 11, 'I'},  {"SwitchesRcpR", 'A', 12, 'I'},
    {"RotSelRcpL", 'A', 13, 'L'},    {"RotSelRcpC", 'A', 14, 'L'},
    {"RotSelRcpR", 'A', 15, 'L'},    {"TcasPanStat", 'T', 1, 'S'},
    {"TcasPanSel", 'T', 2, 'L'},     {"TcasPanPush", 'T', 3, 'I'},
    {"LtVoltages", 'V', 1, 'L'},     {"MdtVoltages", 'V', 2, 'L'},
};

// RcpDispL with 'A', 1 and 'S' gets the key "LA0001_S_" and the code "QA1".
Variable Make(std::string name, char letter, int number, char category) {
  char key[32];
  char code[32];
  std::snprintf(key, sizeof key, "L%c%04d_%c_", letter, number, category);
  std::snprintf(code, sizeof code, "Q%c%d", letter, number);
  return Variable{std::move(name), key, code};
}

}  // namespace

std::vector<Variable> BuildLexicon(int extra) {
  std::vector<Variable> lexicon;
  lexicon.reserve(std::size(kPanelVariables) + static_cast<std::size_t>(extra > 0 ? extra : 0));
  for (const PanelVariable& v : kPanelVariables) {
    lexicon.push_back(Make(v.name, v.letter, v.number, v.category));
  }
  // Filler spread over the other letters, numbered from 100 so it never meets the panel codes.
  static constexpr char kLetters[] = "BCDEFGHJKMNPRSUWXYZ";
  // Letters repeat after 19 entries and categories after 3 while the number keeps rising, so no
  // code repeats: i = 0 gives "LB0100_S_" and "QB100", i = 19 gives "LB0119_I_" and "QB119".
  static constexpr char kCategories[] = "SIL";
  for (int i = 0; i < extra; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Var%04d", i + 1);
    // The - 1 keeps the terminating NUL out of both cycles.
    lexicon.push_back(Make(name, kLetters[i % (sizeof kLetters - 1)], 100 + i,
                           kCategories[i % (sizeof kCategories - 1)]));
  }
  return lexicon;
}

std::size_t PanelVariableCount() {
  return std::size(kPanelVariables);
}

const Variable* FindVariable(const std::vector<Variable>& lexicon, std::string_view name) {
  for (const Variable& v : lexicon) {
    if (v.name == name)
      return &v;
  }
  return nullptr;
}

const Variable* FindCode(const std::vector<Variable>& lexicon, std::string_view code) {
  for (const Variable& v : lexicon) {
    if (v.code == code)
      return &v;
  }
  return nullptr;
}

}  // namespace qo::orviksim

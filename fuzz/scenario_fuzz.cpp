// orvik-sim's scenario files under arbitrary text: a file is either refused with the number of
// the line at fault, or played; played, the player hands out only steps that do something and
// never spins through a loop that neither sends nor waits.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "lexicon.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qo::orviksim::Step;
  static const std::vector<qo::orviksim::Variable> lexicon = qo::orviksim::BuildLexicon(20);
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<Step> steps;
  std::string error;
  if (!qo::orviksim::ParseScenario(text, lexicon, &steps, &error)) {
    QO_FUZZ_CHECK(error.rfind("line ", 0) == 0);
    return 0;
  }
  qo::orviksim::Player player(&steps);
  std::size_t idle = 0;  // steps in a row that neither send nor wait
  for (int i = 0; i < 20000 && !player.Done(); ++i) {
    const Step* step = player.Next();
    if (step == nullptr)
      break;
    QO_FUZZ_CHECK(step->kind != Step::Kind::kRepeat && step->kind != Step::Kind::kEnd &&
                  step->kind != Step::Kind::kLoop);
    if (step->kind == Step::Kind::kValue) {
      const std::size_t equals = step->text.find('=');
      QO_FUZZ_CHECK(equals != std::string::npos &&
                    qo::orviksim::FindCode(lexicon, step->text.substr(0, equals)) != nullptr);
    }
    if (step->kind == Step::Kind::kLoad)
      QO_FUZZ_CHECK(step->number >= 1 && step->number <= 3);
    const bool busy = step->kind != Step::Kind::kWait || step->number > 0;
    idle = busy ? 0 : idle + 1;
    QO_FUZZ_CHECK(idle <= steps.size());
    player.Advance();
  }
  return 0;
}

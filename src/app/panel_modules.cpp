#include "app/panel_modules.h"

#include <utility>

#include "modules/radio/radio_position_questions.h"
#include "modules/radio/radio_variants.h"
#include "modules/xpndr/xpndr_variants.h"

namespace qo {

std::vector<std::unique_ptr<CModuleWorkerBase>> CreatePanelModules(platform::EventLoop* loop) {
  std::vector<std::unique_ptr<CModuleWorkerBase>> modules;
  modules.push_back(std::make_unique<CModuleWorkerNorvaneRMPRadio>(loop));
  modules.push_back(std::make_unique<CModuleTalberdRadio>(loop));
  modules.push_back(std::make_unique<CModuleWorkerNorvaneXPNDR>(loop));
  modules.push_back(std::make_unique<CModuleWorkerTalberdXPNDR>(loop));
  return modules;
}

MakeModules AskingPositionsIn(MakeModules makeModules, IRadioPositionDialog& window,
                              std::unique_ptr<CRadioPositionQuestions>& questions) {
  return [makeModules = std::move(makeModules), &window, &questions](platform::EventLoop* loop) {
    std::vector<std::unique_ptr<CModuleWorkerBase>> modules =
        makeModules ? makeModules(loop) : CreatePanelModules(loop);
    if (!questions)
      questions = std::make_unique<CRadioPositionQuestions>(window, loop);
    for (auto& module : modules) {
      if (auto* radio = dynamic_cast<CModuleWorkerRadioBase*>(module.get()))
        radio->SetPositionQuestions(questions.get());
    }
    return modules;
  };
}

}  // namespace qo

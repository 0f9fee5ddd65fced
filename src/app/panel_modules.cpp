#include "app/panel_modules.h"

#include "modules/radio/radio_variants.h"
#include "modules/xpndr/xpndr_variants.h"

namespace qo {

std::vector<std::unique_ptr<CModuleWorkerBase>> CreatePanelModules(COrvikSocket** link,
                                                                   platform::EventLoop* loop) {
  std::vector<std::unique_ptr<CModuleWorkerBase>> modules;
  modules.push_back(std::make_unique<CModuleWorkerNorvaneRMPRadio>(link, loop));
  modules.push_back(std::make_unique<CModuleTalberdRadio>(link, loop));
  modules.push_back(std::make_unique<CModuleWorkerNorvaneXPNDR>(link, loop));
  modules.push_back(std::make_unique<CModuleWorkerTalberdXPNDR>(link, loop));
  return modules;
}

}  // namespace qo

/*
 * Builds the panel modules in a fixed order, the radios first and Norvane before Talberd in each
 * pair; they share the one loop, and the caller owns them.
 */
#include "app/panel_modules.h"

#include <utility>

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

}  // namespace qo

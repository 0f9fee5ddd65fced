#include "app/panel_modules.h"

namespace qo {

std::vector<std::unique_ptr<CModuleWorkerBase>> CreatePanelModules(COrvikSocket** link,
                                                                   platform::EventLoop* loop) {
  (void)link;
  (void)loop;
  // Filled in when the module classes are in the tree.
  return {};
}

}  // namespace qo

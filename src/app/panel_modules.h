#pragma once
// The four panel modules the main window runs, in their fixed order.
#include <memory>
#include <vector>

#include "modules/module_worker_base.h"

namespace qo {

// Norvane radio, Talberd radio, Norvane transponder, Talberd transponder. Each hands its switch
// events to `loop`; the main window gives them the link to send through.
std::vector<std::unique_ptr<CModuleWorkerBase>> CreatePanelModules(platform::EventLoop* loop);

}  // namespace qo

#pragma once
// The four panel modules the main window runs, in their fixed order.
#include <memory>
#include <vector>

#include "modules/module_worker_base.h"

namespace qo {

// Norvane radio, Talberd radio, Norvane transponder, Talberd transponder. Each reaches the link
// through `link` (the address of the main window's link pointer) and hands its switch events to
// `loop`.
std::vector<std::unique_ptr<CModuleWorkerBase>> CreatePanelModules(COrvikSocket** link,
                                                                   platform::EventLoop* loop);

}  // namespace qo

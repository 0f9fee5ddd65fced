#pragma once
// The four panel modules the main window runs, in their fixed order.
#include <functional>
#include <memory>
#include <vector>

#include "modules/module_worker_base.h"

namespace qo {

// Norvane radio, Talberd radio, Norvane transponder, Talberd transponder. Each hands its switch
// events to `loop`; the main window gives them the link to send through.
std::vector<std::unique_ptr<CModuleWorkerBase>> CreatePanelModules(platform::EventLoop* loop);

class CRadioPositionQuestions;
class IRadioPositionDialog;

using MakeModules =
    std::function<std::vector<std::unique_ptr<CModuleWorkerBase>>(platform::EventLoop* loop)>;

// Modules made by `makeModules` (the panel modules when it is empty) whose radio modules ask their
// position questions in `window`, one question at a time among them all. The questions are made
// in `questions` with the first modules, on their loop; `window` and `questions` must outlive the
// modules. What a desktop face installs, whatever toolkit draws the window.
MakeModules AskingPositionsIn(MakeModules makeModules, IRadioPositionDialog& window,
                              std::unique_ptr<CRadioPositionQuestions>& questions);

}  // namespace qo

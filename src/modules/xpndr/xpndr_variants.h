// The two hardware families of transponder/TCAS panel. Each differs from the other only in its
// board type and lamp wiring, which its constructor writes into the transponder base's tables.
#pragma once

#include "modules/xpndr/module_worker_xpndr_base.h"

namespace qo {

// Board type 0x3305: legend lamps on LEDs 1 to 4 on every board.
class CModuleWorkerNorvaneXPNDR final : public CModuleWorkerXPNDRBase {
 public:
  static constexpr const char* kModuleName = "Module Norvane-XPNDR";
  static constexpr int kBoardType = 0x3305;

  explicit CModuleWorkerNorvaneXPNDR(platform::EventLoop* eventLoop);
  ~CModuleWorkerNorvaneXPNDR() override;
  void ReleaseController(COndrixController* board) override;
};

// Board type 0x3402: legend lamps by board update level (LEDs on level 1, datalines on 2 and 3).
class CModuleWorkerTalberdXPNDR final : public CModuleWorkerXPNDRBase {
 public:
  static constexpr const char* kModuleName = "Module Talberd-XPNDR";
  static constexpr int kBoardType = 0x3402;

  explicit CModuleWorkerTalberdXPNDR(platform::EventLoop* eventLoop);
  ~CModuleWorkerTalberdXPNDR() override;
  void ReleaseController(COndrixController* board) override;
};

}  // namespace qo

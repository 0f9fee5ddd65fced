// The two hardware families of radio control panel. Each differs from the other only in its
// wiring, which its constructor writes into the radio base's tables.
#pragma once

#include "modules/radio/module_worker_radio_base.h"

namespace qo {

// Board type 0x3318: one LED per indicator, backlighting on the segments of digits 14 and 15.
class CModuleWorkerNorvaneRMPRadio final : public CModuleWorkerRadioBase {
 public:
  static constexpr const char* kModuleName = "Module Norvane-RADIO";
  static constexpr int kBoardType = 0x3318;

  explicit CModuleWorkerNorvaneRMPRadio(platform::EventLoop* eventLoop);
  ~CModuleWorkerNorvaneRMPRadio() override;
  void ReleaseController(COndrixController* board) override;
};

// Board type 0x3401: the selection as one number on dataline port 1, backlighting on digit 14.
class CModuleTalberdRadio final : public CModuleWorkerRadioBase {
 public:
  static constexpr const char* kModuleName = "Module Talberd RADIO";
  static constexpr int kBoardType = 0x3401;

  explicit CModuleTalberdRadio(platform::EventLoop* eventLoop);
  ~CModuleTalberdRadio() override;
  void ReleaseController(COndrixController* board) override;
};

}  // namespace qo

#include "modules/xpndr/xpndr_variants.h"

namespace qo {

namespace {

// Both families wire the selectors alike: switch 17 sets the first field in both of its states;
// 9 and 10 choose the ATC side; 22, 24, 18 and 19 the mode field. The third field has no switch:
// it always follows the simulator.
constexpr std::array<std::pair<int, int>, 11> kSelectorSwitches = {{{17, 1},
                                                                    {17, 0},
                                                                    {9, 1},
                                                                    {10, 1},
                                                                    {-1, -1},
                                                                    {-1, -1},
                                                                    {-1, -1},
                                                                    {22, 1},
                                                                    {24, 1},
                                                                    {18, 1},
                                                                    {19, 1}}};

using Indicator = CModuleWorkerXPNDRBase::Indicator;

Indicator Led(int number, int level) {
  return Indicator{CModuleWorkerXPNDRBase::IndicatorKind::kLed, number, "", "", level};
}

Indicator Dataline(int number, int level) {
  return Indicator{CModuleWorkerXPNDRBase::IndicatorKind::kDataline, number, "", "", level};
}

}  // namespace

CModuleWorkerNorvaneXPNDR::CModuleWorkerNorvaneXPNDR(platform::EventLoop* eventLoop)
    : CModuleWorkerXPNDRBase(eventLoop) {
  StartModuleLog(kModuleName);
  boardTypes.push_back(kBoardType);
  codeFirstDigit = 2;
  codeDigitCount = 4;
  SetupPushSwitches();
  SetupRotarySelectors(kSelectorSwitches);
  SetupIndicators("8.8.", "  ", {Led(1, -1), Led(2, -1)}, {Led(3, -1)}, {Led(4, -1)});
}

CModuleWorkerNorvaneXPNDR::~CModuleWorkerNorvaneXPNDR() = default;

void CModuleWorkerNorvaneXPNDR::ReleaseController(COndrixController*) {}

CModuleWorkerTalberdXPNDR::CModuleWorkerTalberdXPNDR(platform::EventLoop* eventLoop)
    : CModuleWorkerXPNDRBase(eventLoop) {
  StartModuleLog(kModuleName);
  boardTypes.push_back(kBoardType);
  codeFirstDigit = 2;
  codeDigitCount = 4;
  SetupPushSwitches();
  SetupRotarySelectors(kSelectorSwitches);
  // No lamp for ATC right on this panel: its group stays empty and is left out.
  SetupIndicators("8.8.", "  ", {Led(1, 1), Led(2, 1), Led(3, 1), Dataline(12, 2), Dataline(12, 3)},
                  {Led(4, 1), Dataline(10, 3)}, {});
}

CModuleWorkerTalberdXPNDR::~CModuleWorkerTalberdXPNDR() = default;

void CModuleWorkerTalberdXPNDR::ReleaseController(COndrixController*) {}

}  // namespace qo

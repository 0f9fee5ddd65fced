#include "modules/radio/radio_variants.h"

namespace qo {
namespace {

// Both panels light their backlighting through the segments of digit position 14.
constexpr int kBacklightDigit = 14;
constexpr int kIndicatorPort = 1;

}  // namespace

CModuleWorkerNorvaneRMPRadio::CModuleWorkerNorvaneRMPRadio(platform::EventLoop* eventLoop)
    : CModuleWorkerRadioBase(eventLoop) {
  StartModuleLog(kModuleName);
  boardTypes.push_back(kBoardType);
  activeFirstDigit = 1;
  activeWidth = 6;
  standbyFirstDigit = 7;
  standbyWidth = 6;
  // LEDs 98..103 for outputs 0..5, LED 97 for the independent output 6.
  SetupLedIndicators({Led(98), Led(99), Led(100), Led(101), Led(102), Led(103), Led(97)});
  SetupBacklighting(kBacklightDigit, "8.8.", "  ");
  SetupSwitchCodes();
  SetupEncoderSwitches(15, 16, 13, 14);
}

CModuleWorkerNorvaneRMPRadio::~CModuleWorkerNorvaneRMPRadio() = default;

void CModuleWorkerNorvaneRMPRadio::ReleaseController(COndrixController*) {}

CModuleTalberdRadio::CModuleTalberdRadio(platform::EventLoop* eventLoop)
    : CModuleWorkerRadioBase(eventLoop) {
  StartModuleLog(kModuleName);
  boardTypes.push_back(kBoardType);
  activeFirstDigit = 1;
  activeWidth = 6;
  standbyFirstDigit = 7;
  standbyWidth = 6;
  // The selection as codes 1..4 and 6 on dataline port 1 (datalines 9 to 16); output 4 has no
  // line of its own (its code 5 is never sent) and output 6 is not wired.
  SetupDatalineIndicators(kIndicatorPort, {PortCode(1), PortCode(2), PortCode(3), PortCode(4),
                                           PortCode(5), PortCode(6), NotWired()});
  SetupBacklighting(kBacklightDigit, "8.", " ");
  SetupSwitchCodes();
  SetupEncoderSwitches(11, 12, 9, 10);
}

CModuleTalberdRadio::~CModuleTalberdRadio() = default;

void CModuleTalberdRadio::ReleaseController(COndrixController*) {}

}  // namespace qo

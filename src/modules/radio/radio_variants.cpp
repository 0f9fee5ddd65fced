#include "modules/radio/radio_variants.h"

namespace qo {

CModuleWorkerNorvaneRMPRadio::CModuleWorkerNorvaneRMPRadio(COrvikSocket** link,
                                                           platform::EventLoop* eventLoop)
    : CModuleWorkerRadioBase(link, eventLoop) {
  StartModuleLog(kModuleName);
  boardTypes.push_back(kBoardType);
  activeFirstDigit = 1;
  activeWidth = 6;
  standbyFirstDigit = 7;
  standbyWidth = 6;
  // LEDs 98..103 for outputs 0..5, LED 97 for the independent output 6; no dataline port.
  SetupIndicatorOutputs(98, 99, 100, 101, 102, 103, 97, "8.8.", "  ", -1);
  SetupSwitchCodes();
  SetupEncoderSwitches(15, 16, 13, 14);
}

CModuleWorkerNorvaneRMPRadio::~CModuleWorkerNorvaneRMPRadio() = default;

void CModuleWorkerNorvaneRMPRadio::ReleaseController(COndrixController*) {}

CModuleTalberdRadio::CModuleTalberdRadio(COrvikSocket** link, platform::EventLoop* eventLoop)
    : CModuleWorkerRadioBase(link, eventLoop) {
  StartModuleLog(kModuleName);
  boardTypes.push_back(kBoardType);
  activeFirstDigit = 1;
  activeWidth = 6;
  standbyFirstDigit = 7;
  standbyWidth = 6;
  // Port codes 1..4 and 6 for the selection outputs; output 4 has no line of its own (its code 5
  // is never sent) and output 6 is not wired. The selection goes to dataline port 1.
  SetupIndicatorOutputs(1, 2, 3, 4, 5, 6, -1, "8.", " ", 1);
  SetupSwitchCodes();
  SetupEncoderSwitches(11, 12, 9, 10);
}

CModuleTalberdRadio::~CModuleTalberdRadio() = default;

void CModuleTalberdRadio::ReleaseController(COndrixController*) {}

}  // namespace qo

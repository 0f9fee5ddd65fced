// What a panel family's board is wired to, as its module's own tables say: which digit positions
// show what, which LED or dataline each lamp is, and what each switch sends. The modules build it
// from the tables their logic reads, so what is printed for a person (quenmar-orvik
// --list-panels) and what the Panels window names is what the bridge does.
#pragma once

#include <string>
#include <vector>

namespace qo {

struct PanelWiring {
  // A run of digit positions a person reads as one display.
  struct Digits {
    int first = 0;
    int count = 0;
    std::string what;  // "active frequency", "backlighting", ...
  };
  // One lamp output.
  struct Lamp {
    enum class Kind { kLed, kDataline, kPortCode };
    Kind kind = Kind::kLed;
    // kLed: the LED number (1..256); kDataline: the dataline (1..32); kPortCode: the value the
    // whole port carries while the lamp is lit.
    int number = 0;
    int port = 0;  // kPortCode: the dataline port (0..3)
    // Only on boards of this update level; -1: any board.
    int level = -1;
    std::string what;  // "selection 1 (IndicatorsRcpL bit 0)", ...
  };
  // One switch and what it sends.
  struct Switch {
    int number = 0;
    std::string sends;  // "SwitchesRcpL=3", "RotSelRcpL=0;-1;0", "TcasPanSel field 2 = 0 (closed)"
    std::string what;   // "selection button 1", "outer knob left", ...
  };

  std::string family;  // the module's name, "Norvane-RADIO"
  int boardType = 0;
  // Said under the family's heading, e.g. which letter the variable names end in.
  std::string note;
  std::vector<Digits> digits;
  std::vector<Lamp> lamps;
  std::vector<Switch> switches;  // by switch number

  // The entry of switch `number`; null when the switch sends nothing.
  const Switch* FindSwitch(int number) const;
};

// How many digit positions a text covers on the matrix: a '.' joins the character before it.
int DigitPositionsOfText(const std::string& text);

// "LED 98", "dataline 12 (port 1 bit 3)", "port 1 = 4 (datalines 9-16)", with " on update level
// 2 boards" when the lamp is for one level only.
std::string LampPlace(const PanelWiring::Lamp& lamp);

// The wiring as a person reads it: the family and board type, then its digits, lamps and
// switches, one per line.
std::string FormatPanelWiring(const PanelWiring& wiring);

}  // namespace qo

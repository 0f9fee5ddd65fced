/*
 * Turns a panel's wiring tables into readable text and answers lookups on them. FormatPanelWiring
 * writes the heading, digits, lamps and switches in table order, using LampPlace for each lamp's
 * output and FormatBoardType for the type. Nothing is kept between calls.
 */
#include "modules/panel_wiring.h"

#include "modules/module_worker_base.h"

namespace qo {

// The first entry with the number wins. The pointer leads into the switches vector, so it is valid
// only until that vector changes or goes.
const PanelWiring::Switch* PanelWiring::FindSwitch(int number) const {
  for (const Switch& entry : switches) {
    if (entry.number == number)
      return &entry;
  }
  return nullptr;
}

int DigitPositionsOfText(const std::string& text) {
  int digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '.' takes a position of its own only at the start or after another '.': "118.50" covers 5,
    // ".5" covers 2 and "1..2" covers 3.
    if (text[i] != '.' || i == 0 || text[i - 1] == '.')
      ++digits;
  }
  return digits;
}

std::string LampPlace(const PanelWiring::Lamp& lamp) {
  std::string text;
  switch (lamp.kind) {
    case PanelWiring::Lamp::Kind::kLed:
      text = "LED " + std::to_string(lamp.number);
      break;
    case PanelWiring::Lamp::Kind::kDataline:
      // Datalines count from 1 but ports and bits from 0, hence the minus one: dataline 8 is port
      // 0 bit 7, dataline 9 is port 1 bit 0.
      text = "dataline " + std::to_string(lamp.number) + " (port " +
             std::to_string((lamp.number - 1) / 8) + " bit " +
             std::to_string((lamp.number - 1) % 8) + ")";
      break;
    case PanelWiring::Lamp::Kind::kPortCode:
      text = "port " + std::to_string(lamp.port) + " = " + std::to_string(lamp.number) +
             " (datalines " + std::to_string(lamp.port * 8 + 1) + "-" +
             std::to_string(lamp.port * 8 + 8) + ")";
      break;
  }
  // Level 0 is a real level and is printed; only a negative one means any board.
  if (lamp.level >= 0)
    text += " on update level " + std::to_string(lamp.level) + " boards";
  return text;
}

std::string FormatPanelWiring(const PanelWiring& wiring) {
  std::string text = wiring.family + ": board type " + FormatBoardType(wiring.boardType) + "\n";
  if (!wiring.note.empty())
    text += "  " + wiring.note + "\n";
  text += "  digits:\n";
  for (const PanelWiring::Digits& run : wiring.digits) {
    std::string range = std::to_string(run.first);
    // The last position is inclusive: first 10 with count 5 gives "10-14", while a count of 1
    // prints just the number.
    if (run.count > 1)
      range += "-" + std::to_string(run.first + run.count - 1);
    text += "    " + range + ": " + run.what + "\n";
  }
  text += "  lamps:\n";
  if (wiring.lamps.empty())
    text += "    none\n";
  for (const PanelWiring::Lamp& lamp : wiring.lamps)
    text += "    " + LampPlace(lamp) + ": " + lamp.what + "\n";
  text += "  switches:\n";
  for (const PanelWiring::Switch& entry : wiring.switches) {
    text += "    " + std::to_string(entry.number) + ": " + entry.sends;
    if (!entry.what.empty())
      text += " (" + entry.what + ")";
    text += "\n";
  }
  return text;
}

}  // namespace qo

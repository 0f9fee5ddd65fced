// The wiring that quenmar-orvik --list-panels prints, held against what the modules do: every
// switch the print lists sends, when pressed and released on a board of its family, exactly what
// the print says, and every switch it leaves out sends nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "modules/radio/radio_variants.h"
#include "modules/xpndr/xpndr_variants.h"
#include "simulator_side.h"

namespace qo {
namespace {

using modtest::Sent;

// The "    N: ..." lines under "  switches:" of each family's part of the print, by family.
std::map<std::string, std::map<int, std::string>> SwitchLinesOfThePrint(const std::string& text) {
  std::map<std::string, std::map<int, std::string>> families;
  std::istringstream in(text);
  std::string line, family;
  bool inSwitches = false;
  while (std::getline(in, line)) {
    const auto heading = line.find(": board type ");
    if (!line.empty() && line[0] != ' ' && heading != std::string::npos) {
      family = line.substr(0, heading);
      families[family];
      inSwitches = false;
    } else if (line == "  switches:") {
      inSwitches = true;
    } else if (line.rfind("  ", 0) == 0 && line.rfind("    ", 0) != 0) {
      inSwitches = false;
    } else if (inSwitches && line.rfind("    ", 0) == 0) {
      const auto colon = line.find(": ");
      families[family][std::stoi(line.substr(4, colon - 4))] = line.substr(colon + 2);
    }
  }
  return families;
}

// One switch event on a fresh module of the family, with its board at the left position; what
// the simulator received. Fresh, because a selector sends only what changes the selection.
struct Family {
  std::string name;
  std::function<std::unique_ptr<CModuleWorkerBase>()> make;
  bool radio;
};

std::vector<Sent> SwitchOnce(const Family& family, int number, int state) {
  modtest::SimulatorSide simulator;
  std::unique_ptr<CModuleWorkerBase> module = family.make();
  simulator.Attach(*module);
  simulator.SendLexicon();
  const SwitchEvent event{SwitchEvent::Kind::kSwitch, nullptr, number, state};
  if (family.radio) {
    static_cast<CModuleWorkerRadioBase&>(*module).ProcessSwitch(1, "WIRING01", event);
  } else {
    static_cast<CModuleWorkerXPNDRBase&>(*module).ProcessSwitch("WIRING01", event);
  }
  return simulator.Received();
}

// "TcasPanSel field 2 = 0 when closed, field 1 = 1 when open": the field and the digit a state
// of the switch sets; empty when the text names none for that state.
std::vector<std::pair<int, char>> SelectorFields(const std::string& sends, bool closed) {
  std::vector<std::pair<int, char>> fields;
  const std::string when = closed ? " when closed" : " when open";
  std::size_t at = 0;
  while ((at = sends.find("field ", at)) != std::string::npos) {
    const int field = sends[at + 6] - '0';
    const char digit = sends[at + 10];
    at += 11;
    if (sends.compare(at, when.size(), when) == 0)
      fields.emplace_back(field, digit);
  }
  return fields;
}

TEST(PanelWiringTest, ThePrintedSwitchesSendWhatTheModulesSend) {
  modtest::TempConfigHome home;
  const std::vector<Family> families = {
      {"Norvane-RADIO", [] { return std::make_unique<CModuleWorkerNorvaneRMPRadio>(nullptr); },
       true},
      {"Talberd RADIO", [] { return std::make_unique<CModuleTalberdRadio>(nullptr); }, true},
      {"Norvane-XPNDR", [] { return std::make_unique<CModuleWorkerNorvaneXPNDR>(nullptr); }, false},
      {"Talberd-XPNDR", [] { return std::make_unique<CModuleWorkerTalberdXPNDR>(nullptr); }, false},
  };
  const auto printed = SwitchLinesOfThePrint(PanelWiringText());
  ASSERT_EQ(printed.size(), families.size()) << PanelWiringText();

  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    ASSERT_EQ(printed.count(family.name), 1u);
    const std::map<int, std::string>& lines = printed.at(family.name);
    EXPECT_FALSE(lines.empty());
    for (int number = 1; number <= 64; ++number) {
      SCOPED_TRACE("switch " + std::to_string(number));
      const std::vector<Sent> pressed = SwitchOnce(family, number, 1);
      const std::vector<Sent> released = SwitchOnce(family, number, 0);
      const auto line = lines.find(number);
      if (line == lines.end()) {
        EXPECT_THAT(pressed, ::testing::IsEmpty());
        EXPECT_THAT(released, ::testing::IsEmpty());
        continue;
      }
      const std::string& text = line->second;
      if (text.rfind("TcasPanSel field ", 0) == 0) {
        // A selector: the selection it sends holds the printed digit in the printed field.
        for (const bool closed : {true, false}) {
          const std::vector<Sent>& sent = closed ? pressed : released;
          const auto fields = SelectorFields(text, closed);
          if (fields.empty())
            continue;
          ASSERT_EQ(sent.size(), 1u) << text;
          EXPECT_EQ(sent[0].name, "TcasPanSel");
          for (const auto& [field, digit] : fields)
            EXPECT_EQ(sent[0].value.at(static_cast<std::size_t>(field - 1) * 2), digit) << text;
        }
        continue;
      }
      // "NAME=VALUE (what)": pressed sends NAME=VALUE; released sends what the text says is sent
      // when released, or nothing.
      const std::string sends = text.substr(0, text.find(' '));
      const auto eq = sends.find('=');
      EXPECT_THAT(pressed, ::testing::ElementsAre(Sent{sends.substr(0, eq), sends.substr(eq + 1)}));
      const auto onRelease = text.find(" when released");
      const auto before = text.rfind(' ', onRelease - 1);
      const std::string releaseSends = text.substr(before + 1, onRelease - before - 1);
      if (releaseSends.find('=') != std::string::npos) {
        const auto releaseEq = releaseSends.find('=');
        EXPECT_THAT(released, ::testing::ElementsAre(Sent{releaseSends.substr(0, releaseEq),
                                                          releaseSends.substr(releaseEq + 1)}));
      } else {
        EXPECT_THAT(released, ::testing::IsEmpty()) << text;
      }
    }
  }
}

}  // namespace
}  // namespace qo

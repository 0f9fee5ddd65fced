// Which values of "Orvik Modules" can never work, and what the program uses instead.
#include "app/settings_check.h"

#include <gtest/gtest.h>

namespace qo {
namespace {

TEST(SettingsCheckTest, PortServerAndReconnectLimits) {
  struct Case {
    // The three checks share one signature: they return an empty text for a usable value and a
    // description of the problem otherwise.
    std::string (*check)(std::string_view);
    const char* text;
    bool usable;
  };
  // Blanks around a number are accepted, but signs and trailing letters are not, so "+80" and
  // "80x" fail. Both port limits are tried from each side, and 9999999999 is too large even for 32
  // bits.
  const Case cases[] = {
      {PortProblem, "1", true},           {PortProblem, "65535", true},
      {PortProblem, " 10747 ", true},     {PortProblem, "0", false},
      {PortProblem, "65536", false},      {PortProblem, "99999", false},
      {PortProblem, "", false},           {PortProblem, "abc", false},
      {PortProblem, "80x", false},        {PortProblem, "-1", false},
      {PortProblem, "+80", false},        {PortProblem, "9999999999", false},
      {ServerProblem, "sim.local", true}, {ServerProblem, "", false},
      {ServerProblem, " \t", false},      {ReconnectProblem, "1000", true},
      {ReconnectProblem, "999", false},   {ReconnectProblem, "soon", false},
      {ReconnectProblem, "", false},      {ReconnectProblem, "600000", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.check(c.text).empty(), c.usable) << "\"" << c.text << "\"";
}

TEST(SettingsCheckTest, AbsentKeysTakeTheDefaultSilentlyAndBadOnesSayWhatIsUsed) {
  // The path is used only as text in the warning.
  const std::string file = "/f/QUENMAR.INI";
  // An absent key is not an empty one: nullopt gives the default without a warning, while
  // PortProblem reports an empty text as a problem.
  EXPECT_EQ(CheckPortSetting(std::nullopt, file).number, 10747);
  EXPECT_FALSE(CheckPortSetting(std::nullopt, file).warning);
  EXPECT_EQ(CheckPortSetting(std::string(" 2000"), file).number, 2000);
  EXPECT_FALSE(CheckPortSetting(std::string("2000"), file).warning);
  const CheckedSetting port = CheckPortSetting(std::string("abc"), file);
  EXPECT_EQ(port.number, 10747);
  // value_or turns a missing warning into an ordinary mismatch.
  EXPECT_EQ(port.warning.value_or(""),
            "Port=\"abc\" in /f/QUENMAR.INI is not a port number from 1 to 65535; using 10747");

  // The blanks are trimmed from the value that is used, not merely tolerated by the check.
  EXPECT_EQ(CheckServerSetting(std::string(" sim "), file).text, "sim");
  EXPECT_EQ(CheckServerSetting(std::string(""), file).text, "127.0.0.1");

  // Too short, or no number at all, is raised to the shortest time.
  EXPECT_EQ(CheckReconnectSetting(std::string("10"), file).number, 1000);
  EXPECT_EQ(CheckReconnectSetting(std::string("soon"), file).number, 1000);
  EXPECT_FALSE(CheckReconnectSetting(std::string("1500"), file).warning);
}

}  // namespace
}  // namespace qo

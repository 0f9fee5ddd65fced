#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_options.h"

namespace qo {
namespace {

AppOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "quenmar-orvik");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(AppOptionsTest, AcceptsEveryOptionInBothForms) {
  struct Case {
    std::vector<const char*> args;
    bool help, version, noTray;
    std::string boards;
    std::vector<std::string> assignments;
  };
  const Case cases[] = {
      {{}, false, false, false, "", {}},
      {{"--help"}, true, false, false, "", {}},
      {{"-h"}, true, false, false, "", {}},
      {{"--version"}, false, true, false, "", {}},
      {{"--no-tray"}, false, false, true, "", {}},
      {{"--boards", "emu:/tmp/b.sock"}, false, false, false, "emu:/tmp/b.sock", {}},
      {{"--boards=emu:/tmp/b.sock", "--no-tray"}, false, false, true, "emu:/tmp/b.sock", {}},
      {{"--assign", "0000082E=left", "--assign=ABC=right"},
       false,
       false,
       false,
       "",
       {"0000082E=left", "ABC=right"}},
  };
  for (const auto& c : cases) {
    const AppOptions o = Parse(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.noTray, c.noTray);
    EXPECT_EQ(o.boards, c.boards);
    EXPECT_EQ(o.assignments, c.assignments);
  }
}

TEST(AppOptionsTest, RefusesWhatItCannotUse) {
  const std::vector<std::vector<const char*>> cases = {
      {"--bogus"},  {"tray"},        {"--boards"},   {"--boards="},
      {"--assign"}, {"--no-tray=1"}, {"--help=yes"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    EXPECT_NE(Parse(args).error, "");
  }
}

}  // namespace
}  // namespace qo

// The udev rule the package installs grants exactly the boards the program drives: a board id
// added to the program but not to the rule (or the other way round) fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "controller/board_ids.h"
#include "controller/device_table.h"

namespace qo {
namespace {

using Ids = std::set<std::pair<unsigned, unsigned>>;

// Every vendor and product a rule line grants, from lines of the form
// SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1fd1", ATTRS{idProduct}=="03e8|03ea", TAG+="uaccess".
Ids GrantedByRule(const std::string& text, std::string& problems) {
  Ids granted;
  const std::regex vendor("ATTRS\\{idVendor\\}==\"([0-9a-f]{4})\"");
  const std::regex products("ATTRS\\{idProduct\\}==\"([0-9a-f|]+)\"");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    std::smatch v, p;
    if (!std::regex_search(line, v, vendor) || !std::regex_search(line, p, products)) {
      problems += "a line that names no vendor and product: " + line + "\n";
      continue;
    }
    if (line.find("SUBSYSTEM==\"hidraw\"") == std::string::npos ||
        line.find("TAG+=\"uaccess\"") == std::string::npos)
      problems += "a line that does not tag hidraw nodes uaccess: " + line + "\n";
    std::istringstream each(p[1].str());
    for (std::string product; std::getline(each, product, '|');)
      granted.insert({std::stoul(v[1].str(), nullptr, 16), std::stoul(product, nullptr, 16)});
  }
  return granted;
}

std::string RuleText() {
  std::ifstream in(QO_UDEV_RULE);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "cannot read " << QO_UDEV_RULE;
  return text.str();
}

TEST(UdevRuleTest, GrantsExactlyTheBoardsTheProgramDrives) {
  std::string problems;
  const Ids granted = GrantedByRule(RuleText(), problems);
  EXPECT_EQ(problems, "");
  Ids driven;
  for (const BoardId& id : kOndrixBoards) {
    driven.insert({id.vendorId, id.productId});
    EXPECT_TRUE(IsOndrixBoard(id.vendorId, id.productId));
  }
  EXPECT_EQ(granted, driven) << "the rule in " << QO_UDEV_RULE
                             << " and the list in src/controller/board_ids.h differ";
}

// The product whose boards can report 128 switches is one the program opens, so the rule grants
// it under every vendor of the list.
TEST(UdevRuleTest, GrantsTheExtendedSwitchProductForEveryVendor) {
  std::string problems;
  const Ids granted = GrantedByRule(RuleText(), problems);
  std::set<unsigned> vendors;
  for (const BoardId& id : kOndrixBoards)
    vendors.insert(id.vendorId);
  ASSERT_FALSE(vendors.empty());
  for (const unsigned vendor : vendors) {
    EXPECT_TRUE(IsOndrixBoard(static_cast<std::uint16_t>(vendor), kExtendedSwitchProductId))
        << std::hex << vendor;
    EXPECT_TRUE(granted.contains({vendor, kExtendedSwitchProductId}))
        << "vendor " << std::hex << vendor << ", product " << std::dec << kExtendedSwitchProductId
        << ": not in " << QO_UDEV_RULE;
  }
}

}  // namespace
}  // namespace qo

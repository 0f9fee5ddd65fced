// Pairing a board's two HID interfaces on Windows: device trees as real Windows builds them for
// composite USB devices, and as Wine shows them (no parents at all), each turned into keys and
// grouped; then the same trees through the device table, down to the two pipes of each board.
#include "platform/hid_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/device_table.h"
#include "support/fake_hid.h"

namespace qo::platform {
namespace {

using Node = DeviceTree::Node;
using Groups = std::set<std::set<std::string>>;

constexpr const char* kHidClass = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

struct TreeNode {
  Node node = 0;
  std::optional<Node> parent;
  std::string id;  // empty: the system gives no instance id for it
};

// A device tree from a table. Under Wine every request for a parent fails.
class TableTree final : public DeviceTree {
 public:
  TableTree(std::vector<TreeNode> nodes, bool parentsRefused)
      : nodes_(std::move(nodes)), parentsRefused_(parentsRefused) {}

  bool Parent(Node node, Node& parent) const override {
    const TreeNode* found = Find(node);
    if (parentsRefused_ || found == nullptr || !found->parent)
      return false;
    parent = *found->parent;
    return true;
  }
  bool InstanceId(Node node, std::string& id) const override {
    const TreeNode* found = Find(node);
    if (found == nullptr || found->id.empty())
      return false;
    id = found->id;
    return true;
  }

 private:
  const TreeNode* Find(Node node) const {
    auto it = std::find_if(nodes_.begin(), nodes_.end(),
                           [&](const TreeNode& n) { return n.node == node; });
    return it == nodes_.end() ? nullptr : &*it;
  }
  std::vector<TreeNode> nodes_;
  bool parentsRefused_;
};

struct Interface {
  std::string label;
  Node node = 0;
  std::string path;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::u16string serial;
  std::uint16_t outputLength = 5;  // 5: the port interface, 8: the function interface
};

// The device interface path Windows gives the HID collection with this instance id.
std::string PathOf(std::string instanceId) {
  std::transform(instanceId.begin(), instanceId.end(), instanceId.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::replace(instanceId.begin(), instanceId.end(), '\\', '#');
  return R"(\\?\)" + instanceId + kHidClass;
}

// The interface's vendor and product id, from "VID_xxxx&PID_xxxx".
void SetIds(Interface& i, const std::string& ids) {
  i.vendor = static_cast<std::uint16_t>(std::stoul(ids.substr(4, 4), nullptr, 16));
  i.product = static_cast<std::uint16_t>(std::stoul(ids.substr(13, 4), nullptr, 16));
}

// One composite USB device as real Windows shows it, under the root hub (node 1): the device at
// `base`, its interface nodes MI_00 and MI_01 at base+1 and base+2, and the HID collection of
// each at base+3 and base+4 (each with its own instance id, as Windows gives them). `present`
// leaves out the collections of interfaces that are not (yet) there.
struct Composite {
  std::vector<TreeNode> nodes;
  std::vector<Interface> interfaces;
};
Composite WindowsDevice(const std::string& label, Node base, const std::string& ids,
                        const std::string& instance, std::u16string serial,
                        std::vector<int> present = {0, 1}) {
  Composite c;
  c.nodes.push_back({base, Node{1}, R"(USB\)" + ids + "\\" + instance});
  for (int mi = 0; mi < 2; ++mi) {
    const std::string number = "0" + std::to_string(mi);
    const std::string hash = std::to_string(0x3A00 + base * 4 + static_cast<Node>(mi));
    c.nodes.push_back(
        {base + 1 + mi, base,
         R"(USB\)" + ids + "&MI_" + number + "\\6&" + hash + "&0&000" + std::to_string(mi)});
    if (std::find(present.begin(), present.end(), mi) == present.end())
      continue;
    const std::string hid = R"(HID\)" + ids + "&MI_" + number + "\\7&" + hash + "&0&0000";
    c.nodes.push_back({base + 3 + mi, base + 1 + mi, hid});
    Interface i;
    i.label = label + std::to_string(mi);
    i.node = base + 3 + mi;
    i.path = PathOf(hid);
    SetIds(i, ids);
    i.serial = serial;
    i.outputLength = mi == 0 ? 5 : 8;
    c.interfaces.push_back(i);
  }
  return c;
}

// One board as Wine shows it: two HID device nodes without parents, whose instance ids differ
// only in their MI_xx part.
// After a replug Wine may count the second interface anew: `instance1`, when given, is its own.
Composite WineDevice(const std::string& label, Node base, const std::string& ids,
                     const std::string& instance, std::u16string serial,
                     std::vector<int> present = {0, 1}, const std::string& instance1 = "") {
  Composite c;
  for (int mi : present) {
    const std::string hid = R"(HID\)" + ids + "&MI_0" + std::to_string(mi) + "\\" +
                            (mi == 1 && !instance1.empty() ? instance1 : instance);
    c.nodes.push_back({base + static_cast<Node>(mi), std::nullopt, hid});
    Interface i;
    i.label = label + std::to_string(mi);
    i.node = base + static_cast<Node>(mi);
    i.path = PathOf(hid);
    SetIds(i, ids);
    i.serial = serial;
    i.outputLength = mi == 0 ? 5 : 8;
    c.interfaces.push_back(i);
  }
  return c;
}

struct Case {
  std::string name;
  bool wine = false;
  std::vector<Composite> devices;
  // The order the system lists the interfaces in, by label; empty: device by device.
  std::vector<std::string> order;
  Groups boards;
};

struct Machine {
  TableTree tree;
  std::vector<Interface> interfaces;
};

Machine Build(const Case& c) {
  std::vector<TreeNode> nodes = {{1, std::nullopt, R"(USB\ROOT_HUB30\4&1C8B2A&0&0)"}};
  std::vector<Interface> interfaces;
  for (const Composite& device : c.devices) {
    nodes.insert(nodes.end(), device.nodes.begin(), device.nodes.end());
    interfaces.insert(interfaces.end(), device.interfaces.begin(), device.interfaces.end());
  }
  if (!c.order.empty()) {
    std::vector<Interface> listed;
    for (const std::string& label : c.order) {
      auto it = std::find_if(interfaces.begin(), interfaces.end(),
                             [&](const Interface& i) { return i.label == label; });
      EXPECT_NE(it, interfaces.end()) << label;
      if (it != interfaces.end())
        listed.push_back(*it);
    }
    interfaces = listed;
  }
  return {TableTree(std::move(nodes), c.wine), interfaces};
}

std::string KeyOf(const DeviceTree& tree, const Interface& i) {
  return BoardDeviceKey(tree, {i.node, i.path, i.vendor, i.product, i.serial});
}

Groups GroupByKey(const Machine& machine) {
  std::map<std::string, std::set<std::string>> byKey;
  for (const Interface& i : machine.interfaces)
    byKey[KeyOf(machine.tree, i)].insert(i.label);
  Groups groups;
  for (const auto& [key, labels] : byKey)
    groups.insert(labels);
  return groups;
}

const std::string kBoard = "VID_1FD1&PID_03E8";
const std::string kExtended = "VID_1FD1&PID_03EA";
const std::string kKeyboard = "VID_046D&PID_C31C";

std::vector<Case> Cases() {
  return {
      {"windows: one board with a serial number",
       false,
       {WindowsDevice("A", 10, kBoard, "0000082E", u"0000082E")},
       {},
       {{"A0", "A1"}}},
      {"windows: two boards of one type with serial numbers",
       false,
       {WindowsDevice("A", 10, kExtended, "0000082E", u"0000082E"),
        WindowsDevice("B", 20, kExtended, "0000082F", u"0000082F")},
       {},
       {{"A0", "A1"}, {"B0", "B1"}}},
      // Without a serial number Windows names the device by where it is plugged in.
      {"windows: two identical boards without serial numbers",
       false,
       {WindowsDevice("A", 10, kBoard, "5&2C3B1F5&0&1", u""),
        WindowsDevice("B", 20, kBoard, "5&2C3B1F5&0&2", u"")},
       {"A0", "B1", "B0", "A1"},
       {{"A0", "A1"}, {"B0", "B1"}}},
      {"windows: a foreign composite HID device listed between a board's interfaces",
       false,
       {WindowsDevice("A", 10, kBoard, "0000082E", u"0000082E"),
        WindowsDevice("K", 30, kKeyboard, "6&1D2E3F&0&3", u"")},
       {"A1", "K0", "K1", "A0"},
       {{"A0", "A1"}, {"K0", "K1"}}},
      {"windows: a board whose second interface is not there yet",
       false,
       {WindowsDevice("A", 10, kBoard, "5&2C3B1F5&0&1", u"", {0}),
        WindowsDevice("B", 20, kBoard, "5&2C3B1F5&0&2", u"")},
       {},
       {{"A0"}, {"B0", "B1"}}},
      {"wine: one board, no parents",
       true,
       {WineDevice("A", 10, kBoard, "256&REALHID1&0&0", u"REALHID1")},
       {},
       {{"A0", "A1"}}},
      {"wine: two boards of one type with serial numbers, listed interleaved",
       true,
       {WineDevice("A", 10, kBoard, "256&REALHID1&0&0", u"REALHID1"),
        WineDevice("B", 20, kBoard, "256&REALHID2&0&0", u"REALHID2")},
       {"A1", "B0", "A0", "B1"},
       {{"A0", "A1"}, {"B0", "B1"}}},
      // Seen in the USB test bed: after a replug Wine kept MI_00's instance id and gave MI_01 a
      // new last number; the serial number still names the board.
      {"wine: a replugged board whose interfaces' instance ids end differently",
       true,
       {WineDevice("A", 10, kBoard, "256&USBRAD01&0&0", u"USBRAD01", {0, 1}, "256&USBRAD01&0&1"),
        WineDevice("B", 20, kBoard, "256&USBRAD02&0&0", u"USBRAD02")},
       {},
       {{"A0", "A1"}, {"B0", "B1"}}},
      {"wine: two boards of one type without serial numbers, told apart by their instance ids",
       true,
       {WineDevice("A", 10, kBoard, "256&0000&0&0", u""),
        WineDevice("B", 20, kBoard, "256&0000&0&1", u"")},
       {},
       {{"A0", "A1"}, {"B0", "B1"}}},
      {"wine: boards of two types with one instance id",
       true,
       {WineDevice("A", 10, kBoard, "256&0000&0&0", u""),
        WineDevice("B", 20, kExtended, "256&0000&0&0", u"")},
       {},
       {{"A0", "A1"}, {"B0", "B1"}}},
      {"wine: a foreign HID device between a board's interfaces, and a board with one interface",
       true,
       {WineDevice("A", 10, kBoard, "256&REALHID1&0&0", u"REALHID1"),
        WineDevice("K", 30, kKeyboard, "0&0000&0&0", u""),
        WineDevice("L", 40, kBoard, "256&REALHID3&0&0", u"REALHID3", {1})},
       {"A0", "K0", "K1", "L1", "A1"},
       {{"A0", "A1"}, {"K0", "K1"}, {"L1"}}},
  };
}

TEST(HidPairing, InterfacesOfOneBoardShareTheirKeyAndNoOtherBoardsKey) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Machine machine = Build(c);
    EXPECT_EQ(GroupByKey(machine), c.boards);
  }
}

// Why the immediate parent cannot pair them on real Windows: each HID collection hangs from its
// own interface node; the key is the composite device above both.
TEST(HidPairing, WindowsKeyIsTheCompositeDeviceAboveTheInterfaceNodes) {
  const Case c{"", false, {WindowsDevice("A", 10, kBoard, "0000082E", u"0000082E")}, {}, {}};
  const Machine machine = Build(c);
  Node parent0 = 0, parent1 = 0;
  ASSERT_TRUE(machine.tree.Parent(machine.interfaces[0].node, parent0));
  ASSERT_TRUE(machine.tree.Parent(machine.interfaces[1].node, parent1));
  EXPECT_NE(parent0, parent1);
  EXPECT_EQ(KeyOf(machine.tree, machine.interfaces[0]), R"(device:USB\VID_1FD1&PID_03E8\0000082E)");
  EXPECT_EQ(KeyOf(machine.tree, machine.interfaces[1]), R"(device:USB\VID_1FD1&PID_03E8\0000082E)");
}

// Instance ids are the system's to spell: the interface part is found in any case, and the key
// does not depend on it.
TEST(HidPairing, InstanceIdsAreComparedWithoutRegardToCase) {
  const std::vector<TreeNode> nodes = {
      {1, std::nullopt, R"(USB\ROOT_HUB30\4&1C8B2A&0&0)"},
      {10, Node{1}, R"(usb\vid_1fd1&pid_03e8\0000082e)"},
      {11, Node{10}, R"(usb\vid_1fd1&pid_03e8&mi_00\6&1&0&0000)"},
      {12, Node{10}, R"(USB\VID_1FD1&PID_03E8&Mi_01\6&2&0&0001)"},
      {13, Node{11}, R"(hid\vid_1fd1&pid_03e8&mi_00\7&1&0&0000)"},
      {14, Node{12}, R"(HID\VID_1FD1&PID_03E8&MI_01\7&2&0&0000)"},
  };
  const TableTree tree(nodes, false);
  const std::string key0 = BoardDeviceKey(tree, {13, "", 0x1FD1, 1000, u"0000082E"});
  EXPECT_EQ(key0, BoardDeviceKey(tree, {14, "", 0x1FD1, 1000, u"0000082E"}));
  EXPECT_EQ(key0, R"(device:USB\VID_1FD1&PID_03E8\0000082E)");

  const TableTree wine({{20, std::nullopt, R"(hid\vid_1fd1&pid_03e8&mi_00\256&realhid1&0&0)"},
                        {21, std::nullopt, R"(HID\VID_1FD1&PID_03E8&MI_01\256&REALHID1&0&0)"}},
                       true);
  EXPECT_EQ(BoardDeviceKey(wine, {20, "", 0x1FD1, 1000, u"REALHID1"}),
            BoardDeviceKey(wine, {21, "", 0x1FD1, 1000, u"REALHID1"}));
}

// Where neither the parents nor the instance ids can be had, the interface path still names the
// device instance.
TEST(HidPairing, PathNamesTheInstanceWhenTheTreeSaysNothing) {
  const TableTree silent({}, true);
  const std::string a0 =
      R"(\\?\hid#vid_1fd1&pid_03e8&mi_00#256&realhid1&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})";
  const std::string a1 =
      R"(\\?\hid#vid_1fd1&pid_03e8&mi_01#256&realhid1&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})";
  const std::string b0 =
      R"(\\?\hid#vid_1fd1&pid_03e8&mi_00#256&0000&0&1#{4d1e55b2-f16f-11cf-88cb-001111000030})";
  EXPECT_EQ(BoardDeviceKey(silent, {1, a0, 0x1FD1, 1000, u"REALHID1"}),
            BoardDeviceKey(silent, {2, a1, 0x1FD1, 1000, u"REALHID1"}));
  EXPECT_NE(BoardDeviceKey(silent, {1, a0, 0x1FD1, 1000, u""}),
            BoardDeviceKey(silent, {3, b0, 0x1FD1, 1000, u""}));
}

TEST(HidPairing, InstanceIdsAndPathsAreReadAsWindowsWritesThem) {
  const struct {
    const char* id;
    bool single;
    const char* without;
  } ids[] = {
      {R"(HID\VID_1FD1&PID_03E8&MI_01\256&REALHID1&0&0)", true,
       R"(HID\VID_1FD1&PID_03E8\256&REALHID1&0&0)"},
      {R"(usb\vid_1fd1&pid_03e8&mi_00\6&3a&0&0000)", true, R"(USB\VID_1FD1&PID_03E8\6&3A&0&0000)"},
      {R"(HID\VID_046D&PID_C31C&MI_00&COL01\7&1&0&0000)", true,
       R"(HID\VID_046D&PID_C31C&COL01\7&1&0&0000)"},
      {R"(USB\VID_1FD1&PID_03E8\0000082E)", false, R"(USB\VID_1FD1&PID_03E8\0000082E)"},
      // "MI_" without the "&" before it is not an interface part.
      {R"(USB\VID_1FD1&PID_03E8\MI_00)", false, R"(USB\VID_1FD1&PID_03E8\MI_00)"},
  };
  for (const auto& c : ids) {
    EXPECT_EQ(NamesSingleInterface(c.id), c.single) << c.id;
    EXPECT_EQ(WithoutInterfacePart(c.id), c.without) << c.id;
  }

  const struct {
    const char* path;
    const char* id;
  } paths[] = {
      {R"(\\?\hid#vid_1fd1&pid_03e8&mi_00#256&realhid1&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       R"(HID\VID_1FD1&PID_03E8&MI_00\256&REALHID1&0&0)"},
      {R"(\\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       R"(HID\VID_1FD1&PID_03EA&MI_01\8&2B5E1F&0&0000)"},
      {"fake-hid/3", ""},
      {R"(\\?\hid#vid_1fd1&pid_03e8)", ""},
  };
  for (const auto& c : paths)
    EXPECT_EQ(InstanceIdFromInterfacePath(c.path), c.id) << c.path;
}

// A broken tree whose parents go round in a circle ends the walk; the interface is then keyed by
// its own names.
TEST(HidPairing, TreeThatGoesRoundEndsTheWalk) {
  const TableTree circle({{5, Node{6}, R"(USB\VID_1FD1&PID_03E8&MI_00\6&1&0&0000)"},
                          {6, Node{5}, R"(USB\VID_1FD1&PID_03E8&MI_01\6&2&0&0001)"}},
                         false);
  const std::string key = BoardDeviceKey(circle, {5, "", 0x1FD1, 1000, u"S"});
  EXPECT_EQ(key.rfind("interface:", 0), 0u) << key;
}

// The whole path: the system lists interfaces with their keys, the device table makes boards of
// the pairs, and each board's port pipe is the interface with the 5-byte output report.
TEST(HidPairing, DeviceTableOpensEachPairedBoardWithBothPipes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Machine machine = Build(c);
    FakeHidPlatform hid;
    std::map<std::string, std::string> pathOf;  // label -> path
    for (const Interface& i : machine.interfaces) {
      HidInterfaceInfo info;
      info.path = i.path;
      info.parentId = KeyOf(machine.tree, i);
      info.vendorId = i.vendor;
      info.productId = i.product;
      info.inputReportLength = i.outputLength;
      info.outputReportLength = i.outputLength;
      info.serial = i.serial;
      pathOf[i.label] = hid.AddInterface(info);
    }
    std::set<std::string> expectedBoards;
    for (const auto& group : c.boards) {
      if (group.size() == 2 && group.begin()->substr(0, 1) != "K")
        expectedBoards.insert(group.begin()->substr(0, 1));
    }

    DeviceTable table(hid);
    table.OpenDeviceTable();
    ASSERT_EQ(table.GetDeviceCount(), static_cast<int>(expectedBoards.size()));
    std::set<std::string> opened;
    for (int index = 1; index <= table.GetDeviceCount(); ++index) {
      DeviceHandle board = table.GetDeviceByIndex(index);
      EXPECT_EQ(table.GetOutputReportLength(board, 0), 5);
      EXPECT_EQ(table.GetOutputReportLength(board, 1), 8);
      const std::vector<std::uint8_t> ports = {0, static_cast<std::uint8_t>(index), 0, 0, 0};
      ASSERT_EQ(table.WritePipe(board, 0, ports.data(), 5).bytes, 5);
      // The port report reached interface 0 of exactly one board, and nothing else of it.
      std::string reached;
      for (const auto& [label, path] : pathOf) {
        if (!hid.Written(path).empty() && hid.Written(path).back() == ports)
          reached += label;
      }
      EXPECT_EQ(reached.size(), 2u) << reached;
      EXPECT_EQ(reached.substr(1), "0") << reached;
      opened.insert(reached.substr(0, 1));
    }
    EXPECT_EQ(opened, expectedBoards);
    table.CloseDeviceTable();
  }
}

}  // namespace
}  // namespace qo::platform

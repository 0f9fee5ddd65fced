// Which board a HID interface on Windows belongs to. A board is one composite USB device with two
// HID interfaces; Windows hangs each interface's HID collection from a node of its own
// (USB\VID_..&PID_..&MI_00, ..&MI_01), so the two collections share no immediate parent. They do
// share the composite device above those nodes, and that device is what pairs them.
//
// Where the system cannot walk its device tree (Wine refuses CM_Get_Parent for every HID device)
// the key is made of what the interface names itself: its ids, its instance id without the
// interface part, and its serial number.
//
// Portable, so that its tables of device trees run on every system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qo::platform {

// The configuration manager's device tree, as far as the pairing needs it. Nodes are the system's
// device instance handles.
class DeviceTree {
 public:
  using Node = std::uint32_t;
  virtual ~DeviceTree() = default;
  // The node's parent; false when the system cannot say.
  virtual bool Parent(Node node, Node& parent) const = 0;
  // The node's device instance id, for example USB\VID_1FD1&PID_03E8\0000082E; false when the
  // system cannot say.
  virtual bool InstanceId(Node node, std::string& id) const = 0;
};

// What identifies one HID interface (a HID collection's device node) to the pairing.
struct HidInterfaceIdentity {
  DeviceTree::Node node = 0;
  // The device interface path, read for the instance id when the tree does not give it.
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::u16string serial;
};

// The key both HID interfaces of one board share and no interface of another board has:
// "device:" and the instance id of the first ancestor that is not a single interface of a
// composite device, or, where the ancestors cannot be had, "interface:" and the interface's
// vendor and product id, its instance id without its MI_xx part, and its serial number. Instance
// ids are compared without regard to case.
std::string BoardDeviceKey(const DeviceTree& tree, const HidInterfaceIdentity& identity);

// Whether an instance id names one interface of a composite device (it has "&MI_", in any case).
bool NamesSingleInterface(std::string_view instanceId);

// The instance id with every "&MI_xx" part taken out, in upper case:
// HID\VID_1FD1&PID_03E8&MI_01\256&REALHID1&0&0 becomes HID\VID_1FD1&PID_03E8\256&REALHID1&0&0.
std::string WithoutInterfacePart(std::string_view instanceId);

// The instance id a device interface path carries, in upper case:
// \\?\hid#vid_1fd1&pid_03e8&mi_00#256&realhid1&0&0#{4d1e55b2-...} gives
// HID\VID_1FD1&PID_03E8&MI_00\256&REALHID1&0&0. Empty when the path has no such form.
std::string InstanceIdFromInterfacePath(std::string_view path);

}  // namespace qo::platform

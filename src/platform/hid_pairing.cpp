#include "platform/hid_pairing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qo::platform {
namespace {

// Deeper than any USB tree can be (hubs nest at most five deep): a tree that goes on is broken.
constexpr int kMostAncestors = 32;

std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The serial number as text that cannot be confused with the separator after it.
std::string SerialText(const std::u16string& serial) {
  std::string text;
  for (char16_t unit : serial) {
    if (unit > 0x20 && unit < 0x7F && unit != u'|' && unit != u'\\') {
      text.push_back(static_cast<char>(unit));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
      text += escaped;
    }
  }
  return text;
}

std::string InterfaceKey(const DeviceTree& tree, const HidInterfaceIdentity& identity) {
  std::string instanceId;
  if (!tree.InstanceId(identity.node, instanceId) || instanceId.empty())
    instanceId = InstanceIdFromInterfacePath(identity.path);
  char ids[32];
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", identity.vendorId, identity.productId);
  // A serial number names the board: Wine's instance ids end in a number it may count anew for
  // one interface when the board is plugged again (seen: ...&0&0 for MI_00 beside ...&0&1 for
  // MI_01), so they cannot pair a board that has one. Without a serial number that number is all
  // that tells two boards of one type apart. The serial number comes first: its escaping keeps
  // the fields apart.
  const std::string key = std::string("interface:") + ids + "|" + SerialText(identity.serial) + "|";
  if (!identity.serial.empty())
    return key;
  return key + WithoutInterfacePart(instanceId);
}

}  // namespace

bool NamesSingleInterface(std::string_view instanceId) {
  return Upper(instanceId).find("&MI_") != std::string::npos;
}

std::string WithoutInterfacePart(std::string_view instanceId) {
  const std::string upper = Upper(instanceId);
  std::string result;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = upper.find("&MI_", from);
    if (at == std::string::npos)
      break;
    result.append(upper, from, at - from);
    std::size_t end = at + 4;
    while (end < upper.size() && IsHexDigit(upper[end]))
      ++end;
    from = end;
  }
  result.append(upper, from, std::string::npos);
  return result;
}

std::string InstanceIdFromInterfacePath(std::string_view path) {
  constexpr std::string_view kPrefix = R"(\\?\)";
  if (path.substr(0, kPrefix.size()) != kPrefix)
    return {};
  path.remove_prefix(kPrefix.size());
  // The last part is the interface class; the device's own id comes before it.
  const std::size_t classStart = path.rfind("#{");
  if (classStart == std::string_view::npos)
    return {};
  std::string id = Upper(path.substr(0, classStart));
  std::replace(id.begin(), id.end(), '#', '\\');
  return id;
}

std::string BoardDeviceKey(const DeviceTree& tree, const HidInterfaceIdentity& identity) {
  DeviceTree::Node node = identity.node;
  for (int depth = 0; depth < kMostAncestors; ++depth) {
    DeviceTree::Node parent = 0;
    std::string id;
    if (!tree.Parent(node, parent) || !tree.InstanceId(parent, id) || id.empty())
      break;
    if (!NamesSingleInterface(id))
      return "device:" + Upper(id);
    node = parent;
  }
  return InterfaceKey(tree, identity);
}

}  // namespace qo::platform

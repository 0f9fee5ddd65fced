// Enumeration of HID interfaces through libudev, against a sysfs tree built by umockdev. The
// test program runs itself again under umockdev's preload library when it was started without
// it, so that libudev sees the test bed instead of the machine's devices.
#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/hid_linux.h"

namespace qo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Port interface: unnumbered 4-byte input and output reports.
const Bytes kPortDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95,
                               0x04, 0x09, 0x02, 0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0xC0};
// Function interface: numbered reports with 7 data bytes each way.
const Bytes kFunctionDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08,
                                   0x95, 0x07, 0x09, 0x02, 0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0x85,
                                   0x02, 0x09, 0x02, 0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0xC0};

struct GFreeString {
  void operator()(gchar* s) const { g_free(s); }
};
using GString = std::unique_ptr<gchar, GFreeString>;

class UdevEnumeration : public ::testing::Test {
 protected:
  UdevEnumeration() : testbed_(umockdev_testbed_new()) {}
  ~UdevEnumeration() override { g_object_unref(testbed_); }

  // A USB device; serial may be null for a device without one.
  std::string AddUsbDevice(const char* name, const char* vendor, const char* product,
                           const char* serial) {
    GString path(
        serial ? umockdev_testbed_add_device(testbed_, "usb", name, nullptr, "idVendor", vendor,
                                             "idProduct", product, "bcdDevice", "0132", "serial",
                                             serial, nullptr, "DEVTYPE", "usb_device", nullptr)
               : umockdev_testbed_add_device(testbed_, "usb", name, nullptr, "idVendor", vendor,
                                             "idProduct", product, "bcdDevice", "0132", nullptr,
                                             "DEVTYPE", "usb_device", nullptr));
    return path.get();
  }

  // One HID interface of a USB device: usb_interface, hid and hidraw nodes. The devnode.
  std::string AddHidInterface(const std::string& usbPath, const std::string& usbName, int number,
                              const Bytes& descriptor) {
    std::string ifName = usbName + ":1." + std::to_string(number);
    std::string ifNumber = "0" + std::to_string(number);
    GString ifPath(umockdev_testbed_add_device(testbed_, "usb", ifName.c_str(), usbPath.c_str(),
                                               "bInterfaceNumber", ifNumber.c_str(), nullptr,
                                               "DEVTYPE", "usb_interface", nullptr));
    std::string hidName = "0003:" + std::to_string(1000 + hidCount_) + "." + ifNumber;
    GString hidPath(umockdev_testbed_add_device(testbed_, "hid", hidName.c_str(), ifPath.get(),
                                                nullptr, nullptr));
    Bytes copy = descriptor;  // the library takes a non-const buffer
    umockdev_testbed_set_attribute_binary(testbed_, hidPath.get(), "report_descriptor", copy.data(),
                                          static_cast<gint>(copy.size()));
    std::string rawName = "hidraw" + std::to_string(hidCount_++);
    std::string node = "/dev/" + rawName;
    GString rawPath(umockdev_testbed_add_device(testbed_, "hidraw", rawName.c_str(), hidPath.get(),
                                                nullptr, "DEVNAME", node.c_str(), nullptr));
    return node;
  }

  std::map<std::string, HidInterfaceInfo> EnumerateByPath() {
    std::vector<HidInterfaceInfo> list;
    EXPECT_EQ(LinuxHidPlatform().Enumerate(list), kErrorSuccess);
    std::map<std::string, HidInterfaceInfo> byPath;
    for (auto& info : list)
      byPath[info.path] = info;
    EXPECT_EQ(byPath.size(), list.size()) << "a path listed twice";
    return byPath;
  }

  UMockdevTestbed* testbed_;
  int hidCount_ = 0;
};

TEST_F(UdevEnumeration, BoardInterfacesAreGroupedUnderTheirUsbDevice) {
  std::string usb = AddUsbDevice("1-1", "1fd1", "03ea", "0000082E");
  std::string port = AddHidInterface(usb, "1-1", 0, kPortDescriptor);
  std::string function = AddHidInterface(usb, "1-1", 1, kFunctionDescriptor);

  auto found = EnumerateByPath();
  ASSERT_EQ(found.size(), 2u);
  ASSERT_TRUE(found.count(port) && found.count(function));
  const HidInterfaceInfo& p = found[port];
  const HidInterfaceInfo& f = found[function];
  EXPECT_FALSE(p.parentId.empty());
  EXPECT_EQ(p.parentId, f.parentId);
  EXPECT_NE(p.deviceInstance, f.deviceInstance);
  for (const HidInterfaceInfo* info : {&p, &f}) {
    EXPECT_EQ(info->vendorId, 0x1FD1);
    EXPECT_EQ(info->productId, 0x03EA);
    EXPECT_EQ(info->version, 0x0132);
    EXPECT_EQ(info->serial, u"0000082E");
  }
  EXPECT_EQ(p.interfaceNumber, 0);
  EXPECT_EQ(f.interfaceNumber, 1);
  // The pipe of the port interface is recognised by its output report length of 5.
  EXPECT_EQ(p.inputReportLength, 5);
  EXPECT_EQ(p.outputReportLength, 5);
  EXPECT_EQ(f.inputReportLength, 8);
  EXPECT_EQ(f.outputReportLength, 8);
}

TEST_F(UdevEnumeration, BoardsStayApartAndAHalfBoardShowsAsOneInterface) {
  std::string a = AddUsbDevice("1-1", "1fd1", "03e8", "A0000001");
  AddHidInterface(a, "1-1", 0, kPortDescriptor);
  AddHidInterface(a, "1-1", 1, kFunctionDescriptor);
  std::string b = AddUsbDevice("1-2", "07c0", "1583", nullptr);
  AddHidInterface(b, "1-2", 0, kPortDescriptor);
  AddHidInterface(b, "1-2", 1, kFunctionDescriptor);
  // A board caught while it is still being attached: one interface so far.
  std::string half = AddUsbDevice("1-3", "1fd1", "03e8", "HALF0001");
  std::string only = AddHidInterface(half, "1-3", 0, kPortDescriptor);

  auto found = EnumerateByPath();
  ASSERT_EQ(found.size(), 5u);
  std::map<std::string, int> perParent;
  for (const auto& [path, info] : found)
    ++perParent[info.parentId];
  ASSERT_EQ(perParent.size(), 3u);
  EXPECT_EQ(perParent[found[only].parentId], 1);
  for (const auto& [path, info] : found) {
    if (info.vendorId == 0x07C0) {
      EXPECT_EQ(info.productId, 0x1583);
      EXPECT_TRUE(info.serial.empty());
      EXPECT_EQ(perParent[info.parentId], 2);
    }
  }
}

TEST_F(UdevEnumeration, InterfacesWithoutTheirFactsAreLeftOut) {
  // A hidraw node whose HID device has no report descriptor to read.
  std::string usb = AddUsbDevice("1-4", "1fd1", "03e8", "NODESC01");
  GString ifPath(umockdev_testbed_add_device(testbed_, "usb", "1-4:1.0", usb.c_str(),
                                             "bInterfaceNumber", "00", nullptr, "DEVTYPE",
                                             "usb_interface", nullptr));
  GString hidPath(
      umockdev_testbed_add_device(testbed_, "hid", "0003:2000.00", ifPath.get(), nullptr, nullptr));
  GString rawPath(umockdev_testbed_add_device(testbed_, "hidraw", "hidraw9", hidPath.get(), nullptr,
                                              "DEVNAME", "/dev/hidraw9", nullptr));
  EXPECT_TRUE(EnumerateByPath().empty());
}

TEST(HidOpen, SomethingThatIsNoHidNodeIsRefused) {
  struct Case {
    std::string path;
    int error;
  };
  // A node that answers no HID requests is no HID interface; a path that is not there is a
  // device gone.
  for (const Case& c : {Case{"/dev/null", kErrorInvalidParameter},
                        Case{"/dev/hidraw-not-there", kErrorDeviceGone}}) {
    int error = 0;
    EXPECT_EQ(LinuxHidPlatform().Open(c.path, &error), nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

}  // namespace
}  // namespace qo::platform

// umockdev keeps a worker thread of its own, synchronised inside GLib, which ThreadSanitizer
// does not see (the libraries are not instrumented). Its reports about those libraries' own
// memory are left out; our code here is single-threaded.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libumockdev.so\nrace:libglib-2.0.so\n";
}

int main(int argc, char** argv) {
  // Marks the second start, so that it happens once.
  constexpr const char* kRestarted = "QO_HID_UDEV_TEST_PRELOADED";
  if (!std::getenv(kRestarted)) {
    // Start again with the preload library that shows libudev the test bed. A sanitizer
    // runtime would object to a library loaded before it; it is told that this one is fine.
    const char* preload = std::getenv("LD_PRELOAD");
    std::string value =
        std::string("libumockdev-preload.so.0") + (preload ? ":" : "") + (preload ? preload : "");
    setenv("LD_PRELOAD", value.c_str(), 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanValue =
        std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asanValue.c_str(), 1);
    setenv(kRestarted, "1", 1);
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

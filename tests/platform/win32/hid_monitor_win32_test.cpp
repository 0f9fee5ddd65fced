// The Windows change monitor: its hidden window on the monitor's thread, and what it makes of the
// system's device-change broadcasts. The broadcasts are sent to the window as the system would
// send them; the owner hears only a board's interface 1 arriving and its interface 0 leaving.
#include "platform/win32/hid_monitor_win32.h"

#include <windows.h>
// After windows.h.
#include <dbt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller/change_monitor.h"

namespace qo::platform {
namespace {

using namespace std::chrono_literals;

struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> codes;
  std::vector<DWORD> threads;
};

int OnChange(int eventCode, void* context) {
  auto* heard = static_cast<Heard*>(context);
  std::lock_guard<std::mutex> lock(heard->mutex);
  heard->codes.push_back(eventCode);
  heard->threads.push_back(::GetCurrentThreadId());
  heard->changed.notify_all();
  return 1;
}

// The monitor's window, once its thread has made it. Nothing announces the window, so it is
// looked for until it is there (at most 20 s, for a loaded machine under Wine).
HWND WaitForWindow() {
  for (int i = 0; i < 2000; ++i) {
    if (HWND window = ::FindWindowA(kChangeWindowClass, nullptr))
      return window;
    ::Sleep(10);
  }
  return nullptr;
}

// Sends a device-interface broadcast with `name` to the window, as the system does.
LRESULT Broadcast(HWND window, WPARAM event, const std::string& name, DWORD deviceType) {
  std::vector<char> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + name.size(), 0);
  auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
  broadcast->dbcc_size = static_cast<DWORD>(bytes.size());
  broadcast->dbcc_devicetype = deviceType;
  std::memcpy(broadcast->dbcc_name, name.c_str(), name.size() + 1);
  return ::SendMessageA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(bytes.data()));
}

// The same in UTF-16, as Wine sends it also to a window registered through the ANSI call.
LRESULT BroadcastWide(HWND window, WPARAM event, const std::string& name) {
  std::vector<char> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + 2 * name.size() + 2, 0);
  auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
  broadcast->dbcc_size = static_cast<DWORD>(bytes.size());
  broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  for (std::size_t i = 0; i < name.size(); ++i)
    broadcast->dbcc_name[2 * i] = name[i];
  return ::SendMessageA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(bytes.data()));
}

TEST(HidMonitorWin32, WindowTurnsBoardInterfaceBroadcastsIntoArrivalsAndRemovals) {
  Heard heard;
  ControllerChangeMonitor monitor(std::make_shared<Win32BoardEvents>());
  ASSERT_EQ(monitor.Start(OnChange, &heard), 0);
  const HWND window = WaitForWindow();
  ASSERT_NE(window, nullptr);

  // The window belongs to the monitor's thread and carries its id in the title.
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  EXPECT_NE(thread, ::GetCurrentThreadId());
  char title[128] = {};
  ::GetWindowTextA(window, title, sizeof title);
  char expected[128];
  std::snprintf(expected, sizeof expected, kChangeWindowTitle, static_cast<unsigned>(thread));
  EXPECT_STREQ(title, expected);
  EXPECT_FALSE(::IsWindowVisible(window));

  const std::string board1 =
      R"(\\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
  const std::string board0 =
      R"(\\?\HID#VID_1FD1&PID_03EA&MI_00#8&2b5e1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
  const struct {
    WPARAM event;
    std::string name;
    DWORD deviceType;
    int heard;          // the code the owner hears, 0 for nothing
    bool wide = false;  // the name in UTF-16
  } cases[] = {
      {DBT_DEVICEARRIVAL, board0, DBT_DEVTYP_DEVICEINTERFACE, 0},
      {DBT_DEVICEARRIVAL, board1, DBT_DEVTYP_DEVICEINTERFACE, 0x8000},
      {DBT_DEVICEREMOVECOMPLETE, board1, DBT_DEVTYP_DEVICEINTERFACE, 0},
      {DBT_DEVICEREMOVECOMPLETE, board0, DBT_DEVTYP_DEVICEINTERFACE, 0x8004},
      {DBT_DEVICEARRIVAL, R"(\\?\hid#vid_07c0&pid_1583&mi_01#9&1&0&0000#{x})",
       DBT_DEVTYP_DEVICEINTERFACE, 0x8000},
      {DBT_DEVICEARRIVAL, R"(\\?\HID#VID_045E&PID_03EA&MI_01#1#{x})", DBT_DEVTYP_DEVICEINTERFACE,
       0},
      {DBT_DEVICEQUERYREMOVE, board0, DBT_DEVTYP_DEVICEINTERFACE, 0},
      {DBT_DEVICEARRIVAL, board1, DBT_DEVTYP_HANDLE, 0},
      {DBT_DEVICEARRIVAL, board0, DBT_DEVTYP_DEVICEINTERFACE, 0, true},
      {DBT_DEVICEARRIVAL, board1, DBT_DEVTYP_DEVICEINTERFACE, 0x8000, true},
      {DBT_DEVICEREMOVECOMPLETE, board1, DBT_DEVTYP_DEVICEINTERFACE, 0, true},
      {DBT_DEVICEREMOVECOMPLETE, board0, DBT_DEVTYP_DEVICEINTERFACE, 0x8004, true},
  };
  std::vector<int> expectedCodes;
  for (const auto& c : cases) {
    // Every broadcast is answered with TRUE, whatever it was.
    EXPECT_EQ(c.wide ? BroadcastWide(window, c.event, c.name)
                     : Broadcast(window, c.event, c.name, c.deviceType),
              TRUE)
        << c.name;
    if (c.heard != 0)
      expectedCodes.push_back(c.heard);
  }
  // SendMessage returns once the window has handled the broadcast, callback included.
  {
    std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.codes, expectedCodes);
    for (DWORD t : heard.threads)
      EXPECT_EQ(t, thread);
  }
  EXPECT_EQ(monitor.Stop(), 0);
  EXPECT_FALSE(::IsWindow(window));
}

TEST(HidMonitorWin32, StopsAtOnceAfterStartAndTwoMonitorsShareTheClass) {
  Heard heard;
  for (int round = 0; round < 3; ++round) {
    ControllerChangeMonitor first(std::make_shared<Win32BoardEvents>());
    ControllerChangeMonitor second(std::make_shared<Win32BoardEvents>());
    ASSERT_EQ(first.Start(OnChange, &heard), 0);
    ASSERT_EQ(second.Start(OnChange, &heard), 0);
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_EQ(second.Stop(), 0);
  }
  EXPECT_TRUE(heard.codes.empty());
}

}  // namespace
}  // namespace qo::platform

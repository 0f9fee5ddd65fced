// The Panels window on Windows and the tray's balloon, through the real window and
// notification-icon calls: the window opens with its sections, asks for the panels at most ten
// times a second while open and never once closed; its buttons act on their board and Copy puts
// the whole text on the clipboard. A notification reaches the shell as the icon's balloon.
#include <windows.h>
// The program's string table (res::LoadString) is meant, not the system's macro.
#undef LoadString

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "tests/ui/win32/win32_test_support.h"
#include "ui/win32/win32_panels_window.h"
#include "ui/win32/win32_tray_host.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;

struct CountingContent final : IPanelsContent {
  std::vector<PanelsBoard> Panels() override {
    ++asked;
    PanelsBoard board;
    board.serial = "0001";
    board.title = "Board 0001: type 3318, Norvane-RADIO, left position";
    board.radio = true;
    board.state = "in use";
    board.known = true;
    board.matrixOn = true;
    board.displays.push_back({"active frequency", 1, {0x06, 0x06, 0xFF}, "118."});
    board.lamps.push_back({"LED 98", "selection 1", true});
    return {board};
  }
  void ChangePosition(const std::string& serial) override {
    actions.push_back("position " + serial);
  }
  void Identify(const std::string& serial) override { actions.push_back("identify " + serial); }
  int asked = 0;
  std::vector<std::string> actions;
};

std::string ClipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr))
    return text;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (const char* bytes = static_cast<const char*>(GlobalLock(data))) {
      text = bytes;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

TEST(Win32PanelsTest, RefreshesAtMostTenTimesASecondWhileOpenAndNotAtAllOnceClosed) {
  Win32Panels panels;
  CountingContent content;
  panels.Show(content, "0001");
  ASSERT_TRUE(panels.IsOpen());
  EXPECT_TRUE(IsWindowVisible(panels.Window()));
  char title[64] = {};
  GetWindowTextA(panels.Window(), title, sizeof(title));
  EXPECT_STREQ(title, "Panels");
  const auto opened = std::chrono::steady_clock::now();
  test::PumpFor(550ms);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
  EXPECT_GE(content.asked, 3);
  EXPECT_LE(content.asked, 1 + static_cast<int>(seconds * 10) + 1);

  // The close box: the window goes, and with it its timer and its copy of the panels.
  SendMessageA(panels.Window(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(panels.IsOpen());
  EXPECT_TRUE(panels.Shown().empty());
  const int atClose = content.asked;
  test::PumpFor(300ms);
  EXPECT_EQ(content.asked, atClose);
}

TEST(Win32PanelsTest, ButtonsActOnTheirBoardAndCopyGivesTheWholeText) {
  Win32Panels panels;
  CountingContent content;
  panels.Show(content, "");
  ASSERT_TRUE(panels.IsOpen());
  HWND identify = panels.SectionButton(0, false);
  HWND position = panels.SectionButton(0, true);
  ASSERT_NE(identify, nullptr);
  ASSERT_NE(position, nullptr);  // a radio board
  SendMessageA(identify, BM_CLICK, 0, 0);
  SendMessageA(position, BM_CLICK, 0, 0);
  EXPECT_EQ(content.actions, (std::vector<std::string>{"identify 0001", "position 0001"}));
  SendMessageA(GetDlgItem(panels.Window(), Win32Panels::kIdcCopy), BM_CLICK, 0, 0);
  const std::string copied = ClipboardText();
  EXPECT_NE(copied.find("digits 1-3 (active frequency): \"118.\"\r\n"), std::string::npos)
      << copied;
  EXPECT_NE(copied.find("lamps lit: LED 98 (selection 1)"), std::string::npos) << copied;
  panels.Close();
  EXPECT_FALSE(panels.IsOpen());
}

// Keys as the thread's loop fetches them: posted to the window with the keyboard focus.
void PressKey(UINT key) {
  PostMessageA(GetFocus(), WM_KEYDOWN, key, 1);
  PostMessageA(GetFocus(), WM_KEYUP, key, 0xC0000001);
  test::PumpFor(50ms);
}

TEST(Win32PanelsTest, TheKeyboardReachesTheButtons) {
  Win32Panels panels;
  CountingContent content;
  panels.Show(content, "");
  ASSERT_TRUE(panels.IsOpen());
  HWND copy = GetDlgItem(panels.Window(), Win32Panels::kIdcCopy);
  // The keyboard starts on Copy; Tab goes to the first board's Identify, Space presses it.
  EXPECT_EQ(GetFocus(), copy);
  PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), panels.SectionButton(0, false));
  PressKey(VK_SPACE);
  EXPECT_EQ(content.actions, (std::vector<std::string>{"identify 0001"}));
  PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), panels.SectionButton(0, true));

  // Alt+C, Copy's underlined letter, from anywhere in the window.
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  PostMessageA(GetFocus(), WM_SYSCHAR, 'c', 1 << 29);
  test::PumpFor(50ms);
  EXPECT_NE(ClipboardText().find("lamps lit: LED 98 (selection 1)"), std::string::npos);
  panels.Close();
}

struct NoCommands final : ICommandTarget {
  void OnCommand(int) override {}
};

TEST(Win32PanelsTest, ANotificationIsTheIconsBalloon) {
  NoCommands target;
  auto host = std::make_unique<Win32TrayHost>(nullptr);
  Win32TrayHost* shell = host.get();
  CSystemTray tray(std::move(host), target, TrayIconImage{res::kIconStart, 0}, "t");
  ASSERT_TRUE(tray.IsAdded());
  tray.ShowNotification("Board plugged in", "Board 0001 found: type 3318, Norvane-RADIO");
  EXPECT_STREQ(shell->IconRecord().szInfoTitle, "Board plugged in");
  EXPECT_STREQ(shell->IconRecord().szInfo, "Board 0001 found: type 3318, Norvane-RADIO");
}

}  // namespace
}  // namespace qo::ui

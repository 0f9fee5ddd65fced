// The tray on Windows, through the real notification-icon calls: what the shell is given in
// each state, the connecting animation on the hidden window's timer, the menu with its bold
// default entry, the double-click, the menu's commands and the taskbar's restart.
#include <windows.h>
// The program's string table (res::LoadString) is meant, not the system's macro.
#undef LoadString

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "tests/ui/win32/win32_test_support.h"
#include "ui/win32/win32_resources.h"
#include "ui/win32/win32_tray_host.h"

namespace qo::ui {
namespace {

using namespace std::chrono_literals;

struct Commands final : ICommandTarget {
  std::vector<int> received;
  void OnCommand(int commandId) override { received.push_back(commandId); }
};

class Win32TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto host = std::make_unique<Win32TrayHost>(nullptr);
    host_ = host.get();
    tray_ =
        std::make_unique<CSystemTray>(std::move(host), commands_, TrayIconImage{res::kIconStart, 0},
                                      res::LoadString(res::kStrLoading));
    ASSERT_TRUE(tray_->IsAdded()) << "the notification area refused the icon";
    tray_->ChooseDefaultCommand(res::kCmdAbout);
    tray_->LoadAnimationFrames();
  }

  HICON Shown() const { return host_->IconRecord().hIcon; }
  std::string Tooltip() const { return host_->IconRecord().szTip; }
  void Mouse(UINT mouseMessage) {
    SendMessageA(host_->Window(), host_->CallbackMessage(), CSystemTray::kIconId, mouseMessage);
  }

  Commands commands_;
  Win32TrayHost* host_ = nullptr;
  std::unique_ptr<CSystemTray> tray_;
};

TEST_F(Win32TrayTest, IconAndTooltipFollowTheConnectionStates) {
  EXPECT_EQ(host_->IconRecord().uID, static_cast<UINT>(CSystemTray::kIconId));
  EXPECT_EQ(Shown(), LoadIconImage(res::kIconStart, 0));
  EXPECT_EQ(Tooltip(), res::LoadString(res::kStrLoading));

  const struct {
    int tooltip;
    int icon;  // 0: unchanged
  } states[] = {
      {res::kStrConnecting, 0},
      {res::kStrConnected, res::kIconMain},
      {res::kStrNotConnected, 0},
      {res::kStrNoModules, 0},
  };
  for (const auto& state : states) {
    if (state.icon != 0)
      tray_->ShowIcon(state.icon);
    tray_->ShowTooltip(state.tooltip);
    EXPECT_EQ(Tooltip(), res::LoadString(state.tooltip));
  }
  // The connected picture is the 16 by 16 form of icon 130.
  EXPECT_EQ(Shown(), LoadIconImage(res::kIconMain, 16));
}

TEST_F(Win32TrayTest, ConnectingAnimationCyclesTheFramesAndRestoresTheIcon) {
  tray_->ShowIcon(res::kIconMain);
  const HICON before = Shown();
  std::vector<HICON> frames;
  for (int id = 144; id <= 147; ++id)
    frames.push_back(LoadIconImage(id, 16));

  ASSERT_TRUE(tray_->BeginConnectingAnimation());
  // A second start keeps the icon from before the first.
  ASSERT_TRUE(tray_->BeginConnectingAnimation());
  std::vector<HICON> seen;
  ASSERT_TRUE(test::PumpUntil(
      [&] {
        if (seen.empty() || seen.back() != Shown())
          seen.push_back(Shown());
        return seen.size() >= 4;
      },
      5s));
  // The first tick shows the second frame (145), then 146 and 147, one every 250 ms.
  EXPECT_EQ(seen[1], frames[1]);
  EXPECT_EQ(seen[2], frames[2]);
  EXPECT_EQ(seen[3], frames[3]);

  tray_->EndConnectingAnimation();
  EXPECT_FALSE(tray_->IsAnimating());
  EXPECT_EQ(Shown(), before);
  test::PumpFor(400ms);
  EXPECT_EQ(Shown(), before) << "the animation's timer still runs";
}

TEST_F(Win32TrayTest, DoubleClickSendsTheDefaultCommandOtherClicksNothing) {
  Mouse(WM_LBUTTONUP);
  Mouse(WM_MBUTTONUP);
  EXPECT_TRUE(commands_.received.empty());
  Mouse(WM_LBUTTONDBLCLK);
  EXPECT_EQ(commands_.received, std::vector<int>{res::kCmdAbout});
  // Messages about another icon are not ours.
  SendMessageA(host_->Window(), host_->CallbackMessage(), CSystemTray::kIconId + 1,
               WM_LBUTTONDBLCLK);
  EXPECT_EQ(commands_.received.size(), 1u);
}

// The open menu read back from the system: entries, texts, grey entries and submenus.
std::vector<TrayMenuItem> ReadMenu(HMENU menu) {
  std::vector<TrayMenuItem> items;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char text[128] = {};
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof(text), MF_BYPOSITION);
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    TrayMenuItem item;
    item.text = text;
    // A separator reads as grey; only entries can be chosen or not.
    item.enabled = (state & MF_SEPARATOR) != 0 || (state & (MF_GRAYED | MF_DISABLED)) == 0;
    if (HMENU submenu = GetSubMenu(menu, i))
      item.entries = ReadMenu(submenu);
    else if ((state & MF_SEPARATOR) == 0)
      item.command = static_cast<int>(GetMenuItemID(menu, i));
    items.push_back(std::move(item));
  }
  return items;
}

void ExpectSameMenu(const std::vector<TrayMenuItem>& shown,
                    const std::vector<TrayMenuItem>& wanted) {
  ASSERT_EQ(shown.size(), wanted.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " \"" + wanted[i].text + "\"");
    EXPECT_EQ(shown[i].command, wanted[i].command);
    EXPECT_EQ(shown[i].text, wanted[i].text);
    EXPECT_EQ(shown[i].enabled, wanted[i].enabled);
    ExpectSameMenu(shown[i].entries, wanted[i].entries);
  }
}

TEST_F(Win32TrayTest, RightClickOpensTheMenuWithAboutInBoldAndItsChoiceReachesTheTarget) {
  // The program's own entries: submenus of boards, one of them grey.
  tray_->SetExtraMenuItems({
      {0, "&Boards", true, {{0, "Radio 1234 (left)", false, {}}}},
      {0,
       "Assign radio &positions...",
       true,
       {{res::kCmdAssignFirst, "Radio 1234", true, {}},
        {res::kCmdAssignFirst + 1, "Radio 5678", true, {}}}},
  });
  // The link's state first, greyed, as the main window gives it.
  tray_->SetMenuHeader([] {
    return std::vector<TrayMenuItem>{{res::kCmdLinkState, "Not connected: refused", false, {}},
                                     {res::kCmdReconnectNow, "&Reconnect now", true, {}}};
  });
  struct Seen {
    UINT defaultItem = 0;
    std::vector<TrayMenuItem> items;
  } seen;
  test::InsideModalLoop inside([&] {
    HMENU menu = host_->OpenMenu();
    if (menu == nullptr)
      return false;
    seen.defaultItem = GetMenuDefaultItem(menu, FALSE, 0);
    seen.items = ReadMenu(menu);
    // What choosing "E&xit" does: the menu closes and its command arrives on the tray's window.
    PostMessageA(host_->Window(), WM_COMMAND, res::kCmdExit, 0);
    EndMenu();
    return true;
  });
  Mouse(WM_RBUTTONUP);  // returns when the menu has closed
  test::PumpUntil([&] { return !commands_.received.empty(); }, 2s);

  EXPECT_EQ(seen.defaultItem, static_cast<UINT>(res::kCmdAbout));
  ExpectSameMenu(seen.items, tray_->FullMenu());
  ASSERT_GE(seen.items.size(), 4u);
  EXPECT_EQ(seen.items[0].text, "Not connected: refused");
  EXPECT_FALSE(seen.items[0].enabled);
  EXPECT_EQ(seen.items.back().command, res::kCmdExit);
  EXPECT_EQ(commands_.received, std::vector<int>{res::kCmdExit});
  EXPECT_EQ(host_->OpenMenu(), nullptr);
}

TEST_F(Win32TrayTest, IconComesBackWhenTheTaskbarIsCreatedAgain) {
  tray_->ShowIcon(res::kIconMain);
  tray_->ShowTooltip(res::kStrConnected);
  // Explorer ends: its icons go with it.
  NOTIFYICONDATAA probe = host_->IconRecord();
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &probe));
  probe.uFlags = NIF_TIP;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &probe));
  // Explorer is back and tells every top-level window.
  SendMessageA(host_->Window(), RegisterWindowMessageA("TaskbarCreated"), 0, 0);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &probe)) << "the icon was not added again";
  EXPECT_EQ(Shown(), LoadIconImage(res::kIconMain, 16));
  EXPECT_EQ(Tooltip(), res::LoadString(res::kStrConnected));
}

}  // namespace
}  // namespace qo::ui

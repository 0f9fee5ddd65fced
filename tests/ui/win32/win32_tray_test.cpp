// The tray on Windows, through the real notification-icon calls: what the shell is given in
// each state, the connecting animation on the hidden window's timer, the menu with its bold
// default entry, the double-click, the menu's commands and the taskbar's restart, in the shell's
// version 4 messages (the context-menu message for mouse and keyboard) and in the old ones.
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
  // A notification about our icon as the shell sends it: with version 4, the event and the icon
  // in lParam and the place in wParam; before, the icon in wParam and the event in lParam.
  void Notify(UINT event, int iconId = CSystemTray::kIconId, POINT at = {}) {
    if (host_->ShellVersion() >= NOTIFYICON_VERSION_4) {
      SendMessageA(host_->Window(), host_->CallbackMessage(), MAKEWPARAM(at.x, at.y),
                   MAKELPARAM(event, iconId));
    } else {
      SendMessageA(host_->Window(), host_->CallbackMessage(), static_cast<WPARAM>(iconId), event);
    }
  }
  // What the shell sends for a right-click: the button's release and, with version 4, then the
  // context-menu message.
  void RightClick(POINT at = {}) {
    Notify(WM_RBUTTONUP, CSystemTray::kIconId, at);
    if (host_->ShellVersion() >= NOTIFYICON_VERSION_4)
      Notify(WM_CONTEXTMENU, CSystemTray::kIconId, at);
  }
  // Reads the open menu once and closes it.
  struct SeenMenu {
    int opened = 0;
    RECT place{};
  };
  std::unique_ptr<test::InsideModalLoop> CloseMenuWhenOpen(SeenMenu& seen) {
    return std::make_unique<test::InsideModalLoop>([this, &seen] {
      HMENU menu = host_->OpenMenu();
      if (menu == nullptr)
        return false;
      ++seen.opened;
      GetMenuItemRect(nullptr, menu, 0, &seen.place);
      EndMenu();
      return true;
    });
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
  Notify(WM_LBUTTONUP);
  Notify(NIN_SELECT);
  Notify(WM_MBUTTONUP);
  EXPECT_TRUE(commands_.received.empty());
  Notify(WM_LBUTTONDBLCLK);
  EXPECT_EQ(commands_.received, std::vector<int>{res::kCmdAbout});
  // Messages about another icon are not ours.
  Notify(WM_LBUTTONDBLCLK, CSystemTray::kIconId + 1);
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
    item.checked = (state & MF_CHECKED) != 0;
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
    EXPECT_EQ(shown[i].checked, wanted[i].checked);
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
      // A check item, checked, and one that is not.
      {res::kCmdStartWithDesktop, "Start with the &desktop", true, {}, true, true},
      {res::kCmdOpenSettingsFile, "Open &Settings File", true, {}, true, false},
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
  RightClick();  // returns when the menu has closed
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
  // ...with the version asked for again, so the menu still comes on the version 4 message.
  EXPECT_EQ(host_->ShellVersion(), static_cast<UINT>(NOTIFYICON_VERSION_4));
  SeenMenu seen;
  auto closer = CloseMenuWhenOpen(seen);
  RightClick();
  EXPECT_EQ(seen.opened, 1);
}

TEST_F(Win32TrayTest, AsksForTheVersion4BehaviourWithTheStandardTooltip) {
  // Wine's shell and Windows since 2000 take version 4; without it the standard tooltip would be
  // the program's to draw, hence NIF_SHOWTIP.
  EXPECT_EQ(host_->ShellVersion(), static_cast<UINT>(NOTIFYICON_VERSION_4));
  EXPECT_NE(host_->IconRecord().uFlags & NIF_SHOWTIP, 0u);
  EXPECT_NE(host_->IconRecord().uFlags & NIF_TIP, 0u);
}

TEST_F(Win32TrayTest, EachWayOfAskingForTheMenuOpensItOnceWhereTheShellSays) {
  // The right button (its release, then the context-menu message), Shift+F10 or the menu key
  // (the context-menu message alone), Enter or Space (NIN_KEYSELECT): one menu each, at the
  // place the shell gives (the cursor, or the icon for the keyboard).
  const struct {
    const char* way;
    std::vector<UINT> events;
  } ways[] = {
      {"right button", {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}},
      {"menu key", {WM_CONTEXTMENU}},
      {"Enter", {NIN_KEYSELECT}},
  };
  const POINT at{200, 150};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    SeenMenu seen;
    auto closer = CloseMenuWhenOpen(seen);
    for (UINT event : way.events)
      Notify(event, CSystemTray::kIconId, at);
    EXPECT_EQ(seen.opened, 1);
    EXPECT_NEAR(seen.place.left, at.x, 4);
    EXPECT_NEAR(seen.place.top, at.y, 4);
    // Past the time in which the shell repeats a key's notification.
    test::PumpFor(std::chrono::milliseconds(GetDoubleClickTime() + 50));
  }
  // The shell's repeat of Enter as the menu closes does not open it again.
  SeenMenu seen;
  {
    auto closer = CloseMenuWhenOpen(seen);
    Notify(NIN_KEYSELECT, CSystemTray::kIconId, at);
  }
  auto again = CloseMenuWhenOpen(seen);
  Notify(NIN_KEYSELECT, CSystemTray::kIconId, at);
  test::PumpFor(100ms);
  EXPECT_EQ(seen.opened, 1);
  EXPECT_TRUE(commands_.received.empty());
}

}  // namespace
}  // namespace qo::ui

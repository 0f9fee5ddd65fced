// The tray's logic over a fake desktop: what the icon and tooltip show in each state, the
// connecting animation, the 64-byte tooltip limit, a refused icon, the menu and the double-click.
#include "app/system_tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/resource_ids.h"

namespace qo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the fake desktop saw; owned by the test, so it outlives the tray that owns the host.
struct Desktop {
  bool acceptIcon = true;
  bool shown = false;
  int iconId = 0;
  TrayIconImage icon;
  std::string tooltip;
  std::vector<TrayIconImage> iconChanges;
  std::vector<std::string> tooltipChanges;
  ITrayHost::MouseHandler mouse;
  struct Timer {
    std::chrono::milliseconds period;
    std::function<void()> tick;
  };
  std::map<int, Timer> timers;
  int timerStarts = 0;
  std::vector<TrayMenuItem> menu;
  int menuDefault = -1;
  ICommandTarget* menuTarget = nullptr;
  // Set while the tray waits for a notification area to come.
  std::function<void()> appeared;

  void Tick(int id) { timers.at(id).tick(); }
};

class FakeTrayHost final : public ITrayHost {
 public:
  explicit FakeTrayHost(Desktop& d) : d_(d) {}
  bool AddIcon(int iconId, const TrayIconImage& icon, const std::string& tooltip,
               MouseHandler onMouse) override {
    if (!d_.acceptIcon)
      return false;
    d_.shown = true;
    d_.iconId = iconId;
    d_.icon = icon;
    d_.tooltip = tooltip;
    d_.mouse = std::move(onMouse);
    return true;
  }
  void ModifyIcon(const TrayIconImage& icon) override {
    d_.icon = icon;
    d_.iconChanges.push_back(icon);
  }
  void ModifyTooltip(const std::string& tooltip) override {
    d_.tooltip = tooltip;
    d_.tooltipChanges.push_back(tooltip);
  }
  void DeleteIcon() override { d_.shown = false; }
  bool StartTimer(int id, std::chrono::milliseconds period, std::function<void()> tick) override {
    d_.timers[id] = {period, std::move(tick)};
    ++d_.timerStarts;
    return true;
  }
  void StopTimer(int id) override { d_.timers.erase(id); }
  void ShowMenu(const std::vector<TrayMenuItem>& items, int defaultCommand,
                ICommandTarget& target) override {
    d_.menu = items;
    d_.menuDefault = defaultCommand;
    d_.menuTarget = &target;
  }
  void WatchForNotificationArea(std::function<void()> appeared) override {
    d_.appeared = std::move(appeared);
  }

 private:
  Desktop& d_;
};

struct RecordingTarget final : ICommandTarget {
  void OnCommand(int id) override { commands.push_back(id); }
  std::vector<int> commands;
};

constexpr TrayIconImage kStartIcon{res::kIconStart, 0};

class SystemTrayTest : public ::testing::Test {
 protected:
  std::unique_ptr<CSystemTray> MakeTray(const std::string& tooltip = res::LoadString(107)) {
    auto tray = std::make_unique<CSystemTray>(std::make_unique<FakeTrayHost>(desktop_), target_,
                                              kStartIcon, tooltip);
    tray->ChooseDefaultCommand(res::kCmdAbout);
    tray->LoadAnimationFrames();
    return tray;
  }

  Desktop desktop_;
  RecordingTarget target_;
};

TEST_F(SystemTrayTest, StartsWithTheStartIconAndTheLoadingTooltip) {
  auto tray = MakeTray();
  EXPECT_TRUE(tray->IsAdded());
  EXPECT_TRUE(desktop_.shown);
  EXPECT_EQ(desktop_.iconId, 129);
  EXPECT_EQ(desktop_.icon, kStartIcon);
  EXPECT_EQ(desktop_.tooltip, "Quenmar Orvik 10 Module - Loading...");
  EXPECT_FALSE(tray->IsAnimating());
  tray.reset();
  EXPECT_FALSE(desktop_.shown);  // the icon goes with the tray
}

TEST_F(SystemTrayTest, ConnectingAnimationCyclesTheFourFramesStartingWith145) {
  auto tray = MakeTray();
  ASSERT_TRUE(tray->BeginConnectingAnimation());
  EXPECT_TRUE(tray->IsAnimating());
  ASSERT_EQ(desktop_.timers.count(5), 1u);
  EXPECT_EQ(desktop_.timers.at(5).period, std::chrono::milliseconds(250));
  EXPECT_THAT(desktop_.iconChanges, IsEmpty());  // nothing changes before the first tick

  for (int i = 0; i < 6; ++i)
    desktop_.Tick(5);
  EXPECT_THAT(desktop_.iconChanges,
              ElementsAre(TrayIconImage{145, 16}, TrayIconImage{146, 16}, TrayIconImage{147, 16},
                          TrayIconImage{144, 16}, TrayIconImage{145, 16}, TrayIconImage{146, 16}));

  tray->EndConnectingAnimation();
  EXPECT_FALSE(tray->IsAnimating());
  EXPECT_EQ(desktop_.timers.count(5), 0u);
  EXPECT_EQ(desktop_.icon, kStartIcon);  // the icon from before the animation is back
}

TEST_F(SystemTrayTest, StartingTwiceRestoresTheIconFromBeforeTheFirstStart) {
  auto tray = MakeTray();
  tray->BeginConnectingAnimation();
  desktop_.Tick(5);
  desktop_.Tick(5);
  tray->BeginConnectingAnimation();
  EXPECT_EQ(desktop_.timerStarts, 2);
  desktop_.Tick(5);
  EXPECT_EQ(desktop_.icon, (TrayIconImage{145, 16}));  // the frames start over
  tray->EndConnectingAnimation();
  EXPECT_EQ(desktop_.icon, kStartIcon);
}

TEST_F(SystemTrayTest, ConnectionStatesShowAsTheMainWindowDrivesThem) {
  auto tray = MakeTray();
  // Connecting: animate and say so.
  tray->BeginConnectingAnimation();
  tray->ShowTooltip(res::kStrConnecting);
  desktop_.Tick(5);
  // Connected: the 16 by 16 form of the main icon.
  tray->EndConnectingAnimation();
  tray->ShowIcon(res::kIconMain);
  tray->ShowTooltip(res::kStrConnected);
  EXPECT_FALSE(tray->IsAnimating());
  EXPECT_EQ(desktop_.icon, (TrayIconImage{130, 16}));
  // No board found, then the connection closed.
  tray->ShowTooltip(res::kStrNoModules);
  tray->ShowTooltip(res::kStrNotConnected);
  EXPECT_THAT(desktop_.tooltipChanges, ElementsAre("Quenmar Orvik 10 Module - Connecting...",
                                                   "Quenmar Orvik 10 Module - Connected",
                                                   "Quenmar Orvik 10 Module - No Modules",
                                                   "Quenmar Orvik 10 Module - Not Connected"));
}

TEST_F(SystemTrayTest, TooltipsAreCutTo64BytesAndUnknownStringsChangeNothing) {
  const std::string longText(70, 'x');
  auto tray = MakeTray(longText);
  EXPECT_EQ(desktop_.tooltip, std::string(64, 'x'));
  tray->ShowTooltip(999);
  EXPECT_THAT(desktop_.tooltipChanges, IsEmpty());
  EXPECT_EQ(desktop_.tooltip, std::string(64, 'x'));
}

TEST_F(SystemTrayTest, RefusedIconSkipsEveryLaterChangeWhileTheTimerStillRuns) {
  desktop_.acceptIcon = false;
  auto tray = MakeTray();
  EXPECT_FALSE(tray->IsAdded());
  EXPECT_TRUE(tray->BeginConnectingAnimation());
  desktop_.Tick(5);
  desktop_.Tick(5);
  EXPECT_EQ(tray->FrameIndex(), 2);
  tray->ShowTooltip(res::kStrConnecting);
  tray->EndConnectingAnimation();
  tray->ShowIcon(res::kIconMain);
  tray->ShowTooltip(res::kStrConnected);
  EXPECT_THAT(desktop_.iconChanges, IsEmpty());
  EXPECT_THAT(desktop_.tooltipChanges, IsEmpty());
  EXPECT_FALSE(desktop_.shown);
}

TEST_F(SystemTrayTest, RefusedIconIsAddedWhenANotificationAreaComesShowingWhatItShowsNow) {
  // One case per state the program is in when the notification area comes: the icon is added
  // with the picture and tooltip of that moment, and an animation running unseen goes on and
  // ends on the picture it would have restored.
  const struct {
    const char* state;
    bool animating;
    int ticks;
    TrayIconImage added;
    const char* tooltip;
  } cases[] = {
      {"loading", false, 0, kStartIcon, "Quenmar Orvik 10 Module - Loading..."},
      {"connecting", true, 2, TrayIconImage{146, 16}, "Quenmar Orvik 10 Module - Connecting..."},
      {"connected", false, 0, TrayIconImage{130, 16}, "Quenmar Orvik 10 Module - Connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    desktop_ = Desktop{};
    desktop_.acceptIcon = false;
    auto tray = MakeTray();
    int addedLater = 0;
    tray->WhenAddedLater([&] { ++addedLater; });
    ASSERT_TRUE(desktop_.appeared) << "the tray does not wait for a notification area";
    if (c.animating) {
      tray->BeginConnectingAnimation();
      tray->ShowTooltip(res::kStrConnecting);
      for (int i = 0; i < c.ticks; ++i)
        desktop_.Tick(5);
    } else if (c.added.resourceId == res::kIconMain) {
      tray->ShowIcon(res::kIconMain);
      tray->ShowTooltip(res::kStrConnected);
    }
    // A false alarm: still no notification area.
    desktop_.appeared();
    EXPECT_FALSE(tray->IsAdded());
    EXPECT_EQ(addedLater, 0);

    desktop_.acceptIcon = true;
    desktop_.appeared();
    EXPECT_TRUE(tray->IsAdded());
    EXPECT_TRUE(desktop_.shown);
    EXPECT_EQ(desktop_.iconId, CSystemTray::kIconId);
    EXPECT_EQ(desktop_.icon, c.added);
    EXPECT_EQ(desktop_.tooltip, c.tooltip);
    EXPECT_EQ(addedLater, 1);
    desktop_.appeared();  // once added, the icon is not added twice
    EXPECT_EQ(addedLater, 1);

    // From now on it follows the program and answers the mouse.
    if (c.animating) {
      desktop_.Tick(5);
      EXPECT_EQ(desktop_.icon, (TrayIconImage{147, 16}));
      tray->EndConnectingAnimation();
      EXPECT_EQ(desktop_.icon, kStartIcon);
    }
    tray->ShowTooltip(res::kStrNoModules);
    EXPECT_EQ(desktop_.tooltip, "Quenmar Orvik 10 Module - No Modules");
    desktop_.mouse(CSystemTray::kIconId, TrayMouseEvent::kLeftDoubleClick);
    EXPECT_THAT(target_.commands, ElementsAre(res::kCmdAbout));
    target_.commands.clear();
  }
}

TEST_F(SystemTrayTest, AnimationWithoutFramesShowsNothing) {
  CSystemTray tray(std::make_unique<FakeTrayHost>(desktop_), target_, kStartIcon, "t");
  ASSERT_TRUE(tray.BeginConnectingAnimation());
  desktop_.Tick(5);
  EXPECT_THAT(desktop_.iconChanges, IsEmpty());
}

TEST_F(SystemTrayTest, RightClickShowsTheMenuWithTheDefaultCommandAndDoubleClickSendsIt) {
  auto tray = MakeTray();
  tray->SetExtraMenuItems({{0, "&Boards", true, {{33000, "0001", false, {}}}}});
  int headerAsked = 0;
  tray->SetMenuHeader([&] {
    ++headerAsked;
    return std::vector<TrayMenuItem>{{res::kCmdLinkState, "Connected to here", false, {}}};
  });
  desktop_.mouse(129, TrayMouseEvent::kRightButtonUp);
  EXPECT_EQ(headerAsked, 1);  // asked when the menu opens, so it tells how things stand then
  // The header and a separator; the fixed entries with the main window's entries and the log
  // folder above Exit, which stays last.
  ASSERT_EQ(desktop_.menu.size(), 9u);
  EXPECT_EQ(desktop_.menu[0].text, "Connected to here");
  EXPECT_FALSE(desktop_.menu[0].enabled);
  EXPECT_EQ(desktop_.menu[1].command, 0);  // separator
  EXPECT_EQ(desktop_.menu[2].command, res::kCmdConfiguration);
  EXPECT_EQ(desktop_.menu[2].text, "&Configuration...");
  EXPECT_EQ(desktop_.menu[3].command, res::kCmdAbout);
  EXPECT_EQ(desktop_.menu[3].text, "&About...");
  EXPECT_EQ(desktop_.menu[4].command, 0);  // separator
  EXPECT_EQ(desktop_.menu[5].text, "&Boards");
  ASSERT_EQ(desktop_.menu[5].entries.size(), 1u);
  EXPECT_FALSE(desktop_.menu[5].entries[0].enabled);
  EXPECT_EQ(desktop_.menu[6].command, res::kCmdLogFolder);
  EXPECT_EQ(desktop_.menu[6].text, "Open &Log Folder");
  EXPECT_EQ(desktop_.menu[7].command, 0);  // separator
  EXPECT_EQ(desktop_.menu[8].command, res::kCmdExit);
  EXPECT_EQ(desktop_.menu[8].text, "E&xit");
  EXPECT_EQ(desktop_.menuDefault, res::kCmdAbout);
  EXPECT_EQ(desktop_.menuTarget, &target_);
  EXPECT_THAT(target_.commands, IsEmpty());  // choosing is up to the user

  desktop_.mouse(129, TrayMouseEvent::kLeftDoubleClick);
  EXPECT_THAT(target_.commands, ElementsAre(res::kCmdAbout));
}

TEST_F(SystemTrayTest, OtherMouseEventsAndOtherIconsDoNothing) {
  auto tray = MakeTray();
  desktop_.mouse(129, TrayMouseEvent::kLeftButtonUp);
  desktop_.mouse(129, TrayMouseEvent::kMiddleButtonUp);
  tray->OnIconMouseEvent(130, TrayMouseEvent::kRightButtonUp);
  tray->OnIconMouseEvent(130, TrayMouseEvent::kLeftDoubleClick);
  EXPECT_THAT(desktop_.menu, IsEmpty());
  EXPECT_THAT(target_.commands, IsEmpty());
}

}  // namespace
}  // namespace qo

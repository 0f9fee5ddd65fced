#pragma once
// The notification-area icon as the main window drives it. The desktop draws it; the main window
// only decides what it shows. A NullTray stands in when there is no desktop to show it on.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qo {

// Receives the menu commands of the tray (Configuration, About, Exit) on the loop thread.
class ICommandTarget {
 public:
  virtual ~ICommandTarget() = default;
  virtual void OnCommand(int commandId) = 0;
};

// One entry of the tray menu: a command, a separator (command 0, no text, no entries), or a
// submenu (command 0 with entries). A disabled entry is shown greyed and cannot be chosen.
struct TrayMenuItem {
  int command = 0;
  std::string text;
  bool enabled = true;
  std::vector<TrayMenuItem> entries;
  // A check item: shown with a check mark while `checked`.
  bool checkable = false;
  bool checked = false;
};

class ITray {
 public:
  virtual ~ITray() = default;
  // Makes `commandId` the bold menu entry that a double-click sends.
  virtual bool ChooseDefaultCommand(int commandId) = 0;
  virtual bool LoadAnimationFrames() = 0;
  // Cycles the "connecting" frames until EndConnectingAnimation, which restores the picture shown
  // before. True when the animation started.
  virtual bool BeginConnectingAnimation() = 0;
  virtual void EndConnectingAnimation() = 0;
  virtual bool IsAnimating() const = 0;
  // Tooltip and picture by string and icon resource id.
  virtual void ShowTooltip(int stringId) = 0;
  virtual void ShowIcon(int iconId) = 0;
  // False when the desktop refused the icon (it has no notification area).
  virtual bool IsAdded() const { return true; }
  // `added` runs when an icon that was refused is added after all, because a notification area
  // came later.
  virtual void WhenAddedLater(std::function<void()> added) { (void)added; }
  // Entries the main window keeps up to date (the boards it found), shown above "E&xit".
  virtual void SetExtraMenuItems(std::vector<TrayMenuItem> items) { (void)items; }
  // The entries that open the menu (the link's state), asked for each time the menu opens, so
  // they tell how things stand at that moment.
  virtual void SetMenuHeader(std::function<std::vector<TrayMenuItem>()> header) { (void)header; }
  // A message from the icon through the desktop's own notifications; nothing without an icon.
  virtual void ShowNotification(const std::string& title, const std::string& text) {
    (void)title;
    (void)text;
  }
};

// No desktop: nothing is shown and nothing animates.
class NullTray final : public ITray {
 public:
  bool ChooseDefaultCommand(int) override { return false; }
  bool LoadAnimationFrames() override { return false; }
  bool BeginConnectingAnimation() override { return false; }
  void EndConnectingAnimation() override {}
  bool IsAnimating() const override { return false; }
  void ShowTooltip(int) override {}
  void ShowIcon(int) override {}
};

}  // namespace qo

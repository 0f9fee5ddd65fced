#pragma once
// The notification-area icon: its picture and tooltip tell the connection state, four frames
// cycle while a connection is sought, its menu offers Configuration, About and Exit, and a
// double-click sends the default command. The logic lives here; the desktop's own icon, timer
// and menu are reached through ITrayHost, one implementation per toolkit.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tray.h"

namespace qo {

// An icon resource at one size; size 0 means the icon with all the sizes it comes in.
struct TrayIconImage {
  int resourceId = 0;
  int size = 0;
  friend bool operator==(const TrayIconImage&, const TrayIconImage&) = default;
};

// The mouse on the icon, as the desktop reports it.
enum class TrayMouseEvent {
  kLeftButtonUp,
  kLeftDoubleClick,
  kRightButtonUp,
  kMiddleButtonUp,
};

class ITrayHost {
 public:
  using MouseHandler = std::function<void(int iconId, TrayMouseEvent event)>;

  virtual ~ITrayHost() = default;
  // Puts the icon in the notification area. False when the desktop refuses it (or has none);
  // `onMouse` then never runs.
  virtual bool AddIcon(int iconId, const TrayIconImage& icon, const std::string& tooltip,
                       MouseHandler onMouse) = 0;
  virtual void ModifyIcon(const TrayIconImage& icon) = 0;
  virtual void ModifyTooltip(const std::string& tooltip) = 0;
  virtual void DeleteIcon() = 0;
  // A repeating timer: `tick` runs on the loop thread every `period` until StopTimer.
  virtual bool StartTimer(int timerId, std::chrono::milliseconds period,
                          std::function<void()> tick) = 0;
  virtual void StopTimer(int timerId) = 0;
  // Shows the menu at the mouse cursor, `defaultCommand` in bold (none when 0). A chosen command
  // goes to `target` on the loop thread; the call does not wait for the choice.
  virtual void ShowMenu(const std::vector<TrayMenuItem>& items, int defaultCommand,
                        ICommandTarget& target) = 0;
  // After AddIcon was refused: `appeared` runs on the loop thread each time a notification area
  // may have come since (a tray started after the program, as at login), and the icon can be
  // added again. Never, where the desktop cannot tell.
  virtual void WatchForNotificationArea(std::function<void()> appeared) { (void)appeared; }
  // A message beside the icon (the balloon, or the desktop's notification service).
  virtual void ShowMessage(const std::string& title, const std::string& text) {
    (void)title;
    (void)text;
  }
};

class CSystemTray final : public ITray {
 public:
  static constexpr int kIconId = 129;  // also the id of the tray menu
  static constexpr int kAnimationTimer = 5;
  static constexpr std::chrono::milliseconds kAnimationPeriod{250};
  static constexpr std::size_t kMaxTooltipBytes = 64;
  static constexpr int kFrameSize = 16;

  // Adds the icon at once; `target` receives the menu commands and must outlive the tray.
  CSystemTray(std::unique_ptr<ITrayHost> host, ICommandTarget& target, TrayIconImage icon,
              const std::string& tooltip);
  ~CSystemTray() override;
  CSystemTray(const CSystemTray&) = delete;
  CSystemTray& operator=(const CSystemTray&) = delete;

  bool ChooseDefaultCommand(int commandId) override;
  bool LoadAnimationFrames() override;
  bool BeginConnectingAnimation() override;
  void EndConnectingAnimation() override;
  bool IsAnimating() const override { return animating_; }
  void ShowTooltip(int stringId) override;
  // Shows the 16 by 16 form of the icon resource.
  void ShowIcon(int iconId) override;

  void ShowIcon(const TrayIconImage& icon);
  void OnIconMouseEvent(int iconId, TrayMouseEvent event);

  bool IsAdded() const override { return added_; }
  void WhenAddedLater(std::function<void()> added) override { addedLater_ = std::move(added); }
  int DefaultCommand() const { return defaultCommand_; }
  int FrameIndex() const { return frameIndex_; }

  // The tray menu: Configuration, About, a separator, Exit.
  static std::vector<TrayMenuItem> Menu();
  // What a right-click shows: the header and a separator; then Menu() with the extra entries,
  // "Open Log Folder" and a separator above its last entry, so "E&xit" stays last.
  std::vector<TrayMenuItem> FullMenu() const;
  void SetExtraMenuItems(std::vector<TrayMenuItem> items) override;
  void SetMenuHeader(std::function<std::vector<TrayMenuItem>()> header) override;
  // Shown only while the icon is there.
  void ShowNotification(const std::string& title, const std::string& text) override;

 private:
  void AdvanceAnimation();
  // Shows `icon` when the icon is added; remembered either way, for an icon added later.
  void ShowPicture(const TrayIconImage& icon);
  // A notification area may have come: the icon is added with what it shows now.
  void AddLater();

  std::unique_ptr<ITrayHost> host_;
  ICommandTarget& target_;
  bool added_ = false;
  std::optional<TrayIconImage> shown_;  // the icon the desktop shows now
  // What the icon shows, also while it is not added: the picture outside the animation, the
  // picture now (a frame while animating) and the tooltip.
  TrayIconImage restingIcon_;
  TrayIconImage currentIcon_;
  std::string tooltip_;
  std::function<void()> addedLater_;
  std::vector<TrayIconImage> frames_;
  bool animating_ = false;
  int frameIndex_ = 0;
  std::optional<TrayIconImage> iconBeforeAnimation_;
  int defaultCommand_ = 0;  // 0: none chosen
  std::vector<TrayMenuItem> extraItems_;
  std::function<std::vector<TrayMenuItem>()> header_;
};

}  // namespace qo

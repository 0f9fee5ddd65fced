/*
 * Keeps one tray icon in step with what its owner asks for and turns mouse events on it into a
 * menu or a command. Pictures and tooltips are stored whether or not the desktop has accepted the
 * icon, so AddLater can add it with the current ones. The resting picture is what ShowIcon last
 * set, the current one may be an animation frame, and shown_ follows what was handed to the host.
 * LoadAnimationFrames has to run before the animation, or its ticks change nothing.
 */
#include "app/system_tray.h"

#include <utility>

#include "app/resource_ids.h"

namespace qo {

namespace {

constexpr int kFirstFrameIcon = 144;
constexpr int kFrameCount = 4;

std::string CutTooltip(const std::string& text) {
  return text.size() > CSystemTray::kMaxTooltipBytes ? text.substr(0, CSystemTray::kMaxTooltipBytes)
                                                     : text;
}

}  // namespace

CSystemTray::CSystemTray(std::unique_ptr<ITrayHost> host, ICommandTarget& target,
                         TrayIconImage icon, const std::string& tooltip)
    : host_(std::move(host)),
      target_(target),
      restingIcon_(icon),
      currentIcon_(icon),
      tooltip_(CutTooltip(tooltip)) {
  added_ = host_->AddIcon(kIconId, icon, tooltip_, [this](int iconId, TrayMouseEvent event) {
    OnIconMouseEvent(iconId, event);
  });
  if (added_)
    shown_ = icon;
  else
    host_->WatchForNotificationArea([this] { AddLater(); });
}

void CSystemTray::AddLater() {
  // The host may report an area more than once; after the first success the call does nothing.
  if (added_)
    return;
  added_ =
      host_->AddIcon(kIconId, currentIcon_, tooltip_,
                     [this](int iconId, TrayMouseEvent event) { OnIconMouseEvent(iconId, event); });
  if (!added_)
    return;
  shown_ = currentIcon_;
  // An animation that ran unseen ends on the picture it would have restored.
  if (animating_)
    iconBeforeAnimation_ = restingIcon_;
  if (addedLater_)
    addedLater_();
}

CSystemTray::~CSystemTray() {
  // The tick holds this object's address, so the timer is stopped before the members go.
  if (animating_)
    host_->StopTimer(kAnimationTimer);
  if (added_)
    host_->DeleteIcon();
}

std::vector<TrayMenuItem> CSystemTray::Menu() {
  return {
      {res::kCmdConfiguration, "&Configuration...", true, {}},
      {res::kCmdAbout, "&About...", true, {}},
      {0, std::string(), true, {}},
      {res::kCmdExit, "E&xit", true, {}},
  };
}

std::vector<TrayMenuItem> CSystemTray::FullMenu() const {
  std::vector<TrayMenuItem> items;
  if (header_) {
    items = header_();
    if (!items.empty())
      items.push_back({0, std::string(), true, {}});
  }
  std::vector<TrayMenuItem> fixed = Menu();
  // A copy, because pop_back would leave a reference to the last entry dangling.
  const TrayMenuItem exit = fixed.back();
  fixed.pop_back();
  items.insert(items.end(), fixed.begin(), fixed.end());
  items.insert(items.end(), extraItems_.begin(), extraItems_.end());
  items.push_back({res::kCmdLogFolder, "Open &Log Folder", true, {}});
  items.push_back({0, std::string(), true, {}});
  items.push_back(exit);
  return items;
}

void CSystemTray::SetExtraMenuItems(std::vector<TrayMenuItem> items) {
  extraItems_ = std::move(items);
}

void CSystemTray::ShowNotification(const std::string& title, const std::string& text) {
  if (added_)
    host_->ShowMessage(title, text);
}

void CSystemTray::SetMenuHeader(std::function<std::vector<TrayMenuItem>()> header) {
  header_ = std::move(header);
}

bool CSystemTray::ChooseDefaultCommand(int commandId) {
  defaultCommand_ = commandId;
  // The menu is built into the program, so it always has its entries.
  return !Menu().empty();
}

bool CSystemTray::LoadAnimationFrames() {
  frames_.clear();
  for (int i = 0; i < kFrameCount; ++i)
    frames_.push_back({kFirstFrameIcon + i, kFrameSize});
  return true;
}

bool CSystemTray::BeginConnectingAnimation() {
  // Restores the picture first, so a restart while frame 146 is shown does not save that frame as
  // the one to return to.
  EndConnectingAnimation();
  frameIndex_ = 0;
  iconBeforeAnimation_ = shown_;
  animating_ = host_->StartTimer(kAnimationTimer, kAnimationPeriod, [this] { AdvanceAnimation(); });
  return animating_;
}

void CSystemTray::EndConnectingAnimation() {
  if (animating_) {
    host_->StopTimer(kAnimationTimer);
    animating_ = false;
  }
  if (iconBeforeAnimation_) {
    // Goes through ShowIcon, which also makes this the resting picture. The reset after it keeps a
    // second call from restoring anything.
    ShowIcon(*iconBeforeAnimation_);
    iconBeforeAnimation_.reset();
  }
}

void CSystemTray::AdvanceAnimation() {
  if (frames_.empty())
    return;
  // The index starts at 0 and moves before drawing, so the four frames appear as 145, 146, 147,
  // 144.
  frameIndex_ = (frameIndex_ + 1) % static_cast<int>(frames_.size());
  ShowPicture(frames_[static_cast<std::size_t>(frameIndex_)]);
}

void CSystemTray::ShowTooltip(int stringId) {
  const char* text = res::LoadString(stringId);
  if (text == nullptr)
    return;
  // Stored even without an icon, for AddLater to pass on.
  tooltip_ = CutTooltip(text);
  if (!added_)
    return;
  host_->ModifyTooltip(tooltip_);
}

void CSystemTray::ShowIcon(int iconId) {
  ShowIcon(TrayIconImage{iconId, kFrameSize});
}

void CSystemTray::ShowIcon(const TrayIconImage& icon) {
  // After construction only this path changes the resting picture; animation frames go straight to
  // ShowPicture, so AddLater still knows what to restore.
  restingIcon_ = icon;
  ShowPicture(icon);
}

void CSystemTray::ShowPicture(const TrayIconImage& icon) {
  currentIcon_ = icon;
  if (!added_)
    return;
  host_->ModifyIcon(icon);
  shown_ = icon;
}

void CSystemTray::OnIconMouseEvent(int iconId, TrayMouseEvent event) {
  if (iconId != kIconId)
    return;
  switch (event) {
    case TrayMouseEvent::kRightButtonUp:
      host_->ShowMenu(FullMenu(), defaultCommand_, target_);
      break;
    case TrayMouseEvent::kLeftDoubleClick:
      if (defaultCommand_ != 0)
        target_.OnCommand(defaultCommand_);
      break;
    default:
      break;
  }
}

}  // namespace qo

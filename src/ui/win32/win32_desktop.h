#pragma once
// The Windows desktop face: the tray icon with its balloon messages, the Configuration and About
// dialogs, the dialog in which the radio modules ask for a board's position, and the Panels
// window.
#include <memory>

#include "app/desktop_face.h"
#include "ui/win32/win32_dialogs.h"
#include "ui/win32/win32_panels_window.h"

namespace qo::ui {

class Win32Desktop final : public IDesktopFace {
 public:
  // Must outlive the main window it is given to.
  Win32Desktop() = default;
  Win32Desktop(const Win32Desktop&) = delete;
  Win32Desktop& operator=(const Win32Desktop&) = delete;

  // The icon as the notification area shows it: the small-icon size of this display.
  std::unique_ptr<ITray> MakeTray(ICommandTarget& target, CLogFile& log, int iconId,
                                  int tooltipId) override;
  std::unique_ptr<ISubDialog> MakeSubDialog(int commandId) override;
  Win32RadioPositionDialog& RadioPositionDialog() override { return radioDialog_; }
  Win32Panels& PanelsWindow() override { return panels_; }

 private:
  Win32RadioPositionDialog radioDialog_;
  Win32Panels panels_;
};

// Whether this session can show windows at all (not so for a service, or under Wine without a
// display). Also readies the themed common controls the dialogs use.
bool DesktopAvailable();

}  // namespace qo::ui

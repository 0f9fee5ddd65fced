#pragma once
// Everything a desktop face gives the main window: the tray icon (and through it the desktop's
// notifications), the Configuration and About dialogs, the window in which the radio modules ask
// which panel a board is, and the Panels window. The main window
// decides what these show and when; a face only draws them with its toolkit. One face per
// toolkit (Qt on Linux, Win32 on Windows); tests bring their own.
#include <memory>

#include "app/sub_dialog.h"
#include "app/tray.h"

namespace qo {

class CLogFile;
class IPanelsWindow;
class IRadioPositionDialog;

class IDesktopFace {
 public:
  virtual ~IDesktopFace() = default;
  // The tray icon with the start picture and tooltip. Its menu's commands go to `target`; the
  // line about a desktop that refuses the icon goes to `log`. Both outlive the tray. Null: no
  // icon at all.
  virtual std::unique_ptr<ITray> MakeTray(ICommandTarget& target, CLogFile& log, int iconId,
                                          int tooltipId) = 0;
  // The Configuration or About dialog; null for any other command.
  virtual std::unique_ptr<ISubDialog> MakeSubDialog(int commandId) = 0;
  // Where the radio modules' position questions are shown, one at a time. Lives as long as the
  // face.
  virtual IRadioPositionDialog& RadioPositionDialog() = 0;
  // The Panels window. Lives as long as the face.
  virtual IPanelsWindow& PanelsWindow() = 0;
};

}  // namespace qo

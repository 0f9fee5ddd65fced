#pragma once
// Plugs the Qt desktop face into the main window: the tray icon, the Configuration and About
// dialogs, and the window in which the radio modules ask for a board's position.
#include <memory>

#include "app/quenmar_orvik_dlg.h"
#include "ui/qt/qt_radio_position_dialog.h"

namespace qo::ui {

class QtDesktop {
 public:
  // Needs a QApplication for its whole life; must outlive the main window it is installed in.
  QtDesktop() = default;
  QtDesktop(const QtDesktop&) = delete;
  QtDesktop& operator=(const QtDesktop&) = delete;

  // Sets the tray and dialog factories of `parts`, and lets the radio modules it creates ask
  // through this desktop's position window.
  void Install(MainWindowParts& parts);

  QtRadioPositionDialog& RadioPositionDialog() { return radioDialog_; }

 private:
  QtRadioPositionDialog radioDialog_;
};

// The tray for `target`, with the start icon and tooltip. When `target` is the main window, the
// line about a desktop without a notification area goes to its log.
std::unique_ptr<ITray> MakeQtTray(ICommandTarget& target, int iconId, int tooltipId);
// The Configuration or About dialog; null for any other command.
std::unique_ptr<ISubDialog> MakeQtSubDialog(int commandId);

}  // namespace qo::ui

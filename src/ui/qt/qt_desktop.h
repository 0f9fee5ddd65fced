#pragma once
// Plugs the Qt desktop face into the main window: the tray icon, the Configuration and About
// dialogs, and the window in which the radio modules ask for a board's position.
#include <memory>

#include "app/quenmar_orvik_dlg.h"
#include "modules/radio/radio_position_questions.h"
#include "ui/qt/qt_radio_position_dialog.h"

namespace qo::ui {

class QtDesktop {
 public:
  // Needs a QApplication for its whole life; must outlive the main window it is installed in.
  QtDesktop() = default;
  QtDesktop(const QtDesktop&) = delete;
  QtDesktop& operator=(const QtDesktop&) = delete;

  // Sets the tray and dialog factories of `parts`, and lets the radio modules it creates ask
  // through this desktop's position window, one question at a time.
  void Install(MainWindowParts& parts);

  QtRadioPositionDialog& RadioPositionDialog() { return radioDialog_; }
  // The radio modules' questions; null until the modules are made.
  CRadioPositionQuestions* RadioQuestions() { return questions_.get(); }

 private:
  QtRadioPositionDialog radioDialog_;
  // Made with the modules, on the loop they run on; goes before the window it shows questions in.
  std::unique_ptr<CRadioPositionQuestions> questions_;
};

// The tray for `target`, with the start icon and tooltip. When `target` is the main window, the
// line about a desktop without a notification area goes to its log.
std::unique_ptr<ITray> MakeQtTray(ICommandTarget& target, int iconId, int tooltipId);
// The Configuration or About dialog; null for any other command.
std::unique_ptr<ISubDialog> MakeQtSubDialog(int commandId);

}  // namespace qo::ui

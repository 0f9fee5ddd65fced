#pragma once
// Plugs the Windows desktop face into the main window: the tray icon, the Configuration and
// About dialogs, and the dialog in which the radio modules ask for a board's position.
#include <memory>

#include "app/quenmar_orvik_dlg.h"
#include "modules/radio/radio_position_questions.h"
#include "ui/win32/win32_dialogs.h"

namespace qo::ui {

class Win32Desktop {
 public:
  Win32Desktop() = default;
  Win32Desktop(const Win32Desktop&) = delete;
  Win32Desktop& operator=(const Win32Desktop&) = delete;

  // Sets the tray and dialog factories of `parts`, and lets the radio modules it creates ask
  // through this desktop's position dialog, one question at a time. Must outlive the main window
  // it is installed in.
  void Install(MainWindowParts& parts);

  Win32RadioPositionDialog& RadioPositionDialog() { return radioDialog_; }
  // The radio modules' questions; null until the modules are made.
  CRadioPositionQuestions* RadioQuestions() { return questions_.get(); }

 private:
  Win32RadioPositionDialog radioDialog_;
  // Made with the modules, on the loop they run on; goes before the dialog it shows questions in.
  std::unique_ptr<CRadioPositionQuestions> questions_;
};

// Whether this session can show windows at all (not so for a service, or under Wine without a
// display). Also readies the themed common controls the dialogs use.
bool DesktopAvailable();

// The tray for `target`, with the start icon and tooltip. When `target` is the main window, the
// line about a refused icon goes to its log.
std::unique_ptr<ITray> MakeWin32Tray(ICommandTarget& target, int iconId, int tooltipId);

}  // namespace qo::ui

#pragma once
// The Qt desktop face: the tray icon, the Configuration and About dialogs, and the window in which
// the radio modules ask for a board's position.
#include <memory>

#include "app/desktop_face.h"
#include "ui/qt/qt_radio_position_dialog.h"

namespace qo::ui {

class QtDesktop final : public IDesktopFace {
 public:
  // Needs a QApplication for its whole life; must outlive the main window it is given to.
  QtDesktop() = default;
  QtDesktop(const QtDesktop&) = delete;
  QtDesktop& operator=(const QtDesktop&) = delete;

  std::unique_ptr<ITray> MakeTray(ICommandTarget& target, CLogFile& log, int iconId,
                                  int tooltipId) override;
  std::unique_ptr<ISubDialog> MakeSubDialog(int commandId) override;
  QtRadioPositionDialog& RadioPositionDialog() override { return radioDialog_; }

 private:
  QtRadioPositionDialog radioDialog_;
};

}  // namespace qo::ui

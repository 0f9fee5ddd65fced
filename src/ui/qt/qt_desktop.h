#pragma once
// The Qt desktop face: the tray icon with its messages, the Configuration and About dialogs, the
// window in which the radio modules ask for a board's position, and the Panels window.
#include <memory>

#include "app/desktop_face.h"
#include "app/system_tray.h"
#include "ui/qt/qt_panels_window.h"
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
  QtPanels& PanelsWindow() override { return panels_; }
  // The tray made last, for tests and screenshots; null before. It lives as long as the main
  // window that asked for it.
  CSystemTray* LastTray() const { return lastTray_; }

 private:
  CSystemTray* lastTray_ = nullptr;
  QtRadioPositionDialog radioDialog_;
  QtPanels panels_;
};

}  // namespace qo::ui

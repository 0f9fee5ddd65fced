#pragma once
// The radio position window drawn by Qt: which panel (left, centre, right) a newly seen radio
// board is. The logic and the identification thread live in CRadioSelectDlg; this window only
// forwards the three clicks and reports how it was closed.
#include <QtWidgets/QDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "modules/radio/radio_select_dlg.h"

namespace qo::ui {

inline constexpr int kIdcRadioLeft = 1002;
inline constexpr int kIdcRadioCenter = 1003;
inline constexpr int kIdcRadioRight = 1004;
inline constexpr int kIdcRadioGroup = 1005;

// The window itself. Clicks go to `selection`, which must outlive the window.
class QtRadioSelectWindow final : public QDialog {
 public:
  explicit QtRadioSelectWindow(CRadioSelectDlg& selection, QWidget* parent = nullptr);

  void accept() override;
  void reject() override;

  QRadioButton* Choice(int controlId) const;
  QGroupBox* Group() const { return group_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  QGroupBox* group_;
  QRadioButton* left_;
  QRadioButton* center_;
  QRadioButton* right_;
  QPushButton* save_;
  QPushButton* cancel_;
};

// What the radio modules ask. Runs on the loop thread, where the modules add their boards; the
// loop goes on serving the simulator while the window is open.
class QtRadioPositionDialog final : public IRadioPositionDialog {
 public:
  bool IsInteractive() const override { return true; }
  bool RunModal(CRadioSelectDlg& selection) override;

  // The window while RunModal runs, else null (for tests and screenshots).
  QtRadioSelectWindow* OpenWindow() const { return window_; }

 private:
  QtRadioSelectWindow* window_ = nullptr;
};

}  // namespace qo::ui

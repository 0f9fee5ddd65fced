#pragma once
// The radio position window drawn by Qt: which panel (left, centre, right) a newly seen radio
// board is. The logic lives in CRadioSelectDlg; this window forwards the three clicks, drives the
// identification steps with its timer and reports how it was closed.
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <functional>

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

// What the radio modules ask. Runs on the loop thread, where the modules add their boards. The
// window is not modal and has no loop of its own: Show returns at once and the loop goes on
// serving the simulator, the boards and the tray while it is open.
class QtRadioPositionDialog final : public IRadioPositionDialog {
 public:
  QtRadioPositionDialog() = default;
  ~QtRadioPositionDialog() override;
  QtRadioPositionDialog(const QtRadioPositionDialog&) = delete;
  QtRadioPositionDialog& operator=(const QtRadioPositionDialog&) = delete;

  bool IsInteractive() const override { return true; }
  void Show(CRadioSelectDlg& selection, std::function<void(bool saved)> closed) override;
  void Close() override;

  // The open window, else null (for tests and screenshots).
  QtRadioSelectWindow* OpenWindow() const { return window_.data(); }

 private:
  void Finished(int result);

  QPointer<QtRadioSelectWindow> window_;
  QTimer identifyTimer_;
  std::function<void(bool)> closed_;
};

}  // namespace qo::ui

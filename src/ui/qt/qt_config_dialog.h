#pragma once
// The configuration dialog drawn by Qt: server address, port and reconnect time (digits only),
// the logging box, Save and Cancel. The fields are bound to the settings file by CConfigDlg.
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "app/config_dialog.h"
#include "app/sub_dialog.h"
#include "settings/profile_bindings.h"

namespace qo::ui {

class QtConfigDialog final : public QDialog, public IDialogControls, public ISubDialog {
 public:
  explicit QtConfigDialog(QWidget* parent = nullptr);

  // IDialogControls: by control id (6001 server, 6002 port, 6003 reconnect, 1000 logging,
  // 6004 the problem text).
  std::string GetItemText(int controlId) const override;
  void SetItemText(int controlId, const std::string& text) override;
  bool IsChecked(int controlId) const override;
  void SetChecked(int controlId, bool checked) override;

  // ISubDialog.
  int RunModal() override;
  void EndDialog(int result) override { done(result); }
  void Focus() override;

  // Save (the default button, also Enter) and Cancel (also Escape and the close box).
  void accept() override;
  void reject() override;

  QLineEdit* Edit(int controlId) const;
  QCheckBox* LoggingBox() const { return logging_; }
  QCheckBox* NotificationsBox() const { return notifications_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* CancelButton() const { return cancel_; }
  // Why Save did not save; hidden while there is nothing to say.
  QLabel* ProblemText() const { return problem_; }
  QPushButton* TestButton() const { return test_; }

 private:
  CConfigDlg logic_;
  QLineEdit* server_;
  QLineEdit* port_;
  QLineEdit* reconnect_;
  QCheckBox* logging_;
  QCheckBox* notifications_;
  QPushButton* save_;
  QPushButton* cancel_;
  QPushButton* test_;
  QLabel* problem_;
};

}  // namespace qo::ui

#pragma once
// The about box drawn by Qt: the program's picture, its icon and name, "Version " with the
// build's version, the legal notice, and OK.
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/sub_dialog.h"

namespace qo::ui {

class QtAboutDialog final : public QDialog, public ISubDialog {
 public:
  explicit QtAboutDialog(QWidget* parent = nullptr);

  int RunModal() override;
  void EndDialog(int result) override { done(result); }
  void Focus() override;

  void accept() override;
  void reject() override;

  // By control id: 1006 the version, 1007 the legal notice.
  QLabel* Text(int controlId) const;
  // The picture, or null when it could not be loaded.
  QLabel* Picture() const { return picture_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  QLabel* picture_ = nullptr;
  QLabel* version_;
  QLabel* legal_;
  QPushButton* ok_;
};

}  // namespace qo::ui

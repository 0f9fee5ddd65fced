#pragma once
// The about box drawn by Qt: the program's picture, its icon and name, "Version " with the
// build's version, the legal notice, and OK. On a screen too small for the picture at its own
// size (a small screen drawn at twice the size), the picture is drawn smaller, so the whole box
// with its frame stays on the screen.
#include <QtGui/QImage>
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

  void setVisible(bool visible) override;
  void accept() override;
  void reject() override;

  // By control id: 1006 the version, 1007 the legal notice.
  QLabel* Text(int controlId) const;
  // The picture, or null when it could not be loaded.
  QLabel* Picture() const { return picture_; }
  QPushButton* OkButton() const { return ok_; }

  // Sizes the picture so that the box, with room for a window frame, fits `available` (in the
  // screen's device-independent pixels); never larger than the picture's own size.
  void FitPicture(const QRect& available);

 private:
  QImage image_;
  QLabel* picture_ = nullptr;
  QLabel* version_;
  QLabel* legal_;
  QPushButton* ok_;
};

}  // namespace qo::ui

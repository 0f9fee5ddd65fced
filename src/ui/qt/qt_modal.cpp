#include "ui/qt/qt_modal.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>

#include "app/resource_ids.h"

namespace qo::ui {

int RunDialogLoop(QDialog& dialog) {
  QPointer<QDialog> guard(&dialog);
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  dialog.setResult(res::kIdCancel);
  dialog.show();
  BringToFront(dialog);
  loop.exec(QEventLoop::DialogExec);
  if (guard.isNull())
    return res::kIdCancel;
  if (dialog.isVisible()) {
    // The loop ended without the dialog being done: the application is quitting.
    dialog.hide();
    return res::kIdCancel;
  }
  return dialog.result();
}

void BringToFront(QDialog& dialog) {
  dialog.raise();
  dialog.activateWindow();
}

}  // namespace qo::ui

#pragma once
// A modal dialog that the main window opens from the tray menu (Configuration, About). Only one
// such dialog is open at a time.

namespace qo {

class ISubDialog {
 public:
  virtual ~ISubDialog() = default;
  // Shows the dialog and returns when it is closed, with its result (res::kIdOk, kIdCancel, ...).
  virtual int RunModal() = 0;
  // Ends a running RunModal with `result`.
  virtual void EndDialog(int result) = 0;
  // Brings the open dialog to the front.
  virtual void Focus() = 0;
};

}  // namespace qo

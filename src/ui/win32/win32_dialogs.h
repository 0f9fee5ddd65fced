#pragma once
// The dialogs of the desktop face on Windows, built from the program's dialog resources: the
// configuration dialog (105), the about box (104) and the radio position question (106). They
// only draw and forward: what the controls mean lives in the portable dialog logic.
#include <windows.h>

#include <functional>
#include <memory>

#include "app/config_dialog.h"
#include "app/sub_dialog.h"
#include "modules/radio/radio_select_dlg.h"
#include "ui/win32/win32_resources.h"

namespace qo::ui {

// A modal dialog from a dialog resource, run with the platform's own modal loop (which keeps
// serving the program's other windows, timers and sockets on the same thread).
class Win32Dialog {
 public:
  virtual ~Win32Dialog() = default;
  Win32Dialog(const Win32Dialog&) = delete;
  Win32Dialog& operator=(const Win32Dialog&) = delete;

  // The open dialog's window; null while it is not open.
  HWND Window() const { return window_; }

 protected:
  explicit Win32Dialog(int resourceId) : resourceId_(resourceId) {}
  // Shows the dialog and returns its result; res::kIdCancel when it could not be created.
  int Run();
  // Shows the dialog without a loop of its own and returns at once; false when it could not be
  // created. End then calls OnEnd, and Destroy takes the window away.
  bool Open();
  void Destroy();
  void End(int result);
  void BringToFront();

  virtual void OnInit() {}
  // A command of a control (BN_CLICKED and the like) or of the keyboard (IDOK, IDCANCEL).
  virtual void OnCommand(int controlId, int notification);
  virtual bool OnDrawItem(const DRAWITEMSTRUCT&) { return false; }
  virtual void OnTimer(UINT_PTR) {}
  // How a dialog shown with Open ends.
  virtual void OnEnd(int) {}
  virtual void OnDestroy() {}

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  int resourceId_;
  HWND window_ = nullptr;
  bool modeless_ = false;
};

class Win32ConfigDialog final : public Win32Dialog, public ISubDialog, public IDialogControls {
 public:
  Win32ConfigDialog() : Win32Dialog(105) {}

  int RunModal() override { return Run(); }
  void EndDialog(int result) override { End(result); }
  void Focus() override { BringToFront(); }

  std::string GetItemText(int controlId) const override;
  void SetItemText(int controlId, const std::string& text) override;
  bool IsChecked(int controlId) const override;
  void SetChecked(int controlId, bool checked) override;

 private:
  void OnInit() override;
  void OnCommand(int controlId, int notification) override;

  CConfigDlg logic_;
};

class Win32AboutDialog final : public Win32Dialog, public ISubDialog {
 public:
  // The picture control, which the about box draws itself.
  static constexpr int kIdcPicture = 1088;

  Win32AboutDialog() : Win32Dialog(104) {}

  int RunModal() override { return Run(); }
  void EndDialog(int result) override { End(result); }
  void Focus() override { BringToFront(); }

  bool HasPicture() const { return picture_.IsLoaded(); }

  // Makes the open box fit `workArea` (screen coordinates): when it is taller, the picture gets
  // lower (it is drawn as large as its control allows, in proportion), what is below it moves up,
  // and the box is centred in the area again. Done on opening for the box's monitor; a small
  // screen at a high density (192 dpi) would otherwise push the OK button off the screen.
  void FitToWorkArea(const RECT& workArea);

 private:
  void OnInit() override;
  bool OnDrawItem(const DRAWITEMSTRUCT& item) override;

  Picture picture_;
};

// The radio position question as a real dialog, not modal: Show returns at once and the program's
// loop goes on serving the simulator, the boards and the tray while it is open. Clicks on the
// three choices are forwarded to the selection logic, which drives the board; the dialog's own
// timer steps the identification every kIdentifyStep.
class Win32RadioPositionDialog final : public IRadioPositionDialog {
 public:
  Win32RadioPositionDialog();
  ~Win32RadioPositionDialog() override;
  Win32RadioPositionDialog(const Win32RadioPositionDialog&) = delete;
  Win32RadioPositionDialog& operator=(const Win32RadioPositionDialog&) = delete;

  bool IsInteractive() const override { return true; }
  void Show(CRadioSelectDlg& selection, std::function<void(bool saved)> closed) override;
  void Close() override;

  // The open question's window, for tests and the screenshots; null while none is open.
  HWND Window() const;

 private:
  class Question;
  void Finished(bool saved);

  std::unique_ptr<Question> open_;
  // A closed question stays until the next one closes or this object goes: it is closed from
  // inside its own window procedure, which must not outlive it.
  std::unique_ptr<Question> retired_;
  std::function<void(bool)> closed_;
};

// The Configuration or About dialog; null for any other command.
std::unique_ptr<ISubDialog> MakeWin32SubDialog(int commandId);

}  // namespace qo::ui

/*
 * Runs the program's Windows dialogs from their templates. Win32Dialog connects a window to its
 * C++ object: DialogProc stores the object's pointer in the window at WM_INITDIALOG and passes
 * later messages to its virtual methods. Run shows a modal dialog and returns its result, whereas
 * Open returns at once and reports the end through OnEnd. Configuration and About fill in their
 * own controls; the radio question is a modeless dialog whose owner keeps the object alive until
 * its window procedure has returned.
 */
#include "ui/win32/win32_dialogs.h"
#include "platform/win32/win32_tcp_transport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/resource_ids.h"
#include "controller/ondrix_controller.h"
#include "ui/win32/dialog_keyboard.h"

namespace qo::ui {

namespace {

// Radio position question.
constexpr int kIdcRadioLeft = 1002;
constexpr int kIdcRadioCenter = 1003;
constexpr int kIdcRadioRight = 1004;
constexpr int kIdcRadioOccupants = 1009;
constexpr int kIdcRadioGroup = 1005;
constexpr int kIdcRadioQuestion = 1008;

// The dialogs' keyboard: their own hook, beside the Panels window's.
struct DialogKeys {};

}  // namespace

// Blocks until End is called. DialogBoxParam gives -1 or 0 when the dialog could not be made, and
// both are returned as Cancel.
int Win32Dialog::Run() {
  modeless_ = false;
  const INT_PTR result = DialogBoxParamA(ResourceModule(), MAKEINTRESOURCEA(resourceId_), nullptr,
                                         &DialogProc, reinterpret_cast<LPARAM>(this));
  window_ = nullptr;
  return result <= 0 ? res::kIdCancel : static_cast<int>(result);
}

// False means there is no window and OnEnd will not be called.
bool Win32Dialog::Open() {
  modeless_ = true;
  HWND window = CreateDialogParamA(ResourceModule(), MAKEINTRESOURCEA(resourceId_), nullptr,
                                   &DialogProc, reinterpret_cast<LPARAM>(this));
  if (window == nullptr)
    return false;
  // Without a modal loop, Tab, Enter and Escape work only through this hook.
  DialogKeyboard<DialogKeys>::Attach(window);
  ShowWindow(window, SW_SHOW);
  return true;
}

// Does nothing when the window is already gone, so it can be called again from a destructor after
// an earlier call.
void Win32Dialog::Destroy() {
  HWND window = window_;
  if (window == nullptr)
    return;
  DialogKeyboard<DialogKeys>::Detach(window);
  // Nothing of this object is reached from the messages of the window's end.
  SetWindowLongPtrA(window, DWLP_USER, 0);
  // Cleared before DestroyWindow, so a nested call made during destruction returns at the top.
  window_ = nullptr;
  DestroyWindow(window);
}

// A modal dialog is closed by EndDialog, which makes Run return the result. For a modeless one
// only OnEnd is called, and the window stays until someone calls Destroy.
void Win32Dialog::End(int result) {
  if (window_ == nullptr)
    return;
  if (modeless_)
    OnEnd(result);
  else
    ::EndDialog(window_, result);
}

void Win32Dialog::BringToFront() {
  if (window_ == nullptr)
    return;
  if (IsIconic(window_))
    ShowWindow(window_, SW_RESTORE);
  SetForegroundWindow(window_);
}

// Enter and Escape arrive as IDOK and IDCANCEL from the dialog manager, and the title bar's close
// button as IDCANCEL too, so all the ways out meet here.
void Win32Dialog::OnCommand(int controlId, int) {
  if (controlId == IDOK || controlId == IDCANCEL)
    End(controlId == IDOK ? res::kIdOk : res::kIdCancel);
}

INT_PTR CALLBACK Win32Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<Win32Dialog*>(lParam);
    // The pointer comes only with WM_INITDIALOG. Messages sent before it, such as WM_SETFONT, find
    // 0 in the slot and get the default handling below.
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    self->window_ = window;
    // The program's icon in the title bar and on the taskbar: the dialog has no owner window,
    // so the taskbar is where the user finds it again.
    SendMessageA(
        window, WM_SETICON, ICON_BIG,
        reinterpret_cast<LPARAM>(LoadIconImage(res::kIconMain, GetSystemMetrics(SM_CXICON))));
    SendMessageA(window, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(LoadIconImage(res::kIconMain, 0)));
    // Called with window_ already set, so Window() works inside OnInit.
    self->OnInit();
    // Opened from the tray, the dialog must come to the front rather than behind other windows.
    SetForegroundWindow(window);
    // TRUE lets the system put the focus on the first control.
    return TRUE;
  }
  auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrA(window, DWLP_USER));
  if (self == nullptr)
    return FALSE;
  switch (message) {
    case WM_COMMAND:
      self->OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_DRAWITEM:
      return self->OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) ? TRUE : FALSE;
    case WM_TIMER:
      self->OnTimer(wParam);
      return TRUE;
    case WM_DESTROY:
      self->OnDestroy();
      return FALSE;
    default:
      return FALSE;
  }
}

// Configuration.

std::string Win32ConfigDialog::GetItemText(int controlId) const {
  HWND control = GetDlgItem(Window(), controlId);
  if (control == nullptr)
    return std::string();
  // One more than the length, for the terminator: "abc" has length 3 and needs 4 chars.
  std::vector<char> text(static_cast<std::size_t>(GetWindowTextLengthA(control)) + 1);
  GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
  return std::string(text.data());
}

void Win32ConfigDialog::SetItemText(int controlId, const std::string& text) {
  SetDlgItemTextA(Window(), controlId, text.c_str());
}

// The third, indeterminate state of a button counts as not checked.
bool Win32ConfigDialog::IsChecked(int controlId) const {
  return IsDlgButtonChecked(Window(), controlId) == BST_CHECKED;
}

void Win32ConfigDialog::SetChecked(int controlId, bool checked) {
  CheckDlgButton(Window(), controlId, checked ? BST_CHECKED : BST_UNCHECKED);
}

void Win32ConfigDialog::OnInit() {
  // The factory is in place before the logic starts, so a connection test has a transport to
  // create.
  logic_.SetTransportFactory([] { return platform::CreateWin32TcpTransport(); });
  logic_.OnInitDialog(*this);
}

// Hides the base version, so Save can keep the dialog open: End is called only if OnSave returns
// something other than kKeepDialogOpen. Cancel ends with the result the logic gives.
void Win32ConfigDialog::OnCommand(int controlId, int) {
  if (controlId == IDOK) {
    if (const int result = logic_.OnSave(); result != kKeepDialogOpen)
      End(result);
  } else if (controlId == kIdcTestConnection) {
    logic_.OnTestConnection();
  } else if (controlId == IDCANCEL)
    End(logic_.OnCancel());
}

// About.

void Win32AboutDialog::OnInit() {
  // The running program's own version block, as Explorer shows it in the file's properties.
  SetDlgItemTextA(Window(), kIdcAboutVersion,
                  FormatVersionLine(GetVersionBlockString("FileVersion")).c_str());
  SetDlgItemTextA(Window(), kIdcAboutLegal, GetVersionBlockString("LegalCopyright").c_str());
  if (!picture_.LoadEmbedded()) {
    // Without its picture the box is still the version box; the empty space goes.
    ShowWindow(GetDlgItem(Window(), kIdcPicture), SW_HIDE);
  }
  MONITORINFO monitor{};
  // GetMonitorInfo fails unless the structure's size is filled in first.
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoA(MonitorFromWindow(Window(), MONITOR_DEFAULTTONEAREST), &monitor))
    FitToWorkArea(monitor.rcWork);
}

// Shrinks the picture until the box fits the height of the work area, then centres the box. A box
// of 900 in an area of 860 has an excess of 40, so a picture of 400 becomes 360 high and the box
// 860. If the box fits already, only the centring is done.
void Win32AboutDialog::FitToWorkArea(const RECT& workArea) {
  HWND box = Window();
  HWND picture = GetDlgItem(box, kIdcPicture);
  RECT frame{};
  RECT pictureRect{};
  if (box == nullptr || picture == nullptr || !GetWindowRect(box, &frame) ||
      !GetWindowRect(picture, &pictureRect))
    return;
  const int areaWidth = workArea.right - workArea.left;
  const int areaHeight = workArea.bottom - workArea.top;
  const int pictureHeight = pictureRect.bottom - pictureRect.top;
  const int excess = (frame.bottom - frame.top) - areaHeight;
  if (excess > 0 && pictureHeight > 0) {
    // The picture can give up no more than its own height; with a larger excess the box stays
    // taller than the area and is placed at its top.
    const int lower = (std::min)(excess, pictureHeight);
    // A RECT is passed as its two corner points, turning screen coordinates into the box's client
    // coordinates, which SetWindowPos expects for a child.
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&pictureRect), 2);
    SetWindowPos(picture, nullptr, 0, 0, pictureRect.right - pictureRect.left,
                 pictureHeight - lower, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Every control below the picture moves up by what the picture lost.
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      RECT place{};
      GetWindowRect(child, &place);
      MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&place), 2);
      // Compared with the picture's old bottom edge, since pictureRect is not changed by the
      // resize.
      if (child != picture && place.top >= pictureRect.bottom) {
        SetWindowPos(child, nullptr, place.left, place.top - lower, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
    }
    frame.bottom -= lower;
    InvalidateRect(box, nullptr, TRUE);
  }
  // Centred in the area, and never above or left of it.
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // In an area 1000 wide a box of 400 starts 300 from the left edge; one of 1200 would start at
  // -100, so 0 is taken.
  const int x = workArea.left + (std::max)(0, (areaWidth - width) / 2);
  const int y = workArea.top + (std::max)(0, (areaHeight - height) / 2);
  SetWindowPos(box, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Only the picture control is drawn here; false tells DialogProc that the item was not handled.
bool Win32AboutDialog::OnDrawItem(const DRAWITEMSTRUCT& item) {
  if (item.CtlID != static_cast<UINT>(kIdcPicture))
    return false;
  // The dialog's own colour goes down first, so parts the picture does not cover match their
  // surroundings.
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
  picture_.Draw(item.hDC, item.rcItem);
  return true;
}

// Radio position.

class Win32RadioPositionDialog::Question final : public Win32Dialog {
 public:
  Question(Win32RadioPositionDialog& owner, CRadioSelectDlg& selection)
      : Win32Dialog(106), owner_(owner), selection_(selection) {}
  // The window is destroyed while this object's members still exist. After Finished it has already
  // gone, and the call does nothing.
  ~Question() override { Destroy(); }

  using Win32Dialog::Destroy;
  using Win32Dialog::Open;

 private:
  static constexpr UINT_PTR kIdentifyTimer = 1;

  void OnInit() override {
    COndrixController* board = selection_.Board();
    SetDlgItemTextA(
        Window(), kIdcRadioQuestion,
        RadioPositionQuestion(board != nullptr ? board->GetSerialNumber(false) : "").c_str());
    // The radio boards already at each position, so two boards are not put on one panel.
    std::string occupants;
    // With positions 1 and 3 taken, their two labels are joined by "; "; with none taken the text
    // is empty.
    for (int position = 1; position <= 3; ++position) {
      if (!selection_.Occupant(position).empty())
        occupants += (occupants.empty() ? "" : "; ") +
                     RadioChoiceLabel(position, selection_.Occupant(position));
    }
    SetDlgItemTextA(Window(), kIdcRadioOccupants, occupants.c_str());
    // The group's caption is centred over the three choices.
    HWND group = GetDlgItem(Window(), kIdcRadioGroup);
    LONG_PTR style = GetWindowLongPtrA(group, GWL_STYLE);
    // The alignment bits are cleared before the new ones are set, and the other style bits are
    // kept.
    style = (style & ~static_cast<LONG_PTR>(BS_LEFT | BS_RIGHT)) | BS_CENTER;
    SetWindowLongPtrA(group, GWL_STYLE, style);
    InvalidateRect(group, nullptr, TRUE);
    // Without a timer procedure the ticks come as WM_TIMER through DialogProc to OnTimer.
    SetTimer(Window(), kIdentifyTimer, static_cast<UINT>(kIdentifyStep.count()), nullptr);
  }
  void OnTimer(UINT_PTR id) override {
    if (id == kIdentifyTimer)
      selection_.OnIdentifyStep();
  }
  // The three choices are passed to the selection and leave the dialog open; Save and Cancel fall
  // through to the base class, which ends it.
  void OnCommand(int controlId, int notification) override {
    if (notification == BN_CLICKED) {
      switch (controlId) {
        case kIdcRadioLeft:
          selection_.OnLeft();
          return;
        case kIdcRadioCenter:
          selection_.OnCenter();
          return;
        case kIdcRadioRight:
          selection_.OnRight();
          return;
        default:
          break;
      }
    }
    Win32Dialog::OnCommand(controlId, notification);
  }
  void OnEnd(int result) override {
    // Stopped first, because Finished destroys the window and Window() is then null.
    KillTimer(Window(), kIdentifyTimer);
    owner_.Finished(result == res::kIdOk);
  }

  Win32RadioPositionDialog& owner_;
  CRadioSelectDlg& selection_;
};

Win32RadioPositionDialog::Win32RadioPositionDialog() = default;

Win32RadioPositionDialog::~Win32RadioPositionDialog() {
  Close();
}

void Win32RadioPositionDialog::Show(CRadioSelectDlg& selection,
                                    std::function<void(bool saved)> closed) {
  // An earlier question is closed without its callback being called.
  Close();
  auto question = std::make_unique<Question>(*this, selection);
  // On failure the callback runs before Show returns, and neither closed_ nor open_ is set.
  if (!question->Open()) {
    // Nobody can be asked: the board stays unassigned, as without a desktop.
    if (closed)
      closed(false);
    return;
  }
  closed_ = std::move(closed);
  open_ = std::move(question);
}

void Win32RadioPositionDialog::Finished(bool saved) {
  // Called from inside the open question's window procedure: the window goes now, the object
  // once that procedure has returned.
  if (open_ != nullptr)
    open_->Destroy();
  // The finished question is kept here until a later one takes its place, because its OnEnd is
  // still on the call stack. With open_ now empty, a Show from the callback cannot delete it.
  retired_ = std::move(open_);
  // Taken out before the call, since a Show from inside the callback stores its own in closed_.
  std::function<void(bool)> closed = std::move(closed_);
  closed_ = nullptr;
  // May show the next question at once.
  if (closed)
    closed(saved);
}

// Closes without reporting: the callback is dropped first, then the question's destructor destroys
// the window.
void Win32RadioPositionDialog::Close() {
  closed_ = nullptr;
  open_.reset();
}

HWND Win32RadioPositionDialog::Window() const {
  return open_ != nullptr ? open_->Window() : nullptr;
}

// Any other command has no dialog here, and the caller gets null.
std::unique_ptr<ISubDialog> MakeWin32SubDialog(int commandId) {
  switch (commandId) {
    case res::kCmdConfiguration:
      return std::make_unique<Win32ConfigDialog>();
    case res::kCmdAbout:
      return std::make_unique<Win32AboutDialog>();
    default:
      return nullptr;
  }
}

}  // namespace qo::ui

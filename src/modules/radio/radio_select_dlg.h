// The question which panel (left, centre, right) a newly seen radio board is. While it is asked,
// the board is in identification mode: one segment runs around every digit of its active display,
// so the user can tell which physical panel is meant; a click on a choice shows the word on the
// board's standby display.
//
// CRadioSelectDlg holds the logic and knows nothing of windows; IRadioPositionDialog is the window
// that a desktop draws around it. Everything here runs on the loop thread, which owns the boards:
// the window's timer drives the animation, so no other thread ever writes to the board and the
// question never waits inside a call of its own.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

namespace qo {

class COndrixController;

inline constexpr std::chrono::milliseconds kIdentifyStep{300};

// The question's text for the board with this serial number ("" when it is not known).
std::string RadioPositionQuestion(const std::string& serial);
// What a choice says of the radio boards already at that position: "RADIO002 is there", or ""
// when none is; and the whole label of a choice, "Left" or "Left - RADIO002 is there".
std::string RadioChoiceOccupant(const std::string& occupant);
std::string RadioChoiceLabel(int position, const std::string& occupant);

class CRadioSelectDlg {
 public:
  CRadioSelectDlg(COndrixController* board, int activeFirstDigit, int activeWidth,
                  int standbyFirstDigit, int standbyWidth);
  // Ends identification mode if OnDestroy was not called.
  ~CRadioSelectDlg();
  CRadioSelectDlg(const CRadioSelectDlg&) = delete;
  CRadioSelectDlg& operator=(const CRadioSelectDlg&) = delete;

  // Starts identification mode: the matrix is switched on and the first step shown. Called once,
  // when the question is shown.
  void OnInitDialog();
  // The next step of the animation; the window calls it every kIdentifyStep while it is open.
  void OnIdentifyStep();
  // The three choices; a later click replaces the earlier one.
  void OnLeft();
  void OnCenter();
  void OnRight();
  // Ends identification mode: the active display is blanked and the LED matrix switched off.
  // Safe to call more than once.
  void OnDestroy();

  // The board object the question is about is going (null), or a reload gave the same board a
  // new object: identification goes on there, with the choice shown so far. The old object is
  // left blank and dark while it is still there.
  void SetBoard(COndrixController* board);
  COndrixController* Board() const { return board_; }

  // 1 left, 2 centre, 3 right; -1 while no choice was clicked.
  int Position() const { return position_; }

  // The radio boards already at each position (1..3), as the choices name them; "" for none.
  // Set before the window is shown.
  void SetOccupant(int position, std::string serials) {
    if (position >= 1 && position <= 3)
      occupants_[static_cast<std::size_t>(position - 1)] = std::move(serials);
  }
  const std::string& Occupant(int position) const {
    static const std::string kNone;
    return position >= 1 && position <= 3 ? occupants_[static_cast<std::size_t>(position - 1)]
                                          : kNone;
  }

 private:
  void StartIdentifying();
  void StopIdentifying();
  void ShowChoice();

  COndrixController* board_;
  int activeFirstDigit_;
  int activeWidth_;
  int standbyFirstDigit_;
  int standbyWidth_;

  bool identifying_ = false;  // between OnInitDialog and OnDestroy
  char pattern_;              // the character of the next step
  int position_ = -1;
  std::array<std::string, 3> occupants_;
};

// The window around CRadioSelectDlg. Called on the loop thread only.
class IRadioPositionDialog {
 public:
  virtual ~IRadioPositionDialog() = default;
  // False when nobody can answer (no desktop); the board is then left alone and unassigned.
  virtual bool IsInteractive() const = 0;
  // Shows the question and returns at once. While it is open the window calls
  // selection.OnIdentifyStep() every kIdentifyStep and forwards the clicks on the three choices.
  // When the person closes it, `closed` runs once, later, on the loop thread: true for "&Save"
  // (or Enter), false for "&Cancel", Escape or the close box. Only one question is shown at a
  // time: Show is not called again before it closed or Close was called.
  virtual void Show(CRadioSelectDlg& selection, std::function<void(bool saved)> closed) = 0;
  // Takes the open question away without calling its `closed`; nothing when none is open.
  virtual void Close() = 0;
};

// Used when the program runs without a desktop: nobody is asked.
class HeadlessRadioPositionDialog final : public IRadioPositionDialog {
 public:
  bool IsInteractive() const override { return false; }
  void Show(CRadioSelectDlg&, std::function<void(bool)> closed) override {
    if (closed)
      closed(false);
  }
  void Close() override {}
};

}  // namespace qo

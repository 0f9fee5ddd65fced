// The question which panel (left, centre, right) a newly seen radio board is. While it is asked,
// the board is in identification mode: one segment runs around every digit of its active display,
// so the user can tell which physical panel is meant; a click on a choice shows the word on the
// board's standby display.
//
// CRadioSelectDlg holds the logic and the identification thread and knows nothing of windows;
// IRadioPositionDialog is the window that a desktop draws around it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qo {

class COndrixController;

inline constexpr std::chrono::milliseconds kIdentifyStep{300};

class CRadioSelectDlg {
 public:
  CRadioSelectDlg(COndrixController* board, int activeFirstDigit, int activeWidth,
                  int standbyFirstDigit, int standbyWidth,
                  std::chrono::milliseconds step = kIdentifyStep);
  // Stops and joins the identification thread if OnDestroy was not called.
  ~CRadioSelectDlg();
  CRadioSelectDlg(const CRadioSelectDlg&) = delete;
  CRadioSelectDlg& operator=(const CRadioSelectDlg&) = delete;

  // Starts identification mode. Called once, when the question is shown.
  void OnInitDialog();
  // The three choices; a later click replaces the earlier one.
  void OnLeft();
  void OnCenter();
  void OnRight();
  // Ends identification mode: the thread is stopped within one step and joined, the active
  // display is blanked and the LED matrix switched off. Safe to call more than once.
  void OnDestroy();

  // 1 left, 2 centre, 3 right; -1 while no choice was clicked.
  int Position() const;

 private:
  void IdentifyThread();
  void ShowChoice(const char* word, int justify, int choice);
  // True when the stop was signalled during the wait.
  bool WaitForStop(std::chrono::milliseconds timeout);

  COndrixController* board_;
  int activeFirstDigit_;
  int activeWidth_;
  int standbyFirstDigit_;
  int standbyWidth_;
  std::chrono::milliseconds step_;

  // Board operations are not safe for concurrent use: the identification thread and the click
  // handlers take this lock around every write to the board.
  std::mutex boardLock_;

  std::mutex stopMutex_;
  std::condition_variable stopChanged_;
  bool stopSignalled_ = false;

  mutable std::mutex positionMutex_;
  int position_ = -1;

  std::thread identifyThread_;
};

// The window around CRadioSelectDlg.
class IRadioPositionDialog {
 public:
  virtual ~IRadioPositionDialog() = default;
  // False when nobody can answer (no desktop); the board is then left alone and unassigned.
  virtual bool IsInteractive() const = 0;
  // Shows the question modally. Clicks on the three choices call OnLeft, OnCenter, OnRight of
  // `selection`. Returns true when closed with "&Save" (or Enter), false for "&Cancel", Escape or
  // the close box. Identification mode is started before and ended after by the caller.
  virtual bool RunModal(CRadioSelectDlg& selection) = 0;
};

// Used when the program runs without a desktop: nobody is asked, the answer is "no choice".
class HeadlessRadioPositionDialog final : public IRadioPositionDialog {
 public:
  bool IsInteractive() const override { return false; }
  bool RunModal(CRadioSelectDlg&) override { return false; }
};

}  // namespace qo

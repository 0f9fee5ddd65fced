#include "modules/radio/radio_select_dlg.h"

#include <algorithm>
#include <string>

#include "controller/ondrix_controller.h"

namespace qo {

namespace {

// Characters '!' to '&' light the single segments a to f, so stepping through them runs one
// segment around every digit.
constexpr char kFirstPatternChar = '!';
constexpr char kLastPatternChar = '&';
constexpr int kIdentifyTextLength = 15;
constexpr int kPatternLength = 6;

}  // namespace

CRadioSelectDlg::CRadioSelectDlg(COndrixController* board, int activeFirstDigit, int activeWidth,
                                 int standbyFirstDigit, int standbyWidth,
                                 std::chrono::milliseconds step)
    : board_(board),
      activeFirstDigit_(activeFirstDigit),
      activeWidth_(activeWidth),
      standbyFirstDigit_(standbyFirstDigit),
      standbyWidth_(standbyWidth),
      step_(step) {}

CRadioSelectDlg::~CRadioSelectDlg() {
  OnDestroy();
}

void CRadioSelectDlg::OnInitDialog() {
  if (identifyThread_.joinable())
    return;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopSignalled_ = false;
  }
  identifyThread_ = std::thread([this] { IdentifyThread(); });
}

void CRadioSelectDlg::OnDestroy() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopSignalled_ = true;
  }
  stopChanged_.notify_all();
  // The thread ends within one step and one board write; board writes end by their own
  // time-out, so the join is bounded.
  if (identifyThread_.joinable())
    identifyThread_.join();
}

bool CRadioSelectDlg::WaitForStop(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  const bool stopped = stopChanged_.wait_for(lock, timeout, [this] { return stopSignalled_; });
  // Auto-reset: the signal is taken by the one waiter.
  stopSignalled_ = false;
  return stopped;
}

void CRadioSelectDlg::IdentifyThread() {
  {
    std::lock_guard<std::mutex> lock(boardLock_);
    if (board_ != nullptr)
      board_->Enable(true);
  }
  const int width = std::clamp(activeWidth_, 0, kIdentifyTextLength);
  char pattern = kFirstPatternChar;
  for (;;) {
    std::string text(static_cast<std::size_t>(width), '*');
    std::fill_n(text.begin(), std::min(width, kPatternLength), pattern);
    pattern = pattern == kLastPatternChar ? kFirstPatternChar : static_cast<char>(pattern + 1);
    {
      std::lock_guard<std::mutex> lock(boardLock_);
      if (board_ != nullptr)
        board_->SetSevenSegment(activeFirstDigit_, text.c_str(), activeWidth_, 1, ' ');
    }
    if (WaitForStop(step_))
      break;
  }
  std::lock_guard<std::mutex> lock(boardLock_);
  if (board_ != nullptr) {
    board_->SetSevenSegment(activeFirstDigit_, "      ", activeWidth_, 1, ' ');
    board_->Enable(false);
  }
}

void CRadioSelectDlg::ShowChoice(const char* word, int justify, int choice) {
  {
    std::lock_guard<std::mutex> lock(boardLock_);
    if (board_ != nullptr)
      board_->SetSevenSegment(standbyFirstDigit_, word, standbyWidth_, justify, ' ');
  }
  std::lock_guard<std::mutex> lock(positionMutex_);
  position_ = choice;
}

void CRadioSelectDlg::OnLeft() {
  ShowChoice("LEFT", 0, 1);
}
void CRadioSelectDlg::OnCenter() {
  ShowChoice("CENTER", 1, 2);
}
void CRadioSelectDlg::OnRight() {
  ShowChoice("RIGHT", 1, 3);
}

int CRadioSelectDlg::Position() const {
  std::lock_guard<std::mutex> lock(positionMutex_);
  return position_;
}

}  // namespace qo

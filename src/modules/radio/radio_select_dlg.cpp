/*
 * Runs the identification display on one board and remembers the position clicked. OnInitDialog
 * switches the board on and shows the first step, the window's timer drives OnIdentifyStep, and a
 * click stores the position and writes its word. OnDestroy blanks the active display and switches
 * the board off. The identifying_ flag ties these together: steps and board changes write the
 * animation only while it is set. A null board is allowed throughout and turns the writes into
 * nothing.
 */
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
// Only the first six characters of the text carry the running segment; the rest stay '*'.
constexpr int kPatternLength = 6;

struct Choice {
  const char* word;
  int justify;
};
constexpr Choice kChoices[] = {{"LEFT", 0}, {"CENTER", 1}, {"RIGHT", 1}};

}  // namespace

// The board is named, since several radios may wait for their turn, and the way back to this
// question is the tray menu's entry, not the configuration dialog (which has no positions).
std::string RadioPositionQuestion(const std::string& serial) {
  const std::string which = serial.empty() ? std::string("this radio") : "radio board " + serial;
  return "Please select the position you wish to assign " + which +
         ", which is in identification mode: one segment runs around each digit of its active "
         "display, and the position you click shows on its standby display.  Save without a "
         "choice leaves the board dark and asks again next time.  You can change your choice "
         "later with \"Assign radio positions...\" in the tray icon's menu.";
}

std::string RadioChoiceOccupant(const std::string& occupant) {
  return occupant.empty() ? std::string() : occupant + " is there";
}

std::string RadioChoiceLabel(int position, const std::string& occupant) {
  static const char* const kWords[] = {"Left", "Center", "Right"};
  if (position < 1 || position > 3)
    return "";
  const std::string word = kWords[position - 1];
  return occupant.empty() ? word : word + " - " + RadioChoiceOccupant(occupant);
}

CRadioSelectDlg::CRadioSelectDlg(COndrixController* board, int activeFirstDigit, int activeWidth,
                                 int standbyFirstDigit, int standbyWidth)
    : board_(board),
      activeFirstDigit_(activeFirstDigit),
      activeWidth_(activeWidth),
      standbyFirstDigit_(standbyFirstDigit),
      standbyWidth_(standbyWidth),
      pattern_(kFirstPatternChar) {}

CRadioSelectDlg::~CRadioSelectDlg() {
  OnDestroy();
}

void CRadioSelectDlg::OnInitDialog() {
  if (identifying_)
    return;
  identifying_ = true;
  pattern_ = kFirstPatternChar;
  StartIdentifying();
}

void CRadioSelectDlg::StartIdentifying() {
  if (board_ == nullptr)
    return;
  board_->Enable(true);
  OnIdentifyStep();
}

void CRadioSelectDlg::OnIdentifyStep() {
  if (!identifying_ || board_ == nullptr)
    return;
  // The clamp keeps a negative width from becoming a huge string size. With width 6 the first step
  // gives "!!!!!!"; with width 8 it gives "!!!!!!**".
  const int width = std::clamp(activeWidth_, 0, kIdentifyTextLength);
  std::string text(static_cast<std::size_t>(width), '*');
  std::fill_n(text.begin(), std::min(width, kPatternLength), pattern_);
  // After '&' the pattern returns to '!', so a round takes six steps, 1.8 seconds at
  // kIdentifyStep.
  pattern_ = pattern_ == kLastPatternChar ? kFirstPatternChar : static_cast<char>(pattern_ + 1);
  board_->SetSevenSegment(activeFirstDigit_, text.c_str(), activeWidth_, 1, ' ');
}

void CRadioSelectDlg::StopIdentifying() {
  if (board_ == nullptr)
    return;
  board_->SetSevenSegment(activeFirstDigit_, "      ", activeWidth_, 1, ' ');
  board_->Enable(false);
}

void CRadioSelectDlg::OnDestroy() {
  // Makes a second call harmless, which the destructor relies on after a normal close.
  if (!identifying_)
    return;
  identifying_ = false;
  StopIdentifying();
}

void CRadioSelectDlg::SetBoard(COndrixController* board) {
  if (board == board_)
    return;
  // The old board is blanked while board_ still points to it. identifying_ stays set, so the new
  // board continues at the current pattern.
  if (identifying_)
    StopIdentifying();
  board_ = board;
  if (identifying_) {
    StartIdentifying();
    ShowChoice();
  }
}

void CRadioSelectDlg::ShowChoice() {
  // Also covers the case of no click yet, when position_ is -1 and would index outside kChoices.
  if (board_ == nullptr || position_ < 1 || position_ > 3)
    return;
  const Choice& choice = kChoices[position_ - 1];
  board_->SetSevenSegment(standbyFirstDigit_, choice.word, standbyWidth_, choice.justify, ' ');
}

void CRadioSelectDlg::OnLeft() {
  position_ = 1;
  ShowChoice();
}
void CRadioSelectDlg::OnCenter() {
  position_ = 2;
  ShowChoice();
}
void CRadioSelectDlg::OnRight() {
  position_ = 3;
  ShowChoice();
}

}  // namespace qo

// The position questions of all radio modules, asked one at a time in the order the boards came.
// A board whose position is not known waits as pending while its question is queued or open; the
// loop goes on serving everything else meanwhile. A question follows its board, not the board
// object: when a reload gives the board a new object, the question (open or queued) keeps its
// place and goes on with the new one; when the board is not offered again (it was removed, or
// the boards were closed), the question is withdrawn.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/radio/radio_select_dlg.h"
#include "platform/owner_life.h"

namespace qo {

class COndrixController;

namespace platform {
class EventLoop;
}

// Where a radio module shows its displays: first digit and width of both.
struct RadioDisplayGeometry {
  int activeFirstDigit = 1;
  int activeWidth = 6;
  int standbyFirstDigit = 7;
  int standbyWidth = 6;
};

class CRadioPositionQuestions {
 public:
  // The answer to one question, on the loop thread: the board object the question is about now
  // (null when it went away while the question was open) and the position chosen with "&Save"
  // (1..3), or -1 (cancelled, or saved without a choice).
  using Answer = std::function<void(COndrixController* board, int position)>;

  // `window` shows the questions; `loop` runs the check that withdraws the questions of boards
  // not offered again (without a loop they are withdrawn at once). Both outlive this object.
  CRadioPositionQuestions(IRadioPositionDialog& window, platform::EventLoop* loop);
  // Takes the open question away; no answer is given.
  ~CRadioPositionQuestions();
  CRadioPositionQuestions(const CRadioPositionQuestions&) = delete;
  CRadioPositionQuestions& operator=(const CRadioPositionQuestions&) = delete;

  bool IsInteractive() const { return window_.IsInteractive(); }

  // The radio boards in use at a position (1..3), other than `serial`, as their serial numbers
  // ("" for none); the questions name them beside each choice, so two boards are not put on one
  // panel by mistake.
  using Occupants = std::function<std::string(int position, const std::string& serial)>;
  void SetOccupants(Occupants occupants) { occupants_ = std::move(occupants); }
  // Called with the board's serial number once a question was answered and its module has
  // applied the answer, so menus and windows that show positions follow at once.
  using Answered = std::function<void(const std::string& serial)>;
  void SetAnswered(Answered answered) { answered_ = std::move(answered); }

  // Asks which panel the board `serial` is, for `asker` (the module; a token, never used as a
  // pointer). A question about the same serial number that is queued or open already keeps its
  // place and answer and goes on with `board`; otherwise the question joins the end of the
  // queue, and is shown when no other is open.
  void Ask(const void* asker, const std::string& serial, COndrixController* board,
           const RadioDisplayGeometry& geometry, Answer answer);
  // The board object of `serial` is about to be deleted (the boards are being closed or
  // reloaded). Its question waits for the board to be offered again until the loop has finished
  // what it is doing; then it is withdrawn.
  void Detach(const std::string& serial);
  // Withdraws the question about `serial`, open or queued, without an answer.
  void Withdraw(const std::string& serial);
  // Withdraws every question of `asker` (the module is going away).
  void WithdrawAll(const void* asker);

  // Serial numbers of the questions, the open one first.
  std::vector<std::string> Questions() const;
  // The serial number of the open question, or empty when none is open.
  std::string OpenQuestion() const;

 private:
  struct Question {
    const void* asker = nullptr;
    std::string serial;
    COndrixController* board = nullptr;
    RadioDisplayGeometry geometry;
    Answer answer;
  };

  void ShowNext();
  void OnClosed(bool saved);
  void WithdrawIf(const std::function<bool(const Question&)>& which);
  void WithdrawDetached();

  IRadioPositionDialog& window_;
  platform::EventLoop* loop_;
  Occupants occupants_;
  Answered answered_;
  std::deque<Question> questions_;  // arrival order; the front one is open while open_ is set
  std::unique_ptr<CRadioSelectDlg> selection_;  // the open question's logic
  bool open_ = false;
  // Posted checks and the window's answer are dropped once this object is gone.
  platform::OwnerLife life_;
};

}  // namespace qo

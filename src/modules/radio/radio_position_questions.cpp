/*
 * Keeps a queue of questions whose front entry is on screen while open_ is set. Ask adds or
 * updates an entry, and ShowNext builds the dialog logic for the front one and hands it to the
 * window. The window's answer returns through OnClosed, which removes the entry, reports the
 * result and opens the next. Withdrawals run through WithdrawIf and report nothing. While open_ is
 * set, selection_ exists and belongs to the front entry.
 */
#include "modules/radio/radio_position_questions.h"

#include <algorithm>
#include <utility>

#include "platform/event_loop.h"

namespace qo {

CRadioPositionQuestions::CRadioPositionQuestions(IRadioPositionDialog& window,
                                                 platform::EventLoop* loop)
    : window_(window), loop_(loop) {}

CRadioPositionQuestions::~CRadioPositionQuestions() {
  // Ended first, so that neither the window's answer nor a posted check can reach the members
  // being torn down. The window closes before selection_ goes, because it was given a reference to
  // it.
  life_.End();
  if (open_)
    window_.Close();
  open_ = false;
  selection_.reset();
}

void CRadioPositionQuestions::Ask(const void* asker, const std::string& serial,
                                  COndrixController* board, const RadioDisplayGeometry& geometry,
                                  Answer answer) {
  auto it = std::find_if(questions_.begin(), questions_.end(),
                         [&](const Question& q) { return q.serial == serial; });
  if (it != questions_.end()) {
    it->asker = asker;
    it->board = board;
    it->geometry = geometry;
    it->answer = std::move(answer);
    // Only the front question has a live dialog to redirect; a queued one picks up the new board
    // when ShowNext reads its entry.
    if (open_ && it == questions_.begin())
      selection_->SetBoard(board);
    return;
  }
  questions_.push_back(Question{asker, serial, board, geometry, std::move(answer)});
  ShowNext();
}

void CRadioPositionQuestions::ShowNext() {
  if (open_ || questions_.empty())
    return;
  const Question& next = questions_.front();
  selection_ = std::make_unique<CRadioSelectDlg>(
      next.board, next.geometry.activeFirstDigit, next.geometry.activeWidth,
      next.geometry.standbyFirstDigit, next.geometry.standbyWidth);
  if (occupants_) {
    for (int position = 1; position <= 3; ++position)
      selection_->SetOccupant(position, occupants_(position, next.serial));
  }
  selection_->OnInitDialog();
  // Must be set before Show: the headless window calls back from inside Show, and OnClosed drops
  // an answer that arrives while open_ is false.
  open_ = true;
  window_.Show(*selection_, life_.WhileAlive([this](bool saved) { OnClosed(saved); }));
}

void CRadioPositionQuestions::OnClosed(bool saved) {
  if (!open_ || questions_.empty())
    return;
  Question answered = std::move(questions_.front());
  questions_.pop_front();
  open_ = false;
  // Identification ends before the answer runs; otherwise blanking the board would wipe what the
  // answer has just shown on it.
  selection_->OnDestroy();
  const int position = saved ? selection_->Position() : -1;
  selection_.reset();
  // The answer may show things on the board and ask again; the queue is consistent by now.
  if (answered.answer)
    answered.answer(answered.board, position);
  if (answered_)
    answered_(answered.serial);
  // Does nothing if the answer already opened a question through Ask.
  ShowNext();
}

void CRadioPositionQuestions::Detach(const std::string& serial) {
  auto it = std::find_if(questions_.begin(), questions_.end(),
                         [&](const Question& q) { return q.serial == serial; });
  if (it == questions_.end())
    return;
  it->board = nullptr;
  if (open_ && it == questions_.begin())
    selection_->SetBoard(nullptr);
  if (loop_ == nullptr) {
    WithdrawDetached();
    return;
  }
  // A reload offers the boards again within the same turn of the loop; what is still without
  // its board after that turn was not offered again.
  life_.PostWhileAlive(*loop_, [this] { WithdrawDetached(); });
}

void CRadioPositionQuestions::WithdrawDetached() {
  // All at once, so that no question of a board that is gone is shown on the way.
  WithdrawIf([](const Question& q) { return q.board == nullptr; });
}

void CRadioPositionQuestions::Withdraw(const std::string& serial) {
  WithdrawIf([&](const Question& q) { return q.serial == serial; });
}

void CRadioPositionQuestions::WithdrawAll(const void* asker) {
  WithdrawIf([&](const Question& q) { return q.asker == asker; });
}

void CRadioPositionQuestions::WithdrawIf(const std::function<bool(const Question&)>& which) {
  // Decided before the erase, since afterwards the front entry may be a different question that
  // was never shown.
  const bool closeOpen = open_ && !questions_.empty() && which(questions_.front());
  std::erase_if(questions_, which);
  if (closeOpen) {
    open_ = false;
    window_.Close();
    selection_->OnDestroy();
    selection_.reset();
    ShowNext();
  }
}

std::vector<std::string> CRadioPositionQuestions::Questions() const {
  std::vector<std::string> serials;
  for (const Question& q : questions_)
    serials.push_back(q.serial);
  return serials;
}

std::string CRadioPositionQuestions::OpenQuestion() const {
  return open_ && !questions_.empty() ? questions_.front().serial : std::string();
}

}  // namespace qo

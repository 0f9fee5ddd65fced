// What board-emu shows on a terminal: every board drawn live, a status line and the command being
// typed, redrawn at most every kRedrawInterval. While it draws, standard input (when it is a
// terminal) is read key by key, without echo, and edited here.
#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel.h"

namespace qo::boardemu {

class Screen {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kRedrawInterval = std::chrono::milliseconds(40);

  // `view` false: nothing is ever drawn, and the terminal is left alone.
  explicit Screen(bool view) : view_(view) {}
  // Gives the terminal back as it was, with its cursor shown.
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool View() const { return view_; }
  // Takes the terminal: keys without echo, a clear screen, no cursor; `status` below the boards.
  void Start(const std::string& status);

  void SetStatus(const std::string& status) {
    status_ = status;
    dirty_ = true;
  }
  // Something shown changed: drawn again when the redraw interval allows.
  void Touch() { dirty_ = true; }
  bool Dirty() const { return dirty_; }
  // When the next drawing may be made.
  Clock::time_point NextDraw() const { return lastDraw_ + kRedrawInterval; }

  // Keys typed: `line` is called with each line ended by Enter. False when Ctrl-D was typed on
  // an empty line of a terminal: the person wants the run to end.
  bool Type(const char* keys, std::size_t count,
            const std::function<void(const std::string&)>& line);

  // The board a command named last: kept on a terminal too small for every board.
  void Focus(std::size_t index) { focus_ = index; }

  // Draws the boards under the header line (`header`: where the emulator listens and whether
  // the bridge is there).
  void Draw(const std::vector<std::unique_ptr<Board>>& boards, const std::string& header);

 private:
  std::vector<bool> BoardsThatFit(const std::vector<std::vector<std::string>>& drawings,
                                  int rows) const;

  const bool view_;
  bool rawInput_ = false;
  termios savedTerminal_{};
  bool escape_ = false;
  std::string input_;
  std::string status_;
  bool dirty_ = false;
  std::size_t focus_ = 0;
  Clock::time_point lastDraw_{};
};

}  // namespace qo::boardemu

/*
 * Shows the emulated boards on a terminal and edits the command typed below them. Start saves the
 * terminal's settings and switches it to key-by-key input; the destructor puts the saved settings
 * back. Type turns the incoming bytes into the edited line held in input_, and Draw paints that
 * line under the boards and the status text. Draw also clears dirty_ and stamps lastDraw_, from
 * which the time of the next redraw follows.
 */
#include "screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace qo::boardemu {

namespace {

int TerminalRows() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
    return size.ws_row;
  return 24;
}

}  // namespace

Screen::~Screen() {
  if (rawInput_)
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal_);
  if (view_)
    std::fputs("\x1b[?25h\n", stdout);
}

void Screen::Start(const std::string& status) {
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTerminal_) == 0) {
    termios raw = savedTerminal_;
    // Only line buffering and echo are turned off; ISIG stays as it was, so Ctrl-C can still raise
    // its signal.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    rawInput_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  std::fputs("\x1b[2J\x1b[?25l", stdout);
  SetStatus(status);
}

bool Screen::Type(const char* keys, std::size_t count,
                  const std::function<void(const std::string&)>& line) {
  bool goOn = true;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = keys[i];
    // escape_ is a member, so a sequence split over two calls is still skipped: in ESC [ A the
    // bracket is dropped and the A ends it.
    if (escape_) {
      // Cursor keys and the like: skipped up to their final letter.
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~')
        escape_ = false;
      continue;
    }
    if (c == '\n' || c == '\r') {
      const std::string typed = input_;
      input_.clear();
      line(typed);
    } else if (c == '\x1b') {
      escape_ = rawInput_;
    } else if (c == '\x7f' || c == '\b') {
      if (!input_.empty())
        input_.pop_back();
    } else if (c == '\x15') {
      input_.clear();
    } else if (c == '\x04' && input_.empty() && rawInput_) {
      goOn = false;
    } else if (static_cast<unsigned char>(c) >= ' ') {
      // The unsigned cast in the condition keeps bytes of 0x80 and up, as in UTF-8 text, where
      // char is signed.
      input_.push_back(c);
    }
  }
  return goOn;
}

// The boards drawn when not all of them fit on the terminal: the one a command named last
// always, then the ones after it, wrapping round, while they fit. Drawn in their own order.
std::vector<bool> Screen::BoardsThatFit(const std::vector<std::vector<std::string>>& drawings,
                                        int rows) const {
  std::vector<bool> shown(drawings.size(), false);
  int used = 0;
  for (std::size_t step = 0; step < drawings.size(); ++step) {
    const std::size_t i = (focus_ + step) % drawings.size();
    const int height = static_cast<int>(drawings[i].size()) + 1;
    // The first board is drawn even when it alone is too tall. With rows 25, focus_ 1 and three
    // drawings of 10 lines, the sum goes 11, 22, and 33 stops it: boards 1 and 2 are shown.
    if (step > 0 && used + height > rows)
      break;
    shown[i] = true;
    used += height;
  }
  return shown;
}

void Screen::Draw(const std::vector<std::unique_ptr<Board>>& boards, const std::string& header) {
  std::vector<std::vector<std::string>> drawings;
  int height = 0;
  for (const auto& board : boards) {
    drawings.push_back(board->Draw(board->LookNow(), true));
    height += static_cast<int>(drawings.back().size()) + 1;
  }
  // Two header lines, the status line and the prompt; one more for saying what is hidden.
  const int room = TerminalRows() - 4;
  std::vector<bool> shown(drawings.size(), true);
  std::string hidden;
  if (height > room) {
    shown = BoardsThatFit(drawings, room - 1);
    for (std::size_t i = 0; i < boards.size(); ++i) {
      if (!shown[i])
        hidden += " " + boards[i]->Name();
    }
  }
  std::string screen = "\x1b[H";
  screen += header + "\x1b[K\n\x1b[K\n";
  for (std::size_t i = 0; i < boards.size(); ++i) {
    if (!shown[i])
      continue;
    for (const std::string& line : drawings[i])
      screen += line + "\x1b[K\n";
    screen += "\x1b[K\n";
  }
  if (!hidden.empty())
    screen += "not shown (terminal too small):" + hidden + "; \"show SERIAL\" shows one\x1b[K\n";
  // No newline follows the prompt, as it would scroll a full terminal; the text therefore needs
  // the explicit flush below.
  screen += status_ + "\x1b[K\n> " + input_ + "\x1b[J";
  std::fputs(screen.c_str(), stdout);
  std::fflush(stdout);
  lastDraw_ = Clock::now();
  dirty_ = false;
}

}  // namespace qo::boardemu

// A board served over a real USB cable: the two HID functions of a configfs USB gadget whose
// host side is the machine's own kernel (dummy_hcd) or another computer. The board's reports
// move through the functions' /dev/hidgN nodes, and unplugging and plugging it unbinds the
// gadget from its USB device controller and binds it again, as pulling the cable does.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel.h"

namespace qo::boardemu {

// "NAME=DIR": the board named NAME (its serial number, "-" for none) served by the gadget in
// configfs folder DIR (e.g. /sys/kernel/config/usb_gadget/board1).
struct GadgetDescription {
  std::string board;
  std::string folder;
};
std::optional<GadgetDescription> ParseGadgetDescription(const std::string& text,
                                                        std::string& error);

class GadgetBoard {
 public:
  GadgetBoard(Board& board, std::string folder);
  ~GadgetBoard();
  GadgetBoard(const GadgetBoard&) = delete;
  GadgetBoard& operator=(const GadgetBoard&) = delete;

  // Finds the gadget's two HID functions (the one with 4-byte reports is the port interface,
  // pipe 0; the other the function interface, pipe 1), binds the gadget to the first USB device
  // controller when it is not bound yet, and opens both nodes.
  bool Open(std::string& error);

  Board& Served() { return board_; }
  const std::string& Node(int pipe) const { return pipes_[pipe].node; }

  // A report of the board (report id first): queued, and written when the host side takes it.
  void Send(int pipe, const std::vector<std::uint8_t>& report);

  // The descriptors to wait on, and what came on them: reports the host wrote go to the
  // board. True when the board got any.
  void AddPollFds(std::vector<pollfd>& fds) const;
  bool HandlePoll(const std::vector<pollfd>& fds, std::size_t first);

  // Unbinds (unplug) or binds (plug) the gadget; the board's own state follows.
  bool Unplug(std::string& error);
  bool Plug(std::string& error);

 private:
  struct Pipe {
    int fd = -1;
    std::string node;
    std::deque<std::vector<std::uint8_t>> outbox;  // on the wire, without an id 0
  };
  bool Flush(Pipe& pipe);
  bool WriteUdc(const std::string& name, std::string& error);

  Board& board_;
  const std::string folder_;
  std::string udc_;
  Pipe pipes_[2];
  bool bound_ = false;
};

// Every board the emulator serves as a gadget.
class GadgetBoards {
 public:
  // Opens a gadget for each description, for the board of that name; the error names the one
  // that failed.
  bool Open(const std::vector<GadgetDescription>& descriptions,
            const std::vector<std::unique_ptr<Board>>& boards, std::string& error);
  bool Empty() const { return gadgets_.empty(); }
  GadgetBoard* Of(const Board& board);
  // "gadget NAME NODE NODE" for each board, the port interface's node first.
  std::vector<std::string> Describe() const;
  void AddPollFds(std::vector<pollfd>& fds) const;
  bool HandlePoll(const std::vector<pollfd>& fds, std::size_t first);

 private:
  std::vector<std::unique_ptr<GadgetBoard>> gadgets_;
};

}  // namespace qo::boardemu

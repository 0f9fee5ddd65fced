// board-emu's serving of its boards: it listens on a Unix-domain socket, on TCP on the loopback
// address (for a Windows bridge under Wine, which has no Unix-domain sockets), or on both, serves
// the newest bridge that connected with the emulated-board line protocol, and serves the boards
// given as configfs USB gadgets through their HID nodes instead. With a frame it models USB
// transfers: every report is acknowledged a frame after it came, and a board can be stalled.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gadget.h"
#include "panel.h"

namespace qo::boardemu {

class Server {
 public:
  using Clock = std::chrono::steady_clock;
  struct Events {
    // "connected" or "disconnected": the bridge came or went.
    std::function<void(const std::string& event)> bridge;
    // A board took a report (or the gadgets brought some): how it looks may have changed.
    std::function<void()> boardsTouched;
  };

  // An empty path: no Unix-domain socket; a negative port: no TCP. `frame`: nothing for a
  // bridge whose writes are not acknowledged, else each report's acknowledgement delay.
  Server(std::string path, int tcpPort, const std::vector<std::unique_ptr<Board>>& boards,
         std::optional<std::chrono::milliseconds> frame, std::vector<GadgetDescription> gadgets,
         Events events);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens where asked, opens the gadgets and connects every board's input reports to where
  // it is served.
  bool Listen(std::string& error);

  // Where it listens, as the bridge's "--boards emu:" takes it.
  const std::vector<std::string>& Addresses() const { return addresses_; }
  std::string Addresses(const char* separator) const;
  // "gadget NAME NODE NODE" for each board served as a gadget.
  std::vector<std::string> GadgetLines() const { return gadgets_.Describe(); }
  bool BridgeConnected() const { return client_ >= 0; }

  // The sockets to wait on (appended to `fds`), and what came on them from `first` on.
  void AddSocketFds(std::vector<pollfd>& fds) const;
  void HandleSockets(const std::vector<pollfd>& fds, std::size_t first);
  // The same for the gadgets' nodes.
  void AddGadgetFds(std::vector<pollfd>& fds) const { gadgets_.AddPollFds(fds); }
  void HandleGadgets(const std::vector<pollfd>& fds, std::size_t first);

  // When the next withheld report is to be taken; nothing while none waits on a board that
  // takes reports.
  std::optional<Clock::time_point> NextDue() const;
  // Takes, in order, every withheld report whose frame is over, on every board not stalled.
  void TakeDueReports();

  // A board pulled out or plugged in again: a gadget is unbound or bound (false, with why, when
  // that fails), a board on the socket is announced to the bridge.
  bool Unplug(Board& board, std::string& error);
  bool Plug(Board& board, std::string& error);
  // A stalled board takes no reports (and acknowledges none) until resumed; then the withheld
  // ones are taken and acknowledged in order.
  void Stall(Board& board, bool stalled);

 private:
  bool ListenUnix(std::string& error);
  bool ListenTcp(std::string& error);
  void Send(const std::string& text);
  void SendAttach(Board& board);
  void Accept(int listening);
  void DropClient();
  void ReadClient();
  Board* Find(const std::string& name) const;
  std::size_t IndexOf(const Board& board) const;
  void Receive(std::size_t index, int pipe, std::vector<std::uint8_t> report);
  void Take(std::size_t index, int pipe, const std::vector<std::uint8_t>& report);

  const std::string path_;
  const int tcpPort_;
  const std::vector<std::unique_ptr<Board>>& boards_;
  const std::optional<std::chrono::milliseconds> frame_;
  const std::vector<GadgetDescription> gadgetDescriptions_;
  const Events events_;
  std::vector<std::string> addresses_;
  // A report written to a board and not yet taken: its frame is not over or the board is stalled.
  struct Pending {
    int pipe = 0;
    std::vector<std::uint8_t> report;
    Clock::time_point due;
  };
  // By board, as boards_.
  struct Withheld {
    bool stalled = false;
    std::deque<Pending> reports;
    Clock::time_point lastDue{};
  };
  std::vector<Withheld> withheld_;
  GadgetBoards gadgets_;
  int listen_ = -1;
  int tcpListen_ = -1;
  int client_ = -1;
  std::string pending_;
};

}  // namespace qo::boardemu

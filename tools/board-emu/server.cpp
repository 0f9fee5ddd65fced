/*
 * Carries reports between the emulated boards and whoever drives them: one bridge connection on a
 * Unix or TCP socket, or the HID nodes of a gadget. Listen must come first, since it opens the
 * sockets and gives each board its input report sink. After that the sockets are polled:
 * AddSocketFds lists them, HandleSockets accepts or reads, and the lines read go through Receive
 * to Take, which hands the report to the emulator. With a frame set, reports wait in withheld_
 * first, and NextDue tells when TakeDueReports has to be called. Nothing here locks, so all calls
 * belong on one thread.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/emu_hid.h"

namespace qo::boardemu {

using qo::platform::EmuLine;

// withheld_ gets one entry per board and is indexed like boards_, which refers to the caller's
// vector: that vector must outlive the server and keep its size and order.
Server::Server(std::string path, int tcpPort, const std::vector<std::unique_ptr<Board>>& boards,
               std::optional<std::chrono::milliseconds> frame,
               std::vector<GadgetDescription> gadgets, Events events)
    : path_(std::move(path)),
      tcpPort_(tcpPort),
      boards_(boards),
      frame_(frame),
      gadgetDescriptions_(std::move(gadgets)),
      events_(std::move(events)),
      withheld_(boards_.size()) {}

Server::~Server() {
  if (client_ >= 0)
    close(client_);
  // Only a server that bound the path removes it; after a failed ListenUnix listen_ is -1, so the
  // socket of another emulator stays.
  if (listen_ >= 0) {
    close(listen_);
    unlink(path_.c_str());
  }
  if (tcpListen_ >= 0)
    close(tcpListen_);
}

bool Server::Listen(std::string& error) {
  if (!path_.empty() && !ListenUnix(error))
    return false;
  if (tcpPort_ >= 0 && !ListenTcp(error))
    return false;
  if (!gadgets_.Open(gadgetDescriptions_, boards_, error))
    return false;
  for (const auto& board : boards_) {
    Board* b = board.get();
    if (GadgetBoard* gadget = gadgets_.Of(*b)) {
      b->Emulator().SetInputReportSink(
          [gadget](int pipe, std::vector<std::uint8_t> report) { gadget->Send(pipe, report); });
      continue;
    }
    b->Emulator().SetInputReportSink([this, b](int pipe, std::vector<std::uint8_t> report) {
      EmuLine line;
      line.kind = EmuLine::Kind::kIn;
      line.serial = b->Serial();
      line.pipe = pipe;
      line.report = std::move(report);
      Send(qo::platform::FormatEmuLine(line));
    });
  }
  return true;
}

bool Server::ListenUnix(std::string& error) {
  sockaddr_un address{};
  // The size must stay below that of sun_path so that the zeroed address keeps a terminating zero
  // after the copy: with Linux's 108 bytes, 107 characters fit.
  if (path_.empty() || path_.size() >= sizeof address.sun_path) {
    error = "socket path is empty or too long";
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  // lstat does not follow a symbolic link, so a link is refused like any other non-socket.
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path_ + " exists and is not a socket";
      return false;
    }
    // A socket left by an emulator that is gone is taken over; a live one is not.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool alive =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    if (alive) {
      error = "another emulator listens on " + path_;
      return false;
    }
    unlink(path_.c_str());
  }
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0 ||
      bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_, 4) != 0) {
    error = "cannot listen on " + path_ + ": " + std::strerror(errno);
    if (listen_ >= 0)
      close(listen_);
    listen_ = -1;
    return false;
  }
  addresses_.push_back(path_);
  return true;
}

// Loopback only: the emulator plays boards for programs of this machine.
bool Server::ListenTcp(std::string& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(tcpPort_));
  socklen_t length = sizeof address;
  tcpListen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (tcpListen_ < 0 || setsockopt(tcpListen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(tcpListen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(tcpListen_, 4) != 0 ||
      getsockname(tcpListen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(tcpPort_) + ": " + std::strerror(errno);
    if (tcpListen_ >= 0)
      close(tcpListen_);
    tcpListen_ = -1;
    return false;
  }
  // getsockname above has filled in the bound port, so a tcpPort_ of 0 yields the port the kernel
  // picked.
  addresses_.push_back("tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  return true;
}

std::string Server::Addresses(const char* separator) const {
  std::string text;
  for (const std::string& address : addresses_)
    text += (text.empty() ? "" : separator) + address;
  return text;
}

void Server::AddSocketFds(std::vector<pollfd>& fds) const {
  // poll skips negative descriptors and leaves their revents 0, so all three entries are always
  // added and HandleSockets can rely on their places.
  fds.push_back({listen_, POLLIN, 0});
  fds.push_back({tcpListen_, POLLIN, 0});
  fds.push_back({client_, POLLIN, 0});
}

void Server::HandleSockets(const std::vector<pollfd>& fds, std::size_t first) {
  if (fds[first].revents & POLLIN)
    Accept(listen_);
  if (fds[first + 1].revents & POLLIN)
    Accept(tcpListen_);
  if (client_ >= 0 && fds[first + 2].revents)
    ReadClient();
}

void Server::HandleGadgets(const std::vector<pollfd>& fds, std::size_t first) {
  if (gadgets_.HandlePoll(fds, first))
    events_.boardsTouched();
}

void Server::Send(const std::string& text) {
  if (client_ < 0)
    return;
  std::string_view rest = text;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. Any error but
    // EINTR drops the client, which empties every withheld queue, so callers must not hold a
    // reference into one across this call.
    const ssize_t sent = send(client_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      DropClient();
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void Server::SendAttach(Board& board) {
  EmuLine line;
  line.kind = EmuLine::Kind::kAttach;
  line.serial = board.Serial();
  line.vendorId = 0x1FD1;
  line.productId = board.Emulator().ProductId();
  Send(qo::platform::FormatEmuLine(line));
}

void Server::Accept(int listening) {
  const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return;
  if (listening == tcpListen_) {
    // Every report is a short line the other side waits for: no coalescing of small writes.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // The bridge connects again after it restarted; the newest connection is the one served.
  if (client_ >= 0)
    DropClient();
  client_ = fd;
  // A half line left by the former connection must not run into the first line of this one.
  pending_.clear();
  events_.bridge("connected");
  // Before any board: the bridge knows how its writes end before it writes any.
  if (frame_) {
    EmuLine line;
    line.kind = EmuLine::Kind::kAckWrites;
    Send(qo::platform::FormatEmuLine(line));
  }
  for (const auto& board : boards_) {
    if (board->Emulator().IsPlugged())
      SendAttach(*board);
  }
}

void Server::DropClient() {
  // The stalled flags and lastDue survive the connection, so a stalled board is still stalled for
  // the next bridge.
  if (client_ < 0)
    return;
  close(client_);
  client_ = -1;
  // Reports of a connection that is gone are nobody's any more.
  for (Withheld& withheld : withheld_)
    withheld.reports.clear();
  events_.bridge("disconnected");
}

Board* Server::Find(const std::string& name) const {
  for (const auto& board : boards_) {
    if (board->Name() == name)
      return board.get();
  }
  return nullptr;
}

std::size_t Server::IndexOf(const Board& board) const {
  for (std::size_t i = 0; i < boards_.size(); ++i) {
    if (boards_[i].get() == &board)
      return i;
  }
  return 0;
}

void Server::ReadClient() {
  char buffer[8192];
  const ssize_t received = recv(client_, buffer, sizeof buffer, 0);
  if (received <= 0) {
    if (received < 0 && errno == EINTR)
      return;
    DropClient();
    return;
  }
  pending_.append(buffer, static_cast<std::size_t>(received));
  std::size_t start = 0;
  // One read may hold several lines or part of one: from "abc\nde" the loop handles abc, start
  // becomes 4, and de stays in pending_ for the next read.
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    const auto line =
        qo::platform::ParseEmuLine(std::string_view(pending_).substr(start, end - start));
    if (!line || line->kind != EmuLine::Kind::kOut)
      continue;
    const std::string name = line->serial.empty() ? "-" : line->serial;
    if (Board* board = Find(name))
      Receive(IndexOf(*board), line->pipe, std::move(line->report));
  }
  pending_.erase(0, start);
  if (pending_.size() > 65536)
    pending_.clear();
  events_.boardsTouched();
}

bool Server::Unplug(Board& board, std::string& error) {
  if (GadgetBoard* gadget = gadgets_.Of(board))
    return gadget->Unplug(error);
  board.Emulator().Unplug();
  withheld_[IndexOf(board)].reports.clear();
  EmuLine line;
  line.kind = EmuLine::Kind::kDetach;
  line.serial = board.Serial();
  Send(qo::platform::FormatEmuLine(line));
  return true;
}

bool Server::Plug(Board& board, std::string& error) {
  if (GadgetBoard* gadget = gadgets_.Of(board))
    return gadget->Plug(error);
  if (!board.Emulator().IsPlugged()) {
    board.Emulator().Plug();
    SendAttach(board);
  }
  return true;
}

void Server::Stall(Board& board, bool stalled) {
  withheld_[IndexOf(board)].stalled = stalled;
  // On resuming, the reports whose time has passed are taken here at once; the rest wait for their
  // due time.
  TakeDueReports();
}

// A report the bridge wrote to board `index`. Without acknowledgements it is taken at once
// (unless the board is stalled); with them it is taken when its frame is over, and then
// acknowledged. A board takes its reports one after the other: a report's frame starts when it
// came or when the board's previous report was taken, whichever is later.
void Server::Receive(std::size_t index, int pipe, std::vector<std::uint8_t> report) {
  Withheld& withheld = withheld_[index];
  const Clock::time_point now = Clock::now();
  Clock::time_point due = now;
  if (frame_) {
    // With a frame of 4 ms, reports coming at 0, 1 and 10 ms are due at 4, 8 and 14: the second
    // waits for the first, the third starts afresh. lastDue counts while the queue is empty; when
    // DropClient or Unplug has cleared the queue, it can still lie ahead of now.
    due = std::max(now, withheld.reports.empty() ? withheld.lastDue : withheld.reports.back().due);
    due += *frame_;
    withheld.lastDue = due;
  }
  // A report joins a queue that is not empty even when its own time has come, else it would
  // overtake the earlier ones.
  if (!withheld.stalled && withheld.reports.empty() && due <= now) {
    Take(index, pipe, report);
    return;
  }
  withheld.reports.push_back({pipe, std::move(report), due});
}

void Server::Take(std::size_t index, int pipe, const std::vector<std::uint8_t>& report) {
  Board& board = *boards_[index];
  // A silent board's reports are still acknowledged below when a frame is set: the transfer ends,
  // only the emulator never sees the report.
  if (!board.Silent())
    board.Emulator().HandleOutputReport(pipe, report);
  if (frame_) {
    EmuLine line;
    line.kind = EmuLine::Kind::kAck;
    line.serial = board.Serial();
    line.pipe = pipe;
    Send(qo::platform::FormatEmuLine(line));
  }
  events_.boardsTouched();
}

void Server::TakeDueReports() {
  const Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < withheld_.size(); ++i) {
    Withheld& withheld = withheld_[i];
    while (!withheld.stalled && !withheld.reports.empty() && withheld.reports.front().due <= now) {
      // Moved out and popped before Take: sending its acknowledgement can fail and drop the
      // client, which clears this queue and would leave a reference to the front dangling.
      const Pending pending = std::move(withheld.reports.front());
      withheld.reports.pop_front();
      Take(i, pending.pipe, pending.report);
    }
  }
}

std::optional<Server::Clock::time_point> Server::NextDue() const {
  std::optional<Clock::time_point> next;
  for (const Withheld& withheld : withheld_) {
    // Due times do not decrease within a queue, so its front is the earliest. A stalled board is
    // left out, as a due time already past would keep the caller from ever waiting.
    if (!withheld.stalled && !withheld.reports.empty() &&
        (!next || withheld.reports.front().due < *next)) {
      next = withheld.reports.front().due;
    }
  }
  return next;
}

}  // namespace qo::boardemu

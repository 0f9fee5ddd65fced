/*
 * Connects emulated boards to a USB host through the two HID functions of a configfs gadget.
 * GadgetBoards opens one GadgetBoard per description and passes polling on in the order they were
 * opened. Reports of a board enter a queue per pipe, which drains on Send and again on POLLOUT,
 * while what the host wrote is read from the node and handed to the board's emulator. Open has to
 * succeed first; after that bound_ decides whether reports are queued and nodes are polled.
 * HandlePoll needs the array that AddPollFds filled, with the index where its entries began.
 */
#include "gadget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qo::boardemu {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty first line, so callers
// test for empty instead of for an error.
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The device node of a gadget function, from its "MAJOR:MINOR" (devtmpfs names it).
std::string NodeOf(const fs::path& function) {
  const std::string numbers = ReadLine(function / "dev");
  // With "236:0" in dev, this reads /sys/dev/char/236:0/uevent, and a line DEVNAME=hidg0 there
  // gives /dev/hidg0.
  const std::string uevent = "/sys/dev/char/" + numbers + "/uevent";
  std::ifstream in(uevent);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("DEVNAME=", 0) == 0)
      return "/dev/" + line.substr(8);
  }
  return {};
}

}  // namespace

std::optional<GadgetDescription> ParseGadgetDescription(const std::string& text,
                                                        std::string& error) {
  const auto equals = text.find('=');
  // Refuses a missing "=", an empty name and an empty folder. The first "=" is the split, so a
  // folder may contain more of them.
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    error =
        "--gadget takes NAME=FOLDER (the board's serial number or -, and the gadget's "
        "configfs folder), not \"" +
        text + "\"";
    return std::nullopt;
  }
  return GadgetDescription{text.substr(0, equals), text.substr(equals + 1)};
}

GadgetBoard::GadgetBoard(Board& board, std::string folder)
    : board_(board), folder_(std::move(folder)) {}

GadgetBoard::~GadgetBoard() {
  for (Pipe& pipe : pipes_) {
    if (pipe.fd >= 0)
      close(pipe.fd);
  }
}

bool GadgetBoard::Open(std::string& error) {
  std::error_code ec;
  const fs::path functions = fs::path(folder_) / "functions";
  int found = 0;
  for (const auto& entry : fs::directory_iterator(functions, ec)) {
    if (entry.path().filename().string().rfind("hid.", 0) != 0)
      continue;
    const int length = std::atoi(ReadLine(entry.path() / "report_length").c_str());
    const int pipe = length == 4 ? 0 : 1;
    // A node already filled in marks the pipe as taken, so two functions with the same kind of
    // report length are refused here.
    if (!pipes_[pipe].node.empty()) {
      error = folder_ + ": two HID functions for pipe " + std::to_string(pipe);
      return false;
    }
    pipes_[pipe].node = entry.path().string();  // the function for now, its node once bound
    ++found;
  }
  // Duplicates were refused above, so a count of two means that both pipes have a function. ec is
  // set when the folder cannot be listed.
  if (ec || found != 2) {
    error = folder_ + ": a board's gadget needs exactly two HID functions (found " +
            std::to_string(found) + ")";
    return false;
  }
  // UDC holds the controller's name while the gadget is bound and is empty otherwise. A gadget
  // found bound stays on its controller, and the name is kept because Plug writes it again.
  udc_ = ReadLine(fs::path(folder_) / "UDC");
  if (udc_.empty()) {
    // If the directory cannot be read the loop has no entries, and the check for an empty udc_
    // below reports it.
    for (const auto& entry : fs::directory_iterator("/sys/class/udc", ec)) {
      udc_ = entry.path().filename().string();
      break;
    }
    if (udc_.empty()) {
      error = "no USB device controller in /sys/class/udc (modprobe dummy_hcd)";
      return false;
    }
    if (!WriteUdc(udc_, error))
      return false;
  }
  bound_ = true;
  for (Pipe& pipe : pipes_) {
    // The nodes come with the binding.
    const fs::path function = pipe.node;
    // The path was copied into function first because this assignment overwrites it, and the error
    // below still needs it.
    pipe.node = NodeOf(function);
    if (pipe.node.empty()) {
      error = function.string() + ": no device node for the function";
      return false;
    }
    // Kept open across unbinding and binding: the function's node stays the same.
    pipe.fd = open(pipe.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (pipe.fd < 0) {
      error = "cannot open " + pipe.node + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void GadgetBoard::Send(int pipe, const std::vector<std::uint8_t>& report) {
  // The test for an empty report also protects begin() + 1 below. Reports sent while unbound are
  // dropped, not kept for the next plugging.
  if (pipe < 0 || pipe > 1 || report.empty() || !bound_)
    return;
  // The port interface numbers no reports: its reports go without the id byte.
  pipes_[pipe].outbox.emplace_back(pipe == 0 ? report.begin() + 1 : report.begin(), report.end());
  Flush(pipes_[pipe]);
}

// Writes queued reports in order, one write for each, and removes a report only after its write
// went through. True with reports left over means try later: AddPollFds then asks for POLLOUT and
// HandlePoll calls this again. False is a real write error, with the report still at the front.
bool GadgetBoard::Flush(Pipe& pipe) {
  while (!pipe.outbox.empty()) {
    const std::vector<std::uint8_t>& next = pipe.outbox.front();
    const ssize_t n = write(pipe.fd, next.data(), next.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      return true;  // the host has not taken the last one yet
    if (n < 0)
      return false;
    pipe.outbox.pop_front();
  }
  return true;
}

void GadgetBoard::AddPollFds(std::vector<pollfd>& fds) const {
  for (const Pipe& pipe : pipes_) {
    // Nothing is looked at while the gadget is unbound: its nodes only report the hang-up.
    const short events = static_cast<short>(POLLIN | (pipe.outbox.empty() ? 0 : POLLOUT));
    // An unbound gadget still adds its two entries: poll ignores a descriptor of -1, and the
    // positions HandlePoll counts on stay the same.
    fds.push_back({bound_ ? pipe.fd : -1, events, 0});
  }
}

bool GadgetBoard::HandlePoll(const std::vector<pollfd>& fds, std::size_t first) {
  bool got = false;
  for (int p = 0; p < 2; ++p) {
    Pipe& pipe = pipes_[p];
    const short revents = fds[first + static_cast<std::size_t>(p)].revents;
    if (revents & POLLOUT)
      Flush(pipe);
    if (!(revents & POLLIN))
      continue;
    std::uint8_t buffer[64];
    const ssize_t n = read(pipe.fd, buffer + 1, sizeof buffer - 1);
    if (n <= 0)
      continue;
    // What the host wrote, with the id byte the board's model expects: pipe 0's reports come
    // without one (usbhid drops the id 0 of an unnumbered report).
    std::vector<std::uint8_t> report;
    if (p == 0)
      report.push_back(0);
    // Four bytes read on pipe 0 become a report of five with 0 in front; on pipe 1 the bytes go on
    // as they were read.
    report.insert(report.end(), buffer + 1, buffer + 1 + n);
    board_.Emulator().HandleOutputReport(p, report);
    got = true;
  }
  return got;
}

bool GadgetBoard::WriteUdc(const std::string& name, std::string& error) {
  const std::string path = folder_ + "/UDC";
  std::ofstream out(path);
  out << name << "\n";
  // The stream buffers the name, so a refusal by the kernel shows only once close has written it
  // out; testing before that would miss it. An empty name writes a bare newline, which unbinds the
  // gadget.
  out.close();
  if (!out) {
    error = "cannot write \"" + name + "\" to " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool GadgetBoard::Unplug(std::string& error) {
  if (!bound_)
    return true;
  // The unbinding comes first, so when it fails the queues, bound_ and the emulated board stay as
  // they were.
  if (!WriteUdc("", error))
    return false;
  bound_ = false;
  // Reports left in the queues would otherwise reach the host after the next plugging, ahead of
  // the new ones.
  for (Pipe& pipe : pipes_)
    pipe.outbox.clear();
  board_.Emulator().Unplug();
  return true;
}

bool GadgetBoard::Plug(std::string& error) {
  if (bound_)
    return true;
  // As after power-up: the board comes back in its first state.
  board_.Emulator().Plug();
  if (!WriteUdc(udc_, error))
    return false;
  bound_ = true;
  return true;
}

bool GadgetBoards::Open(const std::vector<GadgetDescription>& descriptions,
                        const std::vector<std::unique_ptr<Board>>& boards, std::string& error) {
  for (const GadgetDescription& description : descriptions) {
    Board* served = nullptr;
    for (const auto& board : boards) {
      if (board->Name() == description.board)
        served = board.get();
    }
    if (served == nullptr) {
      error = "--gadget names board \"" + description.board + "\", which no --board gives";
      return false;
    }
    // Two gadgets on one board would make Of find the first one only, so the second is refused.
    if (Of(*served) != nullptr) {
      error = "two gadgets for board \"" + description.board + "\"";
      return false;
    }
    auto gadget = std::make_unique<GadgetBoard>(*served, description.folder);
    if (!gadget->Open(error))
      return false;
    // Added only once it is open; a gadget that failed is destroyed on return and closes the nodes
    // it had opened.
    gadgets_.push_back(std::move(gadget));
  }
  return true;
}

GadgetBoard* GadgetBoards::Of(const Board& board) {
  for (const auto& gadget : gadgets_) {
    // Boards are matched by address, not by name, so the caller must pass the very object that was
    // given to Open.
    if (&gadget->Served() == &board)
      return gadget.get();
  }
  return nullptr;
}

std::vector<std::string> GadgetBoards::Describe() const {
  std::vector<std::string> lines;
  for (const auto& gadget : gadgets_)
    lines.push_back("gadget " + gadget->Served().Name() + " " + gadget->Node(0) + " " +
                    gadget->Node(1));
  return lines;
}

void GadgetBoards::AddPollFds(std::vector<pollfd>& fds) const {
  for (const auto& gadget : gadgets_)
    gadget->AddPollFds(fds);
}

bool GadgetBoards::HandlePoll(const std::vector<pollfd>& fds, std::size_t first) {
  bool got = false;
  for (const auto& gadget : gadgets_) {
    // The call stands left of the "||" so that every gadget is handled even after an earlier one
    // got a report.
    got = gadget->HandlePoll(fds, first) || got;
    // Two is the number of entries each gadget adds in AddPollFds; the two must change together.
    first += 2;
  }
  return got;
}

}  // namespace qo::boardemu

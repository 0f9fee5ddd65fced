// Boards without hardware: a HID platform whose boards live in a board emulator process. The
// program is the client of the emulator's socket; both sides speak text lines ending in LF:
//
//   emulator -> program   attach SERIAL VID PID     a board with its two interfaces is plugged in
//   emulator -> program   detach SERIAL             the board is removed
//   emulator -> program   in SERIAL PIPE HEX        an input report arrives on pipe 0 or 1
//   program -> emulator   out SERIAL PIPE HEX       an output report is written to pipe 0 or 1
//   emulator -> program   ack-writes                every out line will be acknowledged
//   emulator -> program   ack SERIAL PIPE           the oldest unacknowledged out line to that
//                                                   board's pipe has been taken
//
// VID and PID are four hex digits, HEX is the whole report (report id first) as contiguous hex
// digits, and SERIAL is "-" for a board without a serial number.
//
// An emulator that models USB transfers sends ack-writes first on a connection, before any attach
// line; from then on a write returns once the emulator has acknowledged its report, as a USB write
// returns once its transfer is done, or ends with kErrorTimeout when no acknowledgement came within
// its time-out (the acknowledgement that comes later belongs to that report still). An emulator
// that never sends ack-writes gets the lines alone, and a write returns once its line went.
//
// Each board appears as two interfaces under one parent, pipe 0 with 5-byte reports and pipe 1
// with 8-byte reports, as the boards have them. A board plugged in again gets new interface paths,
// so devices opened on the earlier ones stay gone. When the emulator goes away every board is
// removed; the platform connects again by itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/board_events.h"
#include "platform/hid.h"

namespace qo::platform {

// ---- the line protocol, shared with the emulator ---------------------------------------------

struct EmuLine {
  enum class Kind { kAttach, kDetach, kIn, kOut, kAckWrites, kAck };
  Kind kind = Kind::kAttach;
  std::string serial;  // "" for a board without a serial number ("-" on the wire)
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  int pipe = 0;
  std::vector<std::uint8_t> report;
};

// One line without its LF (kAckWrites has no fields, kAck a serial and a pipe); nothing for
// anything malformed (unknown word, missing or extra field,
// pipe other than 0 or 1, odd or non-hex report, empty report, ids not four hex digits, a serial
// number with blanks or longer than 8 characters).
std::optional<EmuLine> ParseEmuLine(std::string_view line);
// The line with its LF.
std::string FormatEmuLine(const EmuLine& line);

// ---- the connection --------------------------------------------------------------------------

// A byte stream to the emulator. Send may be called from several threads at once (the caller
// keeps lines whole); Receive from one thread; Shutdown from any, and it makes a blocked Receive
// return.
class EmuLink {
 public:
  enum class SendResult {
    kSent,      // every byte went
    kTimedOut,  // the other side took nothing in time; nothing of `bytes` went
    kBroken,    // the stream is gone, or only part of `bytes` went: no line can follow
  };
  virtual ~EmuLink() = default;
  // Waits at most `timeoutMs` (kInfiniteTimeout: no limit) for the other side to take the bytes.
  virtual SendResult Send(std::string_view bytes, int timeoutMs) = 0;
  // Bytes received (blocking until some come); 0 when the stream ended or was shut down.
  virtual std::size_t Receive(char* buffer, std::size_t size) = 0;
  virtual void Shutdown() = 0;
};

// Where the emulator listens, as the program's "--boards emu:ADDRESS" option gives it:
// "tcp:HOST:PORT" for TCP (HOST a numeric IPv4 address such as 127.0.0.1), anything else the path
// of a Unix-domain socket. TCP is there for systems without Unix-domain sockets (Winsock under
// Wine has none); a Windows program is driven by the Linux emulator over the loopback address.
struct EmuAddress {
  enum class Kind { kUnixSocket, kTcp };
  Kind kind = Kind::kUnixSocket;
  std::string path;  // kUnixSocket
  std::string host;  // kTcp: dotted IPv4
  std::uint16_t port = 0;
};
// Nothing for an empty text, or a "tcp:" address whose host is no dotted IPv4 address or whose
// port is not 1..65535.
std::optional<EmuAddress> ParseEmuAddress(std::string_view text);
// The address as ParseEmuAddress reads it.
std::string FormatEmuAddress(const EmuAddress& address);

// The connections are made by each system's layer.
// Whether this system's build can reach a Unix-domain socket.
bool EmuUnixSocketsAvailable();
// Each gives null when it cannot connect, with the system's words for why in `reason` (when given).
// Connects to the Unix-domain stream socket at `path`; null when nobody listens there (or the
// system has no such sockets).
std::unique_ptr<EmuLink> ConnectEmuSocket(const std::string& path, std::string* reason = nullptr);
// Connects over TCP; null when nobody listens there or the host is no dotted IPv4 address.
std::unique_ptr<EmuLink> ConnectEmuTcp(const std::string& host, std::uint16_t port,
                                       std::string* reason = nullptr);
// Either of the above, as the address says.
std::unique_ptr<EmuLink> ConnectEmu(const EmuAddress& address, std::string* reason = nullptr);

// ---- the platform ----------------------------------------------------------------------------

class EmuHidPlatform final : public HidPlatform {
 public:
  // Gives the connection, or null with why not in `reason` (the system's words).
  using Connector = std::function<std::unique_ptr<EmuLink>(std::string& reason)>;
  // Called on the platform's reader thread for every interface that comes or goes, with the
  // board's ids, serial number, the interface's number (its pipe) and its path.
  using BoardListener = std::function<void(const BoardEvent& event)>;

  static constexpr std::uint16_t kPortReportLength = 5;
  // Writes that time out one after the other, on any board, before the emulator counts as
  // stalled: its connection is dropped, so its boards are removed until it answers again.
  static constexpr int kStalledAfterTimeouts = 3;
  static constexpr std::uint16_t kFunctionReportLength = 8;

  // Starts the reader thread, which connects with `connect` and tries again every `retry` while
  // there is no emulator. A listener given here hears of every board from the first connection
  // on, also of those the emulator had plugged in before. Without a connector there is no
  // reader thread: see ReadStream.
  explicit EmuHidPlatform(Connector connect,
                          std::chrono::milliseconds retry = std::chrono::milliseconds(250),
                          BoardListener listener = nullptr);
  // Stops and joins the reader thread. Devices still open fail from then on.
  ~EmuHidPlatform() override;
  EmuHidPlatform(const EmuHidPlatform&) = delete;
  EmuHidPlatform& operator=(const EmuHidPlatform&) = delete;

  // Replaces the listener. When it returns, the old one is not running and will not be called.
  void SetBoardListener(BoardListener listener);
  // For a platform made without a connector: reads the lines of `link` on the caller's thread
  // (the listener is called there) until it ends, then removes every board, as the reader thread
  // does with a connection. Tests and fuzzing drive the line reader this way without a thread
  // per stream. Its boards can be enumerated and opened meanwhile; writes to them fail, as there
  // is no connection to send them on. False, reading nothing, on a platform with a connector.
  bool ReadStream(EmuLink& link);
  // Waits up to `timeout` until the emulator is connected (true) or not (false) as asked.
  bool WaitConnected(bool connected, std::chrono::milliseconds timeout);
  // Waits up to `timeout` for the emulator's first board: true once one was announced. Nothing
  // marks the end of an emulator's announcements, so an emulator with no board plugged in (or
  // none answering) is waited for the whole time.
  bool WaitForFirstBoard(std::chrono::milliseconds timeout);
  // "" while the emulator is connected; else why the last try to connect failed, in the system's
  // words ("not tried yet" before the first try ended).
  std::string WhyNotConnected();
  // Serial numbers of the boards plugged in now, in the order they came.
  std::vector<std::string> Boards();

  int Enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
  std::unique_ptr<HidDevice> Open(const std::string& path, int* error) override;

 private:
  struct Shared;
  class Device;
  std::shared_ptr<Shared> shared_;
};

// The emulated boards as a program's entry wants them: the platform, and the queue its board
// events go to for the change monitor's thread (also those of boards the emulator had plugged
// in before the program connected).
struct EmulatedBoards {
  std::unique_ptr<EmuHidPlatform> hid;
  std::shared_ptr<QueuedBoardEvents> events;
};
EmulatedBoards MakeEmulatedBoards(EmuHidPlatform::Connector connect,
                                  std::chrono::milliseconds retry = std::chrono::milliseconds(250));

}  // namespace qo::platform

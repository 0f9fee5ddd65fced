// What a board should show, and the one thread that brings the board there. Callers (the loop,
// the switch reporting, a position dialog) change the wanted state and return at once; the writer
// sends only what differs from what the board last took, newest state per row and per port, so a
// slow board costs its callers nothing and never works through a queue of stale rows.
//
// The order of the reports keeps the board's protocol valid: a switch mode goes before the switch
// state requests it governs, the LED matrix mode before the rows it governs (the board starts
// from a dark matrix after it), the port read-back before the first port write.
//
// A board that stops taking reports is "not answering": it keeps its place, and as soon as it
// takes one again the writer sends its whole wanted state, so it shows exactly what was last
// asked for and never a mix of old and new rows. A board that is gone (unplugged) is not tried
// again.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "controller/protocol.h"

namespace qo {

// Receives one finished line for a person (no line end); called on the writer's thread.
using BoardStatusSink = std::function<void(const std::string& line)>;

// The writer's view of its board, for readers on any thread.
struct BoardWriteState {
  // Since when the board takes no reports; empty while it answers.
  std::optional<std::chrono::system_clock::time_point> notAnsweringSince;
  // When the board last took a report; empty until it took one.
  std::optional<std::chrono::system_clock::time_point> lastWritten;
  // The board was found gone (its writes fail as for an unplugged board).
  bool gone = false;
  // Something wanted has not been taken by the board yet.
  bool pending = false;
  // What the board is to show, as the bridge last set it: the matrix, its rows, and the ports
  // (a port is empty while nothing of it was set or read back).
  bool ledMatrixOn = false;
  protocol::LedMatrixRows rows{};
  std::array<std::optional<std::uint8_t>, 4> ports{};
};

class BoardWriter {
 public:
  // How the writer reaches its board. Each function runs on the writer's thread only.
  struct Io {
    // Writes one whole report; the system error (0 when the board took it).
    std::function<int(int pipe, std::span<const std::uint8_t> report)> write;
    // Asks the board for its four port values and waits for the answer. `error` is the error
    // of the request's write (0 when the board took the request); no values when there was no
    // valid answer.
    std::function<std::optional<std::array<std::uint8_t, 4>>(int& error)> readPortsBack;
    // Ends a write in progress and every later one at once; used only when stopping the writer
    // would otherwise wait for a board that does not take its report.
    std::function<void()> cancel;
  };

  // How long the writer waits before it tries a board again after a failed write, so that a
  // board that fails at once costs no CPU.
  static constexpr std::chrono::milliseconds kRetryPause{50};

  // `serial` names the board in status lines.
  BoardWriter(std::string serial, Io io, BoardStatusSink status);
  // Stops without waiting for the board (as Stop with no time to flush).
  ~BoardWriter();
  BoardWriter(const BoardWriter&) = delete;
  BoardWriter& operator=(const BoardWriter&) = delete;

  // Starts the thread. False when the system could not start it; the wanted state is then
  // kept but never sent.
  bool Start();
  bool Running() const { return thread_.joinable(); }

  // Sends what is still wanted until `flushUntil` (not at all to a board that does not answer
  // or is gone), then abandons whatever the board has not taken, cancelling a write in
  // progress, and joins the thread. Later changes are kept but not sent.
  void Stop(std::chrono::steady_clock::time_point flushUntil);

  // ---- the wanted state (any thread) ----

  bool LedMatrixOn() const;
  // Switches the matrix on or off; the wanted rows start dark either way. False when the
  // matrix is already in that state (nothing changes).
  bool SetLedMatrix(bool on);
  // Lets `change` edit the wanted rows in one step with the rows other callers set. -3 while
  // the matrix is off (nothing changes), else 0.
  int ChangeRows(const std::function<void(protocol::LedMatrixRows& rows)>& change);

  void SetSwitchMode(protocol::SwitchMode mode);
  // One switch state request, sent after any switch mode wanted before it.
  void RequestSwitchState();

  // A whole port. False for a port outside 0..3.
  bool SetPort(int port, std::uint8_t value);
  // One line of a port, with the boards' sense: `low` true pulls the line low. False for a port
  // or bit out of range; true otherwise, also when the line was already as wanted.
  bool SetPortLine(int port, int bit, bool low);

  // ---- what readers may know ----

  BoardWriteState State() const;
  // Waits until the board has taken everything wanted, or it is gone, or the writer ended, or
  // the time-out passed. True when nothing is pending.
  bool WaitUntilWritten(std::chrono::milliseconds timeout) const;

 private:
  struct Step;
  void Loop();
  // Lock held. The next report to send, or none when the board has everything.
  bool NextStepLocked(Step& step) const;
  bool PendingLocked() const;
  // Lock held: the board took nothing; from now on it gets its whole state again.
  void ForgetSentLocked();
  void Say(const std::string& line);

  const std::string serial_;
  Io io_;
  BoardStatusSink status_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;

  // Wanted, guarded by mutex_. Each change of a mode or of the ports takes a new generation, so
  // a change back and forth that the board never saw still goes out (the matrix mode darkens the
  // board, so on-off-on is not the same as on).
  struct Wanted {
    bool ledOn = false;
    std::uint32_t ledGeneration = 0;
    protocol::LedMatrixRows rows{};
    protocol::SwitchMode switchMode = protocol::SwitchMode::kOff;
    std::uint32_t switchGeneration = 0;
    // Values of the ports; while not known from the board, only the bits in portMask are
    // wanted, the others are read back first.
    std::array<std::uint8_t, 4> ports{0xFF, 0xFF, 0xFF, 0xFF};
    std::array<std::uint8_t, 4> portMask{};
    bool portsKnown = false;
    std::uint32_t portGeneration = 0;
    bool switchStateRequest = false;
  } wanted_;

  // What the board took, guarded by mutex_ (written only by the writer's thread).
  static constexpr std::uint32_t kNever = 0xFFFFFFFF;
  struct Sent {
    std::uint32_t ledGeneration = 0;
    protocol::LedMatrixRows rows{};
    std::uint32_t switchGeneration = 0;
    std::uint32_t portGeneration = 0;
    // The port generation whose read-back was tried already.
    std::uint32_t readBackGeneration = kNever;
  } sent_;

  std::optional<std::chrono::system_clock::time_point> notAnsweringSince_;
  std::optional<std::chrono::system_clock::time_point> lastWritten_;
  bool gone_ = false;
  bool stopping_ = false;  // send what is wanted, then end
  bool abandon_ = false;   // end now
  bool inWrite_ = false;   // the thread is in one of the Io functions
  bool finished_ = false;  // the thread has ended
  bool started_ = false;   // the thread runs or ran

  std::thread thread_;
};

}  // namespace qo

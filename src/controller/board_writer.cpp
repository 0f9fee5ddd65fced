/*
 * Brings a board to a wanted state from one background thread, so callers change that state
 * without waiting for the device. The setters edit wanted_ under the mutex and wake the thread;
 * Loop takes the next difference between wanted_ and sent_, writes it with the mutex released, and
 * records it in sent_ on success. Generation counters mark modes and ports as changed, while LED
 * rows are compared by content. A failed write makes the thread forget what was sent, so the state
 * goes out again once the board answers. Start has to succeed before anything is written, and Stop
 * ends the thread.
 */
#include "controller/board_writer.h"

#include <cstdio>
#include <utility>

#include "platform/system.h"
#include "platform/system_errors.h"
#include "platform/thread_start.h"

namespace qo {

namespace {

using Clock = std::chrono::system_clock;

std::string LocalClockText() {
  platform::LocalTime now;
  if (!platform::CurrentLocalTime(&now))
    return "an unknown time";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return text;
}

}  // namespace

// One report to the board, together with what Loop records in sent_ when it succeeds. These are
// copies taken under the mutex, so a setter that runs during the write does not alter them.
struct BoardWriter::Step {
  enum class Kind { kSwitchMode, kLedMode, kRow, kReadBack, kPorts, kSwitchRequest };
  Kind kind = Kind::kRow;
  int pipe = protocol::kFunctionPipe;
  protocol::FunctionReport function{};
  protocol::PortReport ports{};
  // What the board has once it took the report.
  std::uint32_t generation = 0;
  int row = 0;
  protocol::LedRow columns{};

  // The span points into this step, so the step must outlive the write. A read-back step has no
  // report of its own.
  std::span<const std::uint8_t> Report() const {
    if (pipe == protocol::kPortPipe)
      return ports;
    return function;
  }
};

BoardWriter::BoardWriter(std::string serial, Io io, BoardStatusSink status)
    : serial_(std::move(serial)), io_(std::move(io)), status_(std::move(status)) {}

BoardWriter::~BoardWriter() {
  // A deadline of now leaves no time for flushing; Stop still joins the thread before the members
  // are destroyed.
  Stop(std::chrono::steady_clock::now());
}

bool BoardWriter::Start() {
  if (thread_.joinable())
    return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset before the thread exists: after an earlier Stop, Loop would otherwise see the old
    // flags and leave at once.
    stopping_ = abandon_ = finished_ = false;
    started_ = true;
  }
  if (!platform::StartThread(thread_, "the writer of board " + serial_, "the board is not used",
                             [this] {
                               platform::UrgeCurrentThread(platform::ThreadUrgency::kBoard);
                               Loop();
                             })) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without this, WaitUntilWritten would sit out its whole time-out for a thread that does not
    // run.
    started_ = false;
    return false;
  }
  return true;
}

void BoardWriter::Stop(std::chrono::steady_clock::time_point flushUntil) {
  if (!thread_.joinable())
    return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Stopping goes in two stages: stopping_ lets Loop write what is pending, and abandon_ after the
  // deadline makes it leave without starting another step.
  stopping_ = true;
  changed_.notify_all();
  // A board that answers gets what is still wanted (the darkened matrix of a released board,
  // for one); one that does not is not waited for, also not while the writer tries it again.
  changed_.wait_until(lock, flushUntil, [this] {
    return finished_ || (inWrite_ && (notAnsweringSince_.has_value() || gone_));
  });
  abandon_ = true;
  changed_.notify_all();
  const bool stuck = inWrite_ && !finished_;
  // Released before the join, because Loop needs the mutex once more to finish.
  lock.unlock();
  // The write in progress would end only when the board takes it or its time-out passes.
  if (stuck && io_.cancel)
    io_.cancel();
  thread_.join();
}

// ---- the wanted state -----------------------------------------------------------------------

bool BoardWriter::LedMatrixOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wanted_.ledOn;
}

bool BoardWriter::SetLedMatrix(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (wanted_.ledOn == on)
    return false;
  wanted_.ledOn = on;
  // The counter makes the mode report pending. If the matrix is switched off and on again before
  // the thread gets to it, one report with the last mode goes out.
  ++wanted_.ledGeneration;
  // The board starts from a dark matrix after the mode report, either way.
  wanted_.rows = {};
  changed_.notify_all();
  return true;
}

int BoardWriter::ChangeRows(const std::function<void(protocol::LedMatrixRows& rows)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!wanted_.ledOn)
    return -3;
  // Runs with the mutex held, so the callback must not call this writer's locking methods. No
  // counter is raised, since NextStepLocked finds changed rows by comparing them.
  change(wanted_.rows);
  changed_.notify_all();
  return 0;
}

void BoardWriter::SetSwitchMode(protocol::SwitchMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  wanted_.switchMode = mode;
  // Raised even for the same mode, so each call has the mode sent again.
  ++wanted_.switchGeneration;
  changed_.notify_all();
}

void BoardWriter::RequestSwitchState() {
  std::lock_guard<std::mutex> lock(mutex_);
  wanted_.switchStateRequest = true;
  changed_.notify_all();
}

bool BoardWriter::SetPort(int port, std::uint8_t value) {
  if (port < 0 || port >= protocol::kDatalinePorts)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto p = static_cast<std::size_t>(port);
  wanted_.ports[p] = value;
  // All eight lines now count as set, so a later read-back cannot replace any of them.
  wanted_.portMask[p] = 0xFF;
  ++wanted_.portGeneration;
  changed_.notify_all();
  return true;
}

bool BoardWriter::SetPortLine(int port, int bit, bool low) {
  if (port < 0 || port >= protocol::kDatalinePorts || bit < 0 || bit > 7)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto p = static_cast<std::size_t>(port);
  // For bit 3 the mask is 0x08; setting it low turns a port byte of 0xFF into 0xF7, and setting it
  // high puts 0x08 back.
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  const std::uint8_t value = low ? 0 : mask;
  // A line whose value is known (from the board or set since) is only sent when it changes.
  const bool known = wanted_.portsKnown || (wanted_.portMask[p] & mask) != 0;
  if (known && (wanted_.ports[p] & mask) == value)
    return true;
  wanted_.ports[p] = static_cast<std::uint8_t>((wanted_.ports[p] & ~mask) | value);
  wanted_.portMask[p] = static_cast<std::uint8_t>(wanted_.portMask[p] | mask);
  ++wanted_.portGeneration;
  changed_.notify_all();
  return true;
}

// ---- readers --------------------------------------------------------------------------------

BoardWriteState BoardWriter::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  BoardWriteState state;
  state.notAnsweringSince = notAnsweringSince_;
  state.lastWritten = lastWritten_;
  state.gone = gone_;
  state.pending = PendingLocked();
  state.ledMatrixOn = wanted_.ledOn;
  state.rows = wanted_.rows;
  for (std::size_t p = 0; p < state.ports.size(); ++p) {
    // Lines neither set nor read back are shown as the writer would send them: high.
    if (wanted_.portsKnown || wanted_.portMask[p] != 0)
      state.ports[p] = wanted_.portsKnown
                           ? wanted_.ports[p]
                           : static_cast<std::uint8_t>((wanted_.ports[p] & wanted_.portMask[p]) |
                                                       (0xFF & ~wanted_.portMask[p]));
  }
  return state;
}

bool BoardWriter::WaitUntilWritten(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also ends early when the board is gone or no thread is running; the result then still tells
  // whether anything was left unwritten.
  changed_.wait_for(lock, timeout,
                    [this] { return !PendingLocked() || gone_ || finished_ || !started_; });
  return !PendingLocked();
}

// ---- the writer's thread --------------------------------------------------------------------

bool BoardWriter::PendingLocked() const {
  // Asks the same function that picks Loop's work, so what counts as pending and what gets written
  // cannot drift apart. The step itself is dropped.
  Step step;
  return NextStepLocked(step);
}

// Picks one step, with the mutex held by the caller. The order matters: the LED mode precedes the
// rows because its report darkens the matrix, and rows are considered only while the matrix is
// wanted on. Intermediate values are skipped: a row changed five times between two writes goes out
// once, with its last content.
bool BoardWriter::NextStepLocked(Step& step) const {
  if (wanted_.switchGeneration != sent_.switchGeneration) {
    step.kind = Step::Kind::kSwitchMode;
    step.function = protocol::BuildSwitchMatrixMode(wanted_.switchMode);
    step.generation = wanted_.switchGeneration;
    return true;
  }
  if (wanted_.ledGeneration != sent_.ledGeneration) {
    step.kind = Step::Kind::kLedMode;
    step.function = protocol::BuildLedMatrixMode(wanted_.ledOn);
    step.generation = wanted_.ledGeneration;
    return true;
  }
  if (wanted_.ledOn) {
    for (int row = 0; row < protocol::kLedRows; ++row) {
      const auto r = static_cast<std::size_t>(row);
      if (wanted_.rows[r] == sent_.rows[r])
        continue;
      step.kind = Step::Kind::kRow;
      step.row = row;
      step.columns = wanted_.rows[r];
      step.function = protocol::BuildLedMatrixRow(row, step.columns);
      return true;
    }
  }
  if (wanted_.portGeneration != sent_.portGeneration) {
    step.generation = wanted_.portGeneration;
    // A port write covers whole ports, so lines nobody set are read from the board first. One
    // completed attempt per generation is enough; if it brought no values, the write follows with
    // those lines high.
    if (!wanted_.portsKnown && sent_.readBackGeneration != wanted_.portGeneration) {
      step.kind = Step::Kind::kReadBack;
      return true;
    }
    step.kind = Step::Kind::kPorts;
    step.pipe = protocol::kPortPipe;
    std::array<std::int32_t, protocol::kDatalinePorts> values{};
    for (std::size_t p = 0; p < values.size(); ++p) {
      // Lines neither read back nor set go out high, as the board starts.
      values[p] = wanted_.portsKnown
                      ? wanted_.ports[p]
                      : (wanted_.ports[p] & wanted_.portMask[p]) | (0xFF & ~wanted_.portMask[p]);
    }
    step.ports = protocol::BuildPortWrite(values);
    return true;
  }
  if (wanted_.switchStateRequest) {
    step.kind = Step::Kind::kSwitchRequest;
    step.function = protocol::BuildSwitchStateRequest();
    return true;
  }
  return false;
}

// A pending switch-state request needs no handling here, as its flag is cleared only after a
// successful write.
void BoardWriter::ForgetSentLocked() {
  // Whatever the board took before may be lost with the report it did not take: everything
  // that was ever wanted goes out again, modes first.
  if (wanted_.switchGeneration != 0)
    sent_.switchGeneration = kNever;
  if (wanted_.ledGeneration != 0) {
    sent_.ledGeneration = kNever;
    sent_.rows = {};
  }
  if (wanted_.portGeneration != 0) {
    sent_.portGeneration = kNever;
    // Counts the read-back as done, so the retry goes straight to the port write.
    sent_.readBackGeneration = wanted_.portGeneration;
  }
}

void BoardWriter::Say(const std::string& line) {
  // Loop releases the mutex before calling this, so the sink may call State or a setter without a
  // deadlock.
  if (status_)
    status_(line);
}

void BoardWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Step step;
    // The predicate fills step under the same lock that is held when the wait returns, so the step
    // matches the wanted state at that moment.
    changed_.wait(lock, [&] {
      if (abandon_)
        return true;
      // While stopping, an answering board is served until nothing is pending; a gone or silent
      // one ends the thread at once.
      if (stopping_ && (gone_ || notAnsweringSince_ || !PendingLocked()))
        return true;
      return !gone_ && NextStepLocked(step);
    });
    if (abandon_ || (stopping_ && (gone_ || notAnsweringSince_ || !PendingLocked())))
      break;

    inWrite_ = true;
    // A slow board must not block the setters or State, so the device is reached without the
    // mutex.
    lock.unlock();
    int error = platform::kErrorSuccess;
    std::optional<std::array<std::uint8_t, 4>> readBack;
    if (step.kind == Step::Kind::kReadBack)
      readBack = io_.readPortsBack(error);
    else
      error = io_.write(step.pipe, step.Report());
    lock.lock();
    inWrite_ = false;
    if (abandon_)
      break;

    if (error == platform::kErrorSuccess) {
      switch (step.kind) {
        case Step::Kind::kSwitchMode:
          // Takes the step's generation, not the wanted one. If a setter raised it from 4 to 5
          // during the write, 4 is recorded and the newer mode stays pending.
          sent_.switchGeneration = step.generation;
          break;
        case Step::Kind::kLedMode:
          sent_.ledGeneration = step.generation;
          // The mode report left the board dark, so each row with a lit LED differs from this and
          // is sent next.
          sent_.rows = {};
          break;
        case Step::Kind::kRow:
          sent_.rows[static_cast<std::size_t>(step.row)] = step.columns;
          break;
        case Step::Kind::kReadBack:
          // Recorded even when no values came back; otherwise the same read-back would be chosen
          // again and again.
          sent_.readBackGeneration = step.generation;
          if (readBack) {
            // Set lines keep their wanted value and the rest take the board's: wanted 0x00 with
            // mask 0x08 and a read value of 0xFF give 0xF7. The current mask is used, so lines set
            // during the read win too.
            for (std::size_t p = 0; p < wanted_.ports.size(); ++p) {
              wanted_.ports[p] =
                  static_cast<std::uint8_t>((wanted_.ports[p] & wanted_.portMask[p]) |
                                            ((*readBack)[p] & ~wanted_.portMask[p]));
            }
            // From here on no further read-back is needed, and SetPortLine can skip a line that
            // already has the asked value.
            wanted_.portsKnown = true;
            // Lines that were set as the board has them already need no write.
            if (wanted_.portGeneration == step.generation && wanted_.ports == *readBack)
              sent_.portGeneration = step.generation;
          }
          break;
        case Step::Kind::kPorts:
          sent_.portGeneration = step.generation;
          break;
        case Step::Kind::kSwitchRequest:
          wanted_.switchStateRequest = false;
          break;
      }
      lastWritten_ = Clock::now();
      const bool wasSilent = notAnsweringSince_.has_value();
      notAnsweringSince_.reset();
      changed_.notify_all();
      if (wasSilent) {
        lock.unlock();
        Say("board " + serial_ + " answers again");
        lock.lock();
      }
      continue;
    }
    // A cancelled transfer ends the thread without calling the board silent.
    if (error == platform::kErrorOperationAborted)
      break;
    if (error == platform::kErrorDeviceGone) {
      // Unplugged: only the registry's next load can bring it back, as a new board.
      gone_ = true;
      // Wakes those waiting for a write. The thread itself then rests in the wait above until
      // Stop, since a gone board gets no more steps.
      changed_.notify_all();
      continue;
    }
    // The board did not take the report (in time).
    ForgetSentLocked();
    // Only the first failure of a silent spell sets the time and is reported; the next success
    // clears it.
    if (!notAnsweringSince_) {
      notAnsweringSince_ = Clock::now();
      changed_.notify_all();
      lock.unlock();
      Say("board " + serial_ + " is not answering since " + LocalClockText() +
          "; it keeps its place and gets the current state as soon as it answers again (if "
          "it stays so, check its USB cable and power)");
      lock.lock();
    }
    // New wanted values do not shorten the pause, so a silent board is not tried at the pace of
    // the setters; stopping does.
    changed_.wait_for(lock, kRetryPause, [this] { return abandon_ || stopping_; });
  }
  // Set on each way out of the loop, as Stop and WaitUntilWritten rely on it to end their waits.
  finished_ = true;
  changed_.notify_all();
}

}  // namespace qo

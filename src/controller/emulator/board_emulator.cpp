/*
 * Plays one board in memory: output reports change its lamp, port, I2C and switch-reporting state,
 * and its input reports go to a sink. One mutex guards that state. Handlers run with it held and
 * only append to the outbox; Deliver then empties the outbox, releasing the mutex around each sink
 * call. The board's layout is read back from its encoded memory image, and the same image answers
 * the host's I2C reads. The query methods show what the host has made the board display.
 */
#include "controller/emulator/board_emulator.h"

#include <algorithm>
#include <utility>

namespace qo {

namespace p = protocol;

namespace {

// The first source present wins: a ready image, then a blank memory, then given contents, then the
// standard contents of the type. The update level is applied only to contents encoded here, so it
// has no effect on a ready or blank image.
p::BoardMemoryImage MakeMemory(const BoardEmulator::Options& options) {
  if (options.memory)
    return *options.memory;
  if (options.blankMemory)
    return p::BlankBoardMemory();
  p::BoardMemoryContents contents =
      options.contents ? *options.contents : BoardEmulator::StandardContents(options.boardType);
  if (options.updateLevel)
    contents.updateLevel = static_cast<std::uint8_t>(*options.updateLevel);
  return p::EncodeBoardMemory(contents);
}

// The layout comes from the image and not from the options, so an image that names another board
// type than the options decides what Snapshot shows.
ControllerInfo ReadLayout(const p::BoardMemoryImage& memory, const std::string& serial) {
  ControllerInfo info;
  p::ImageMemoryReader reader(memory);
  p::FillControllerInfoFromMemory(reader, serial, info);
  return info;
}

// For example {3, 7} gives "3 7", and an empty list gives "none".
std::string JoinNumbers(const std::vector<int>& numbers) {
  if (numbers.empty())
    return "none";
  std::string text;
  for (int n : numbers) {
    if (!text.empty())
      text += ' ';
    text += std::to_string(n);
  }
  return text;
}

}  // namespace

// The type is split into two bytes, 0x3318 into 0x33 and 0x18. A type without a case gets only
// these two; its other fields keep their defaults.
p::BoardMemoryContents BoardEmulator::StandardContents(int boardType) {
  p::BoardMemoryContents c;
  c.typeHigh = static_cast<std::uint8_t>((boardType >> 8) & 0xFF);
  c.typeLow = static_cast<std::uint8_t>(boardType & 0xFF);
  switch (boardType) {
    case 0x3318:  // radio panel: two 6-digit displays, backlight on digits 14-15, 7 lamps
      c.features = p::kFeatureSwitches | p::kFeatureLeds | p::kFeatureDigits;
      c.switchFirst = 1, c.switchLast = 16;
      c.ledFirst = 97, c.ledLast = 104;
      c.digitFirst = 1, c.digitLast = 15;
      c.updateLevel = 1;
      c.date = {14, 3, 11};
      break;
    case 0x3401:  // radio panel: selection on dataline port 1, backlight on digit 14
      c.features = p::kFeatureSwitches | p::kFeatureDigits | p::kFeatureDatalines;
      c.switchFirst = 1, c.switchLast = 16;
      c.digitFirst = 1, c.digitLast = 14;
      c.datalineFirst = 9, c.datalineLast = 16;
      c.updateLevel = 1;
      c.date = {22, 9, 12};
      break;
    case 0x3305:  // transponder panel: code on digits 2-5, backlight 6-7, four legend lamps
      c.features = p::kFeatureSwitches | p::kFeatureLeds | p::kFeatureDigits;
      c.switchFirst = 1, c.switchLast = 24;
      c.ledFirst = 1, c.ledLast = 4;
      c.digitFirst = 2, c.digitLast = 7;
      c.updateLevel = 2;
      c.date = {7, 6, 13};
      break;
    case 0x3402:  // transponder panel: legend lamps on datalines from update level 2 on
      c.features = p::kFeatureSwitches | p::kFeatureLeds | p::kFeatureDigits | p::kFeatureDatalines;
      c.switchFirst = 1, c.switchLast = 24;
      c.ledFirst = 1, c.ledLast = 4;
      c.digitFirst = 2, c.digitLast = 7;
      c.datalineFirst = 9, c.datalineLast = 16;
      c.updateLevel = 3;
      c.date = {19, 2, 14};
      break;
    default:
      break;
  }
  return c;
}

// layout_ is built from memory_, so memory_ has to be declared before it in the class: members are
// initialised in declaration order, whatever the order of this list. PowerUp needs no lock here
// because no other thread can know the object yet.
BoardEmulator::BoardEmulator(Options options)
    : serialNumber_(options.serialNumber),
      productId_(options.productId),
      boardType_(options.boardType),
      memory_(MakeMemory(options)),
      layout_(ReadLayout(memory_, options.serialNumber)) {
  PowerUp();
}

void BoardEmulator::SetInputReportSink(InputReportSink sink) {
  std::unique_lock<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
  if (delivering_ && deliverer_ != std::this_thread::get_id()) {
    sinkIdle_.wait(lock, [this] { return !inSink_; });
  }
}

// Resets what a board loses without power. The memory image, switch positions, record of written
// reports and pending I2C faults stay, so a switch held closed is still closed after replugging.
// Once the object is shared, the caller must hold the mutex.
void BoardEmulator::PowerUp() {
  i2cMode_ = false;
  i2cPointer_ = 0;
  ledMatrixOn_ = false;
  rows_ = {};
  ports_.fill(0xFF);  // outputs float high: every line off
  switchMode_ = p::SwitchMode::kOff;
}

// Only queues, and needs the mutex held; the public method that led here calls Deliver afterwards.
// Reports of an unplugged board are dropped.
void BoardEmulator::Send(int pipe, std::vector<std::uint8_t> bytes) {
  if (plugged_)
    outbox_.push_back({pipe, std::move(bytes)});
}

// Enters and returns with the lock held but gives it up around each sink call, so state may have
// changed by the return. A caller that finds another delivery running returns at once, and its
// reports may reach the sink later.
void BoardEmulator::Deliver(std::unique_lock<std::mutex>& lock) {
  // One thread delivers at a time, so the sink sees reports in the order the board made them;
  // reports made meanwhile by other threads (or by the sink itself) are taken along here.
  if (delivering_)
    return;
  delivering_ = true;
  while (!outbox_.empty()) {
    Outgoing next = std::move(outbox_.front());
    outbox_.pop_front();
    // A copy, because sink_ may be replaced while the call runs without the lock.
    InputReportSink sink = sink_;
    lock.unlock();
    // Without a sink the report is discarded, not kept for a later one.
    if (sink)
      sink(next.pipe, std::move(next.bytes));
    lock.lock();
  }
  delivering_ = false;
}

// Returns whether the board took the report. A function report of the right length counts as taken
// even when its id is unknown or its request is refused; a port report must parse. Reports to an
// unplugged board are refused but still recorded.
bool BoardEmulator::HandleOutputReport(int pipe, std::span<const std::uint8_t> report) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool accepted = false;
  if (plugged_) {
    if (pipe == p::kPortPipe) {
      if (const auto ports = p::ParsePortWrite(report)) {
        ports_ = *ports;
        accepted = true;
      }
    } else if (pipe == p::kFunctionPipe && report.size() == p::kFunctionReportLength) {
      p::FunctionReport r;
      std::copy(report.begin(), report.end(), r.begin());
      HandleFunctionReport(r);
      accepted = true;
    }
  }
  // Recorded before Deliver, so a sink that asks for the written reports already finds the one
  // that caused its answer. At the limit the oldest goes first.
  if (written_.size() == kWrittenReportLimit)
    written_.pop_front();
  written_.push_back({pipe, std::vector<std::uint8_t>(report.begin(), report.end()), accepted});
  Deliver(lock);
  return accepted;
}

// Each I2C answer, read or write, uses up one pending fault, a swallowed one included: with
// kNoAnswer and a count of 2, two answers vanish and the third arrives. The request has been
// carried out by then, so the memory pointer has moved even if the host hears nothing.
void BoardEmulator::AnswerI2C(p::FunctionReport answer) {
  if (faultsLeft_ > 0) {
    --faultsLeft_;
    switch (fault_) {
      case I2CFault::kErrorBit:
        answer[1] |= 0x80;
        break;
      case I2CFault::kWrongId:
        answer[0] = answer[0] == p::id::kI2CWrite ? p::id::kI2CRead : p::id::kI2CWrite;
        break;
      case I2CFault::kNoAnswer:
        return;
    }
  }
  Send(p::kFunctionPipe, std::vector<std::uint8_t>(answer.begin(), answer.end()));
}

void BoardEmulator::HandleFunctionReport(const p::FunctionReport& r) {
  switch (r[0]) {
    case p::id::kI2CMode:
      i2cMode_ = r[1] != 0;
      break;
    case p::id::kI2CWrite: {
      // Only the board's own memory (index 1) sits on the bus; any other address is not
      // acknowledged, and neither is anything while the I2C mode is off.
      p::FunctionReport answer = {p::id::kI2CWrite, 0};
      // An accepted write only sets the read pointer; no memory byte changes.
      if (i2cMode_ && r[1] == 0x82 && r[2] == p::I2CWriteAddress(1)) {
        i2cPointer_ = r[3];
      } else {
        answer[1] = 0x80;
      }
      AnswerI2C(answer);
      break;
    }
    case p::id::kI2CRead: {
      p::FunctionReport answer = {p::id::kI2CRead, 0};
      // One to four bytes, placed from answer[2] on. A refused read leaves the pointer where it
      // was.
      const int count = r[1];
      if (i2cMode_ && count >= 1 && count <= 4 && r[2] == p::I2CReadAddress(1)) {
        for (int i = 0; i < count; ++i) {
          answer[static_cast<std::size_t>(2 + i)] = memory_[i2cPointer_];
          // The pointer carries on between reads: set to 0x10, a read of 4 returns 0x10 to 0x13
          // and the next starts at 0x14. The cast wraps 255 to 0.
          i2cPointer_ = static_cast<std::uint8_t>(i2cPointer_ + 1);
        }
      } else {
        answer[1] = 0x80;
      }
      AnswerI2C(answer);
      break;
    }
    case p::id::kLedMatrixMode:
      ledMatrixOn_ = r[1] != 0;
      rows_ = {};  // the program forgets its rows after this report, so the board does too
      break;
    case p::id::kLedMatrixRow:
      // Rows are stored even while the matrix is off, but switching it on clears them, so they do
      // not appear later. A row that does not parse changes nothing.
      if (const auto row = p::ParseLedMatrixRow(r)) {
        rows_[static_cast<std::size_t>(row->row)] = row->columns;
      }
      break;
    case p::id::kSwitchMatrixMode:
      // Larger values leave the mode as it is, which keeps the cast, and the lookup by mode in
      // Snapshot, within the three known modes. A mode change sends no switch state by itself.
      if (r[1] <= 2)
        switchMode_ = static_cast<p::SwitchMode>(r[1]);
      break;
    case p::id::kSwitchStateALow:
      if (switchMode_ != p::SwitchMode::kOff)
        QueueSwitchState();
      break;
    case p::id::kPortReadBack:
      // Goes straight to Send, so injected I2C faults do not touch it.
      Send(p::kFunctionPipe,
           {p::id::kPortReadBack, ports_[0], ports_[1], ports_[2], ports_[3], 0, 0, 0});
      break;
    default:
      break;  // reports this board does not know are taken and ignored
  }
}

// Sends the whole state, not just the change; the upper 64 switches are included only in
// 128-switch mode.
void BoardEmulator::QueueSwitchState() {
  const bool highBytes = switchMode_ == p::SwitchMode::kSwitches128;
  for (const p::FunctionReport& report : p::BuildSwitchStateReports(switches_, highBytes)) {
    Send(p::kFunctionPipe, std::vector<std::uint8_t>(report.begin(), report.end()));
  }
}

bool BoardEmulator::Press(int number) {
  return SetSwitch(number, true);
}

bool BoardEmulator::Release(int number) {
  return SetSwitch(number, false);
}

// True means the switch exists and the board is plugged in, not that a report went out. Pressing a
// closed switch again sends nothing.
bool BoardEmulator::SetSwitch(int number, bool closed) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!plugged_ || !p::PlaceOfSwitch(number))
    return false;
  const p::SwitchWords before = switches_;
  switches_ = p::WithSwitch(switches_, number, closed);
  // Switch 70 in 64-switch mode is stored silently; it shows once the host selects 128 switches
  // and asks for the state.
  const bool visible = number <= 64 || switchMode_ == p::SwitchMode::kSwitches128;
  if (switches_ != before && visible && switchMode_ != p::SwitchMode::kOff)
    QueueSwitchState();
  Deliver(lock);
  return true;
}

void BoardEmulator::InjectInputReport(int pipe, std::vector<std::uint8_t> report) {
  std::unique_lock<std::mutex> lock(mutex_);
  Send(pipe, std::move(report));
  Deliver(lock);
}

// Replaces any faults still pending; a count of 0 or less cancels them.
void BoardEmulator::InjectI2CFaults(I2CFault fault, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  faultsLeft_ = std::max(0, count);
}

// Queued reports are lost, though one already handed to the sink still arrives. Lamps, ports and
// modes stay readable until Plug resets them.
void BoardEmulator::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  plugged_ = false;
  outbox_.clear();
}

void BoardEmulator::Plug() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Plugging in a board that is already plugged must not reset its state.
  if (plugged_)
    return;
  plugged_ = true;
  PowerUp();
}

bool BoardEmulator::IsPlugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugged_;
}

bool BoardEmulator::LedMatrixEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ledMatrixOn_;
}

p::LedMatrixRows BoardEmulator::LedRows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_;
}

bool BoardEmulator::IsLedLit(int number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ledMatrixOn_ && p::IsLedSet(rows_, number);
}

std::string BoardEmulator::DigitsText(int first, int last) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return p::DigitsText(ledMatrixOn_ ? rows_ : p::LedMatrixRows{}, first, last);
}

std::array<std::uint8_t, 4> BoardEmulator::DatalinePorts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_;
}

bool BoardEmulator::IsDatalineOn(int dataline) const {
  const std::optional<p::DatalinePlace> place = p::PlaceOfDataline(dataline);
  if (!place)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Lines are active low: a port byte of 0xFE means only the line at bit 0 is on.
  return ((ports_[static_cast<std::size_t>(place->port)] >> place->bit) & 1) == 0;
}

p::SwitchMode BoardEmulator::SwitchReportingMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return switchMode_;
}

bool BoardEmulator::I2CModeOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return i2cMode_;
}

p::SwitchWords BoardEmulator::SwitchState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return switches_;
}

std::vector<BoardEmulator::WrittenReport> BoardEmulator::WrittenReports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {written_.begin(), written_.end()};
}

void BoardEmulator::ClearWrittenReports() {
  std::lock_guard<std::mutex> lock(mutex_);
  written_.clear();
}

// Built under one lock, so all its lines describe the same moment.
std::string BoardEmulator::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const p::LedMatrixRows shown = ledMatrixOn_ ? rows_ : p::LedMatrixRows{};

  // A column that carries fitted lamps is not a digit, even inside the fitted digit range.
  auto columnHasLamps = [&](int position) {
    // With 8 rows to a column, position 13 covers LEDs 97 to 104. Any overlap with the fitted LED
    // range makes it a lamp column.
    const int firstLed = (position - 1) * p::kLedRows + 1;
    const int lastLed = firstLed + p::kLedRows - 1;
    return layout_.LedCount > 0 && layout_.LedFirst <= lastLed && layout_.LedLast >= firstLed;
  };
  // One extra element lets positions, which start at 1, serve as indexes.
  std::vector<bool> isDigit(p::kDigitPositions + 1, false);
  if (layout_.DigitCount > 0) {
    // Clamped, because the range comes from the memory image and could otherwise index outside the
    // vector.
    for (int pos = std::max(1, layout_.DigitFirst);
         pos <= std::min(p::kDigitPositions, layout_.DigitLast); ++pos) {
      isDigit[static_cast<std::size_t>(pos)] = !columnHasLamps(pos);
    }
  }

  std::string text = "board " + std::string(layout_.BoardType[0] ? layout_.BoardType : "????") +
                     " serial " + (serialNumber_.empty() ? "-" : serialNumber_) + " product " +
                     std::to_string(productId_) + (plugged_ ? " plugged" : " unplugged") + "\n";
  const char* modes[] = {"off", "64 switches", "128 switches"};
  text += std::string("led matrix ") + (ledMatrixOn_ ? "on" : "off") + ", switch reporting " +
          modes[static_cast<int>(switchMode_)] + ", i2c " + (i2cMode_ ? "on" : "off") + "\n";

  // Joins neighbouring digits into one line and breaks at lamp columns: digits 1-15 with lamps in
  // column 13 print as 1-12 and 14-15.
  for (int pos = 1; pos <= p::kDigitPositions;) {
    if (!isDigit[static_cast<std::size_t>(pos)]) {
      ++pos;
      continue;
    }
    int end = pos;
    while (end + 1 <= p::kDigitPositions && isDigit[static_cast<std::size_t>(end + 1)])
      ++end;
    text += "digits " + std::to_string(pos) + "-" + std::to_string(end) + ": \"" +
            p::DigitsText(shown, pos, end) + "\"\n";
    pos = end + 1;
  }

  std::vector<int> lamps;
  for (int led = 1; led <= p::kLedCount; ++led) {
    const int position = (led - 1) / p::kLedRows + 1;
    // Lit LEDs outside the digit columns are listed even when the layout has no lamp there, so
    // writes to unfitted places show up.
    if (!isDigit[static_cast<std::size_t>(position)] && p::IsLedSet(shown, led)) {
      lamps.push_back(led);
    }
  }
  text += "lamps lit: " + JoinNumbers(lamps) + "\n";

  std::vector<int> datalines;
  for (int d = 1; d <= p::kDatalines; ++d) {
    const p::DatalinePlace place = *p::PlaceOfDataline(d);
    if (((ports_[static_cast<std::size_t>(place.port)] >> place.bit) & 1) == 0) {
      datalines.push_back(d);
    }
  }
  text += "datalines on: " + JoinNumbers(datalines) + "\n";

  std::vector<int> closed;
  for (int s = 1; s <= p::kMaxSwitches; ++s) {
    if (p::IsSwitchSet(switches_, s))
      closed.push_back(s);
  }
  text += "switches closed: " + JoinNumbers(closed) + "\n";
  return text;
}

}  // namespace qo

// The board object as the registry and the modules hold it: attaching a board and releasing it,
// and the operations that change what the board should show (LED matrix, digits, dataline
// ports); its writer (board_writer.cpp) sends the changes, so none of them waits for the board.
#include "controller/ondrix_controller.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "controller/ondrix_controller_impl.h"

namespace qo {

COndrixController::COndrixController() : impl_(std::make_unique<Impl>(*this)) {
  for (auto& pair : impl_->typeCache)
    pair = {-1, -1};
}

// Closes while `impl_` and the table entry still exist; the base destructor then leaves the entry
// open, because AttachDevice sets `handle_not_owned_`.
COndrixController::~COndrixController() {
  Close();
}

void COndrixController::AttachDevice(DeviceTable* table, DeviceHandle handle,
                                     BoardStatusSink status) {
  Impl& impl = *impl_;
  // An earlier writer has to stop before `table_` and `device_` change: its callbacks read both
  // through `self` at each call and would otherwise send the old board's reports to the new one. A
  // deadline of now gives it no time to flush.
  if (impl.writer)
    impl.writer->Stop(std::chrono::steady_clock::now());
  table_ = table;
  device_ = handle;
  handle_not_owned_ = true;
  // Forced, so that a serial number cached from an earlier attachment is not simply reused.
  const std::string serial = CHidBoard::GetSerialNumber(true);
  // Copied here because the parameter is moved into the writer below.
  impl.status = status;
  impl.writer = std::make_unique<BoardWriter>(serial.empty() ? "-" : serial, impl.WriterIo(),
                                              std::move(status));
  impl.writer->Start();
}

bool COndrixController::IsWriterRunning() const {
  return impl_->writer && impl_->writer->Running();
}

BoardWriteState COndrixController::GetWriteState() const {
  if (!impl_->writer)
    return BoardWriteState{};
  return impl_->writer->State();
}

// Without a writer nothing is waiting to be sent, so the answer is true.
bool COndrixController::WaitUntilWritten(int timeoutMs) {
  return !impl_->writer || impl_->writer->WaitUntilWritten(std::chrono::milliseconds(timeoutMs));
}

// The callbacks capture this Impl, so it must outlive any writer that uses them.
BoardWriter::Io COndrixController::Impl::WriterIo() {
  BoardWriter::Io io;
  io.write = [this](int pipe, std::span<const std::uint8_t> report) {
    const int length = static_cast<int>(report.size());
    // Only a complete report counts as written; a short count or -1 falls through to the error
    // path.
    if (self.Write(pipe, report.data(), length) == length)
      return static_cast<int>(platform::kErrorSuccess);
    const int error = GetLastDeviceError();
    // A failed write that left no error code must not reach the writer as success, so a general
    // failure stands in.
    return error == platform::kErrorSuccess ? static_cast<int>(platform::kErrorGenFailure) : error;
  };
  io.readPortsBack = [this](int& error) {
    // Held for the whole read-back, so that no other exchange taking this lock can mix its reports
    // with this one.
    std::lock_guard<ExchangeLock> exchange(lock);
    Channel channel(self);
    auto values = protocol::ReadPortsBack(channel);
    error = channel.sendError;
    return values;
  };
  io.cancel = [this] {
    if (self.table_ != nullptr)
      self.table_->AbandonDevice(self.device_);
  };
  return io;
}

// Asks the cheapest source first: no table, then the writer's own finding, then the table. An
// invalid-parameter error after the table's answer also counts as gone.
bool COndrixController::Impl::BoardGone() {
  bool gone = self.table_ == nullptr || (writer && writer->State().gone);
  if (!gone) {
    gone = self.table_->IsDeviceRemoved(self.device_) ||
           GetLastDeviceError() == platform::kErrorInvalidParameter;
  }
  // Gives callers that only return false or -1 one uniform reason to log.
  if (gone)
    SetLastDeviceError(platform::kErrorDeviceGone);
  return gone;
}

// ---------------------------------------------------------------------------------------------
// LED matrix and digits

bool COndrixController::Enable(bool on) {
  Impl& impl = *impl_;
  if (impl.writer && impl.writer->LedMatrixOn() == on)
    return true;
  // Also protects the writer access below: without a table the board counts as gone, and
  // AttachDevice sets table and writer together.
  if (impl.BoardGone())
    return false;
  // The board starts from a dark matrix either way; the writer sends the mode before any row.
  impl.writer->SetLedMatrix(on);
  return true;
}

int COndrixController::SetLEDRow(int row, int col0, int col1, int col2, int col3) {
  Impl& impl = *impl_;
  if (!impl.writer || !impl.writer->LedMatrixOn())
    return -3;
  if (row < 0 || row >= protocol::kLedRows)
    return -1;
  if (impl.BoardGone())
    return -1;
  const int columns[4] = {col0, col1, col2, col3};
  return impl.writer->ChangeRows([&](protocol::LedMatrixRows& rows) {
    protocol::LedRow& next = rows[static_cast<std::size_t>(row)];
    // With columns 0x0F, -1, -1, 0x80, bytes 0 and 3 are replaced and bytes 1 and 2 keep their
    // value. To write 0xFF pass 255, since -1 means keep.
    for (std::size_t i = 0; i < 4; ++i) {
      if (columns[i] != -1)
        next[i] = static_cast<std::uint8_t>(columns[i]);
    }
  });
}

// The upper limit is checked before the matrix state, so a number that is too high gives -1 even
// with the matrix off, while 0 gives -3 when it is off and 0 when it is on.
int COndrixController::SetLED(int number, bool on) {
  Impl& impl = *impl_;
  if (number > protocol::kLedCount)
    return -1;
  if (!impl.writer || !impl.writer->LedMatrixOn())
    return -3;
  // Numbers below 1 name no LED; nothing to change.
  const auto place = protocol::PlaceOfLed(number);
  if (!place)
    return 0;
  if (impl.BoardGone())
    return -1;
  return impl.writer->ChangeRows([&](protocol::LedMatrixRows& rows) {
    protocol::LedRow& row = rows[static_cast<std::size_t>(place->row)];
    row = protocol::WithBit(row, *place, on);
  });
}

int COndrixController::SetSevenSegment(int firstDigit, const char* text, int width, int justify,
                                       char fill) {
  Impl& impl = *impl_;
  if (!impl.writer || !impl.writer->LedMatrixOn())
    return -3;
  if (!text)
    return 0;
  if (impl.BoardGone())
    return -1;
  // Computes the new rows from the writer's current ones, passed in as the starting point.
  return impl.writer->ChangeRows([&](protocol::LedMatrixRows& rows) {
    rows = protocol::RowsForSevenSegment(rows, firstDigit, text, width, justify, fill);
  });
}

// ---------------------------------------------------------------------------------------------
// Dataline ports

bool COndrixController::SetDatalinePort(int port, std::uint8_t value) {
  // Unlike the LED operations, ports do not depend on the LED matrix being on.
  Impl& impl = *impl_;
  if (port < 0 || port >= protocol::kDatalinePorts)
    return false;
  if (impl.BoardGone())
    return false;
  return impl.writer->SetPort(port, value);
}

bool COndrixController::SetDatalineBit(int port, int bit, bool on) {
  Impl& impl = *impl_;
  if (port < 0 || port >= protocol::kDatalinePorts || bit < 0 || bit > 7)
    return false;
  if (impl.BoardGone())
    return false;
  // On pulls the line low, which switches the connected indicator on.
  return impl.writer->SetPortLine(port, bit, on);
}

void COndrixController::Close() {
  Close(std::chrono::steady_clock::now() + kReleaseFlushTime);
}

// Order matters: the matrix is switched off while the writer still runs, so that Stop can send
// that change before `flushUntil`. The writer object stays, stopped, so a second Close, as from
// the destructor, finds it again.
void COndrixController::Close(std::chrono::steady_clock::time_point flushUntil) {
  Impl& impl = *impl_;
  impl.reading = false;
  if (table_ && table_->IsDeviceHandleValid(device_) && !table_->IsDeviceRemoved(device_))
    Enable(false);
  StopSwitchReader();
  impl.switchesEnabled = false;
  if (impl.writer)
    impl.writer->Stop(flushUntil);
  impl.i2cMarker.reset();
  impl.sharedRecord.reset();
}

}  // namespace qo

#include "link/orvik_socket.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "logging/log_file.h"

namespace qo {
namespace {

// The C library's reading of a decimal integer: leading white space, an optional sign, then
// digits up to the first other character; 0 without digits. Clamped to 32 bits like strtol on
// the platform the simulator's numbers were designed for.
std::int32_t ParseLeadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t magnitude = 0;
  const std::int64_t limit = negative ? -std::int64_t{INT32_MIN} : std::int64_t{INT32_MAX};
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

void SleepPause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

int LoadStageOf(std::string_view line) {
  if (line == "load1")
    return 1;
  if (line == "load2")
    return 2;
  if (line == "load3")
    return 3;
  return 0;
}

}  // namespace

COrvikSocket::COrvikSocket(OrvikSocketNotify* notify,
                           std::unique_ptr<platform::TcpTransport> transport, CLogFile* log)
    : notify_(notify), transport_(std::move(transport)), log_(log), pause_(SleepPause) {
  transport_->SetEvents(this);
}

COrvikSocket::~COrvikSocket() {
  transport_->SetEvents(nullptr);
  transport_->Close();
}

bool COrvikSocket::Create() {
  ForgetConnection();
  lastError_ = transport_->Create();
  return lastError_ == 0;
}

bool COrvikSocket::Connect(std::string_view server, unsigned port) {
  lastError_ = transport_->Connect(server, port);
  return lastError_ == 0;
}

void COrvikSocket::Close() {
  transport_->Close();
  ForgetConnection();
}

void COrvikSocket::SetLoadStagePause(PauseFunction pause) {
  pause_ = pause ? std::move(pause) : PauseFunction(SleepPause);
}

void COrvikSocket::SetLoadStageTimer(TimerFunction timer) {
  timer_ = std::move(timer);
}

void COrvikSocket::SetLaterTurn(LaterTurnFunction later, std::chrono::nanoseconds budget) {
  laterTurn_ = std::move(later);
  turnBudget_ = budget;
}

int COrvikSocket::AddMonitoredVariable(std::string_view name) {
  std::lock_guard<std::mutex> lock(dataLock_);
  if (monitoredNameSet_.contains(name))
    return kAlreadyMonitored;
  monitoredNames_.emplace_back(name);
  monitoredNameSet_.emplace(name);
  return 0;
}

int COrvikSocket::AddSentVariable(std::string_view name) {
  std::lock_guard<std::mutex> lock(dataLock_);
  return sentNameSet_.emplace(name).second ? 0 : kAlreadyMonitored;
}

int COrvikSocket::SetVariable(std::string_view name, std::string_view value, bool loopback) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(dataLock_);
    auto it = entriesByName_.find(name);
    // While the lexicon arrives, and while what waited for it goes out, a change waits behind
    // the ones before it, so the simulator gets them all in the order they were made.
    if ((lexiconArriving_ || sendingHeld_) &&
        (it == entriesByName_.end() || !held_.empty() || sendingHeld_)) {
      held_.push_back(HeldValue{std::string(name), std::string(value), loopback});
      if (held_.size() > kMaxHeldValues) {
        held_.pop_front();
        if (heldDropped_++ == 0 && log_ != nullptr) {
          LogMessage(*log_, 1, "COrvikSocket::SetVariable",
                     "More than %zu changes waited for the simulator's lexicon; the oldest are "
                     "dropped\n",
                     kMaxHeldValues);
        }
      }
      return kHeldForLexicon;
    }
    if (it == entriesByName_.end())
      return kNotInLexicon;
    // Room for "=", the value and the CR LF SendLine adds, so the line is built once.
    line.reserve(it->second.code.size() + value.size() + 3);
    line = it->second.code;
  }
  line += '=';
  line += value;
  return SendLine(line, loopback);
}

int COrvikSocket::SetVariable(std::string_view name, std::int32_t value) {
  char text[16];
  auto result = std::to_chars(text, text + sizeof text, value);
  return SetVariable(name, std::string_view(text, static_cast<std::size_t>(result.ptr - text)),
                     false);
}

int COrvikSocket::SendLine(std::string_view line, bool loopback) {
  std::string wire;
  wire.reserve(line.size() + 2);
  wire.assign(line);
  if (line.empty() || line.back() != '\n')
    wire += "\r\n";
  const int length = static_cast<int>(wire.size());
  int result = length;
  {
    std::lock_guard<std::mutex> lock(sendLock_);
    if (sendQueue_.empty()) {
      const int sent = transport_->Send(wire.data(), length);
      if (sent == -1) {
        result = -1;
      } else if (sent < length) {
        // The rest waits for the socket's next OnSend.
        queuedBytes_ += wire.size() - static_cast<std::size_t>(sent);
        frontSent_ = static_cast<std::size_t>(sent);
        sendQueue_.push_back(wire);
      }
    } else {
      // Lines go out in the order they were given, so this one waits behind the others.
      queuedBytes_ += wire.size();
      sendQueue_.push_back(wire);
      // The oldest lines go first; a line partly sent stays, or the stream would be cut.
      while (queuedBytes_ > kMaxSendQueue && sendQueue_.size() > 1) {
        const auto oldest = sendQueue_.begin() + (frontSent_ > 0 ? 1 : 0);
        queuedBytes_ -= oldest->size();
        sendQueue_.erase(oldest);
        ++droppedSends_;
      }
    }
  }
  if (result != -1 && loopback) {
    // Handle the line as it was given: cut the added CR LF off in place, which also gives the
    // value its terminating NUL.
    wire.resize(line.size());
    std::unique_lock<std::mutex> lock(dataLock_);
    DispatchLine(wire, false, lock);
  }
  return result;
}

void COrvikSocket::OnSend(int error) {
  if (error != 0)
    return;
  std::size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(sendLock_);
    SendQueued();
    if (sendQueue_.empty())
      dropped = std::exchange(droppedSends_, 0);
  }
  if (dropped != 0)
    LogDroppedSends(dropped, "the simulator did not take them in time");
}

void COrvikSocket::SendQueued() {
  while (!sendQueue_.empty()) {
    const std::string& front = sendQueue_.front();
    const int rest = static_cast<int>(front.size() - frontSent_);
    const int sent = transport_->Send(front.data() + frontSent_, rest);
    if (sent == -1)
      return;  // the connection is failing; its close discards the queue
    frontSent_ += static_cast<std::size_t>(sent);
    queuedBytes_ -= static_cast<std::size_t>(sent);
    if (sent < rest)
      return;  // OnSend follows when the socket has room again
    sendQueue_.pop_front();
    frontSent_ = 0;
  }
}

void COrvikSocket::DiscardQueuedSends() {
  std::size_t lost;
  {
    std::lock_guard<std::mutex> lock(sendLock_);
    lost = sendQueue_.size() + std::exchange(droppedSends_, 0);
    sendQueue_.clear();
    frontSent_ = 0;
    queuedBytes_ = 0;
  }
  if (lost != 0)
    LogDroppedSends(lost, "the connection ended before the simulator took them");
}

void COrvikSocket::LogDroppedSends(std::size_t lines, const char* why) {
  if (log_ != nullptr) {
    LogMessage(*log_, 3, "COrvikSocket::SendLine", "Dropped %zu lines for the simulator: %s\n",
               lines, why);
  }
}

std::size_t COrvikSocket::QueuedSendBytes() const {
  std::lock_guard<std::mutex> lock(sendLock_);
  return queuedBytes_;
}

void COrvikSocket::OnConnect(int error) {
  if ((error & 0xFFFF) == 0) {
    std::lock_guard<std::mutex> lock(dataLock_);
    lexiconArriving_ = true;
    held_.clear();
    heldDropped_ = 0;
    StartLexicon();
  }
  if (notify_ != nullptr)
    notify_->OnOrvikEventConnectionConnected(error & 0xFFFF);
}

void COrvikSocket::OnClose(int error) {
  // A half line of the connection that ended must not become the start of the next one's
  // first line.
  ForgetConnection();
  if (notify_ != nullptr)
    notify_->OnOrvikEventConnectionClosed(error & 0xFFFF);
}

void COrvikSocket::OnReceive(int error) {
  // While lines are held back nothing is read: the data waits in the socket, and the transport
  // notifies again only after the next Receive, which the end of the hold (or the later turn)
  // makes.
  if (error != 0 || holding_ || turnWaiting_)
    return;
  char chunk[kReceiveChunk];
  const int received = transport_->Receive(chunk, kReceiveChunk);
  if (received <= 0)
    return;
  std::size_t length = static_cast<std::size_t>(received);
  // A NUL cannot be part of a line the modules could use; it ends the text of its line only,
  // so the line end behind it still separates the following lines.
  if (cuttingAtNul_ || std::memchr(chunk, '\0', length) != nullptr)
    length = DropNulTails(chunk, length);
  const char* const begin = chunk;
  const char* const end = begin + length;
  const char* lastLf = nullptr;
  for (const char* p = end; p != begin;) {
    if (*--p == '\n') {
      lastLf = p;
      break;
    }
  }
  if (lastLf == nullptr) {
    AppendPending(begin, length);
    return;
  }

  // The complete lines of this receive: the pending text and the chunk up to its last LF. The
  // buffer is taken out of the member while the lines are handled, so a nested receive during a
  // notification cannot pull it from under us.
  std::string text;
  text.swap(lineBuffer_);
  text.clear();
  const char* firstLf = static_cast<const char*>(std::memchr(begin, '\n', length));
  if (discardingLine_) {
    // The over-long line ends at the first LF of this chunk; what came before it is dropped.
    discardingLine_ = false;
    text.append(firstLf + 1, lastLf + 1);
  } else {
    text.append(pending_);
    text.append(begin, lastLf + 1);
  }
  pending_.assign(lastLf + 1, end);

  HandleLines(text);
  text.swap(lineBuffer_);
}

void COrvikSocket::HandleLines(std::string& text) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point turnEnd =
      laterTurn_ ? Clock::now() + std::chrono::duration_cast<Clock::duration>(turnBudget_)
                 : Clock::time_point::max();
  std::unique_lock<std::mutex> lock(dataLock_);
  char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  while (start < size) {
    const std::size_t lf = static_cast<std::size_t>(
        static_cast<char*>(std::memchr(data + start, '\n', size - start)) - data);
    std::size_t stop = lf;
    if (stop > start && data[stop - 1] == '\r')
      --stop;
    if (stop > start) {
      data[stop] = '\0';
      DispatchLine(std::string_view(data + start, stop - start), true, lock);
    }
    start = lf + 1;
    if (holding_) {
      lock.unlock();
      pending_.insert(0, text, start);
      return;
    }
    if (start < size && laterTurn_ && Clock::now() >= turnEnd) {
      lock.unlock();
      pending_.insert(0, text, start);
      turnWaiting_ = true;
      laterTurn_([this] { ResumeInLaterTurn(); });
      return;
    }
  }
}

void COrvikSocket::ResumeAfterLoadStage() {
  holding_ = false;
  ResumeHeldLines();
}

void COrvikSocket::ResumeInLaterTurn() {
  turnWaiting_ = false;
  ResumeHeldLines();
}

void COrvikSocket::ResumeHeldLines() {
  const std::size_t lastLf = pending_.rfind('\n');
  if (lastLf != std::string::npos) {
    std::string text = pending_.substr(0, lastLf + 1);
    pending_.erase(0, lastLf + 1);
    HandleLines(text);
    if (holding_ || turnWaiting_)
      return;
  }
  // Whatever arrived during the hold is still in the socket.
  OnReceive(0);
}

std::size_t COrvikSocket::DropNulTails(char* chunk, std::size_t length) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = chunk[i];
    if (cuttingAtNul_) {
      if (c != '\n')
        continue;
      cuttingAtNul_ = false;
    } else if (c == '\0') {
      cuttingAtNul_ = true;
      if (log_ != nullptr) {
        LogMessage(*log_, 3, "COrvikSocket::OnReceive",
                   "A simulator line holds a NUL byte; the rest of that line is dropped\n");
      }
      continue;
    }
    chunk[kept++] = c;
  }
  return kept;
}

void COrvikSocket::ForgetConnection() {
  DiscardQueuedSends();
  // Whole lines held back after a load stage arrived complete and are still handed on; only the
  // half line after them goes. (Without a hold the pending text is just that half line.)
  const std::size_t lastLf = pending_.rfind('\n');
  pending_.erase(lastLf == std::string::npos ? 0 : lastLf + 1);
  discardingLine_ = false;
  cuttingAtNul_ = false;
  // What was held belongs to the connection that is gone; a new one sends the state afresh.
  std::lock_guard<std::mutex> lock(dataLock_);
  lexiconArriving_ = false;
  held_.clear();
  heldDropped_ = 0;
}

void COrvikSocket::AppendPending(const char* data, std::size_t length) {
  if (discardingLine_)
    return;
  pending_.append(data, length);
  if (pending_.size() <= kMaxPendingText)
    return;
  if (log_ != nullptr) {
    LogMessage(*log_, 3, "COrvikSocket::OnReceive",
               "Dropped %zu bytes of simulator text without a line end\n", pending_.size());
  }
  pending_.clear();
  pending_.shrink_to_fit();
  discardingLine_ = true;
}

void COrvikSocket::DispatchLine(std::string_view line, bool received,
                                std::unique_lock<std::mutex>& lock) {
  // Value lines are nearly all the traffic: their key is hashed for the code table in the same
  // pass that looks for the "=".
  if (!line.empty() && line[0] == 'Q') {
    std::uint64_t hash = CodeTable::kHashStart;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '=') {
        HandleValue(line.substr(0, i), CodeTable::HashEnd(hash), line.data() + i + 1, lock);
        return;
      }
      hash = CodeTable::HashStep(hash, line[i]);
    }
    return;  // no "=": neither a load stage nor a key
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    const int stage = LoadStageOf(line);
    if (stage != 0) {
      lock.unlock();
      EndLexicon();
      if (notify_ != nullptr)
        notify_->OnOrvikEventLoadStage(stage);
      if (received && timer_) {
        holding_ = true;
        timer_(kLoadStagePause, [this] { ResumeAfterLoadStage(); });
      } else {
        pause_(kLoadStagePause);
      }
      lock.lock();
    }
    return;
  }
  const std::string_view key = line.substr(0, equals);
  const std::string_view value = line.substr(equals + 1);
  if (!key.empty() && key[0] == 'L') {
    HandleLexicon(key, value, lock);
  } else if (key == "id") {
    connectionId_ = ParseLeadingInt(value);
  } else if (key == "version") {
    serverVersion_.assign(value);
  }
}

void COrvikSocket::HandleLexicon(std::string_view key, std::string_view value,
                                 std::unique_lock<std::mutex>& lock) {
  if (key.size() < 2)
    return;
  // "L", the letter, the number, then three closing characters.
  const std::string_view digits =
      key.size() > 5 ? key.substr(2, key.size() - 5) : std::string_view();
  char number[16];
  auto result = std::to_chars(number, number + sizeof number, ParseLeadingInt(digits));
  LexiconEntry entry;
  entry.code.reserve(2 + static_cast<std::size_t>(result.ptr - number));
  entry.code += 'Q';
  entry.code += key[1];
  entry.code.append(number, result.ptr);
  entry.name.assign(value);

  const bool monitored = !monitoredNameSet_.empty() && monitoredNameSet_.contains(entry.name);
  const bool known = monitoredCodeTable_.Find(entry.code) != nullptr;
  // A monitored code is bound to its name, and bound again when the lexicon gives it another
  // name: a value is always handed on with the name the lexicon gives its code now.
  if (monitored && !known && monitoredCodeTable_.Size() >= kMaxLexiconEntries) {
    LexiconBoundReached();
  } else if (monitored || known) {
    // A lexicon sent again must not grow the list.
    if (!known)
      monitoredCodes_.push_back(entry.code);
    MonitoredCode bound{entry.code, entry.name, nullptr};
    if (notify_ != nullptr) {
      lock.unlock();
      bound.binding = notify_->BindMonitoredVariable(bound.name.c_str());
      lock.lock();
    }
    Retire(monitoredCodeTable_.Set(std::move(bound)));
  }
  const bool needed = monitored || sentNameSet_.contains(entry.name);
  const bool waitedFor = !held_.empty() && held_.front().name == entry.name;
  KeepEntry(std::move(entry), needed);
  if (waitedFor)
    SendHeld(lock, nullptr);
}

void COrvikSocket::SendHeld(std::unique_lock<std::mutex>& lock, std::vector<HeldValue>* unknown) {
  // A change sent back (loopback) is handled while this runs; it waits in the queue too.
  if (sendingHeld_)
    return;
  sendingHeld_ = true;
  while (!held_.empty()) {
    auto it = entriesByName_.find(held_.front().name);
    if (it == entriesByName_.end() && unknown == nullptr)
      break;  // the next change's name is still to come
    HeldValue held = std::move(held_.front());
    held_.pop_front();
    if (it == entriesByName_.end()) {
      unknown->push_back(std::move(held));
      continue;
    }
    std::string line;
    line.reserve(it->second.code.size() + held.value.size() + 3);
    line = it->second.code;
    line += '=';
    line += held.value;
    // A loopback line is dispatched under the lock, so it is not held while sending.
    lock.unlock();
    SendLine(line, held.loopback);
    lock.lock();
  }
  sendingHeld_ = false;
}

void COrvikSocket::KeepEntry(LexiconEntry entry, bool needed) {
  auto byName = entriesByName_.find(entry.name);
  if (byName != entriesByName_.end()) {
    // A name the modules use has one code: the one it had goes, so that a lexicon that moves
    // such a name from code to code cannot grow the maps past their bound.
    if (needed && byName->second.code != entry.code) {
      auto old = entriesByCode_.find(byName->second.code);
      if (old != entriesByCode_.end() && old->second.name == entry.name)
        entriesByCode_.erase(old);
    }
  } else if (!needed && entriesByName_.size() >= kMaxLexiconEntries) {
    LexiconBoundReached();
    return;
  }
  auto byCode = entriesByCode_.find(entry.code);
  if (byCode == entriesByCode_.end() && !needed && entriesByCode_.size() >= kMaxLexiconEntries) {
    LexiconBoundReached();
    return;
  }
  if (byName != entriesByName_.end())
    byName->second = entry;
  else
    entriesByName_.emplace(entry.name, entry);
  if (byCode != entriesByCode_.end()) {
    byCode->second = std::move(entry);
  } else {
    std::string code = entry.code;
    entriesByCode_.emplace(std::move(code), std::move(entry));
  }
}

void COrvikSocket::LexiconBoundReached() {
  if (lexiconBoundLogged_)
    return;
  lexiconBoundLogged_ = true;
  if (log_ != nullptr) {
    LogMessage(*log_, 1, "COrvikSocket::OnReceive",
               "The simulator's lexicon has more than %zu names; only the names the panels use "
               "are kept beyond them, so the panels work as ever\n",
               kMaxLexiconEntries);
  }
}

void COrvikSocket::StartLexicon() {
  entriesByName_.clear();
  entriesByCode_.clear();
  monitoredCodes_.clear();
  monitoredCodes_.shrink_to_fit();
  monitoredCodeTable_.Clear(retiredCodes_);
  FreeRetiredIfUnread();
  lexiconBoundLogged_ = false;
}

void COrvikSocket::Retire(std::unique_ptr<const MonitoredCode> entry) {
  if (entry == nullptr)
    return;
  retiredCodes_.push_back(std::move(entry));
  FreeRetiredIfUnread();
}

void COrvikSocket::FreeRetiredIfUnread() {
  if (codeReaders_ == 0 && !retiredCodes_.empty())
    decltype(retiredCodes_)().swap(retiredCodes_);
}

void COrvikSocket::EndLexicon() {
  std::vector<HeldValue> unknown;
  {
    std::unique_lock<std::mutex> lock(dataLock_);
    lexiconArriving_ = false;
    // What waited goes out in order; changes of names the lexicon lacks are dropped.
    SendHeld(lock, &unknown);
  }
  if (log_ == nullptr)
    return;
  // One line per name, with its last value and how many there were.
  std::map<std::string_view, std::pair<std::size_t, const HeldValue*>> byName;
  std::vector<std::string_view> order;
  for (const HeldValue& held : unknown) {
    auto& [count, last] = byName[held.name];
    if (count++ == 0)
      order.push_back(held.name);
    last = &held;
  }
  for (const std::string_view name : order) {
    const auto& [count, last] = byName[name];
    if (count == 1) {
      LogMessage(*log_, 1, "COrvikSocket::SetVariable",
                 "\"%s\" is not in the simulator's lexicon; its value \"%s\" was not sent\n",
                 last->name.c_str(), last->value.c_str());
    } else {
      LogMessage(*log_, 1, "COrvikSocket::SetVariable",
                 "\"%s\" is not in the simulator's lexicon; its %zu values (the last \"%s\") were "
                 "not sent\n",
                 last->name.c_str(), count, last->value.c_str());
    }
  }
}

void COrvikSocket::HandleValue(std::string_view code, std::size_t codeHash, const char* value,
                               std::unique_lock<std::mutex>& lock) {
  if (notify_ == nullptr)
    return;
  if (!monitoredCodeTable_.Empty()) {
    // The one lookup a value line costs. The entry stays valid while the lock is let go: one
    // replaced meanwhile is only retired until no value is being handed on.
    const MonitoredCode* const entry = monitoredCodeTable_.Find(code, codeHash);
    if (entry == nullptr)
      return;
    ++codeReaders_;
    lock.unlock();
    notify_->ReceivedBoundData(entry->binding, entry->name.c_str(), value);
    lock.lock();
    --codeReaders_;
    FreeRetiredIfUnread();
    return;
  }
  // Nothing monitored has been learned: every value passes, named by the lexicon if it can be.
  std::string name;
  auto it = entriesByCode_.find(code);
  if (it != entriesByCode_.end())
    name = it->second.name;
  lock.unlock();
  notify_->OnOrvikEventMonitoredData(name.c_str(), value);
  lock.lock();
}

std::int32_t COrvikSocket::ConnectionId() const {
  std::lock_guard<std::mutex> lock(dataLock_);
  return connectionId_;
}

std::string COrvikSocket::ServerVersion() const {
  std::lock_guard<std::mutex> lock(dataLock_);
  return serverVersion_;
}

std::vector<std::string> COrvikSocket::MonitoredNames() const {
  std::lock_guard<std::mutex> lock(dataLock_);
  return monitoredNames_;
}

std::vector<std::string> COrvikSocket::MonitoredCodes() const {
  std::lock_guard<std::mutex> lock(dataLock_);
  return monitoredCodes_;
}

bool COrvikSocket::FindByCode(std::string_view code, LexiconEntry* entry) const {
  std::lock_guard<std::mutex> lock(dataLock_);
  auto it = entriesByCode_.find(code);
  if (it == entriesByCode_.end())
    return false;
  if (entry != nullptr)
    *entry = it->second;
  return true;
}

bool COrvikSocket::FindByName(std::string_view name, LexiconEntry* entry) const {
  std::lock_guard<std::mutex> lock(dataLock_);
  auto it = entriesByName_.find(name);
  if (it == entriesByName_.end())
    return false;
  if (entry != nullptr)
    *entry = it->second;
  return true;
}

}  // namespace qo

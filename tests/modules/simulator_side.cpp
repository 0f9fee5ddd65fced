/*
 * Lets a test play the simulator's server in memory. Text passed to Feed waits in the transport's
 * inbox until the link reads it; the link then calls the OnOrvikEvent methods here, which pass
 * stages and values on to the attached modules. In the other direction, whatever the link sends
 * piles up as raw text that Received turns back into names and values. Value lines carry only
 * codes, so SendLexicon has to come before SendValue.
 */
#include "simulator_side.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace qo::modtest {

namespace {

// Every variable the panel modules read or send, in lexicon order.
const std::vector<std::string>& KnownVariables() {
  // The position in this list fixes a variable's number in both the lexicon lines and the value
  // lines, so reordering changes every code after the moved name.
  static const std::vector<std::string> names = {
      "IndicatorsRcpL", "IndicatorsRcpC", "IndicatorsRcpR", "RcpDispL",   "RcpDispC",
      "RcpDispR",       "MemRcpL",        "MemRcpC",        "MemRcpR",    "LtVoltages",
      "SwitchesRcpL",   "SwitchesRcpC",   "SwitchesRcpR",   "RotSelRcpL", "RotSelRcpC",
      "RotSelRcpR",     "TcasPanStat",    "MdtVoltages",    "TcasPanSel", "TcasPanPush"};
  return names;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << sent.name << "=" << sent.value;
}

// The socket of the link, in memory: what the link sends is kept, what the test feeds is read.
class SimulatorSide::Transport final : public platform::TcpTransport {
 public:
  void SetEvents(platform::TcpTransportEvents* events) override { events_ = events; }
  int Create() override { return 0; }
  int Connect(std::string_view, unsigned) override { return 0; }
  int Send(const char* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.append(data, static_cast<std::size_t>(length));
    return length;
  }
  int Receive(char* buffer, int capacity) override {
    const int count = std::min(capacity, static_cast<int>(inbox_.size()));
    std::copy_n(inbox_.begin(), count, buffer);
    inbox_.erase(0, static_cast<std::size_t>(count));
    return count;
  }
  void Close() override {}

  // One Receive takes at most the reader's capacity, so OnReceive is repeated until the inbox is
  // empty. With no event receiver set, the text stays queued.
  void Feed(const std::string& text) {
    inbox_ += text;
    while (!inbox_.empty() && events_ != nullptr)
      events_->OnReceive(0);
  }
  std::string SentText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }

 private:
  platform::TcpTransportEvents* events_ = nullptr;
  std::string inbox_;
  // Guards sent_ between Send and the test's reads; mutable so that the const SentText can lock
  // it.
  mutable std::mutex mutex_;
  std::string sent_;
};

SimulatorSide::SimulatorSide() {
  auto transport = std::make_unique<Transport>();
  // The link takes ownership of the transport on the next line, so this raw pointer is valid only
  // as long as link_ is.
  transport_ = transport.get();
  link_ = std::make_unique<COrvikSocket>(this, std::move(transport));
  link_->SetLoadStagePause([](std::chrono::milliseconds) {});
  link_->Create();
}

SimulatorSide::~SimulatorSide() = default;

// Only the pointer is kept, so the module must outlive any later feed.
void SimulatorSide::Attach(CModuleWorkerBase& module) {
  modules_.push_back(&module);
  module.RequestMonitoredVariables(link_.get());
  module.SetOrvikSender(link_.get());
}

// The modules stay in modules_ and still receive values and stages; they only lose the way to
// send.
void SimulatorSide::DropLink() {
  for (CModuleWorkerBase* module : modules_)
    module->SetOrvikSender(nullptr);
}

// Numbers start at 1: RcpDispL is fourth in the list, so its code is QA4.
std::string SimulatorSide::CodeOf(const std::string& name) const {
  const auto& names = KnownVariables();
  const auto at = std::find(names.begin(), names.end(), name);
  return "QA" + std::to_string(at - names.begin() + 1);
}

void SimulatorSide::SendLexicon() {
  std::string text;
  const auto& names = KnownVariables();
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += "LA" + std::to_string(i + 1) + "(V)=" + names[i] + "\n";
  }
  Feed(text);
}

void SimulatorSide::SendValue(const std::string& name, const std::string& value) {
  Feed(CodeOf(name) + "=" + value + "\r\n");
}

void SimulatorSide::SendLoadStage(int stage) {
  Feed("load" + std::to_string(stage) + "\n");
}

void SimulatorSide::Feed(const std::string& text) {
  transport_->Feed(text);
}

std::vector<Sent> SimulatorSide::Received() const {
  std::vector<Sent> sent;
  std::istringstream lines(transport_->SentText());
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      sent.push_back({line, ""});
      continue;
    }
    LexiconEntry entry;
    const std::string code = line.substr(0, equals);
    // A code the link's lexicon doesn't hold is reported as it was sent.
    const std::string name = link_->FindByCode(code, &entry) ? entry.name : code;
    sent.push_back({name, line.substr(equals + 1)});
  }
  return sent;
}

void SimulatorSide::ClearReceived() {
  transport_->ClearSent();
}

int SimulatorSide::OnOrvikEventLoadStage(int stage) {
  // Modules get only the low 16 bits: 0x10002 arrives as 2.
  for (CModuleWorkerBase* module : modules_)
    module->ProcessOrvikLoadStage(stage & 0xFFFF);
  return 0;
}

int SimulatorSide::OnOrvikEventMonitoredData(const char* name, const char* value) {
  delivered_.push_back({name, value});
  for (CModuleWorkerBase* module : modules_)
    module->ProcessVariable(name, value);
  return 0;
}

}  // namespace qo::modtest

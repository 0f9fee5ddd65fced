#pragma once
// Test doubles around the simulator link: a transport that plays chunks, records sends and, when
// given a journal, writes every call into it (so a test can check the order of events across
// several fakes), and a notify target that records every notification as text.
#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/orvik_socket.h"

namespace qo::testing {

// Plays received chunks to the link and records what it sends.
class FakeTransport final : public platform::TcpTransport {
 public:
  using Journal = std::vector<std::string>;

  FakeTransport() = default;
  // Also writes "socket create", "connect HOST:PORT", "send TEXT", "socket close" and, when it
  // goes, "link deleted" into journal, which must outlive it.
  explicit FakeTransport(Journal& journal) : journal_(&journal) {}
  ~FakeTransport() override { Note("link deleted"); }
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;

  void SetEvents(platform::TcpTransportEvents* e) override { events = e; }
  int Create() override {
    Note("socket create");
    return createResult;
  }
  int Connect(std::string_view host, unsigned port) override {
    connectedTo = std::string(host) + ":" + std::to_string(port);
    Note("connect " + connectedTo);
    return connectResult;
  }
  int Send(const char* data, int length) override {
    Note("send " + std::string(data, static_cast<std::size_t>(length)));
    std::lock_guard<std::mutex> lock(sentLock);
    if (sendResult < 0)
      return sendResult;
    int taken = length;
    if (room >= 0) {
      taken = std::min(room, length);
      room -= taken;
    }
    if (taken > 0)
      sent.emplace_back(data, static_cast<std::size_t>(taken));
    if (taken < length)
      sendNotifyOwed = true;
    return taken;
  }
  int Receive(char* buffer, int capacity) override {
    if (incoming.empty())
      return 0;
    std::string& chunk = incoming.front();
    const int n = std::min(capacity, static_cast<int>(chunk.size()));
    chunk.copy(buffer, static_cast<std::size_t>(n));
    chunk.erase(0, static_cast<std::size_t>(n));
    if (chunk.empty())
      incoming.pop_front();
    return n;
  }
  void Close() override {
    Note("socket close");
    ++closeCalls;
  }

  // Delivers one chunk the way the loop would: one notification per receive while data waits.
  void Deliver(std::string chunk) {
    incoming.push_back(std::move(chunk));
    while (!incoming.empty())
      events->OnReceive(0);
  }
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> lock(sentLock);
    return sent;
  }
  // Everything the peer has taken, as one stream.
  std::string SentStream() {
    std::lock_guard<std::mutex> lock(sentLock);
    std::string all;
    for (const std::string& part : sent)
      all += part;
    return all;
  }
  // The peer reads: the socket takes `bytes` more (-1: without limit) and, when a Send was
  // cut short, says so the way the loop would.
  void MakeRoom(int bytes) {
    bool notify;
    {
      std::lock_guard<std::mutex> lock(sentLock);
      room = bytes < 0 ? -1 : room + bytes;
      notify = std::exchange(sendNotifyOwed, false);
    }
    if (notify)
      events->OnSend(0);
  }

  platform::TcpTransportEvents* events = nullptr;
  std::deque<std::string> incoming;  // what the peer has sent and the link not yet received
  std::mutex sentLock;
  std::vector<std::string> sent;
  int sendResult = 0;  // below 0: what every Send returns
  int room = -1;       // bytes the socket takes before it is full; -1 without limit
  bool sendNotifyOwed = false;
  int createResult = 0;
  int connectResult = platform::wsa::kWouldBlock;
  int closeCalls = 0;
  std::string connectedTo;

 private:
  void Note(std::string entry) {
    if (journal_ != nullptr)
      journal_->push_back(std::move(entry));
  }
  Journal* journal_ = nullptr;
};

class Recorder final : public OrvikSocketNotify {
 public:
  void OnOrvikEventConnectionConnected(int error) override {
    Add("connected " + std::to_string(error));
  }
  void OnOrvikEventConnectionClosed(int error) override { Add("closed " + std::to_string(error)); }
  int OnOrvikEventLoadStage(int stage) override {
    Add("stage " + std::to_string(stage));
    return 0;
  }
  int OnOrvikEventMonitoredData(const char* name, const char* value) override {
    Add(std::string(name) + "|" + value);
    return 0;
  }
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

}  // namespace qo::testing

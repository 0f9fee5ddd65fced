#pragma once
// The one connection to the simulator. The simulator streams text lines: a lexicon that pairs
// each variable name with a short code, value lines keyed by code, and load-stage markers. The
// link keeps the lexicon, lets through only the values of the variables the modules asked for,
// reports them with load stages and connection changes to its notify target, and sends
// variable changes back.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "link/code_table.h"
#include "platform/tcp_transport.h"

namespace qo {

class CLogFile;
// What the notify target binds a monitored variable to (for the main window: the modules that
// take the name, with their handlers). The link only keeps it and hands it back.
class VariableBinding;

// The main window's side of the link. Error codes arrive as their low 16 bits.
class OrvikSocketNotify {
 public:
  virtual ~OrvikSocketNotify() = default;
  // A connection attempt has completed; 0 means connected. Called synchronously.
  virtual void OnOrvikEventConnectionConnected(int error) = 0;
  // The peer or the network closed the connection; 0 for an orderly close. The transport
  // delivers the close queued, so this never runs inside the link's receive path.
  virtual void OnOrvikEventConnectionClosed(int error) = 0;
  // Load stage 1, 2 or 3 arrived. Called synchronously; the link then handles no further
  // simulator line for 500 ms. The result is not used.
  virtual int OnOrvikEventLoadStage(int stage) = 0;
  // A value of a monitored variable. Both texts are valid only during the call. Called
  // synchronously on the thread that handles the line: the loop thread for received lines, the
  // sending thread for loopback lines (which then waits for the main window). The result is not
  // used.
  virtual int OnOrvikEventMonitoredData(const char* name, const char* value) = 0;
  // A monitored variable's code has been learned from the lexicon (again). What is returned is
  // handed back with every value of that code. Called on the thread that handles the lexicon
  // line, the loop thread for received lines; the name is valid only during the call.
  virtual const VariableBinding* BindMonitoredVariable(const char* name) {
    static_cast<void>(name);
    return nullptr;
  }
  // A value of a monitored variable with what its name was bound to; otherwise as
  // OnOrvikEventMonitoredData, which it is by default.
  virtual void ReceivedBoundData(const VariableBinding* binding, const char* name,
                                 const char* value) {
    static_cast<void>(binding);
    OnOrvikEventMonitoredData(name, value);
  }
};

// What a panel module needs of the link: sending variable changes. The main window hands the
// modules the link it has and takes it back before the link goes.
class IOrvikSender {
 public:
  // Sends code=value for a name of the simulator's lexicon: 67 (nothing sent) when the lexicon
  // lacks it, 0 when the value is held until the arriving lexicon names it, otherwise the bytes
  // of the line sent or kept to send, or -1 when there is no connection. With loopback the change
  // is also handled as if the simulator had sent it. May be called from any thread.
  virtual int SetVariable(std::string_view name, std::string_view value, bool loopback) = 0;
  virtual int SetVariable(std::string_view name, std::int32_t value) = 0;

 protected:
  ~IOrvikSender() = default;
};

struct LexiconEntry {
  std::string code;  // "Q", a letter and a decimal number, e.g. "QA12"
  std::string name;  // the simulator's variable name
};

class COrvikSocket final : public platform::TcpTransportEvents, public IOrvikSender {
 public:
  // Results of the operations below.
  static constexpr int kAlreadyMonitored = 52;
  static constexpr int kNotInLexicon = 67;
  // SetVariable: the name is not known yet while the lexicon is arriving; the value is held
  // and sent once the lexicon names it.
  static constexpr int kHeldForLexicon = 0;
  // Text without a line end beyond this is dropped, with the rest of that line.
  static constexpr std::size_t kMaxPendingText = std::size_t{1} << 20;
  static constexpr int kReceiveChunk = 4096;
  // Lines the simulator has not taken yet are kept up to this many bytes; past it the oldest
  // waiting lines are dropped.
  static constexpr std::size_t kMaxSendQueue = std::size_t{1} << 20;
  static constexpr std::chrono::milliseconds kLoadStagePause{500};
  // A connection's lexicon is kept for the names the modules monitor or send, whatever its size;
  // of the other names (kept for diagnostics and for values nothing monitored claims) only this
  // many, and no more monitored codes than this either. Past it one line is logged.
  static constexpr std::size_t kMaxLexiconEntries = 8192;
  // Changes made while the lexicon arrives wait, up to this many; past it the oldest go.
  static constexpr std::size_t kMaxHeldValues = 1024;

  using PauseFunction = std::function<void(std::chrono::milliseconds)>;
  // Runs the given work once on the loop thread after the given time; a later call replaces
  // an earlier one that has not run yet.
  using TimerFunction = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
  // Runs the given work once on a later turn of the loop thread, after what is queued there
  // already.
  using LaterTurnFunction = std::function<void(std::function<void()>)>;
  // How long one turn of the loop hands received lines on before it lets other work in.
  static constexpr std::chrono::milliseconds kTurnBudget{10};

  // `notify` may be null: then nothing is notified and value lines are dropped. `log` (the main
  // window's log, may be null) gets the link's rare error lines. The link owns the transport and
  // becomes its event target.
  COrvikSocket(OrvikSocketNotify* notify, std::unique_ptr<platform::TcpTransport> transport,
               CLogFile* log = nullptr);
  ~COrvikSocket() override;
  COrvikSocket(const COrvikSocket&) = delete;
  COrvikSocket& operator=(const COrvikSocket&) = delete;

  // A fresh socket; false with GetLastError() on failure.
  bool Create();
  // Non-blocking connect. False with GetLastError() == 10035 means the attempt is under way and
  // OnOrvikEventConnectionConnected follows; false with any other error means it failed at once
  // (for instance an unresolvable host name).
  bool Connect(std::string_view server, unsigned port);
  // Closes the socket; no notification follows. The lexicon and the monitored lists survive
  // until the next connection is made, whose lexicon replaces them; text received but not yet
  // ending a line is dropped with the connection.
  void Close();
  // Error number of the last Create or Connect.
  int GetLastError() const { return lastError_; }

  // 0 when added, 52 when the name is listed already.
  int AddMonitoredVariable(std::string_view name);
  // A name the modules send changes of: its lexicon entry is kept however large the lexicon
  // is. 0 when added, 52 when the name is listed already.
  int AddSentVariable(std::string_view name);
  // Sends code=value for a name of the lexicon, giving the result of SendLine. A name the
  // lexicon lacks gives 67 and nothing is sent, except while the lexicon of the current
  // connection is arriving (from the connection until its first load stage): then every change
  // whose name is not known yet, and every change after it, waits (result 0), and they go out in
  // the order they were made as their names become known (kMaxHeldValues of them at most, the
  // oldest dropped past it with one log line). Changes of names still unknown at the first load
  // stage are dropped, one log line per name. May be called from any thread.
  int SetVariable(std::string_view name, std::string_view value, bool loopback) override;
  int SetVariable(std::string_view name, std::int32_t value) override;
  // Sends the line with CR LF added unless it ends with LF. Lines the socket cannot take at
  // once wait, in order, until it can (see kMaxSendQueue). Returns the bytes of the line so
  // sent or kept, or -1 when there is no connection to send on. With loopback, such a line is
  // also handled as if the simulator had sent it. May be called from any thread.
  int SendLine(std::string_view line, bool loopback);

  // Transport notifications (loop thread).
  void OnReceive(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;
  void OnSend(int error) override;

  // Replaces the 500 ms sleep after a load stage (tests count pauses instead of sleeping).
  void SetLoadStagePause(PauseFunction pause);
  // With a timer, a load stage no longer blocks the thread: the link holds the simulator's
  // further lines back, unread, until the timer has run out, and the loop thread goes on
  // serving everything else meanwhile. Set before the first connection.
  void SetLoadStageTimer(TimerFunction timer);
  // True while lines are held back after a load stage.
  bool IsHoldingAfterLoadStage() const { return holding_; }
  // With a later turn, a burst of lines does not keep the loop to itself: once the lines of one
  // turn have taken `budget`, the rest waits (and nothing more is read) for a later turn, so what
  // was queued for the loop meanwhile (Exit, a board's news, a timer) comes first. Without one,
  // every line received is handed on in the turn that received it.
  void SetLaterTurn(LaterTurnFunction later, std::chrono::nanoseconds budget = kTurnBudget);
  // True while received lines wait for a later turn.
  bool IsWaitingForLaterTurn() const { return turnWaiting_; }

  // Read-only views for diagnostics and tests (loop thread).
  std::int32_t ConnectionId() const;
  std::string ServerVersion() const;
  std::vector<std::string> MonitoredNames() const;
  std::vector<std::string> MonitoredCodes() const;
  bool FindByCode(std::string_view code, LexiconEntry* entry) const;
  bool FindByName(std::string_view name, LexiconEntry* entry) const;
  std::size_t PendingTextSize() const { return pending_.size(); }
  // Bytes of lines waiting for the simulator to take them (any thread).
  std::size_t QueuedSendBytes() const;

 private:
  // `line` must be followed in memory by a NUL, so its value part is a zero-terminated text.
  // `received`: the line came from the simulator (not loopback), so a load stage may hold the
  // lines after it back.
  // `lock` holds dataLock_; it is let go while a notification runs.
  void DispatchLine(std::string_view line, bool received, std::unique_lock<std::mutex>& lock);
  // Dispatches the complete lines of `text` in order. When a load stage starts a hold, the
  // lines after it go back in front of the pending text.
  void HandleLines(std::string& text);
  void ResumeAfterLoadStage();
  void ResumeInLaterTurn();
  // Hands on the whole lines still pending, then reads on unless they started a hold.
  void ResumeHeldLines();
  void HandleLexicon(std::string_view key, std::string_view value,
                     std::unique_lock<std::mutex>& lock);
  void HandleValue(std::string_view code, std::size_t codeHash, const char* value,
                   std::unique_lock<std::mutex>& lock);
  void AppendPending(const char* data, std::size_t length);
  // Removes, in place, the text from each NUL to its line's end; returns the length kept.
  std::size_t DropNulTails(char* chunk, std::size_t length);
  // Drops what belonged to the connection that ended: a half line received, lines not sent.
  void ForgetConnection();
  // Sends waiting lines while the socket takes them; sendLock_ held.
  void SendQueued();
  // Drops the waiting lines with their connection; logs what was lost.
  void DiscardQueuedSends();
  void LogDroppedSends(std::size_t lines, const char* why);
  // The lexicon of this connection is complete: values still held are dropped.
  void EndLexicon();
  // A connection was made: the lexicon of the one before goes, with the codes learned from it.
  // dataLock_ held.
  void StartLexicon();
  // Stores a lexicon entry, within kMaxLexiconEntries unless its name is one the modules use.
  // dataLock_ held.
  void KeepEntry(LexiconEntry entry, bool needed);
  // Past kMaxLexiconEntries: one log line per connection. dataLock_ held.
  void LexiconBoundReached();
  // Monitored codes that went while a value of theirs may still be handed on are freed once no
  // value is. dataLock_ held.
  void Retire(std::unique_ptr<const MonitoredCode> entry);
  void FreeRetiredIfUnread();

  // A change waiting for the lexicon.
  struct HeldValue {
    std::string name;
    std::string value;
    bool loopback = false;
  };
  // Sends the waiting changes in order while their names are known. With `unknown`, the
  // lexicon is complete: the changes of names it lacks go there instead, and all are handled.
  // dataLock_ held; let go while a line is sent.
  void SendHeld(std::unique_lock<std::mutex>& lock, std::vector<HeldValue>* unknown);

  OrvikSocketNotify* const notify_;
  std::unique_ptr<platform::TcpTransport> transport_;
  CLogFile* const log_;
  PauseFunction pause_;
  TimerFunction timer_;
  LaterTurnFunction laterTurn_;
  std::chrono::nanoseconds turnBudget_{kTurnBudget};
  int lastError_ = 0;

  // Received text: only the loop thread touches these.
  std::string pending_;
  std::string lineBuffer_;       // reused for the complete lines of one receive
  bool discardingLine_ = false;  // the rest of an over-long line is being skipped
  bool holding_ = false;         // lines are held back after a load stage
  bool turnWaiting_ = false;     // lines wait for a later turn of the loop
  bool cuttingAtNul_ = false;    // the rest of a line after a NUL is being skipped

  // Lines waiting for the socket, oldest first; the first may be partly sent. Sends come from
  // board-input threads and the loop thread, so this sits behind its own lock, taken before
  // the transport's.
  mutable std::mutex sendLock_;
  std::deque<std::string> sendQueue_;
  std::size_t frontSent_ = 0;     // bytes of the first waiting line already sent
  std::size_t queuedBytes_ = 0;   // bytes waiting, without those already sent
  std::size_t droppedSends_ = 0;  // lines dropped past the bound since the queue last emptied

  // Modules send from board-input threads while the loop thread learns the lexicon, so the
  // lexicon, the monitored lists and the two kept values sit behind one lock. It is never held
  // while a notification runs. The receive path takes it once for all the lines of a receive,
  // not once per line.
  mutable std::mutex dataLock_;
  std::int32_t connectionId_ = -1;
  std::string serverVersion_ = "No Set";
  std::vector<std::string> monitoredNames_;  // registration order, no duplicates
  std::set<std::string, std::less<>> monitoredNameSet_;
  std::set<std::string, std::less<>> sentNameSet_;
  std::vector<std::string> monitoredCodes_;  // as learned from the lexicon; each once
  CodeTable monitoredCodeTable_;             // each monitored code once, with its name and binding
  std::map<std::string, LexiconEntry, std::less<>> entriesByCode_;
  std::map<std::string, LexiconEntry, std::less<>> entriesByName_;
  bool lexiconBoundLogged_ = false;  // this connection's lexicon went past kMaxLexiconEntries
  // Monitored codes replaced or dropped while a value of theirs was being handed on (the lock
  // is let go for that), and how many values are being handed on.
  std::vector<std::unique_ptr<const MonitoredCode>> retiredCodes_;
  int codeReaders_ = 0;
  // From a successful connection until its first load stage the lexicon is arriving, and the
  // changes made meanwhile wait here, oldest first, until their names are known.
  bool lexiconArriving_ = false;
  std::deque<HeldValue> held_;
  bool sendingHeld_ = false;     // the waiting changes are going out
  std::size_t heldDropped_ = 0;  // changes dropped past kMaxHeldValues on this connection
};

}  // namespace qo

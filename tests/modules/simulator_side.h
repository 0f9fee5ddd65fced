#pragma once
// The simulator as the module tests see it: a real COrvikSocket over an in-memory transport. The
// test plays the server: it sends the lexicon, value lines and load stages, and reads back the
// variable changes the modules sent. Like the main window, it hands every monitored value and
// load stage to every attached module, loopback lines included.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/orvik_socket.h"
#include "modules/module_worker_base.h"
#include "platform/tcp_transport.h"
#include "support/config_home.h"
#include "support/log_reader.h"

namespace qo::modtest {

// A private roaming application-data folder (settings file and logs) for one test, and its logs
// read back.
using qo::testing::LogMessages;
using qo::testing::ReadLines;
using qo::testing::TempConfigHome;

// One variable change as the simulator received it.
struct Sent {
  std::string name;
  std::string value;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sent& sent);

class SimulatorSide final : public OrvikSocketNotify {
 public:
  SimulatorSide();
  ~SimulatorSide() override;

  COrvikSocket* Link() { return link_.get(); }
  // Takes the link away from the attached modules, as the main window does before the link goes.
  void DropLink();

  // Modules that receive values and load stages, in this order. Each registers its variables and
  // is given the link to send through.
  void Attach(CModuleWorkerBase& module);

  // Sends the lexicon of every variable the modules use.
  void SendLexicon();
  // A value line of a variable from the lexicon.
  void SendValue(const std::string& name, const std::string& value);
  void SendLoadStage(int stage);

  // Variable changes received from the program so far, oldest first.
  std::vector<Sent> Received() const;
  void ClearReceived();

  // Values the modules were handed (also those of loopback), oldest first.
  std::vector<Sent> Delivered() const { return delivered_; }

  // OrvikSocketNotify
  void OnOrvikEventConnectionConnected(int) override {}
  void OnOrvikEventConnectionClosed(int) override {}
  int OnOrvikEventLoadStage(int stage) override;
  int OnOrvikEventMonitoredData(const char* name, const char* value) override;

 private:
  class Transport;
  void Feed(const std::string& text);
  std::string CodeOf(const std::string& name) const;

  Transport* transport_ = nullptr;
  std::unique_ptr<COrvikSocket> link_;
  std::vector<CModuleWorkerBase*> modules_;
  std::vector<Sent> delivered_;
};

}  // namespace qo::modtest

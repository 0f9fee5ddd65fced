#pragma once
// The configuration dialog's logic: where the simulator is, how often a lost connection is
// retried and whether logs are written, bound to the keys of section "Orvik Modules". The
// toolkit's dialog supplies the controls and calls these at start, Save and Cancel; what the
// main window does after a Save is its own business (it reloads and reconnects).
#include <memory>
#include <utility>

#include "app/connection_test.h"
#include "settings/profile_bindings.h"

namespace qo {

inline constexpr int kIdcServer = 6001;
inline constexpr int kIdcPort = 6002;
inline constexpr int kIdcReconnect = 6003;
inline constexpr int kIdcLogging = 1000;
inline constexpr int kIdcNotifications = 6006;
// Below the dialog's own controls: why Save did not save, or how "Test connection" went.
inline constexpr int kIdcConfigProblem = 6004;
inline constexpr int kIdcTestConnection = 6005;
// What OnSave returns when the dialog must stay open (a value can never work, or the file could
// not be written); the reason is then in kIdcConfigProblem.
inline constexpr int kKeepDialogOpen = -1;

inline constexpr const char* kConfigCaption = "Configuration...";

class CConfigDlg {
 public:
  CConfigDlg() = default;

  // Binds the keys to the controls and fills them from the file.
  void OnInitDialog(IDialogControls& controls);
  // Checks Server (not empty), Port (1..65535) and Reconnect (at least 1000 ms); when one can
  // never work, says which and why in kIdcConfigProblem and returns kKeepDialogOpen. Otherwise
  // writes back what the person changed, exactly as typed, and ends with OK, or, when the file
  // cannot be written, says so (path and reason) and returns kKeepDialogOpen.
  int OnSave();
  // Writes nothing; the dialog ends with Cancel.
  int OnCancel();
  // "Test connection": checks Server and Port as Save does, then tries the typed address once
  // on a socket of its own, with the outcome in kIdcConfigProblem. Nothing is saved.
  void OnTestConnection();
  // Where the test's sockets come from (the toolkit's own); without one the test says so.
  void SetTransportFactory(ConnectionTest::MakeTransport makeTransport) {
    makeTransport_ = std::move(makeTransport);
  }

 private:
  // The first value that can never work, as the dialog's own label and the reason; "" if none.
  std::string FirstProblem() const;

  ProfileBindings bindings_;
  IDialogControls* controls_ = nullptr;
  ConnectionTest::MakeTransport makeTransport_;
  std::unique_ptr<ConnectionTest> test_;
};

}  // namespace qo

#pragma once
// The configuration dialog's logic: where the simulator is, how often a lost connection is
// retried and whether logs are written, bound to the keys of section "Orvik Modules". The
// toolkit's dialog supplies the controls and calls these at start, Save and Cancel; what the
// main window does after a Save is its own business (it reloads and reconnects).
#include "settings/profile_bindings.h"

namespace qo {

inline constexpr int kIdcServer = 6001;
inline constexpr int kIdcPort = 6002;
inline constexpr int kIdcReconnect = 6003;
inline constexpr int kIdcLogging = 1000;

inline constexpr const char* kConfigCaption = "Configuration...";

class CConfigDlg {
 public:
  CConfigDlg() = default;

  // Binds the four keys to the controls and fills them from the file.
  void OnInitDialog(IDialogControls& controls);
  // Writes every control back exactly as typed; the dialog then ends with OK.
  int OnSave();
  // Writes nothing; the dialog ends with Cancel.
  int OnCancel();

 private:
  ProfileBindings bindings_;
};

}  // namespace qo

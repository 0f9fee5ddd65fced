/*
 * Ties the configuration dialog's controls to the settings, checks what was typed and can try a
 * connection with it. OnInitDialog must come first, as it stores the controls pointer that
 * checking, saving and testing work through. OnSave writes only after FirstProblem finds nothing,
 * while OnTestConnection takes the typed texts without saving them. Both report on the same
 * problem line.
 */
#include "app/config_dialog.h"

#include "app/resource_ids.h"
#include "app/settings_check.h"
#include "settings/settings_access.h"

namespace qo {

void CConfigDlg::OnInitDialog(IDialogControls& controls) {
  controls_ = &controls;
  controls.SetItemText(kIdcConfigProblem, "");
  bindings_.SetWindow(&controls);
  bindings_.BindEdit("Server", "127.0.0.1", kIdcServer);
  bindings_.BindEdit("Port", "10747", kIdcPort);
  bindings_.BindEdit("Reconnect", "10000", kIdcReconnect);
  bindings_.BindCheckBox("Logging", kIdcLogging, false);
  // Desktop notifications of boards and of the link; on unless turned off.
  bindings_.BindCheckBox("Notifications", kIdcNotifications, true);
  bindings_.LoadControls();
}

// Uses controls_ without a null check, so the caller must have made one, as OnSave does.
std::string CConfigDlg::FirstProblem() const {
  struct Field {
    int controlId;
    const char* label;
    std::string (*problem)(std::string_view);
  };
  static constexpr Field kFields[] = {{kIdcServer, "Server Address", ServerProblem},
                                      {kIdcPort, "Server Port", PortProblem},
                                      {kIdcReconnect, "Reconnect Time (ms)", ReconnectProblem}};
  // Table order decides which problem shows: with a bad server and a bad port, the port is named
  // only once the server is mended.
  for (const Field& field : kFields) {
    const std::string text = controls_->GetItemText(field.controlId);
    if (const std::string problem = field.problem(text); !problem.empty())
      return std::string(field.label) + ": \"" + text + "\" " + problem;
  }
  return "";
}

int CConfigDlg::OnSave() {
  if (controls_ == nullptr)
    return res::kIdOk;
  if (const std::string problem = FirstProblem(); !problem.empty()) {
    controls_->SetItemText(kIdcConfigProblem, problem);
    return kKeepDialogOpen;
  }
  if (!bindings_.SaveChangedControls()) {
    const std::string& path = bindings_.Settings().Path();
    std::string reason = SettingsFileProblem(path);
    // When SettingsFileProblem has nothing to say about the path, this plainer text keeps the
    // message from starting without a reason.
    if (reason.empty())
      reason = "cannot write the settings file " + path;
    controls_->SetItemText(kIdcConfigProblem, reason + "; nothing more was saved");
    return kKeepDialogOpen;
  }
  return res::kIdOk;
}

void CConfigDlg::OnTestConnection() {
  if (controls_ == nullptr)
    return;
  // Reconnect has no part in one attempt; Server and Port must be usable.
  for (const int controlId : {kIdcServer, kIdcPort}) {
    const std::string text = controls_->GetItemText(controlId);
    const std::string problem = controlId == kIdcServer ? ServerProblem(text) : PortProblem(text);
    if (!problem.empty()) {
      controls_->SetItemText(
          kIdcConfigProblem,
          std::string(controlId == kIdcServer ? "Server Address" : "Server Port") + ": \"" + text +
              "\" " + problem);
      return;
    }
  }
  const CheckedSetting server =
      CheckServerSetting(controls_->GetItemText(kIdcServer), bindings_.Settings().Path());
  const CheckedSetting port =
      CheckPortSetting(controls_->GetItemText(kIdcPort), bindings_.Settings().Path());
  // Made at the first test and kept for later ones. The callback looks at controls_ when it runs,
  // not when it is made.
  if (!test_) {
    test_ = std::make_unique<ConnectionTest>(makeTransport_, [this](const std::string& text) {
      if (controls_ != nullptr)
        controls_->SetItemText(kIdcConfigProblem, text);
    });
  }
  test_->Try(server.text, port.number);
}

int CConfigDlg::OnCancel() {
  return res::kIdCancel;
}

}  // namespace qo

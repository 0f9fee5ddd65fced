#include "app/config_dialog.h"

#include "app/resource_ids.h"

namespace qo {

void CConfigDlg::OnInitDialog(IDialogControls& controls) {
  bindings_.SetWindow(&controls);
  bindings_.BindEdit("Server", "127.0.0.1", kIdcServer);
  bindings_.BindEdit("Port", "10747", kIdcPort);
  bindings_.BindEdit("Reconnect", "10000", kIdcReconnect);
  bindings_.BindCheckBox("Logging", kIdcLogging, false);
  bindings_.LoadControls();
}

int CConfigDlg::OnSave() {
  bindings_.SaveControls();
  return res::kIdOk;
}

int CConfigDlg::OnCancel() {
  return res::kIdCancel;
}

}  // namespace qo

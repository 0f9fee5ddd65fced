#pragma once
// Dialog bindings over the settings store: keys of QUENMAR.INI bound to the controls of a dialog,
// so the dialog fills itself from the file and writes itself back. The bindings know the dialog
// only through IDialogControls; each toolkit's dialog implements it for its own widgets.
#include <string>
#include <vector>

#include "settings/profile_settings.h"

namespace qo {

// The controls of one dialog, addressed by control id.
class IDialogControls {
 public:
  virtual ~IDialogControls() = default;
  virtual std::string GetItemText(int controlId) const = 0;
  virtual void SetItemText(int controlId, const std::string& text) = 0;
  virtual bool IsChecked(int controlId) const = 0;
  virtual void SetChecked(int controlId, bool checked) = 0;
};

class ProfileBindings {
 public:
  // Binds keys of the settings' section (the default section unless given otherwise).
  explicit ProfileBindings(ProfileSettings settings = ProfileSettings());

  void BindEdit(const std::string& key, const std::string& defaultText, int controlId);
  void BindCheckBox(const std::string& key, int controlId, bool defaultChecked);
  // The dialog whose controls the bindings address; none until set.
  void SetWindow(IDialogControls* window) { window_ = window; }

  // Fills every bound control from the file, in binding order. Nothing without a window.
  void LoadControls();
  // Writes every bound control to the file, in binding order, exactly as the controls hold it
  // (an empty edit writes an empty value). Nothing without a window.
  void SaveControls();
  // Writes only the controls whose value differs from what LoadControls put in them (and those
  // whose key the file lacks), so a key edited in the file while the dialog was open keeps that
  // edit unless the person changed it too. False at the first write that failed (the file then
  // keeps its old values).
  bool SaveChangedControls();

  const ProfileSettings& Settings() const { return settings_; }

 private:
  struct Binding {
    std::string key;
    std::string defaultText;  // empty for a check box
    int controlId = 0;
    bool defaultChecked = false;
    bool isCheckBox = false;
    std::string shown;  // what LoadControls put in the control ("1"/"0" for a check box)
  };

  std::string ControlValue(const Binding& b) const;

  ProfileSettings settings_;
  std::vector<Binding> bindings_;
  IDialogControls* window_ = nullptr;
};

}  // namespace qo

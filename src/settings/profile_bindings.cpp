#include "settings/profile_bindings.h"

#include <utility>

namespace qo {

ProfileBindings::ProfileBindings(ProfileSettings settings) : settings_(std::move(settings)) {}

void ProfileBindings::BindEdit(const std::string& key, const std::string& defaultText,
                               int controlId) {
  bindings_.push_back(Binding{key, defaultText, controlId, false, false, {}});
}

void ProfileBindings::BindCheckBox(const std::string& key, int controlId, bool defaultChecked) {
  bindings_.push_back(Binding{key, std::string(), controlId, defaultChecked, true, {}});
}

void ProfileBindings::LoadControls() {
  if (window_ == nullptr)
    return;
  for (Binding& b : bindings_) {
    if (b.isCheckBox) {
      // Only exactly 1 counts as checked: "Logging" stored as 2 shows an empty box.
      window_->SetChecked(b.controlId, settings_.ReadInt(b.key, b.defaultChecked ? 1 : 0) == 1);
    } else {
      window_->SetItemText(b.controlId, settings_.ReadString(b.key, b.defaultText));
    }
    b.shown = ControlValue(b);
  }
}

std::string ProfileBindings::ControlValue(const Binding& b) const {
  if (b.isCheckBox)
    return window_->IsChecked(b.controlId) ? "1" : "0";
  return window_->GetItemText(b.controlId);
}

bool ProfileBindings::SaveChangedControls() {
  if (window_ == nullptr)
    return true;
  // A line break can be no value of the file: it tells a key that is not there.
  const std::string absent = "\n";
  for (const Binding& b : bindings_) {
    const std::string value = ControlValue(b);
    const bool changed = value != b.shown;
    // A key the file lacks is written as shown, so a first Save gives a whole section.
    if ((changed || settings_.ReadString(b.key, absent) == absent) &&
        !settings_.WriteString(b.key, value))
      return false;
  }
  return true;
}

void ProfileBindings::SaveControls() {
  if (window_ == nullptr)
    return;
  for (const Binding& b : bindings_) {
    if (b.isCheckBox) {
      settings_.WriteInt(b.key, window_->IsChecked(b.controlId) ? 1 : 0);
    } else {
      settings_.WriteString(b.key, window_->GetItemText(b.controlId));
    }
  }
}

}  // namespace qo

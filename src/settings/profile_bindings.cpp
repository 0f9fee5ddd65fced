#include "settings/profile_bindings.h"

#include <utility>

namespace qo {

ProfileBindings::ProfileBindings(ProfileSettings settings) : settings_(std::move(settings)) {}

void ProfileBindings::BindEdit(const std::string& key, const std::string& defaultText,
                               int controlId) {
  bindings_.push_back(Binding{key, defaultText, controlId, false, false});
}

void ProfileBindings::BindCheckBox(const std::string& key, int controlId, bool defaultChecked) {
  bindings_.push_back(Binding{key, std::string(), controlId, defaultChecked, true});
}

void ProfileBindings::LoadControls() {
  if (window_ == nullptr)
    return;
  for (const Binding& b : bindings_) {
    if (b.isCheckBox) {
      // Only exactly 1 counts as checked: "Logging" stored as 2 shows an empty box.
      window_->SetChecked(b.controlId, settings_.ReadInt(b.key, b.defaultChecked ? 1 : 0) == 1);
    } else {
      window_->SetItemText(b.controlId, settings_.ReadString(b.key, b.defaultText));
    }
  }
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

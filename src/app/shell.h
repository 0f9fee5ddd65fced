#pragma once
// The desktop shell as the main window uses it.
#include <string>

namespace qo {

class IShell {
 public:
  virtual ~IShell() = default;
  // Opens the folder in the user's file manager, as the desktop's "open" verb does.
  virtual void OpenFolder(const std::string& path) = 0;
};

}  // namespace qo

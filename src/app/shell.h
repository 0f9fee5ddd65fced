#pragma once
// The desktop shell as the main window uses it.
#include <string>

namespace qo {

class IShell {
 public:
  virtual ~IShell() = default;
  // Opens the folder in the user's file manager, as the desktop's "open" verb does.
  virtual void OpenFolder(const std::string& path) = 0;
  // Opens the file in the program the desktop opens its kind with.
  virtual void OpenFile(const std::string& path) { (void)path; }
  // Whether the program starts with the user's desktop session.
  virtual bool StartsWithDesktop() { return false; }
  // Writes or removes the entry that starts it so. Empty on success; otherwise why not.
  virtual std::string SetStartWithDesktop(bool on) {
    (void)on;
    return "this desktop cannot start programs with the session";
  }
  // Asks the person where to save a file, offering `suggestedName`; empty when they cancel.
  virtual std::string AskWhereToSave(const std::string& suggestedName) {
    (void)suggestedName;
    return {};
  }
  // Tells the person the outcome of what they asked for; `problem` when it failed.
  virtual void Tell(const std::string& text, bool problem) {
    (void)text;
    (void)problem;
  }
};

}  // namespace qo

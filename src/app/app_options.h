#pragma once
// The program's command line.
#include <optional>
#include <string>
#include <vector>

namespace qo {

struct AppOptions {
  bool help = false;
  bool version = false;
  bool noTray = false;
  // "--list-panels": print every panel family's wiring and end.
  bool listPanels = false;
  // "--diagnostics FILE": save the diagnostics archive there and end.
  std::string diagnostics;
  // "--boards SOURCE": where boards come from (e.g. "emu:PATH"); empty = the machine's own.
  std::string boards;
  // The texts of "--assign SERIAL=left|center|right", in the order given, not yet checked.
  std::vector<std::string> assignments;
  // Set when the command line cannot be used; the text says why.
  std::string error;
};

// argv[0] is the program; the rest are options. Accepts "--opt value" and "--opt=value".
AppOptions ParseCommandLine(int argc, const char* const* argv);

// The text printed for --help.
std::string UsageText(const char* programName);

// Every panel family's board type, digits, lamps and switches, as the modules are wired.
std::string PanelWiringText();

// What the command line settles before the program runs: a fault in it (said with the usage on
// standard error; 2), --help (the usage; 0), --version (0) or --list-panels (0). Nothing when
// the program is to run.
std::optional<int> AnswerWithoutRunning(const AppOptions& options, const char* programName);

}  // namespace qo

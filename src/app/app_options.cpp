/*
 * Turns the command line into an AppOptions and answers the requests that end the program at once.
 * ParseCommandLine only records what it read, with the first fault as text in error.
 * AnswerWithoutRunning then looks at that record, prints, and gives an exit code, or nothing when
 * the program is to go on. Boards, diagnostics and assignments stay in the record for the caller
 * to act on.
 */
#include "app/app_options.h"

#include <cstdio>

#include "app/panel_modules.h"
#include "qo_version.h"

namespace qo {

AppOptions ParseCommandLine(int argc, const char* const* argv) {
  AppOptions options;
  // The first fault ends the loop, so error names the earliest one and later arguments are not
  // read.
  for (int i = 1; i < argc && options.error.empty(); ++i) {
    std::string arg = argv[i] != nullptr ? argv[i] : "";
    std::string value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      // Only the first "=" splits: "--assign=12=left" gives the option "--assign" and the value
      // "12=left". Short options are not split, so "-h=1" is unknown as a whole.
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
        hasValue = true;
      }
    }
    // Options that take a value accept it as the next argument too.
    auto takeValue = [&]() -> bool {
      // An attached value wins even when it is empty: "--boards=" leaves the next argument alone.
      if (hasValue)
        return true;
      if (i + 1 < argc && argv[i + 1] != nullptr) {
        // Stepping i keeps the loop from reading the value again as an option. Dashes do not
        // matter here: "--assign --help" takes "--help" as the value.
        value = argv[++i];
        return true;
      }
      options.error = "option " + arg + " needs a value";
      return false;
    };
    auto noValue = [&]() -> bool {
      if (hasValue)
        options.error = "option " + arg + " takes no value";
      return !hasValue;
    };

    if (arg == "--help" || arg == "-h") {
      if (noValue())
        options.help = true;
    } else if (arg == "--version" || arg == "-v") {
      if (noValue())
        options.version = true;
    } else if (arg == "--no-tray") {
      if (noValue())
        options.noTray = true;
    } else if (arg == "--list-panels") {
      if (noValue())
        options.listPanels = true;
    } else if (arg == "--boards") {
      if (!takeValue())
        break;
      // An empty text satisfies takeValue, but empty boards means the machine's own, so without
      // this check "--boards=" would pass as if the option were absent.
      if (value.empty()) {
        options.error = "option --boards needs a value";
      } else {
        options.boards = value;
      }
    } else if (arg == "--diagnostics") {
      if (!takeValue())
        break;
      if (value.empty())
        options.error = "option --diagnostics needs a file name";
      else
        options.diagnostics = value;
    } else if (arg == "--assign") {
      if (!takeValue())
        break;
      // Repeated --assign options add up, whereas a second --boards or --diagnostics replaces the
      // first.
      options.assignments.push_back(value);
    } else {
      // Quotes argv[i] because arg has already lost any "=value" part.
      options.error = "unknown option \"" + std::string(argv[i] != nullptr ? argv[i] : "") + "\"";
    }
  }
  return options;
}

std::string UsageText(const char* programName) {
  std::string text = "Usage: ";
  text += programName != nullptr && *programName != '\0' ? programName : "quenmar-orvik";
  text +=
      " [options]\n"
      "Bridges the Orvik simulator and Ondrix cockpit boards; lives in the notification area.\n"
      "\n"
      "Options:\n"
      "  --no-tray                        run without any window or tray icon\n"
#if defined(_WIN32)
      // Winsock has no Unix-domain sockets: the Windows program reaches an emulator over TCP.
      "  --boards SOURCE                  take boards from SOURCE:\n"
      "                                   emu:tcp:127.0.0.1:PORT = a board emulator\n"
#else
      "  --boards SOURCE                  take boards from SOURCE: emu:PATH or\n"
      "                                   emu:tcp:127.0.0.1:PORT = a board emulator\n"
#endif
      "  --assign SERIAL=left|center|right\n"
      "                                   assign a radio board to a panel position before start\n"
      "  --list-panels                    print what each panel family's digits, lamps and\n"
      "                                   switches are wired to, and end\n"
      "  --diagnostics FILE               save a zip file to attach to a question (version,\n"
      "                                   system, settings, boards, the newest part of each\n"
      "                                   log) and end\n"
      "  --version                        print the version and end\n"
      "  --help                           print this text and end\n"
      "\n"
#if defined(_WIN32)
      "Ctrl-C and closing the console end the program as the tray's Exit command does.\n";
#else
      "SIGINT and SIGTERM end the program as the tray's Exit command does.\n";
#endif
  return text;
}

std::string PanelWiringText() {
  std::string text =
      "The panel families quenmar-orvik drives: their digit positions, the LED or dataline of "
      "each\n"
      "lamp, and what each switch number sends to the simulator.\n";
  // Made only to read their tables: no loop, no link, no board, no log.
  ModuleLogsOff quiet;
  // The modules are gone when this loop ends, while quiet, declared before them, lasts until the
  // function returns.
  for (const auto& module : CreatePanelModules(nullptr))
    text += "\n" + FormatPanelWiring(module->Wiring());
  return text;
}

std::optional<int> AnswerWithoutRunning(const AppOptions& options, const char* programName) {
  // The order of these checks settles mixed requests: "--help --bogus" reports the unknown option
  // and returns 2, and "--version --help" prints the usage only.
  if (!options.error.empty()) {
    std::fprintf(stderr, "quenmar-orvik: %s\n%s", options.error.c_str(),
                 UsageText(programName).c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText(programName).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quenmar-orvik %s\n", QO_VERSION_TEXT);
    return 0;
  }
  if (options.listPanels) {
    std::fputs(PanelWiringText().c_str(), stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace qo

#pragma once
// Running real programs from a test: child processes with their output read line by line, a
// free local port, a temporary settings folder, and the application log as the program wrote it
// (the child process, the folders and the isolation come from tests/support). Every wait has a
// deadline.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/config_home.h"
#include "support/isolation.h"
#include "support/log_reader.h"
#include "support/wait.h"

namespace qo::systest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using qo::testing::ChildProcess;
using qo::testing::ConfigFolder;
using qo::testing::IsolateNamedObjects;
using qo::testing::IsolateNetwork;
using qo::testing::IsolateNetworkNamespace;
using qo::testing::LogLine;
using qo::testing::ReadLog;

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
// The program of that name on PATH, or empty when none is there.
inline std::string FindOnPath(const std::string& name) {
  std::string rest = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string folder = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return {};
}

inline int FreeLocalPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Reads the log again and again until `count` lines satisfy `match`, or the deadline passes.
// The log is a file the program appends to, so there is nothing to wait on but its contents.
inline bool WaitForLogLines(const std::filesystem::path& path,
                            const std::function<bool(const LogLine&)>& match, std::size_t count,
                            std::chrono::milliseconds timeout) {
  return qo::testing::WaitUntil(
      [&] {
        std::size_t found = 0;
        for (const auto& line : ReadLog(path))
          found += match(line) ? 1 : 0;
        return found >= count;
      },
      timeout);
}

// What a tool (orvik-sim, board-emu) says it listens on in its first "listening ADDRESS" line,
// or nothing when it ends or says nothing of the kind by the deadline.
inline std::optional<std::string> ListeningAddress(ChildProcess& tool,
                                                   std::chrono::milliseconds timeout) {
  const auto line =
      tool.WaitForLine([](const std::string& l) { return l.rfind("listening ", 0) == 0; }, timeout);
  if (!line)
    return std::nullopt;
  return tool.Lines()[*line].substr(10);
}
// The port orvik-sim --port 0 took; 0 when it said none.
inline int ListeningPort(ChildProcess& sim, std::chrono::milliseconds timeout) {
  const auto address = ListeningAddress(sim, timeout);
  return address ? std::atoi(address->c_str()) : 0;
}

// The settings a run of the bridge starts from: the simulator's port, the reconnect time, the
// log on, and the boards placed ("SERIAL=POSITION" lines).
inline void WriteBridgeSettings(const ConfigFolder& config, int port, int reconnectMs,
                                const std::string& assignments) {
  config.WriteSettings("Orvik Modules", "Port=" + std::to_string(port) +
                                            "\nReconnect=" + std::to_string(reconnectMs) +
                                            "\nLogging=1\n[Assignments]\n" + assignments);
}

// Lines of every log in the program's folder that contain `text`.
inline std::size_t LogsMentioning(const ConfigFolder& config, const std::string& text) {
  std::size_t found = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(config.ProgramFolder(), error)) {
    if (entry.path().extension() != ".log")
      continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      found += line.find(text) != std::string::npos ? 1 : 0;
  }
  return found;
}

// The simulator's code for each variable name, from the lexicon `orvikSim` prints
// ("LA0001_S_=RcpDispL" gives "QA1" for "RcpDispL"): Q, the letter and the number without its
// leading zeros, as value lines carry it. Empty when the lexicon cannot be read.
inline std::map<std::string, std::string> ReadSimulatorCodes(const std::string& orvikSim,
                                                             std::chrono::milliseconds timeout) {
  std::map<std::string, std::string> codes;
  ChildProcess print;
  if (!print.Start({orvikSim, "--print-lexicon"}) || print.WaitExit(timeout) != 0)
    return codes;
  for (const std::string& line : print.Lines()) {
    const auto equals = line.find('=');
    if (line.size() < 7 || line[0] != 'L' || equals == std::string::npos)
      continue;
    codes[line.substr(equals + 1)] =
        "Q" + line.substr(1, 1) + std::to_string(std::stoi(line.substr(2, 4)));
  }
  return codes;
}

// The end of a test with the program, orvik-sim and board-emu: the program is sent `signal`
// (SIGTERM or SIGINT end its run as the tray's Exit does), the two helpers "quit"; each must end
// with status 0 (a sanitizer's finding ends a program with a failure status). The emulator is
// let go on first, in case a test stopped it.
inline void EndRun(ChildProcess& program, int signal, ChildProcess& sim, ChildProcess& boards,
                   std::chrono::milliseconds timeout) {
  if (program.Pid() > 0) {
    if (program.Running())
      program.Signal(signal);
    EXPECT_EQ(program.WaitExit(timeout), 0) << program.Errors();
  }
  if (sim.Pid() > 0)
    sim.WriteLine("quit");
  if (boards.Pid() > 0) {
    boards.Signal(SIGCONT);
    boards.WriteLine("quit");
  }
  if (sim.Pid() > 0) {
    EXPECT_EQ(sim.WaitExit(timeout), 0) << sim.Errors();
  }
  if (boards.Pid() > 0) {
    EXPECT_EQ(boards.WaitExit(timeout), 0) << boards.Errors();
  }
}

}  // namespace qo::systest

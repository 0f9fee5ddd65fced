// The bridge against boards on a real kernel's USB stack: run inside the test guest
// (tests/usb/bed), as root, whose kernel plays both ends of the cable. Each board is a configfs
// USB gadget with two HID functions, bound to one of dummy_hcd's device controllers; its host
// side is the kernel's usbhid, hidraw and udev, which the program meets with its default board
// source (no --boards). The board side is board-emu serving the gadget's /dev/hidgN nodes.
//
// With QO_WINDOWS_PROGRAM naming a cross-built Windows program, the same boards are met by that
// program under Wine (its udev bus over the same hidraw nodes) instead; the cases that are about
// Linux alone (users, udev rules, standard error) do not run then.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "system_harness.h"

namespace qo::systest {
namespace {

namespace fs = std::filesystem;

// Software emulation makes everything slow; a start under Wine takes most of a minute.
constexpr auto kDeadline = 60s;
constexpr auto kWineDeadline = 150s;

const char* WindowsProgram() {
  const char* program = std::getenv("QO_WINDOWS_PROGRAM");
  return program != nullptr && *program != '\0' ? program : nullptr;
}

std::chrono::milliseconds Deadline() {
  return WindowsProgram() ? kWineDeadline : kDeadline;
}

// The Wine loader the Windows program runs under, and the Wine server beside it.
std::string WineLoader() {
  const char* wine = std::getenv("QO_WINE");
  return wine != nullptr && *wine != '\0' ? wine : "/usr/lib/wine/wine64";
}

std::string WineServer() {
  const std::string loader = WineLoader();
  const auto slash = loader.rfind('/');
  return slash == std::string::npos ? "wineserver" : loader.substr(0, slash + 1) + "wineserver";
}

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// The report descriptors of a board's two interfaces. The port interface numbers no reports:
// 4 bytes each way. The function interface numbers them: 7 data bytes behind the id, with the
// ids a board sends and the ids it takes.
std::string PortInterfaceDescriptor() {
  return std::string(
      "\x06\x00\xFF"  // usage page: vendor
      "\x09\x01"      // usage 1
      "\xA1\x01"      // collection: application
      "\x15\x00"      // logical minimum 0
      "\x26\xFF\x00"  // logical maximum 255
      "\x75\x08"      // report size 8
      "\x95\x04"      // report count 4
      "\x09\x02"      // usage 2
      "\x81\x02"      // input: data, variable, absolute
      "\x09\x03"      // usage 3
      "\x91\x02"      // output: data, variable, absolute
      "\xC0",         // end collection
      25);
}

std::string FunctionInterfaceDescriptor() {
  std::string d("\x06\x00\xFF\x09\x01\xA1\x01\x15\x00\x26\xFF\x00\x75\x08\x95\x07", 16);
  // The answers and states a board sends: I2C (1..3), the switch matrix (0x18..0x1C), port
  // read-back (0xFF).
  for (int id : {0x01, 0x02, 0x03, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0xFF})
    d += {'\x85', static_cast<char>(id), '\x09', static_cast<char>(id), '\x81', '\x02'};
  // What the program sends: I2C (1..3), LED matrix mode and rows (0x14, 0x15), switch matrix
  // mode and state request (0x18, 0x19), port read-back request (0xFF).
  for (int id : {0x01, 0x02, 0x03, 0x14, 0x15, 0x18, 0x19, 0xFF})
    d += {'\x85', static_cast<char>(id), '\x09', static_cast<char>(id), '\x91', '\x02'};
  return d + '\xC0';
}

struct GadgetLayout {
  std::string board;   // board-emu's --board TYPE:SERIAL[:PID]
  std::string serial;  // the USB serial number string; empty: the device has none
  std::uint16_t productId = 1000;
  bool portFirst = true;  // the port interface is interface 0
};

// One board as a configfs USB gadget, bound to its own device controller (dummy_udc.N, whose
// host side is dummy_hcd.N). Taken apart again when the object goes.
class UsbGadget {
 public:
  UsbGadget(const GadgetLayout& layout, int controller) : layout_(layout), controller_(controller) {
    folder_ = "/sys/kernel/config/usb_gadget/qo" + std::to_string(controller);
  }
  ~UsbGadget() { Remove(); }
  UsbGadget(const UsbGadget&) = delete;
  UsbGadget& operator=(const UsbGadget&) = delete;

  bool Make(std::string& error) {
    Remove();
    std::string step;
    auto fail = [&](const std::string& what) {
      error = "cannot make the gadget " + folder_.string() + ": " + what + " (" +
              std::strerror(errno) + ")";
      return false;
    };
    auto dir = [&](const fs::path& path) {
      std::error_code ec;
      fs::create_directory(path, ec);
      return !ec;
    };
    char product[8];
    std::snprintf(product, sizeof product, "0x%04x", layout_.productId);
    const fs::path strings = folder_ / "strings/0x409";
    const fs::path config = folder_ / "configs/c.1";
    if (!dir(folder_) || !WriteText(folder_ / "idVendor", "0x1fd1") ||
        !WriteText(folder_ / "idProduct", product) || !WriteText(folder_ / "bcdDevice", "0x0100") ||
        !dir(strings) || !WriteText(strings / "manufacturer", "Ondrix test bed") ||
        !WriteText(strings / "product", "Ondrix board") ||
        (!layout_.serial.empty() && !WriteText(strings / "serialnumber", layout_.serial)) ||
        !dir(config) || !WriteText(config / "MaxPower", "100")) {
      return fail("the device");
    }
    for (const char* name : {"hid.port", "hid.func"}) {
      const bool port = std::string(name) == "hid.port";
      const fs::path function = folder_ / "functions" / name;
      if (!dir(function) || !WriteText(function / "report_length", port ? "4" : "8") ||
          !WriteText(function / "report_desc",
                     port ? PortInterfaceDescriptor() : FunctionInterfaceDescriptor())) {
        return fail(name);
      }
    }
    // The order of the links is the order of the interfaces.
    const char* first = layout_.portFirst ? "hid.port" : "hid.func";
    const char* second = layout_.portFirst ? "hid.func" : "hid.port";
    for (const char* name : {first, second}) {
      std::error_code ec;
      fs::create_directory_symlink(folder_ / "functions" / name, config / name, ec);
      if (ec)
        return fail(std::string("the link of ") + name);
    }
    if (!Bind())
      return fail("binding it to " + Controller());
    return true;
  }

  bool Bind() { return WriteText(folder_ / "UDC", Controller() + "\n"); }
  bool Unbind() { return WriteText(folder_ / "UDC", "\n"); }

  std::string Controller() const { return "dummy_udc." + std::to_string(controller_); }
  const fs::path& Folder() const { return folder_; }
  const GadgetLayout& Layout() const { return layout_; }
  // The board's name for board-emu's commands.
  std::string Name() const {
    const auto colon = layout_.board.find(':');
    const std::string serial =
        layout_.board.substr(colon + 1, layout_.board.find(':', colon + 1) - colon - 1);
    return serial;
  }

  // The board's hidraw nodes as the kernel made them (those below this controller's bus).
  std::vector<std::string> HidrawNodes() const {
    std::vector<std::string> nodes;
    std::error_code ec;
    const std::string bus = "/dummy_hcd." + std::to_string(controller_) + "/";
    for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", ec)) {
      const std::string target = fs::canonical(entry.path(), ec).string();
      if (!ec && target.find(bus) != std::string::npos)
        nodes.push_back("/dev/" + entry.path().filename().string());
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
  }

 private:
  void Remove() {
    std::error_code ec;
    if (!fs::exists(folder_, ec))
      return;
    Unbind();
    const fs::path config = folder_ / "configs/c.1";
    for (const char* name : {"hid.port", "hid.func"})
      fs::remove(config / name, ec);
    fs::remove(folder_ / "configs/c.1/strings/0x409", ec);
    fs::remove(config, ec);
    for (const char* name : {"hid.port", "hid.func"})
      fs::remove(folder_ / "functions" / name, ec);
    fs::remove(folder_ / "strings/0x409", ec);
    fs::remove(folder_, ec);
  }

  GadgetLayout layout_;
  int controller_;
  fs::path folder_;
};

// The ordinary user the Linux program runs as, and the group the test's udev rule gives the
// boards' nodes to.
constexpr const char* kUser = "nobody";
constexpr const char* kBoardGroup = "plugdev";

// The test's rule (the group may open the boards' nodes) and the project's own rule, read by
// udev before the gadgets come.
void InstallUdevRules() {
  static bool done = false;
  if (done)
    return;
  done = true;
  fs::create_directories("/run/udev/rules.d");
  WriteText("/run/udev/rules.d/60-qo-test-group.rules",
            std::string("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"1fd1\", GROUP=\"") +
                kBoardGroup + "\", MODE=\"0660\"\n");
  const char* source = std::getenv("QO_SOURCE_DIR");
  std::error_code ec;
  fs::copy_file(std::string(source ? source : ".") + "/packaging/linux/70-quenmar-orvik.rules",
                "/run/udev/rules.d/70-quenmar-orvik.rules", fs::copy_options::overwrite_existing,
                ec);
  std::system("udevadm control --reload");
}

// A folder the ordinary user owns.
std::string UserFolder(const std::string& name) {
  const passwd* user = ::getpwnam(kUser);
  const fs::path folder = fs::temp_directory_path() / name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (user != nullptr && ::chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0)
    return {};
  ::chmod(folder.c_str(), 0700);
  return folder.string();
}

// Output of a command, its first line.
std::string CommandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

class UsbBoardsTest : public ::testing::Test {
 protected:
  // The boards of the suite, made once for all its cases: making a gadget and its enumeration
  // take seconds under software emulation.
  static std::vector<std::unique_ptr<UsbGadget>>& Gadgets() {
    static std::vector<std::unique_ptr<UsbGadget>> gadgets;
    return gadgets;
  }
  static void MakeGadgets(const std::vector<GadgetLayout>& layouts) {
    InstallUdevRules();
    Gadgets().clear();
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      Gadgets().push_back(std::make_unique<UsbGadget>(layouts[i], static_cast<int>(i)));
      std::string error;
      if (!Gadgets().back()->Make(error)) {
        ADD_FAILURE() << error;
        return;
      }
    }
    if (WindowsProgram() != nullptr)
      RestartWine();
  }

  // Wine's device driver host outlives the program's runs. Boards made for a later suite, on the
  // controllers whose earlier boards had just been taken away, never reached the program through
  // the one that met the first suite's boards (Wine made no device instance for them). So each
  // suite's boards meet a Wine started afresh once their nodes are there, whose HID bus finds
  // them as it starts.
  // What Wine's device processes say (with QO_WINEDEBUG, for example +plugplay).
  static constexpr const char* kWineDeviceLog = "/tmp/qo-wine-devices.log";
  static void RestartWine() {
    const auto started = Clock::now();
    const std::string server = WineServer();
    const std::string command = "udevadm settle --timeout=30; " + server + " -k; " + server +
                                " -w; " + server + " -p </dev/null >/dev/null 2>&1 && " +
                                WineLoader() + " cmd /c exit </dev/null >/dev/null 2>" +
                                kWineDeviceLog;
    // The server and the processes it starts keep what they are given open for as long as they
    // run: never this test's output, which the guest reads to its end.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::printf("Wine started afresh for the suite's boards in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - started).count());
  }
  static void TearDownTestSuite() { Gadgets().clear(); }

  void SetUp() override {
    ASSERT_FALSE(Gadgets().empty()) << "no gadgets";
    ASSERT_EQ(::access("/dev/hidg0", F_OK), 0) << "the gadgets' nodes are missing";
    codes_ = ReadSimulatorCodes(QO_ORVIK_SIM, kDeadline);
    ASSERT_TRUE(codes_.count("SwitchesRcpL")) << "no lexicon from orvik-sim";

    std::vector<std::string> emu = {QO_BOARD_EMU, "--plain"};
    for (const auto& gadget : Gadgets()) {
      emu.insert(emu.end(), {"--board", gadget->Layout().board, "--gadget",
                             gadget->Name() + "=" + gadget->Folder().string()});
    }
    ASSERT_TRUE(boards_.Start(emu));
    for (const auto& gadget : Gadgets()) {
      ASSERT_TRUE(boards_.WaitForLine(
          [&](const std::string& l) { return l.rfind("gadget " + gadget->Name() + " ", 0) == 0; },
          kDeadline))
          << boards_.AllOutput() << boards_.Errors();
    }

    ASSERT_TRUE(sim_.Start({QO_ORVIK_SIM, "--port", "0"}));
    port_ = ListeningPort(sim_, kDeadline);
    ASSERT_NE(port_, 0) << sim_.Errors();
    StartProgram(program_, config_, true);
    ASSERT_TRUE(sim_.WaitForLine("connected", Deadline())) << program_.Errors();
  }

  void TearDown() override {
    if (HasFailure() && WindowsProgram() != nullptr) {
      // What Wine made of the boards: its device instances of the boards' vendor.
      const char* wine = std::getenv("QO_WINE");
      std::printf(
          "Wine's HID device instances:\n%s",
          CommandOutput(std::string(wine != nullptr && *wine ? wine : "/usr/lib/wine/wine64") +
                        " reg query 'HKLM\\System\\CurrentControlSet\\Enum\\HID' /s "
                        "2>/dev/null | grep -i '^HKEY.*1FD1.*&.*&'")
              .c_str());
      // Which processes hold which hidraw nodes (" (deleted)": a node whose board is gone): tells
      // a Wine that still holds boards taken away from one that never opened the new ones.
      std::printf(
          "hidraw nodes held open:\n%s",
          CommandOutput("for f in /proc/[0-9]*/fd/*; do t=$(readlink \"$f\"); case \"$t\" in "
                        "/dev/hidraw*) p=${f#/proc/}; p=${p%%/*}; echo \"$(cat "
                        "/proc/$p/comm) $p: $t\";; esac; done 2>/dev/null; ls /dev/hidraw*")
              .c_str());
      // Of what they said, what tells which boards Wine's HID bus took in and let go of: a node
      // the kernel removed ("Received action \"remove\"") whose device Wine never removed
      // ("Removing device") is one Wine still lists.
      std::printf(
          "Wine's device processes said (about devices coming and going, the end):\n%s",
          CommandOutput(std::string("grep -E 'Received action|Removing device|Adding new device|"
                                    "udev_add_device udev|could not find|failed to find' ") +
                        kWineDeviceLog + " | tail -n 120")
              .c_str());
      // The Windows program's standard error does not come through Wine; its log tells what it
      // noticed of the boards and what it loaded.
      std::printf("The program's log (the end):\n%s",
                  CommandOutput("tail -n 80 '" + MainLog().string() + "'").c_str());
    }
    EndRun(program_, SIGINT, sim_, boards_, Deadline());
    // A case that failed between unplugging and plugging a board leaves it out; the next case
    // finds the boards plugged in.
    for (const auto& gadget : Gadgets()) {
      if (!fs::exists(gadget->Folder() / "UDC") || !ReadFirstLine(gadget->Folder() / "UDC").empty())
        continue;
      gadget->Bind();
    }
    // A Wine that kept a removed board's node keeps listing it for as long as it runs; the
    // suite's next cases need one that sees the boards as they are.
    if (wineKeptARemovedBoard_)
      RestartWine();
  }

  // Settings, runtime folder and user of one run of the program. The Linux program runs as the
  // ordinary user, with or without the boards' group.
  void StartProgram(ChildProcess& program, ConfigFolder& config, bool inBoardGroup,
                    const std::vector<std::string>& extra = {}) {
    std::ofstream(config.ProgramFolder() / "QUENMAR.INI")
        << "[Orvik Modules]\nPort=" << port_ << "\nReconnect=1000\nLogging=1\n"
        << "[Assignments]\n"
        << assignments_;
    if (WindowsProgram() != nullptr) {
      const char* wine = std::getenv("QO_WINE");
      ASSERT_TRUE(program.Start({wine != nullptr && *wine != '\0' ? wine : "/usr/lib/wine/wine64",
                                 WindowsProgram(), "--no-tray"},
                                {"QO_APPDATA_FOLDER=Z:" + WindowsPath(config.Root())}));
      return;
    }
    const passwd* user = ::getpwnam(kUser);
    ASSERT_NE(user, nullptr);
    std::string error;
    ASSERT_EQ(std::system(("chown -R " + std::string(kUser) + " " + config.Root()).c_str()), 0);
    const std::string runtime = UserFolder("qo-runtime-" + std::to_string(++runs_));
    ASSERT_FALSE(runtime.empty());
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->pw_uid),
                                     "--regid=" + std::to_string(user->pw_gid)};
    if (inBoardGroup)
      argv.push_back(std::string("--groups=") + kBoardGroup);
    else
      argv.push_back("--clear-groups");
    argv.insert(argv.end(), {"--", QO_PROGRAM, "--no-tray"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(program.Start(argv, {config.EnvEntry(), "XDG_RUNTIME_DIR=" + runtime,
                                     "HOME=" + runtime, "QT_QPA_PLATFORM=offscreen"}));
  }

  // The main window's log. A Windows program under Wine has a process id of its own, so its log
  // is the one log of that name in the folder.
  fs::path MainLog() const {
    if (WindowsProgram() == nullptr)
      return config_.MainLog(program_.Pid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(config_.ProgramFolder(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 12 && name.compare(name.size() - 12, 12, "-Quenmar.log") == 0)
        return entry.path();
    }
    return config_.ProgramFolder() / "no-Quenmar.log";
  }

  static std::string WindowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

  std::optional<std::size_t> BoardLine(const std::string& line, std::size_t from = 0) {
    return boards_.WaitForLine(line, Deadline(), from);
  }
  std::optional<std::size_t> SimReceived(const std::string& name, const std::string& value,
                                         std::size_t from = 0) {
    const std::string want = "recv " + codes_.at(name) + "=" + value;
    return sim_.WaitForLine(want, Deadline(), from);
  }
  std::optional<std::size_t> Said(const std::string& text, std::size_t from = 0) {
    return program_.WaitForErrorText("quenmar-orvik: " + text + "\n", Deadline(), from);
  }

  // The program's open descriptors on hidraw nodes, as "/dev/hidrawN" (" (deleted)" when the
  // node is gone).
  std::vector<std::string> OpenHidraw() {
    std::vector<std::string> open;
    std::error_code ec;
    for (const auto& fd :
         fs::directory_iterator("/proc/" + std::to_string(program_.Pid()) + "/fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.rfind("/dev/hidraw", 0) == 0)
        open.push_back(target);
    }
    std::sort(open.begin(), open.end());
    return open;
  }

  // The hidraw nodes of boards taken away that Wine's device processes still hold open.
  static std::vector<std::string> DeletedNodesWineHolds() {
    std::vector<std::string> held;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
      if (ReadFirstLine(process.path() / "comm").rfind("winedevice", 0) != 0)
        continue;
      std::error_code fdError;
      for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(fd.path(), linkError).string();
        if (!linkError && target.rfind("/dev/hidraw", 0) == 0 &&
            target.find("(deleted)") != std::string::npos) {
          held.push_back(target);
        }
      }
    }
    return held;
  }

  bool wineKeptARemovedBoard_ = false;
  std::string assignments_;
  ConfigFolder config_;
  int port_ = 0;
  int runs_ = 0;
  std::map<std::string, std::string> codes_;
  ChildProcess boards_, sim_, program_;
};

// A radio board (port interface first, product 1000) and a transponder board (function
// interface first, product 1002), each with its serial number.
class RadioAndTransponderTest : public UsbBoardsTest {
 protected:
  static constexpr const char* kRadio = "USBRAD01";
  static constexpr const char* kXpndr = "USBXPD01";
  static void SetUpTestSuite() {
    MakeGadgets({{std::string("radio-n:") + kRadio, kRadio, 1000, true},
                 {std::string("xpndr-n:") + kXpndr + ":1002", kXpndr, 1002, false}});
  }
  void SetUp() override {
    assignments_ = std::string(kRadio) + "=1\n";
    UsbBoardsTest::SetUp();
    if (HasFatalFailure())
      return;
    // Loaded once the transponder's switch reporting is on and its code is shown.
    ASSERT_TRUE(BoardLine(std::string(kRadio) + " reporting 64")) << Everything();
    ASSERT_TRUE(BoardLine(std::string(kXpndr) + " reporting 64")) << Everything();
  }
  std::string Everything() {
    return "board-emu:\n" + boards_.AllOutput() + boards_.Errors() + "\nprogram:\n" +
           program_.Errors() + "\norvik-sim:\n" + sim_.AllOutput();
  }
};

TEST_F(RadioAndTransponderTest, BoardsAreFoundWithSerialsTypesModulesAndPositions) {
  if (WindowsProgram() != nullptr) {
    // The Windows program's standard error does not come through Wine; its log says it.
    EXPECT_TRUE(WaitForLogLines(
        MainLog(), [](const LogLine& l) { return l.message == "Found 2 controllers to work with"; },
        1, Deadline()));
    return;
  }
  EXPECT_TRUE(
      Said(std::string("board ") + kRadio + " found: type 3318, Norvane-RADIO, left position"))
      << program_.Errors();
  EXPECT_TRUE(Said(std::string("board ") + kXpndr + " found: type 3305, Norvane-XPNDR"))
      << program_.Errors();
  // Each board was opened through both of its interfaces, and nothing else.
  EXPECT_EQ(OpenHidraw().size(), 4u);
}

TEST_F(RadioAndTransponderTest, ValueLineShowsOnTheRightDigitsWhicheverInterfaceComesFirst) {
  const std::size_t before = boards_.Lines().size();
  sim_.WriteLine("send RcpDispL=118.000121.500");
  sim_.WriteLine("send TcasPanStat=XPDR4721 N");
  EXPECT_TRUE(BoardLine(std::string(kRadio) + " digits 1-6 \"118.000\"", before)) << Everything();
  EXPECT_TRUE(BoardLine(std::string(kRadio) + " digits 7-12 \"121.500\"", before)) << Everything();
  EXPECT_TRUE(BoardLine(std::string(kXpndr) + " digits 2-5 \"4721\"", before)) << Everything();
}

TEST_F(RadioAndTransponderTest, PressAndKnobStepReachTheSimulator) {
  const std::size_t before = sim_.Lines().size();
  // Switch 3 of the left radio is selection code 1.
  boards_.WriteLine(std::string("pulse ") + kRadio + " 3");
  const auto sent = SimReceived("SwitchesRcpL", "1", before);
  ASSERT_TRUE(sent) << Everything();
  boards_.WriteLine(std::string("knob ") + kRadio + " outer up");
  EXPECT_TRUE(SimReceived("RotSelRcpL", "0;1;0", *sent + 1)) << Everything();
  // The transponder's mode field to 2 (switch 18), through the interface that came second.
  boards_.WriteLine(std::string("press ") + kXpndr + " 18");
  EXPECT_TRUE(SimReceived("TcasPanSel", "1;0;1;2", before)) << Everything();
}

// Under Wine 8 the replug cannot work, and no program can help it: when the radio is pulled out,
// Wine's HID bus gets the kernel's removal of both of its hidraw nodes ("Received action
// \"remove\"" for each, with +hid) but removes the device of only the first ("Removing device"
// never comes for the second, and no warning says why); so it does with no program running at
// all. Its device process keeps the second node open ("/dev/hidrawN (deleted)") and Wine keeps
// listing that interface, beside the replugged radio's two (whose twin of it Wine numbers &0&1),
// so three interfaces carry the radio's serial number and the program rightly loads no board of
// them. So under Wine the removal is checked in full, and where Wine is seen to keep a removed
// node the rest is skipped with that evidence; a Wine that lets go of both runs the whole case.
TEST_F(RadioAndTransponderTest, UnplugAndReplugReloadWithNothingStale) {
  sim_.WriteLine("send RcpDispL=118.000121.500");
  ASSERT_TRUE(BoardLine(std::string(kRadio) + " digits 7-12 \"121.500\"")) << Everything();
  const std::vector<std::string> openBefore = OpenHidraw();
  boards_.WriteLine(std::string("unplug ") + kRadio);
  const auto unplugged = BoardLine(std::string(kRadio) + " unplugged");
  ASSERT_TRUE(unplugged) << Everything();
  // The removal reloads the boards: the transponder is closed and opened again.
  ASSERT_TRUE(BoardLine(std::string(kXpndr) + " reporting off", *unplugged)) << Everything();
  const auto reopened = BoardLine(std::string(kXpndr) + " reporting 64", *unplugged);
  ASSERT_TRUE(reopened) << Everything();
  if (WindowsProgram() == nullptr) {
    ASSERT_TRUE(Said(std::string("board ") + kRadio + " is gone")) << program_.Errors();
    // Only the transponder's two nodes are open, none of the removed board's.
    EXPECT_EQ(OpenHidraw().size(), 2u) << ::testing::PrintToString(OpenHidraw());
  } else {
    std::vector<std::string> kept;
    const bool released = qo::testing::WaitUntil(
        [&] {
          kept = DeletedNodesWineHolds();
          return kept.empty();
        },
        std::chrono::seconds(10));
    if (!released) {
      wineKeptARemovedBoard_ = true;
      GTEST_SKIP() << "the removal was heard and the boards reloaded, but Wine's HID bus still "
                      "holds the removed radio's "
                   << ::testing::PrintToString(kept)
                   << " 10 s later and keeps listing it (a fault of this Wine), so the replugged "
                      "radio cannot be a board of two interfaces here";
    }
  }
  // A value that comes while the board is away is the one it shows when it is back.
  sim_.WriteLine("send RcpDispL=122.800119.250");
  boards_.WriteLine(std::string("plug ") + kRadio);
  const auto plugged = BoardLine(std::string(kRadio) + " plugged", *unplugged);
  ASSERT_TRUE(plugged) << Everything();
  EXPECT_TRUE(BoardLine(std::string(kRadio) + " reporting 64", *plugged)) << Everything();
  EXPECT_TRUE(BoardLine(std::string(kRadio) + " digits 1-6 \"122.800\"", *plugged)) << Everything();
  EXPECT_TRUE(BoardLine(std::string(kRadio) + " digits 7-12 \"119.250\"", *plugged))
      << Everything();
  // Presses after the replug come from the board as it is now.
  const std::size_t before = sim_.Lines().size();
  boards_.WriteLine(std::string("pulse ") + kRadio + " 3");
  EXPECT_TRUE(SimReceived("SwitchesRcpL", "1", before)) << Everything();
  if (WindowsProgram() == nullptr) {
    EXPECT_TRUE(
        Said(std::string("board ") + kRadio + " found: type 3318, Norvane-RADIO, left position",
             program_.Errors().find(std::string("board ") + kRadio + " is gone")))
        << program_.Errors();
    const std::vector<std::string> openAfter = OpenHidraw();
    EXPECT_EQ(openAfter.size(), 4u) << ::testing::PrintToString(openAfter);
    for (const std::string& node : openAfter)
      EXPECT_EQ(node.find("(deleted)"), std::string::npos) << node;
    EXPECT_EQ(openBefore.size(), 4u);
  }
}

TEST_F(RadioAndTransponderTest, OrdinaryUserOpensTheBoardsThroughTheGroupRule) {
  if (WindowsProgram() != nullptr)
    GTEST_SKIP() << "about the Linux program's user and udev rules";
  const group* boardGroup = ::getgrnam(kBoardGroup);
  ASSERT_NE(boardGroup, nullptr);
  std::system("udevadm settle --timeout=30");
  for (const auto& gadget : Gadgets()) {
    const std::vector<std::string> nodes = gadget->HidrawNodes();
    ASSERT_EQ(nodes.size(), 2u) << gadget->Folder();
    for (const std::string& node : nodes) {
      struct stat st {};
      ASSERT_EQ(::stat(node.c_str(), &st), 0) << node;
      EXPECT_EQ(st.st_gid, boardGroup->gr_gid) << node;
      EXPECT_EQ(st.st_mode & 0777, 0660u) << node;
      // The project's rule tags the real device for the seat's user.
      const std::string info = CommandOutput("udevadm info --query=property --name=" + node);
      EXPECT_NE(info.find("uaccess"), std::string::npos) << node << "\n" << info;
    }
  }
  // The fixture's program runs as the user with the group and found its boards; the same user
  // without the group opens none, and is told what to look at.
  ChildProcess stranger;
  ConfigFolder config;
  StartProgram(stranger, config, false);
  EXPECT_TRUE(stranger.WaitForErrorText(
      "quenmar-orvik: no Ondrix board found; is one plugged in, and may this user open it?",
      kDeadline))
      << stranger.Errors();
  stranger.Signal(SIGTERM);
  EXPECT_EQ(stranger.WaitExit(kDeadline), 0) << stranger.Errors();
}

TEST_F(RadioAndTransponderTest, SigtermEndsTheProgramAndTheSimulatorGetsExit) {
  const std::size_t before = sim_.Lines().size();
  const std::size_t boardsBefore = boards_.Lines().size();
  // Under Wine, Ctrl-C is what ends a Windows program as the tray's Exit does.
  ASSERT_TRUE(program_.Signal(WindowsProgram() ? SIGINT : SIGTERM));
  EXPECT_TRUE(sim_.WaitForLine("recv exit", Deadline(), before)) << Everything();
  EXPECT_TRUE(BoardLine(std::string(kRadio) + " reporting off", boardsBefore)) << Everything();
  EXPECT_TRUE(BoardLine(std::string(kXpndr) + " reporting off", boardsBefore)) << Everything();
  EXPECT_EQ(program_.WaitExit(Deadline()), 0) << program_.Errors();
}

// Two radio boards of the same type and product, told apart by their serial numbers alone. (The
// gadget driver has four HID nodes in all, so two boards are as many as one guest can play at a
// time.)
class IdenticalBoardsTest : public UsbBoardsTest {
 protected:
  static constexpr const char* kLeft = "USBRAD0A";
  static constexpr const char* kCentre = "USBRAD0B";
  static void SetUpTestSuite() {
    MakeGadgets({{std::string("radio-n:") + kLeft, kLeft, 1000, true},
                 {std::string("radio-n:") + kCentre, kCentre, 1000, true}});
  }
  void SetUp() override {
    assignments_ = std::string(kLeft) + "=1\n" + kCentre + "=2\n";
    UsbBoardsTest::SetUp();
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(BoardLine(std::string(kLeft) + " reporting 64")) << boards_.AllOutput();
    ASSERT_TRUE(BoardLine(std::string(kCentre) + " reporting 64")) << boards_.AllOutput();
  }
};

TEST_F(IdenticalBoardsTest, EachRadioShowsItsOwnPositionsValuesAndSendsItsOwnPresses) {
  const std::size_t before = boards_.Lines().size();
  sim_.WriteLine("send RcpDispL=118.000121.500");
  sim_.WriteLine("send RcpDispC=133.250109.900");
  const auto left = BoardLine(std::string(kLeft) + " digits 1-6 \"118.000\"", before);
  const auto centre = BoardLine(std::string(kCentre) + " digits 1-6 \"133.250\"", before);
  EXPECT_TRUE(left && centre) << boards_.AllOutput();
  for (std::size_t i = before; i < boards_.Lines().size(); ++i) {
    const std::string& line = boards_.Lines()[i];
    EXPECT_EQ(line.find(std::string(kLeft) + " digits 1-6 \"133.250\""), std::string::npos);
    EXPECT_EQ(line.find(std::string(kCentre) + " digits 1-6 \"118.000\""), std::string::npos);
  }
  const std::size_t simBefore = sim_.Lines().size();
  boards_.WriteLine(std::string("pulse ") + kCentre + " 3");
  const auto centrePress = SimReceived("SwitchesRcpC", "1", simBefore);
  EXPECT_TRUE(centrePress) << sim_.AllOutput();
  boards_.WriteLine(std::string("pulse ") + kLeft + " 3");
  EXPECT_TRUE(SimReceived("SwitchesRcpL", "1", simBefore)) << sim_.AllOutput();
  if (WindowsProgram() == nullptr) {
    EXPECT_TRUE(
        Said(std::string("board ") + kLeft + " found: type 3318, Norvane-RADIO, left position"));
    EXPECT_TRUE(
        Said(std::string("board ") + kCentre + " found: type 3318, Norvane-RADIO, center position"))
        << program_.Errors();
  }
}

// A transponder board whose device has no serial number string at all.
class NoSerialNumberTest : public UsbBoardsTest {
 protected:
  static void SetUpTestSuite() { MakeGadgets({{"xpndr-n:-", "", 1000, false}}); }
  void SetUp() override {
    UsbBoardsTest::SetUp();
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(BoardLine("- reporting 64")) << boards_.AllOutput() << program_.Errors();
  }
};

TEST_F(NoSerialNumberTest, BoardHasNoneAndWorks) {
  const std::size_t before = boards_.Lines().size();
  sim_.WriteLine("send TcasPanStat=XPDR7700 N");
  EXPECT_TRUE(BoardLine("- digits 2-5 \"7700\"", before)) << boards_.AllOutput();
  const std::size_t simBefore = sim_.Lines().size();
  boards_.WriteLine("press - 18");
  EXPECT_TRUE(SimReceived("TcasPanSel", "1;0;1;2", simBefore)) << sim_.AllOutput();
  if (WindowsProgram() == nullptr) {
    // Its serial number is empty: the kernel has none to give.
    EXPECT_TRUE(Said("board  found: type 3305, Norvane-XPNDR")) << program_.Errors();
  }
}

// How long a value takes from the simulator to the board's last changed row, and a press from the
// board to the simulator, over USB and over the emulated-board transport in the same guest. Run by
// hand (--gtest_also_run_disabled_tests --gtest_filter='*RoundTrips*'): the figures are printed;
// the test only checks that every value and press arrived.
class TimingTest : public UsbBoardsTest {
 protected:
  static constexpr const char* kRadio = "USBTIM01";
  static void SetUpTestSuite() { MakeGadgets({{std::string("radio-n:") + kRadio, kRadio}}); }
  void SetUp() override {
    assignments_ = std::string(kRadio) + "=1\n";
    UsbBoardsTest::SetUp();
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(BoardLine(std::string(kRadio) + " reporting 64")) << boards_.AllOutput();
  }

  struct Figures {
    std::vector<double> value, press;  // milliseconds
  };

  // The board on `boards`, the program connected to the fixture's orvik-sim.
  void Measure(ChildProcess& boards, int samples, Figures& figures) {
    using Ms = std::chrono::duration<double, std::milli>;
    for (int i = 0; i < samples; ++i) {
      char standby[16];
      std::snprintf(standby, sizeof standby, "%03d.250", 110 + i);
      const std::size_t from = boards.Lines().size();
      const auto start = Clock::now();
      sim_.WriteLine(std::string("send RcpDispL=118.000") + standby);
      ASSERT_TRUE(boards.WaitForLine(std::string(kRadio) + " digits 7-12 \"" + standby + "\"",
                                     kDeadline, from))
          << boards.AllOutput();
      figures.value.push_back(Ms(Clock::now() - start).count());
    }
    for (int i = 0; i < samples; ++i) {
      const std::size_t from = sim_.Lines().size();
      const auto start = Clock::now();
      boards.WriteLine(std::string("pulse ") + kRadio + " 3");
      ASSERT_TRUE(SimReceived("SwitchesRcpL", "1", from)) << sim_.AllOutput();
      figures.press.push_back(Ms(Clock::now() - start).count());
    }
  }

  static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
  }
};

TEST_F(TimingTest, DISABLED_RoundTripsOverUsbAndOverTheEmulatedTransport) {
  constexpr int kSamples = 40;
  Figures usb, emulated;
  Measure(boards_, kSamples, usb);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(program_.Signal(SIGINT));
  ASSERT_EQ(program_.WaitExit(kDeadline), 0) << program_.Errors();

  // The same board on board-emu's Unix socket, a second program on the emulated-board transport
  // with the same orvik-sim.
  const std::string socket = UserFolder("qo-timing") + "/boards.sock";
  ChildProcess boards, program;
  ASSERT_TRUE(boards.Start(
      {QO_BOARD_EMU, "--plain", "--socket", socket, "--board", std::string("radio-n:") + kRadio}));
  ASSERT_TRUE(boards.WaitForLine("listening " + socket, kDeadline)) << boards.Errors();
  const passwd* user = ::getpwnam(kUser);
  ASSERT_EQ(::chown(socket.c_str(), user->pw_uid, user->pw_gid), 0);
  ConfigFolder config;
  StartProgram(program, config, true, {"--boards", "emu:" + socket});
  ASSERT_TRUE(boards.WaitForLine(std::string(kRadio) + " reporting 64", kDeadline))
      << program.Errors();
  Measure(boards, kSamples, emulated);
  program.Signal(SIGINT);
  EXPECT_EQ(program.WaitExit(kDeadline), 0) << program.Errors();
  boards.WriteLine("quit");
  EXPECT_EQ(boards.WaitExit(kDeadline), 0);
  ASSERT_FALSE(HasFatalFailure());

  const double usbValue = Median(usb.value), emuValue = Median(emulated.value);
  const double usbPress = Median(usb.press), emuPress = Median(emulated.press);
  std::printf(
      "timing (median of %d, ms): value line -> last changed row: usb %.1f, emulated %.1f, "
      "ratio %.2f; press -> simulator line: usb %.1f, emulated %.1f, ratio %.2f\n",
      kSamples, usbValue, emuValue, usbValue / emuValue, usbPress, emuPress, usbPress / emuPress);
  RecordProperty("usb_value_ms", std::to_string(usbValue));
  RecordProperty("emulated_value_ms", std::to_string(emuValue));
  RecordProperty("usb_press_ms", std::to_string(usbPress));
  RecordProperty("emulated_press_ms", std::to_string(emuPress));
}

}  // namespace
}  // namespace qo::systest

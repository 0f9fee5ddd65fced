#pragma once
// Numbers of the program's icons, strings and commands. They are the numbers the Windows build's
// resources carry, so both builds and their logs speak of the same things.

namespace qo::res {

// Dialog results.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Icons.
inline constexpr int kIconMain = 130;   // window icon; the tray's "connected" picture (16 x 16)
inline constexpr int kIconStart = 132;  // the tray's picture until the first connection

// Strings.
inline constexpr int kStrSocketsInitFailed = 103;
inline constexpr int kStrNotConnected = 104;
inline constexpr int kStrConnected = 105;
inline constexpr int kStrNoModules = 106;
inline constexpr int kStrLoading = 107;
inline constexpr int kStrConnecting = 108;

// Commands.
inline constexpr int kCmdLogFolder = 1001;
inline constexpr int kCmdExit = 32771;
inline constexpr int kCmdAbout = 32776;
inline constexpr int kCmdConfiguration = 32786;

// The tray's board entries: the n-th board of the last loading (they only show it), and the
// n-th board's "Assign radio positions" entry.
inline constexpr int kCmdBoardFirst = 33000;
inline constexpr int kCmdAssignFirst = 33200;
inline constexpr int kCmdBoardCount = 200;
// Tries to connect at once, while not connected.
inline constexpr int kCmdReconnectNow = 33400;
// The line of the menu that tells the link's state; never chosen.
inline constexpr int kCmdLinkState = 33401;
// Opens the Panels window.
inline constexpr int kCmdPanels = 33402;
// The tray's "Start with the desktop" (a check item), "Open Settings File" and "Save
// diagnostics...".
inline constexpr int kCmdStartWithDesktop = 33410;
inline constexpr int kCmdOpenSettingsFile = 33411;
inline constexpr int kCmdSaveDiagnostics = 33412;

// Timers of the main window.
inline constexpr int kReconnectTimer = 1;
// Ends the hold of the simulator's lines after a load stage.
inline constexpr int kLoadStageTimer = 2;
// A board change that waits for the outcome of a connection attempt waits no longer than this.
inline constexpr int kBoardChangeTimer = 3;
// Steps a board's identification pattern.
inline constexpr int kIdentifyTimer = 4;
// An edit of the settings file is applied once the editor has finished writing it.
inline constexpr int kSettingsChangeTimer = 6;

// The text of a string id, or nullptr for an id the program does not have.
const char* LoadString(int id);

}  // namespace qo::res

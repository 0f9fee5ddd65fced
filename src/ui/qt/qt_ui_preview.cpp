// Opens the desktop face's pieces on their own, without a simulator or boards, so they can be
// looked at and photographed:
//   qo_ui_preview tray [loading|connecting|connected]   the tray icon in that state
//   qo_ui_preview config | about | radio                 one window; closing it ends the program
// The tray's menu commands are printed; Exit ends the program.
#include <QtCore/QEventLoop>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "ui/qt/qt_about_dialog.h"
#include "ui/qt/qt_config_dialog.h"
#include "ui/qt/qt_radio_position_dialog.h"
#include "ui/qt/qt_tray_host.h"

namespace {

// Prints each command id before acting on it and flushes at once, so the output is seen in order
// even through a pipe. About and Configuration open their real dialogs; other commands apart from
// Exit are only printed.
class PrintingTarget final : public qo::ICommandTarget {
 public:
  void OnCommand(int commandId) override {
    std::printf("command %d\n", commandId);
    std::fflush(stdout);
    if (commandId == qo::res::kCmdExit)
      QApplication::quit();
    if (commandId == qo::res::kCmdAbout) {
      qo::ui::QtAboutDialog about;
      about.RunModal();
    }
    if (commandId == qo::res::kCmdConfiguration) {
      qo::ui::QtConfigDialog config;
      std::printf("configuration closed with %d\n", config.RunModal());
      std::fflush(stdout);
    }
  }
};

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s tray [loading|connecting|connected] | config | about | radio\n",
               program);
  return 2;
}

}  // namespace

// The exit code tells the outcome: 0 after a window was shown and closed, 1 when the tray icon was
// refused, 2 for a missing or unknown argument.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Otherwise closing the About window opened from the tray menu could end the whole program.
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc < 2)
    return Usage(argv[0]);
  const std::string what = argv[1];

  if (what == "tray") {
    const std::string state = argc > 2 ? argv[2] : "loading";
    PrintingTarget target;
    qo::CSystemTray tray(std::make_unique<qo::ui::QtTrayHost>(nullptr), target,
                         qo::TrayIconImage{qo::res::kIconStart, 0},
                         qo::res::LoadString(qo::res::kStrLoading));
    tray.ChooseDefaultCommand(qo::res::kCmdAbout);
    tray.LoadAnimationFrames();
    // The connected state passes through connecting first, so the animation is begun and then
    // ended. An unknown state word leaves the loading icon.
    if (state == "connecting" || state == "connected") {
      tray.BeginConnectingAnimation();
      tray.ShowTooltip(qo::res::kStrConnecting);
    }
    if (state == "connected") {
      tray.EndConnectingAnimation();
      tray.ShowIcon(qo::res::kIconMain);
      tray.ShowTooltip(qo::res::kStrConnected);
    }
    std::printf("tray %s\n", tray.IsAdded() ? "shown" : "refused");
    std::fflush(stdout);
    return tray.IsAdded() ? app.exec() : 1;
  }
  if (what == "config") {
    qo::ui::QtConfigDialog dialog;
    std::printf("result %d\n", dialog.RunModal());
    return 0;
  }
  if (what == "about") {
    qo::ui::QtAboutDialog dialog;
    std::printf("result %d\n", dialog.RunModal());
    return 0;
  }
  if (what == "radio") {
    // There is no board, so the question shows an empty serial number.
    qo::CRadioSelectDlg selection(nullptr, 1, 6, 7, 6);
    selection.OnInitDialog();
    // Declared after the selection and so destroyed before it, as the window refers to it.
    qo::ui::QtRadioPositionDialog dialog;
    // Show returns at once, so a local loop waits here until the callback quits it.
    QEventLoop shown;
    bool saved = false;
    dialog.Show(selection, [&](bool s) {
      saved = s;
      shown.quit();
    });
    shown.exec();
    selection.OnDestroy();
    std::printf("result %s, position %d\n", saved ? "save" : "cancel",
                saved ? selection.Position() : -1);
    return 0;
  }
  return Usage(argv[0]);
}

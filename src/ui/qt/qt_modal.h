#pragma once
// Running a dialog "modally" the way the program needs it: the call returns only when the dialog
// is closed, while the loop goes on serving the simulator, the timers and the tray (whose menu
// must still reach an open dialog: Exit cancels it, a second About raises it). So the dialog is
// not application-modal; it gets its own nested event loop instead.
#include <QtWidgets/QDialog>

namespace qo::ui {

// Shows the dialog and returns its result once it is done. When the application quits while it
// is open, the dialog is hidden and the result is Cancel.
int RunDialogLoop(QDialog& dialog);

// Brings an open dialog to the front.
void BringToFront(QDialog& dialog);

}  // namespace qo::ui

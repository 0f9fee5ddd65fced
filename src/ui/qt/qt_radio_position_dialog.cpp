/*
 * Puts the radio position question on screen and reports how it was answered. Show builds a
 * window, wires its three choices to the CRadioSelectDlg and starts a timer that drives the
 * identification steps. Save, Cancel or closing the window ends in QDialog::done, whose finished
 * signal reaches Finished; that stops the timer, retires the window and calls the stored callback.
 * Close tears down the same state without calling the callback. The selection is held by reference
 * throughout, so it has to stay alive until the window has gone.
 */
#include "ui/qt/qt_radio_position_dialog.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <string>

#include "app/resource_ids.h"
#include "controller/ondrix_controller.h"
#include "ui/qt/qt_modal.h"
#include "ui/qt/qt_resources.h"

namespace qo::ui {

namespace {

constexpr const char* kCaption = "Radio Position Selection";
}  // namespace

// The three radio buttons are children of the group box, so Qt makes them mutually exclusive
// without a QButtonGroup. None is checked here, and without a board the question is built with an
// empty serial number.
QtRadioSelectWindow::QtRadioSelectWindow(CRadioSelectDlg& selection, QWidget* parent)
    : QDialog(parent),
      group_(new QGroupBox(QStringLiteral("Radio Position"), this)),
      left_(new QRadioButton(group_)),
      center_(new QRadioButton(group_)),
      right_(new QRadioButton(group_)),
      save_(new QPushButton(QStringLiteral("&Save"), this)),
      cancel_(new QPushButton(QStringLiteral("&Cancel"), this)) {
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(LoadIconResource(res::kIconMain));

  COndrixController* board = selection.Board();
  auto* question = new QLabel(
      QString::fromLatin1(
          RadioPositionQuestion(board != nullptr ? board->GetSerialNumber(false) : "").c_str()),
      this);
  question->setWordWrap(true);
  question->setAlignment(Qt::AlignHCenter);
  // Plain text keeps a serial number from being read as markup.
  question->setTextFormat(Qt::PlainText);
  question->setFixedWidth(340);

  group_->setAlignment(Qt::AlignHCenter);
  auto* choices = new QGridLayout(group_);
  const char* names[] = {"Left", "Center", "Right"};
  QRadioButton* buttons[] = {left_, center_, right_};
  // Columns count from 0 but positions from 1: i = 0 is the Left column and asks for Occupant(1),
  // i = 2 is Right and asks for Occupant(3).
  for (int i = 0; i < 3; ++i) {
    choices->addWidget(buttons[i], 0, i, Qt::AlignHCenter);
    auto* label = new QLabel(QString::fromLatin1(names[i]), group_);
    label->setAlignment(Qt::AlignHCenter);
    choices->addWidget(label, 1, i, Qt::AlignHCenter);
    // The radio board already at that position, so two boards are not put on one panel.
    const std::string& occupant = selection.Occupant(i + 1);
    if (!occupant.empty()) {
      auto* there = new QLabel(QString::fromLatin1(RadioChoiceOccupant(occupant).c_str()), group_);
      there->setAlignment(Qt::AlignHCenter);
      there->setWordWrap(true);
      // The name carries the position, so the label under Center can be found as "occupant2"; a
      // free position has no such label.
      there->setObjectName(QStringLiteral("occupant%1").arg(i + 1));
      choices->addWidget(there, 2, i, Qt::AlignHCenter);
    }
    choices->setColumnMinimumWidth(i, 64);
    // The radio buttons carry no text of their own, so they get a name for accessibility.
    buttons[i]->setAccessibleName(
        QString::fromLatin1(RadioChoiceLabel(i + 1, selection.Occupant(i + 1)).c_str()));
  }
  // The clicked signal comes from the user's click and not from setChecked, so checking a button
  // from code does not reach the selection.
  connect(left_, &QRadioButton::clicked, this, [&selection] { selection.OnLeft(); });
  connect(center_, &QRadioButton::clicked, this, [&selection] { selection.OnCenter(); });
  connect(right_, &QRadioButton::clicked, this, [&selection] { selection.OnRight(); });

  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);

  save_->setDefault(true);
  connect(save_, &QPushButton::clicked, this, &QtRadioSelectWindow::accept);
  connect(cancel_, &QPushButton::clicked, this, &QtRadioSelectWindow::reject);
  auto* buttonRow = new QHBoxLayout();
  buttonRow->addStretch();
  buttonRow->addWidget(save_);
  buttonRow->addSpacing(24);
  buttonRow->addWidget(cancel_);
  buttonRow->addStretch();

  auto* groupRow = new QHBoxLayout();
  groupRow->addStretch();
  groupRow->addWidget(group_);
  groupRow->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(question, 0, Qt::AlignHCenter);
  layout->addLayout(groupRow);
  layout->addWidget(rule);
  layout->addLayout(buttonRow);
  // The window follows the layout's size hint and cannot be resized; with the question's width
  // fixed, a longer text wraps and makes the window taller.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The keyboard order of the window's resource: Save, Cancel, then the choices; the focus
  // starts on Save.
  setTabOrder(save_, cancel_);
  setTabOrder(cancel_, left_);
  setTabOrder(left_, center_);
  setTabOrder(center_, right_);
  save_->setFocus();
}

// Any other id, the group's 1005 included, gives null.
QRadioButton* QtRadioSelectWindow::Choice(int controlId) const {
  switch (controlId) {
    case kIdcRadioLeft:
      return left_;
    case kIdcRadioCenter:
      return center_;
    case kIdcRadioRight:
      return right_;
    default:
      return nullptr;
  }
}

void QtRadioSelectWindow::accept() {
  done(res::kIdOk);
}

// QDialog also routes Escape and the title bar's close button here, so they count as Cancel.
void QtRadioSelectWindow::reject() {
  done(res::kIdCancel);
}

QtRadioPositionDialog::~QtRadioPositionDialog() {
  Close();
}

void QtRadioPositionDialog::Show(CRadioSelectDlg& selection,
                                 std::function<void(bool saved)> closed) {
  // An earlier question still open is dropped, and its callback is discarded without being called.
  Close();
  closed_ = std::move(closed);
  auto* window = new QtRadioSelectWindow(selection);
  window_ = window;
  QObject::connect(window, &QDialog::finished, window, [this](int result) { Finished(result); });
  identifyTimer_.disconnect();
  // The window is the context object, so the connection ends with it even though the timer lives
  // on in this object.
  QObject::connect(&identifyTimer_, &QTimer::timeout, window,
                   [&selection] { selection.OnIdentifyStep(); });
  identifyTimer_.start(kIdentifyStep);
  window->setResult(res::kIdCancel);
  window->show();
  BringToFront(*window);
}

void QtRadioPositionDialog::Finished(int result) {
  identifyTimer_.stop();
  identifyTimer_.disconnect();
  QtRadioSelectWindow* window = window_.data();
  // Cleared before the callback runs, so a Show or Close made from it finds no open window and
  // does not delete this one inside its own signal.
  window_.clear();
  // Moved out first, because the callback may call Show, which stores a new one in closed_.
  std::function<void(bool)> closed = std::move(closed_);
  closed_ = nullptr;
  // The window is inside its own signal here; it goes once the loop gets back to it.
  if (window != nullptr) {
    window->disconnect(window, &QDialog::finished, nullptr, nullptr);
    window->deleteLater();
  }
  // May show the next question at once.
  if (closed)
    closed(result == res::kIdOk);
}

void QtRadioPositionDialog::Close() {
  identifyTimer_.stop();
  identifyTimer_.disconnect();
  // Dropped before the window goes, so closing from code reports neither save nor cancel.
  closed_ = nullptr;
  QtRadioSelectWindow* window = window_.data();
  window_.clear();
  if (window == nullptr)
    return;
  // Never called from the window's own signals, so it can go at once.
  window->disconnect(window, &QDialog::finished, nullptr, nullptr);
  window->hide();
  delete window;
}

}  // namespace qo::ui

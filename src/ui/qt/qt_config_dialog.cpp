/*
 * Lays out the settings form and joins it to logic_, which gets the dialog as a set of controls
 * addressed by id instead of as Qt widgets. GetItemText, SetItemText, IsChecked and SetChecked
 * translate those ids to the fields. Save and Enter arrive in accept(), Cancel and Escape in
 * reject(), and both take the dialog's result from logic_. RunModal waits in a nested event loop
 * until done() is called.
 */
#include "ui/qt/qt_config_dialog.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "app/resource_ids.h"
#include "platform/linux/qt_tcp_transport.h"
#include "ui/qt/qt_modal.h"
#include "ui/qt/qt_resources.h"

namespace qo::ui {

QtConfigDialog::QtConfigDialog(QWidget* parent)
    : QDialog(parent),
      server_(new QLineEdit(this)),
      port_(new QLineEdit(this)),
      reconnect_(new QLineEdit(this)),
      logging_(new QCheckBox(this)),
      notifications_(new QCheckBox(this)),
      save_(new QPushButton(QStringLiteral("&Save"), this)),
      cancel_(new QPushButton(QStringLiteral("&Cancel"), this)),
      test_(new QPushButton(QStringLiteral("&Test connection"), this)),
      problem_(new QLabel(this)) {
  setWindowTitle(QString::fromLatin1(kConfigCaption));
  setWindowIcon(LoadIconResource(res::kIconMain));
  // The two number fields take digits only; Save checks the rest and says what is wrong.
  auto* digits =
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  // One validator serves both fields. Its pattern also accepts an empty field and sets no upper
  // limit, so neither is stopped while typing.
  port_->setValidator(digits);
  reconnect_->setValidator(digits);
  server_->setMinimumWidth(240);
  // Only the box itself is clickable, so it takes no more room than the box.
  logging_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  notifications_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  auto* form = new QFormLayout();
  form->addRow(QStringLiteral("Server Address:"), server_);
  form->addRow(QStringLiteral("Server Port:"), port_);
  form->addRow(QStringLiteral("Reconnect Time (ms):"), reconnect_);
  form->addRow(QStringLiteral("Enable Logging:"), logging_);
  form->addRow(QStringLiteral("Show Notifications:"), notifications_);

  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);

  save_->setDefault(true);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(save_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
  buttons->setCenterButtons(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QtConfigDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QtConfigDialog::reject);

  problem_->setWordWrap(true);
  problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
  problem_->setMaximumWidth(360);
  // Hidden until SetItemText gives it a text.
  problem_->hide();

  // Below the dialog's own controls: one attempt to reach the typed address, and its outcome.
  test_->setAutoDefault(false);
  // The click goes straight to logic_ and not through accept() or reject(), so it sets no dialog
  // result.
  connect(test_, &QPushButton::clicked, this, [this] { logic_.OnTestConnection(); });
  auto* testRow = new QHBoxLayout();
  testRow->addWidget(test_);
  testRow->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(rule);
  layout->addWidget(buttons);
  layout->addLayout(testRow);
  layout->addWidget(problem_);
  // Keeps the dialog at its layout's size hint, so it grows when the problem text appears and
  // shrinks again when it is hidden.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  logic_.SetTransportFactory([] { return platform::CreateQtTcpTransport(); });
  // Comes last because logic_ may now call back into the controls, and those methods use the
  // widget pointers without a null check.
  logic_.OnInitDialog(*this);
}

// Null for an id that is not a line edit, the check boxes and the problem text included; callers
// must test for it.
QLineEdit* QtConfigDialog::Edit(int controlId) const {
  switch (controlId) {
    case kIdcServer:
      return server_;
    case kIdcPort:
      return port_;
    case kIdcReconnect:
      return reconnect_;
    default:
      return nullptr;
  }
}

// An id without a line edit reads as an empty string, just as an empty field does.
std::string QtConfigDialog::GetItemText(int controlId) const {
  const QLineEdit* edit = Edit(controlId);
  return edit != nullptr ? edit->text().toStdString() : std::string();
}

void QtConfigDialog::SetItemText(int controlId, const std::string& text) {
  // The problem text is a label, which Edit() does not know, so it is handled first. An empty text
  // hides it.
  if (controlId == kIdcConfigProblem) {
    problem_->setText(QString::fromStdString(text));
    problem_->setVisible(!text.empty());
    return;
  }
  // The digits validator restrains typing only; a text set here is shown as it is.
  if (QLineEdit* edit = Edit(controlId))
    edit->setText(QString::fromStdString(text));
}

bool QtConfigDialog::IsChecked(int controlId) const {
  if (controlId == kIdcNotifications)
    return notifications_->isChecked();
  return controlId == kIdcLogging && logging_->isChecked();
}

void QtConfigDialog::SetChecked(int controlId, bool checked) {
  if (controlId == kIdcLogging)
    logging_->setChecked(checked);
  if (controlId == kIdcNotifications)
    notifications_->setChecked(checked);
}

int QtConfigDialog::RunModal() {
  return RunDialogLoop(*this);
}

void QtConfigDialog::Focus() {
  BringToFront(*this);
}

void QtConfigDialog::accept() {
  // With kKeepDialogOpen done() is not called, so finished is not emitted and RunDialogLoop keeps
  // waiting with the typed values still in place.
  if (const int result = logic_.OnSave(); result != kKeepDialogOpen)
    done(result);
}

void QtConfigDialog::reject() {
  done(logic_.OnCancel());
}

}  // namespace qo::ui

#include "ui/qt/qt_about_dialog.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "app/about_box.h"
#include "app/resource_ids.h"
#include "ui/qt/qt_modal.h"
#include "ui/qt/qt_resources.h"

namespace qo::ui {

namespace {

QFrame* Rule(QWidget* parent) {
  auto* rule = new QFrame(parent);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  return rule;
}

QLabel* Centred(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignHCenter);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

QtAboutDialog::QtAboutDialog(QWidget* parent)
    : QDialog(parent),
      version_(Centred(QString(), this)),
      legal_(Centred(QString(), this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)) {
  setWindowTitle(QString::fromLatin1(kAboutCaption));
  const QIcon icon = LoadIconResource(res::kIconMain);
  setWindowIcon(icon);

  auto* layout = new QVBoxLayout(this);
  QImage image;
  if (LoadEmbeddedPicture(QtResourceSource(), &image)) {
    picture_ = new QLabel(this);
    picture_->setPixmap(QPixmap::fromImage(image));
    picture_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(picture_);
  }

  auto* title = new QHBoxLayout();
  auto* iconLabel = new QLabel(this);
  iconLabel->setPixmap(icon.pixmap(32, 32));
  title->addStretch();
  title->addWidget(iconLabel);
  QLabel* name = Centred(QString::fromLatin1(kAboutTitle), this);
  name->setAlignment(Qt::AlignCenter);
  title->addWidget(name);
  title->addStretch();
  layout->addLayout(title);
  layout->addWidget(Rule(this));

  const AboutTexts texts = LoadAboutTexts();
  version_->setText(QString::fromStdString(texts.version));
  legal_->setText(QString::fromStdString(texts.legal));
  layout->addWidget(version_);
  layout->addWidget(legal_);
  layout->addWidget(Rule(this));

  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QtAboutDialog::accept);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

QLabel* QtAboutDialog::Text(int controlId) const {
  switch (controlId) {
    case kIdcAboutVersion:
      return version_;
    case kIdcAboutLegal:
      return legal_;
    default:
      return nullptr;
  }
}

int QtAboutDialog::RunModal() {
  return RunDialogLoop(*this);
}

void QtAboutDialog::Focus() {
  BringToFront(*this);
}

void QtAboutDialog::accept() {
  done(res::kIdOk);
}

void QtAboutDialog::reject() {
  done(res::kIdCancel);
}

}  // namespace qo::ui

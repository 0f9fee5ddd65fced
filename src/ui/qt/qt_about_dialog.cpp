#include "ui/qt/qt_about_dialog.h"

#include <algorithm>

#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "app/about_box.h"
#include "app/resource_ids.h"
#include "ui/qt/qt_modal.h"
#include "ui/qt/qt_resources.h"

namespace qo::ui {

namespace {

// Room kept for the window manager's title bar and borders before the box has been shown.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 40;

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
  if (LoadEmbeddedPicture(QtResourceSource(), &image_)) {
    picture_ = new QLabel(this);
    picture_->setPixmap(QPixmap::fromImage(image_));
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

void QtAboutDialog::FitPicture(const QRect& available) {
  if (picture_ == nullptr || image_.isNull() || available.isEmpty())
    return;
  // The window manager's frame is known only once the box has been shown; before that, room
  // for a title bar and borders is kept.
  QSize frame = frameGeometry().size() - geometry().size();
  if (frame.isEmpty())
    frame = frame.expandedTo(QSize(kFrameAllowanceWidth, kFrameAllowanceHeight));
  const QSize full = image_.size();
  // What the box needs beside the picture, measured with the picture at its own size.
  picture_->setPixmap(QPixmap::fromImage(image_));
  const QSize box = layout()->sizeHint();
  const QMargins margins = layout()->contentsMargins();
  const int roomWidth = available.width() - frame.width() - margins.left() - margins.right();
  const int roomHeight = available.height() - frame.height() - (box.height() - full.height());
  if (roomWidth >= full.width() && roomHeight >= full.height())
    return;
  const QSize fitted =
      full.scaled(std::max(roomWidth, 1), std::max(roomHeight, 1), Qt::KeepAspectRatio);
  // Drawn from the picture at the screen's own pixel density, so it stays sharp when the screen
  // draws everything at twice the size.
  const qreal density = devicePixelRatioF();
  QPixmap smaller = QPixmap::fromImage(
      image_.scaled(fitted * density, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  smaller.setDevicePixelRatio(density);
  picture_->setPixmap(smaller);
}

void QtAboutDialog::setVisible(bool visible) {
  // Before the dialog places itself, so it is centred at the size it shows.
  if (visible && !isVisible()) {
    if (const QScreen* shown = screen())
      FitPicture(shown->availableGeometry());
  }
  QDialog::setVisible(visible);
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

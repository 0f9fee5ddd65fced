/*
 * Shows the state of each board in a window that polls its content on a timer. A tick runs
 * Refresh, which keeps the text for Copy and passes each board to its section, and the section
 * passes it on to the drawing, which repaints from its own copy. Button clicks travel the other
 * way, from a section through the window to the content, naming the board by serial. QtPanels
 * creates the window on demand and holds it through a QPointer, which turns null when the window
 * is deleted.
 */
#include "ui/qt/qt_panels_window.h"

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/resource_ids.h"
#include "ui/qt/qt_resources.h"

namespace qo::ui {
namespace {

// Logical pixels; Qt scales them for the screen.
constexpr int kDigitWidth = 20;
constexpr int kDigitHeight = 34;
constexpr int kDigitGap = 6;
constexpr int kSegment = 4;
constexpr int kMargin = 10;
constexpr int kLabelHeight = 16;
constexpr int kLampCell = 190;
constexpr int kLampSize = 12;
constexpr int kLampRow = 22;
constexpr int kPortBox = 9;

const QColor kPanel(0x1d, 0x1f, 0x21);
const QColor kSegmentLit(0xff, 0x5a, 0x1f);
const QColor kSegmentDark(0x3a, 0x30, 0x2c);
const QColor kLampLit(0x5c, 0xe0, 0x6c);
const QColor kLampDark(0x30, 0x3a, 0x32);
const QColor kLabel(0xb8, 0xbc, 0xc0);

// Must advance as paintEvent does: 26 pixels a digit and 18 after each display, so one display of
// five digits takes 5 * 26 + 18 = 148.
int DisplaysWidth(const PanelsBoard& board) {
  int width = 0;
  for (const PanelsBoard::Display& display : board.displays)
    width += static_cast<int>(display.patterns.size()) * (kDigitWidth + kDigitGap) + 3 * kDigitGap;
  return width;
}

// Lamps in three columns, the width the drawing asks for.
constexpr int kLampColumns = 3;

// Bits 0 to 6 of the pattern are segments a to g and bit 7 is the point; 0x06 lights b and c, a
// "1". Unlit segments are painted too, in the dark colour.
void PaintDigit(QPainter& painter, int x, int y, std::uint8_t pattern) {
  const int w = kDigitWidth;
  const int h = kDigitHeight;
  const int t = kSegment;
  const int half = h / 2;
  // a, b, c, d, e, f, g as rectangles of the digit's box.
  const QRect segments[7] = {
      {x + t, y, w - 2 * t, t},                    // a
      {x + w - t, y + t, t, half - t - 1},         // b
      {x + w - t, y + half + 1, t, half - t - 1},  // c
      {x + t, y + h - t, w - 2 * t, t},            // d
      {x, y + half + 1, t, half - t - 1},          // e
      {x, y + t, t, half - t - 1},                 // f
      {x + t, y + half - t / 2, w - 2 * t, t},     // g
  };
  for (int i = 0; i < 7; ++i)
    painter.fillRect(segments[i], (pattern >> i) & 1 ? kSegmentLit : kSegmentDark);
  painter.setBrush((pattern & 0x80) != 0 ? kSegmentLit : kSegmentDark);
  painter.setPen(Qt::NoPen);
  // The point lies outside the digit's box, in pixels 1 to 4 of the 6-pixel gap, so kDigitGap must
  // stay wide enough for it.
  painter.drawEllipse(QRect(x + w + 1, y + h - t, t, t));
}

}  // namespace

QtPanelDrawing::QtPanelDrawing(QWidget* parent) : QWidget(parent) {
  // The layout may make the drawing narrower than its hint, which paintEvent allows for, but the
  // height stays at what sizeHint() asks.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void QtPanelDrawing::SetBoard(const PanelsBoard& board) {
  // Compared before board_ is overwritten. A different number of lamps or displays makes the
  // layout ask sizeHint() again; a lamp that merely turns on or off needs just the repaint.
  const bool resize =
      board.lamps.size() != board_.lamps.size() || board.displays.size() != board_.displays.size();
  board_ = board;
  if (resize)
    updateGeometry();
  update();
}

QSize QtPanelDrawing::sizeHint() const {
  const int width =
      std::max(DisplaysWidth(board_) + 2 * kMargin, kLampColumns * kLampCell + 2 * kMargin);
  // Rounds up, so 7 lamps take 3 rows and none take 0. The height is 115 plus 22 a row, 181 for 7
  // lamps, and must follow the vertical steps in paintEvent or the datalines are cut off.
  const int lampRows = (static_cast<int>(board_.lamps.size()) + kLampColumns - 1) / kLampColumns;
  const int height = kMargin + kLabelHeight + kDigitHeight + kMargin + lampRows * kLampRow +
                     kLabelHeight + kPortBox + 2 * kMargin;
  return {width, height};
}

void QtPanelDrawing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), kPanel);
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  painter.setFont(small);

  // The displays in one row, each under its label.
  int x = kMargin;
  const int labelY = kMargin;
  const int digitY = labelY + kLabelHeight;
  for (const PanelsBoard::Display& display : board_.displays) {
    const int width = static_cast<int>(display.patterns.size()) * (kDigitWidth + kDigitGap);
    QString label = QString::fromStdString(display.what);
    // A single digit is 26 wide, too little for a label, so at least 40 is given. The next display
    // starts 26 + 18 = 44 further on, so the labels still do not meet.
    label = painter.fontMetrics().elidedText(label, Qt::ElideRight, std::max(width, 40));
    // Set again for each display because PaintDigit leaves the painter without a pen.
    painter.setPen(kLabel);
    painter.drawText(QRect(x, labelY, std::max(width, 40), kLabelHeight), Qt::AlignLeft, label);
    for (std::size_t i = 0; i < display.patterns.size(); ++i)
      PaintDigit(painter, x + static_cast<int>(i) * (kDigitWidth + kDigitGap), digitY,
                 display.patterns[i]);
    x += width + 3 * kDigitGap;
  }

  // The lamps, lit or dark, with where each is wired. A drawing narrower than it asked for (a
  // small screen at twice the size) gets narrower columns, whose texts are cut with "...",
  // rather than a last column cut off at the edge.
  const int columns = kLampColumns;
  // At the full 590 pixels a cell is 190; at 440 it is (440 - 20) / 3 = 140. The lower limit of 36
  // keeps the text width below positive.
  const int cell = std::clamp((width() - 2 * kMargin) / columns, kLampSize + 24, kLampCell);
  int y = digitY + kDigitHeight + kMargin;
  for (std::size_t i = 0; i < board_.lamps.size(); ++i) {
    const PanelsBoard::Lamp& lamp = board_.lamps[i];
    // Lamps fill row by row: index 4 lands in the second column of the second row.
    const int cx = kMargin + static_cast<int>(i % static_cast<std::size_t>(columns)) * cell;
    const int cy = y + static_cast<int>(i / static_cast<std::size_t>(columns)) * kLampRow;
    painter.setPen(Qt::NoPen);
    painter.setBrush(lamp.lit ? kLampLit : kLampDark);
    painter.drawEllipse(QRect(cx, cy + 2, kLampSize, kLampSize));
    painter.setPen(kLabel);
    std::string place = lamp.place;
    // Only the part of the place before " (" is drawn, to save width. The cut is made on a copy,
    // so board_ keeps the full text.
    const auto bracket = place.find(" (");
    if (bracket != std::string::npos)
      place.resize(bracket);
    const QString text = painter.fontMetrics().elidedText(
        QString::fromStdString(place + ": " + lamp.what), Qt::ElideRight, cell - kLampSize - 10);
    painter.drawText(QRect(cx + kLampSize + 5, cy, cell - kLampSize - 8, kLampRow),
                     Qt::AlignLeft | Qt::AlignTop, text);
  }
  y += (static_cast<int>(board_.lamps.size()) + columns - 1) / columns * kLampRow;

  // The 32 datalines; a line is lit when it is pulled low (its bit clear).
  painter.setPen(kLabel);
  painter.drawText(QRect(kMargin, y, 400, kLabelHeight), Qt::AlignLeft,
                   QStringLiteral("datalines 1-32 (lit: pulled low)"));
  y += kLabelHeight;
  for (int line = 0; line < 32; ++line) {
    // Eight lines share a port, lowest bit first: line index 10, the eleventh box, is bit 2 of
    // ports[1].
    const auto& port = board_.ports[static_cast<std::size_t>(line / 8)];
    const int bx = kMargin + line * (kPortBox + 3) + (line / 8) * 8;
    // A port without a value is grey, so that an unknown state is not taken for a line that is
    // high.
    QColor fill = kLampDark;
    if (!port)
      fill = QColor(0x44, 0x44, 0x44);
    else if (((*port >> (line % 8)) & 1) == 0)
      fill = QColor(0xff, 0xb0, 0x20);
    painter.fillRect(QRect(bx, y, kPortBox, kPortBox), fill);
  }
}

QtPanelSection::QtPanelSection(QtPanelsWindow& window, const PanelsBoard& board, QWidget* parent)
    : QWidget(parent),
      serial_(board.serial),
      title_(new QLabel(this)),
      details_(new QLabel(this)),
      drawing_(new QtPanelDrawing(this)),
      identify_(new QPushButton(QStringLiteral("&Identify"), this)),
      position_(new QPushButton(QStringLiteral("Change &position..."), this)) {
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  details_->setTextFormat(Qt::PlainText);
  // Long lines wrap rather than widen the window.
  details_->setWordWrap(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(identify_);
  buttons->addWidget(position_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_);
  layout->addWidget(drawing_);
  layout->addWidget(details_);
  layout->addLayout(buttons);
  // The handlers hold a copy of the serial, not the section or its index, so the content is always
  // asked about the board this section was made for.
  const std::string serial = serial_;
  QObject::connect(identify_, &QPushButton::clicked,
                   [&window, serial] { window.Content().Identify(serial); });
  QObject::connect(position_, &QPushButton::clicked,
                   [&window, serial] { window.Content().ChangePosition(serial); });
  Update(board);
}

void QtPanelSection::Update(const PanelsBoard& board) {
  title_->setText(QString::fromStdString(board.title));
  // The first line is taken to be the title and skipped: title, A, B gives "A", a line break and
  // "B". With fewer than two lines the details are empty.
  std::vector<std::string> lines = board.Lines();
  std::string text;
  // The title stands above the drawing already.
  for (std::size_t i = 1; i < lines.size(); ++i)
    text += (i > 1 ? "\n" : "") + lines[i];
  const QString details = QString::fromStdString(text);
  // Setting the same text again would drop a selection the person is making.
  if (details_->text() != details)
    details_->setText(details);
  drawing_->SetBoard(board);
  position_->setVisible(board.radio);
}

QtPanelsWindow::QtPanelsWindow(IPanelsContent& content)
    : content_(content),
      copy_(new QPushButton(QStringLiteral("&Copy"), this)),
      empty_(new QLabel(QStringLiteral("No board found."), this)),
      scroll_(new QScrollArea(this)),
      list_(nullptr),
      timer_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("Panels"));
  setWindowIcon(LoadIconResource(res::kIconMain));
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(
      QStringLiteral("What the bridge last wrote to each board, and what it heard."), this));
  top->addStretch(1);
  top->addWidget(copy_);
  // Has no parent yet; setWidget below gives it to the scroll area, which then owns it with the
  // sections inside.
  auto* inner = new QWidget;
  list_ = new QVBoxLayout(inner);
  list_->addWidget(empty_);
  // Takes up the spare height, so the sections stay at the top. Refresh inserts them ahead of this
  // stretch and of empty_.
  list_->addStretch(1);
  scroll_->setWidget(inner);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Tab goes from Copy straight to the first board's buttons.
  scroll_->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(scroll_);
  resize(660, 560);
  // Within the screen, also where it is small or drawn at twice the size.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    resize(size().boundedTo(screen->availableGeometry().size() * 9 / 10));
  QObject::connect(copy_, &QPushButton::clicked, [this] {
    // Copies what the last Refresh stored, so the clipboard matches the window and the content is
    // not asked again.
    QGuiApplication::clipboard()->setText(QString::fromStdString(text_));
  });
  timer_->setInterval(static_cast<int>(kPanelsRefresh.count()));
  QObject::connect(timer_, &QTimer::timeout, [this] { Refresh(); });
  timer_->start();
  // Fills the window at once instead of leaving it without boards until the first tick.
  Refresh();
  copy_->setFocus();
}

void QtPanelsWindow::Refresh() {
  ++refreshes_;
  const std::vector<PanelsBoard> boards = content_.Panels();
  text_ = PanelsText(boards);
  // Sections are reused only when the same serials come in the same order; A, B turning into B, A
  // rebuilds them. Reuse keeps the keyboard focus and any text selection. With no boards at the
  // first call both lists are empty, which counts as the same, and empty_ simply stays visible.
  bool same = boards.size() == sections_.size();
  for (std::size_t i = 0; same && i < boards.size(); ++i)
    same = boards[i].serial == sections_[i]->Serial();
  if (!same) {
    // Deleting a section also takes it out of list_, so the new ones can be inserted from index 0
    // again. The pointers in sections_ are dangling until clear().
    for (QtPanelSection* section : sections_)
      delete section;
    sections_.clear();
    for (std::size_t i = 0; i < boards.size(); ++i) {
      auto* section = new QtPanelSection(*this, boards[i], list_->parentWidget());
      list_->insertWidget(static_cast<int>(i), section);
      sections_.push_back(section);
    }
    empty_->setVisible(boards.empty());
    // The new sections were filled by their constructor, so they need no Update.
    return;
  }
  for (std::size_t i = 0; i < boards.size(); ++i)
    sections_[i]->Update(boards[i]);
}

// Does nothing when no section has this serial, as when the board has gone since the call was
// queued.
void QtPanelsWindow::ScrollTo(const std::string& serial) {
  for (QtPanelSection* section : sections_) {
    if (section->Serial() == serial) {
      scroll_->ensureWidgetVisible(section, 0, 0);
      return;
    }
  }
}

QtPanels::~QtPanels() {
  Close();
}

// The window keeps a reference to `content`, which must therefore outlive it. When a window is
// already open it is raised and goes on using the content it was made with.
void QtPanels::Show(IPanelsContent& content, const std::string& serial) {
  if (window_.isNull()) {
    window_ = new QtPanelsWindow(content);
    // Closing deletes it, with its timer: nothing is asked or kept while it is closed.
    window_->setAttribute(Qt::WA_DeleteOnClose);
    window_->show();
  }
  window_->raise();
  window_->activateWindow();
  if (!serial.empty()) {
    // After the layout has placed the sections.
    QPointer<QtPanelsWindow> window = window_;
    // The window is also the timer's context object, so the call is dropped if the window is
    // deleted first.
    QTimer::singleShot(0, window_, [window, serial] {
      if (window)
        window->ScrollTo(serial);
    });
  }
}

void QtPanels::Close() {
  // Deletes at once rather than through the event loop, so after Close() returns nothing uses the
  // content any more. The QPointer becomes null by itself, which makes a second Close() harmless.
  if (!window_.isNull())
    delete window_.data();
}

}  // namespace qo::ui

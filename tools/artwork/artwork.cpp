// Draws the tray icons (130 connected, 132 starting, 144-147 the connecting frames) at 16, 32
// and 48 pixels, and the 516 by 387 panel picture (149) as a baseline JPEG.
//
// The icons show a small transmitter with three waves: grey while starting, amber waves that
// grow frame by frame while a connection is sought, all green when connected.
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const QColor kPanelTop(0x2f, 0x3e, 0x50);
const QColor kPanelBottom(0x1a, 0x23, 0x2e);
const QColor kGreen(0x3d, 0xe0, 0x7a);
const QColor kAmber(0xff, 0xb0, 0x20);
const QColor kGrey(0x9a, 0xa5, 0xb1);
// Colour of a wave that is not lit. Such a wave is still drawn, so the icon keeps its outline of
// three waves in every frame.
const QColor kDim(0x4a, 0x58, 0x68);

struct IconLook {
  int id;
  QColor mast;
  QColor lit;
  int litWaves;  // how many of the three waves are lit
};

// Reads only the width, so the image must be square, and it needs an alpha channel for the corners
// outside the rounded body. Measures are fractions of that width, which lets one routine serve all
// three sizes.
void DrawIcon(QImage& image, const IconLook& look) {
  const double s = image.width();
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // Rounded body.
  const QRectF body(0.5, 0.5, s - 1.0, s - 1.0);
  QLinearGradient fill(body.topLeft(), body.bottomLeft());
  fill.setColorAt(0, kPanelTop);
  fill.setColorAt(1, kPanelBottom);
  // The pen straddles the outline: at 16 pixels it is 1 pixel wide and, as the body starts at 0.5,
  // covers exactly 0 to 1.
  p.setPen(QPen(QColor(0x0d, 0x12, 0x18), s / 16.0));
  p.setBrush(fill);
  p.drawRoundedRect(body, s * 0.2, s * 0.2);

  // Transmitter at the lower left: an A-shaped tower with a round top.
  const QPointF top(s * 0.30, s * 0.66);
  const double lineWidth = s * 0.11;
  p.setPen(QPen(look.mast, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Without this the brush would still be the body's gradient, and drawPath would fill the inside
  // of the tower with it.
  p.setBrush(Qt::NoBrush);
  QPainterPath tower;
  tower.moveTo(s * 0.17, s * 0.88);
  tower.lineTo(top);
  tower.lineTo(s * 0.43, s * 0.88);
  p.drawPath(tower);
  p.setPen(Qt::NoPen);
  p.setBrush(look.mast);
  p.drawEllipse(top, s * 0.09, s * 0.09);

  // Three waves spreading to the upper right.
  for (int i = 0; i < 3; ++i) {
    // The radii are 0.24, 0.43 and 0.62 of the width, about 3.8, 6.9 and 9.9 pixels at size 16.
    // The step of 0.19 has to stay above the line width of 0.11, or neighbouring waves run
    // together.
    const double r = s * (0.24 + 0.19 * i);
    const QRectF arc(top.x() - r, top.y() - r, 2 * r, 2 * r);
    p.setPen(QPen(i < look.litWaves ? look.lit : kDim, lineWidth, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // drawArc counts sixteenths of a degree, anticlockwise from three o'clock, so each wave runs
    // from 5 to 85 degrees.
    p.drawArc(arc, 5 * 16, 80 * 16);
  }
}

// One digit of a seven-segment display, segments a..g as bits 0..6.
void DrawDigit(QPainter& p, QPointF origin, double w, double h, unsigned segments, const QColor& on,
               const QColor& off) {
  const double t = w * 0.22;  // segment thickness
  const double half = h / 2;
  // Builds a six-sided bar with pointed ends from a to b, where a must be the left or upper end.
  // The tips stop k short of the corners, so bars meeting at a corner stay apart: with w = 100, t
  // is 22, k is 11 and a horizontal bar runs from 11 to 89.
  auto segment = [&](QPointF a, QPointF b, bool horizontal) {
    QPainterPath path;
    const double k = t / 2;
    if (horizontal) {
      path.moveTo(a.x() + k, a.y());
      path.lineTo(a.x() + 2 * k, a.y() - k);
      path.lineTo(b.x() - 2 * k, b.y() - k);
      path.lineTo(b.x() - k, b.y());
      path.lineTo(b.x() - 2 * k, b.y() + k);
      path.lineTo(a.x() + 2 * k, a.y() + k);
    } else {
      path.moveTo(a.x(), a.y() + k);
      path.lineTo(a.x() + k, a.y() + 2 * k);
      path.lineTo(b.x() + k, b.y() - 2 * k);
      path.lineTo(b.x(), b.y() - k);
      path.lineTo(b.x() - k, b.y() - 2 * k);
      path.lineTo(a.x() - k, a.y() + 2 * k);
    }
    path.closeSubpath();
    return path;
  };
  const double slant = h * 0.05;  // the digits lean a little to the right
  // Maps a point of the upright digit to the picture. The shift is the full slant at the top and
  // zero at the baseline: for h = 40 the top moves 2 right, the middle 1, the bottom 0.
  auto at = [&](double x, double y) {
    return QPointF(origin.x() + x + slant * (1 - y / h), origin.y() + y);
  };
  // The order must match the bits of `segments`, since path i is coloured by bit i below.
  const QPainterPath paths[7] = {
      segment(at(0, 0), at(w, 0), true),        // a
      segment(at(w, 0), at(w, half), false),    // b
      segment(at(w, half), at(w, h), false),    // c
      segment(at(0, h), at(w, h), true),        // d
      segment(at(0, half), at(0, h), false),    // e
      segment(at(0, 0), at(0, half), false),    // f
      segment(at(0, half), at(w, half), true),  // g
  };
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 7; ++i) {
    p.setBrush((segments >> i) & 1u ? on : off);
    p.drawPath(paths[i]);
  }
}

// Bit 0 is segment a and bit 6 is g. For '2', 0x5B sets bits 0, 1, 3, 4 and 6, which lights a, b,
// d, e and g. A character that is no digit gives 0, so its place shows all segments unlit.
unsigned SegmentsOf(char c) {
  switch (c) {
    case '0':
      return 0x3F;
    case '1':
      return 0x06;
    case '2':
      return 0x5B;
    case '3':
      return 0x4F;
    case '4':
      return 0x66;
    case '5':
      return 0x6D;
    case '6':
      return 0x7D;
    case '7':
      return 0x07;
    case '8':
      return 0x7F;
    case '9':
      return 0x6F;
    default:
      return 0;
  }
}

// A display window with digits; a '.' lights the decimal point of the digit before it.
void DrawDisplay(QPainter& p, QRectF window, const std::string& text, const QColor& on,
                 const QString& label) {
  p.setPen(QPen(QColor(0x05, 0x07, 0x0a), 2));
  p.setBrush(QColor(0x10, 0x0c, 0x08));
  p.drawRoundedRect(window, 6, 6);
  const QColor off(on.red() / 7, on.green() / 7, on.blue() / 7);
  // Points take no cell of their own, so "118.250" counts 6. The text must hold at least one other
  // character, because the width is divided by this count.
  int digits = 0;
  for (char c : text)
    digits += c == '.' ? 0 : 1;
  // For a window 172 wide and six digits a cell is 148 / 6, about 24.7, and the digit takes about
  // 15.3 of it. The rest is the gap in which the decimal point sits.
  const double cell = (window.width() - 24) / digits;
  const double w = cell * 0.62;
  const double h = window.height() - 28;
  double x = window.left() + 12 + (cell - w) / 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.')
      continue;
    DrawDigit(p, QPointF(x, window.top() + 14), w, h, SegmentsOf(text[i]), on, off);
    const bool point = i + 1 < text.size() && text[i + 1] == '.';
    // DrawDigit leaves the painter without a pen, so the dot gets no outline. It is drawn after
    // every digit, in the unlit colour where no '.' follows.
    p.setBrush(point ? on : off);
    p.drawEllipse(QPointF(x + w + cell * 0.16, window.top() + 14 + h), w * 0.1, w * 0.1);
    x += cell;
  }
  QFont font("DejaVu Sans", 9, QFont::Bold);
  p.setFont(font);
  p.setPen(QColor(0xc8, 0xd0, 0xd8));
  p.drawText(QRectF(window.left(), window.bottom() + 4, window.width(), 16), Qt::AlignHCenter,
             label);
}

void DrawKnob(QPainter& p, QPointF centre, double radius) {
  // The bright centre is moved up and left, as if the light came from there; the inner disc below
  // does the same.
  QRadialGradient shade(centre - QPointF(radius * 0.3, radius * 0.3), radius * 1.3);
  shade.setColorAt(0, QColor(0x6a, 0x72, 0x7c));
  shade.setColorAt(1, QColor(0x1c, 0x1f, 0x24));
  p.setPen(QPen(QColor(0x0a, 0x0c, 0x0f), 2));
  p.setBrush(shade);
  p.drawEllipse(centre, radius, radius);
  // Grip ridges around the outer ring.
  p.setPen(QPen(QColor(0x25, 0x29, 0x2f), 1.5));
  for (int i = 0; i < 36; ++i) {
    // Saving and restoring keeps each turn separate. Otherwise the translation and the rotation
    // would add up from ridge to ridge.
    p.save();
    p.translate(centre);
    p.rotate(i * 10.0);
    p.drawLine(QPointF(radius * 0.78, 0), QPointF(radius * 0.97, 0));
    p.restore();
  }
  QRadialGradient inner(centre - QPointF(radius * 0.15, radius * 0.15), radius * 0.7);
  inner.setColorAt(0, QColor(0x80, 0x88, 0x92));
  inner.setColorAt(1, QColor(0x2a, 0x2e, 0x34));
  p.setPen(QPen(QColor(0x0a, 0x0c, 0x0f), 1.5));
  p.setBrush(inner);
  p.drawEllipse(centre, radius * 0.55, radius * 0.55);
  p.setPen(QPen(QColor(0xe8, 0xec, 0xf0), 3, Qt::SolidLine, Qt::RoundCap));
  // The pointer mark aims straight up, as y grows downwards, and ends at 0.48 of the radius,
  // inside the inner disc of 0.55.
  p.drawLine(centre - QPointF(0, radius * 0.2), centre - QPointF(0, radius * 0.48));
}

void DrawButton(QPainter& p, QRectF r, const QString& text, bool lamp) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, QColor(0x4a, 0x52, 0x5c));
  g.setColorAt(1, QColor(0x26, 0x2b, 0x31));
  p.setPen(QPen(QColor(0x0a, 0x0c, 0x0f), 1.5));
  p.setBrush(g);
  p.drawRoundedRect(r, 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(lamp ? kGreen : QColor(0x20, 0x33, 0x28));
  p.drawRoundedRect(QRectF(r.left() + 8, r.top() + 5, r.width() - 16, 4), 2, 2);
  p.setPen(QColor(0xe0, 0xe6, 0xec));
  p.setFont(QFont("DejaVu Sans", 8, QFont::Bold));
  // Lowering the top edge by 8 moves the centred text down by 4, away from the lamp strip.
  p.drawText(r.adjusted(0, 8, 0, 0), Qt::AlignCenter, text);
}

void DrawScrew(QPainter& p, QPointF c) {
  p.setPen(QPen(QColor(0x10, 0x12, 0x15), 1));
  p.setBrush(QColor(0x7a, 0x80, 0x88));
  p.drawEllipse(c, 5, 5);
  p.setPen(QPen(QColor(0x30, 0x34, 0x3a), 1.5));
  p.drawLine(c - QPointF(3.2, -1.5), c + QPointF(3.2, -1.5));
}

QImage DrawPicture() {
  QImage image(516, 387, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient sky(0, 0, 0, 387);
  sky.setColorAt(0, QColor(0x24, 0x2f, 0x3c));
  sky.setColorAt(1, QColor(0x0e, 0x13, 0x19));
  // A new QImage has undefined pixels, so this fill has to cover the whole picture before anything
  // else is drawn.
  p.fillRect(image.rect(), sky);

  p.setPen(QColor(0xe8, 0xee, 0xf4));
  p.setFont(QFont("DejaVu Sans", 17, QFont::Bold));
  p.drawText(QRectF(0, 14, 516, 30), Qt::AlignHCenter, "Quenmar Orvik 10 Module");
  p.setPen(QColor(0x9a, 0xa8, 0xb6));
  p.setFont(QFont("DejaVu Sans", 10));
  p.drawText(QRectF(0, 44, 516, 20), Qt::AlignHCenter, "Radio and transponder panels for Orvik");

  // The panel face.
  const QRectF face(22, 74, 472, 232);
  QLinearGradient metal(face.topLeft(), face.bottomLeft());
  metal.setColorAt(0, QColor(0x3a, 0x42, 0x4c));
  metal.setColorAt(1, QColor(0x22, 0x28, 0x2f));
  p.setPen(QPen(QColor(0x06, 0x08, 0x0a), 3));
  p.setBrush(metal);
  p.drawRoundedRect(face, 10, 10);
  for (QPointF c : {face.topLeft() + QPointF(14, 14), face.topRight() + QPointF(-14, 14),
                    face.bottomLeft() + QPointF(14, -14), face.bottomRight() + QPointF(-14, -14)}) {
    DrawScrew(p, c);
  }

  DrawDisplay(p, QRectF(46, 96, 172, 68), "118.250", kAmber, "ACTIVE");
  DrawDisplay(p, QRectF(298, 96, 172, 68), "121.500", kAmber, "STANDBY");
  DrawButton(p, QRectF(230, 112, 56, 36), QString::fromUtf8("\u21c4"), false);

  const char* names[] = {"VHF1", "VHF2", "VHF3", "HF1", "HF2", "AM"};
  for (int i = 0; i < 6; ++i) {
    // Buttons 46 wide at a pitch of 52 leave gaps of 6. The last one ends at 352, clear of the
    // knob, whose left edge is at 374.
    DrawButton(p, QRectF(46 + i * 52, 206, 46, 36), names[i], i == 0);
  }
  DrawKnob(p, QPointF(420, 234), 46);

  p.setPen(QColor(0x8a, 0x96, 0xa2));
  p.setFont(QFont("DejaVu Sans", 8, QFont::Bold));
  p.drawText(QRectF(46, 252, 300, 16), Qt::AlignLeft, "RADIO CONTROL PANEL");
  // Ends painting while the image is still here; the painter's destructor would run only after the
  // return value is made.
  p.end();
  return image;
}

// Reports a failure on stderr and returns false instead of stopping, so the caller can go on with
// the other pictures. The target folder must exist already.
bool Save(const QImage& image, const QString& path, const char* format) {
  QImageWriter writer(path, format);
  if (std::string(format) == "jpeg") {
    writer.setQuality(90);
    writer.setProgressiveScanWrite(false);  // baseline, which every decoder reads
    writer.setOptimizedWrite(false);
  }
  if (!writer.write(image)) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                 qPrintable(writer.errorString()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Fonts need the application object before any text is drawn. It also takes argc by reference
  // and may remove Qt's own options, so the count is checked afterwards.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const std::vector<IconLook> looks = {
      {130, kGreen, kGreen, 3},  // connected
      {132, kGrey, kGrey, 3},    // starting up
      {144, kAmber, kAmber, 0},  // connecting, frame 1: the mast alone
      {145, kAmber, kAmber, 1}, {146, kAmber, kAmber, 2}, {147, kAmber, kAmber, 3},
  };
  bool ok = true;
  for (const IconLook& look : looks) {
    for (int size : {16, 32, 48}) {
      QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
      DrawIcon(icon, look);
      // `&=` still calls Save after an earlier failure, so one bad file does not hold back the
      // rest, yet the exit code becomes 1. A name looks like icon144_16.png.
      ok &= Save(icon, QString("%1/icon%2_%3.png").arg(folder).arg(look.id).arg(size), "png");
    }
  }
  ok &= Save(DrawPicture(), folder + "/picture149.jpg", "jpeg");
  return ok ? 0 : 1;
}

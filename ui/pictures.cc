/*
 * Paints the button pictures for receiving and converting and the application icon with QPainter,
 * without image files. Each draw_ routine draws one motif into a given rectangle and restores the
 * painter, so pens, brushes and rotations do not leak into the next motif. The paint_ functions
 * place the motifs on a transparent image, where a later call covers an earlier one.
 * paint_app_icon_on() takes a painter from its caller, so the same drawing can go to any paint
 * device; the icon functions gather the images in several sizes.
 */
#include "ui/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

namespace bt {
namespace {

// The blue of the arrows matches the blue texts of the window.
const QColor kArrowBlue(0, 0, 255);
const QColor kOutline(40, 40, 48);

// An image of `logical` size times `dpr` in pixels: 10 by 10 at 2.0 has 20 by 20. With the ratio
// set, a painter on it still works in logical units, so the callers use the same coordinates at
// every density. The fill is needed because a new QImage starts with undefined pixels.
QImage blank_image(QSize logical, qreal dpr) {
  QImage image((QSizeF(logical) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  return image;
}

// Everything below draws into `r` in proportion, so one routine serves the
// small button pictures and the large icon alike.
QPointF at(const QRectF& r, qreal fx, qreal fy) {
  // The fractions run from (0, 0) at the top left to (1, 1) at the bottom right. In the rectangle
  // (38, 15, 24, 16) the pair (0.55, 0.35) gives 38 + 13.2 = 51.2 and 15 + 5.6 = 20.6.
  return {r.left() + fx * r.width(), r.top() + fy * r.height()};
}
QRectF part(const QRectF& r, qreal fx, qreal fy, qreal fw, qreal fh) {
  return {at(r, fx, fy), QSizeF(fw * r.width(), fh * r.height())};
}
// Grows with the motif but never drops below 0.8, so outlines stay visible in small pictures. The
// limit holds up to a width of 22.4: a motif 22 wide would get 0.79 and is drawn with 0.8.
qreal line_width(const QRectF& r) { return std::max<qreal>(0.8, r.width() / 28.0); }

void draw_papers(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(QPen(QColor(120, 120, 130), line_width(r)));
  const qreal angles[] = {-14, 8};
  for (qreal angle : angles) {
    // The inner save and restore undo the rotation, or the second sheet would turn by 8 degrees on
    // top of the first one's -14. They also bring back the outline pen that the text lines
    // replace.
    p.save();
    p.translate(r.center());
    p.rotate(angle);
    // Centred on the origin, which translate() has moved to the middle of `r`, so each sheet turns
    // about its own centre.
    QRectF sheet(-r.width() * 0.36, -r.height() * 0.45, r.width() * 0.72, r.height() * 0.9);
    p.setBrush(QColor(252, 252, 248));
    p.drawRect(sheet);
    p.setPen(QPen(QColor(150, 160, 190), line_width(r) * 0.8));
    for (int i = 1; i <= 5; ++i) {
      qreal y = sheet.top() + sheet.height() * i / 6.5;
      p.drawLine(QPointF(sheet.left() + sheet.width() * 0.15, y),
                 QPointF(sheet.right() - sheet.width() * 0.15, y));
    }
    p.restore();
  }
  p.restore();
}

void draw_handheld(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(QPen(kOutline, line_width(r)));
  QLinearGradient body(r.topLeft(), r.bottomRight());
  body.setColorAt(0, QColor(130, 138, 156));
  body.setColorAt(1, QColor(70, 76, 92));
  p.setBrush(body);
  p.drawRoundedRect(r, r.width() * 0.14, r.width() * 0.14);
  // The screen, lit a little green like the handhelds of its day.
  QRectF screen = part(r, 0.14, 0.1, 0.72, 0.5);
  p.setBrush(QColor(196, 222, 200));
  p.drawRect(screen);
  p.setPen(QPen(QColor(90, 120, 100), line_width(r) * 0.7));
  for (int i = 1; i <= 3; ++i) {
    qreal y = screen.top() + screen.height() * i / 4.0;
    // The last of the three lines stops short, like the end of a paragraph.
    p.drawLine(QPointF(screen.left() + screen.width() * 0.12, y),
               QPointF(screen.right() - screen.width() * (i == 3 ? 0.45 : 0.12), y));
  }
  // Two rows of keys under the screen.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 224, 232));
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 4; ++col) {
      // Four keys of width 0.13 at steps of 0.19 reach from 0.14 to 0.84, just inside the screen's
      // right edge at 0.86.
      p.drawRect(part(r, 0.14 + col * 0.19, 0.68 + row * 0.14, 0.13, 0.08));
    }
  }
  p.restore();
}

// Always points to the right; for another direction the caller rotates the painter first. The
// shaft fills the height from 0.35 to 0.65, and the head runs from 0.55 of the width to the tip.
void draw_arrow(QPainter& p, const QRectF& r) {
  QPainterPath arrow;
  arrow.moveTo(at(r, 0.0, 0.35));
  arrow.lineTo(at(r, 0.55, 0.35));
  arrow.lineTo(at(r, 0.55, 0.0));
  arrow.lineTo(at(r, 1.0, 0.5));
  arrow.lineTo(at(r, 0.55, 1.0));
  arrow.lineTo(at(r, 0.55, 0.65));
  arrow.lineTo(at(r, 0.0, 0.65));
  arrow.closeSubpath();
  p.save();
  p.setPen(QPen(QColor(0, 0, 140), std::max<qreal>(0.8, r.height() / 14.0)));
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0, QColor(90, 120, 255));
  fill.setColorAt(0.5, kArrowBlue);
  fill.setColorAt(1, QColor(0, 0, 200));
  p.setBrush(fill);
  p.drawPath(arrow);
  p.restore();
}

void draw_notebook(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(QPen(kOutline, line_width(r) * 0.8));
  // The lid with its display.
  QRectF lid = part(r, 0.1, 0.0, 0.8, 0.72);
  p.setBrush(QColor(80, 84, 96));
  p.drawRoundedRect(lid, lid.width() * 0.04, lid.width() * 0.04);
  QRectF display = part(lid, 0.08, 0.1, 0.84, 0.8);
  QLinearGradient sky(display.topLeft(), display.bottomRight());
  sky.setColorAt(0, QColor(170, 210, 255));
  sky.setColorAt(1, QColor(60, 120, 220));
  p.setBrush(sky);
  p.drawRect(display);
  // The base seen from the front, wider than the lid.
  QPainterPath base;
  base.moveTo(at(r, 0.08, 0.74));
  base.lineTo(at(r, 0.92, 0.74));
  base.lineTo(at(r, 1.0, 1.0));
  base.lineTo(at(r, 0.0, 1.0));
  base.closeSubpath();
  p.setBrush(QColor(190, 194, 204));
  p.drawPath(base);
  p.setPen(QPen(QColor(120, 124, 136), line_width(r) * 0.6));
  p.drawLine(at(r, 0.12, 0.83), at(r, 0.88, 0.83));
  p.drawLine(at(r, 0.08, 0.91), at(r, 0.92, 0.91));
  p.restore();
}

void draw_floppy(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(QPen(kOutline, line_width(r)));
  QPainterPath shell;
  shell.moveTo(r.topLeft());
  shell.lineTo(at(r, 0.86, 0.0));
  // Together with the point before it this cuts off the upper right corner, from 0.86 of the width
  // down to 0.14 of the height.
  shell.lineTo(r.topRight() + QPointF(0, r.height() * 0.14));
  shell.lineTo(r.bottomRight());
  shell.lineTo(r.bottomLeft());
  shell.closeSubpath();
  p.setBrush(QColor(32, 48, 128));
  p.drawPath(shell);
  // The metal shutter with its window.
  p.setBrush(QColor(200, 204, 212));
  p.drawRect(part(r, 0.24, 0.0, 0.52, 0.36));
  p.setBrush(QColor(32, 48, 128));
  p.drawRect(part(r, 0.52, 0.06, 0.12, 0.24));
  // The label.
  p.setBrush(QColor(250, 250, 250));
  QRectF label = part(r, 0.14, 0.5, 0.72, 0.44);
  p.drawRect(label);
  p.setPen(QPen(QColor(200, 60, 60), line_width(r) * 0.7));
  p.drawLine(at(label, 0.1, 0.3), at(label, 0.9, 0.3));
  p.restore();
}

void draw_browser(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(QPen(kOutline, line_width(r) * 0.8));
  p.setBrush(QColor(252, 252, 252));
  p.drawRect(r);
  QRectF title = part(r, 0.0, 0.0, 1.0, 0.18);
  p.setBrush(QColor(40, 80, 200));
  p.drawRect(title);
  // The globe that stands for the web.
  QRectF globe = part(r, 0.2, 0.26, 0.6, 0.66);
  // Takes the shorter side so that the globe is a circle whatever the shape of `r`. In a window of
  // 28 by 28 the space is 16.8 by 18.48, which gives a circle of 16.8 about the same centre.
  qreal side = std::min(globe.width(), globe.height());
  globe = QRectF(globe.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  QRadialGradient sea(globe.center() - QPointF(side * 0.15, side * 0.15), side * 0.7);
  sea.setColorAt(0, QColor(140, 220, 255));
  sea.setColorAt(1, QColor(0, 110, 200));
  p.setBrush(sea);
  p.setPen(QPen(QColor(0, 70, 150), line_width(r) * 0.7));
  p.drawEllipse(globe);
  p.setBrush(Qt::NoBrush);
  // Moving both sides in by 0.3 leaves an ellipse 0.4 as wide as the globe, which reads as a pair
  // of meridians. The brush is off by now so that only its outline is drawn.
  p.drawEllipse(globe.adjusted(side * 0.3, 0, -side * 0.3, 0));
  p.drawLine(QPointF(globe.center().x(), globe.top()), QPointF(globe.center().x(), globe.bottom()));
  p.drawLine(QPointF(globe.left(), globe.center().y()), QPointF(globe.right(), globe.center().y()));
  p.restore();
}

// Holds the picture at normal and at double density, each painted afresh, and QIcon picks the one
// that suits the screen.
QIcon icon_from(QImage (*paint)(qreal)) {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(paint(1.0)));
  icon.addPixmap(QPixmap::fromImage(paint(2.0)));
  return icon;
}

}  // namespace

QImage paint_receive_picture(qreal dpr) {
  QImage image = blank_image(kReceivePictureSize, dpr);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  draw_papers(p, QRectF(2, 2, 22, 26));
  draw_handheld(p, QRectF(12, 10, 22, 33));
  draw_arrow(p, QRectF(38, 15, 24, 16));
  draw_notebook(p, QRectF(66, 6, 38, 34));
  return image;
}

QImage paint_convert_picture(qreal dpr) {
  QImage image = blank_image(kConvertPictureSize, dpr);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  draw_floppy(p, QRectF(3, 4, 26, 26));
  draw_arrow(p, QRectF(33, 10, 18, 14));
  draw_browser(p, QRectF(55, 3, 28, 28));
  return image;
}

QImage paint_app_icon(int side) {
  QImage image = blank_image(QSize(side, side), 1.0);
  QPainter p(&image);
  paint_app_icon_on(p, side);
  return image;
}

void paint_app_icon_on(QPainter& p, int side) {
  p.setRenderHint(QPainter::Antialiasing);
  // Maps the icon's grid to `side` units, so all coordinates below are in grid units. Neither this
  // scale nor the later move and rotation is undone: a caller that goes on drawing with `p` has to
  // save and restore it.
  p.scale(side / double{kAppIconGrid}, side / double{kAppIconGrid});
  // A light tile so the motif reads on dark and light panels alike.
  QLinearGradient tile(0, 0, 0, 64);
  tile.setColorAt(0, QColor(250, 251, 255));
  tile.setColorAt(1, QColor(214, 222, 240));
  p.setPen(QPen(QColor(120, 130, 160), 1.2));
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  draw_notebook(p, QRectF(25, 7, 35, 31));
  draw_papers(p, QRectF(4, 26, 18, 22));
  draw_handheld(p, QRectF(9, 31, 18, 27));
  // Up and to the right, from the handheld towards the PC.
  p.translate(39, 45);
  // The move comes before the rotation, so the arrow turns about its own centre, the middle of a
  // rectangle laid around the origin. A negative angle turns anticlockwise, because y grows
  // downwards.
  p.rotate(-32);
  draw_arrow(p, QRectF(-10, -6.5, 20, 13));
}

QIcon receive_picture_icon() { return icon_from(paint_receive_picture); }
QIcon convert_picture_icon() { return icon_from(paint_convert_picture); }

std::span<const int> app_icon_sides() {
  // The macro must expand to a comma-separated list of whole numbers. The array is static because
  // the returned span only points to it.
  static constexpr int kSides[] = {BT_ICON_SIDES};
  return kSides;
}

QIcon app_icon() {
  QIcon icon;
  // Paints every size separately rather than scaling one image, so line_width() can keep thin
  // lines visible in the small ones.
  for (int side : app_icon_sides()) icon.addPixmap(QPixmap::fromImage(paint_app_icon(side)));
  return icon;
}

}  // namespace bt

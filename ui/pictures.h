// The pictures of the two big buttons and the application icon, painted in
// code so that no binary artwork has to live in the repository.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <span>

namespace bt {

// cmd_mpf(0): a handheld with papers, a blue arrow to the right, a notebook PC.
inline constexpr QSize kReceivePictureSize{106, 45};
// cmd_mpf(1): a floppy disk, a blue arrow to the right, a web-browser symbol.
inline constexpr QSize kConvertPictureSize{85, 34};

// Each image is `size` logical pixels drawn at `device_pixel_ratio`, with a
// transparent background. The caller owns the returned image.
QImage paint_receive_picture(qreal device_pixel_ratio = 1.0);
QImage paint_convert_picture(qreal device_pixel_ratio = 1.0);
// The application icon: the handheld-arrow-PC motif on a square tile.
QImage paint_app_icon(int side);
// The same onto any paint device (an SVG file) as a square of `side` units.
void paint_app_icon_on(QPainter& painter, int side);
// The side the icon is drawn on; an SVG of it needs no scaling.
inline constexpr int kAppIconGrid = 64;
// The sides the icon is painted at, smallest first: for the window and for
// the installed files, from the build's list.
std::span<const int> app_icon_sides();

// The pictures at 1x and 2x, so that they stay sharp on high-dpi screens.
QIcon receive_picture_icon();
QIcon convert_picture_icon();
QIcon app_icon();

}  // namespace bt

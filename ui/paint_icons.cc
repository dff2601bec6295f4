// bt-paint-icons DIR: writes the application icon as DIR/<side>x<side>/
// brenvik-tolvane.png for the sizes of the hicolor theme, and as
// DIR/scalable/brenvik-tolvane.svg. Run by the build, so the installed icons
// always match the one the window paints.
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>
#include <QTextStream>

#include "ui/pictures.h"

int main(int argc, char** argv) {
  // Painting needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTextStream err(stderr);
  if (argc != 2) {
    err << "usage: bt-paint-icons DIR\n";
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (int side : bt::app_icon_sides()) {
    const QString folder = QStringLiteral("%1x%1").arg(side);
    const QString path = out.filePath(folder + QStringLiteral("/brenvik-tolvane.png"));
    if (!out.mkpath(folder) || !bt::paint_app_icon(side).save(path, "PNG")) {
      err << "cannot write " << path << "\n";
      return 1;
    }
  }
  // The same painting, recorded as vector drawing commands.
  const QString svg_path = out.filePath(QStringLiteral("scalable/brenvik-tolvane.svg"));
  QSvgGenerator svg;
  svg.setFileName(svg_path);
  svg.setSize(QSize(bt::kAppIconGrid, bt::kAppIconGrid));
  svg.setViewBox(QRect(0, 0, bt::kAppIconGrid, bt::kAppIconGrid));
  svg.setTitle(QStringLiteral("Brenvik Tolvane"));
  if (!out.mkpath(QStringLiteral("scalable"))) {
    err << "cannot write " << svg_path << "\n";
    return 1;
  }
  {
    QPainter painter(&svg);
    bt::paint_app_icon_on(painter, bt::kAppIconGrid);
  }
  return 0;
}

/*
 * Waits one loop round with a zero timer, so the window id and button centre are read after the
 * current event is handled.
 */
#include "ui/diagnostics/ready_line.h"

#include <QTimer>

namespace bt {

void print_ready_soon(QObject& context, QWidget& window, QWidget& button, std::FILE* out) {
  QTimer::singleShot(0, &context, [&window, &button, out] {
    const QPoint centre = button.mapToGlobal(button.rect().center());
    std::fprintf(out, "ready %llu %d %d\n", static_cast<unsigned long long>(window.winId()),
                 centre.x(), centre.y());
    std::fflush(out);
  });
}

}  // namespace bt

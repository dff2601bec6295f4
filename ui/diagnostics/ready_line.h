// The first line every probe prints, so that a benchmark knows which window
// to watch and where to click.
#pragma once

#include <QObject>
#include <QWidget>
#include <cstdio>

namespace bt {

// Prints "ready WINDOW X Y" to `out` and flushes it, from the next loop round,
// once `window` is on the screen: its X window id and the centre of `button`
// in screen coordinates. Nothing when `context`, which must not outlive the
// two widgets, has gone by then.
void print_ready_soon(QObject& context, QWidget& window, QWidget& button, std::FILE* out);

}  // namespace bt

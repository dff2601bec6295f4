// Helpers for the window tests. qt_test_app.cc also makes the one
// QApplication that every test in the binary shares (offscreen unless the
// caller chose a platform).
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "tests/support/event_loop_wait.h"

namespace bt::test {

// Runs `act` on the next modal widget once it is shown (a message box, a
// dialog's exec). If none appears within a few seconds, every modal widget
// is closed so that the test fails instead of hanging.
void when_modal_opens(std::function<void(QWidget& modal)> act);

}  // namespace bt::test

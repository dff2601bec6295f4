#include "tests/support/qt_test_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "ui/app_setup.h"

namespace bt::test {
namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    // The windows are seen in the program's own font, as it starts.
    use_japanese_font();
    // Tests close windows; the application must outlive them all.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

void when_modal_opens(std::function<void(QWidget& modal)> act) {
  auto* poll = new QTimer;
  auto waited_ms = std::make_shared<int>(0);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, waited_ms, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
      // Stopped before act runs: an event loop inside act would otherwise fire the timer again and
      // act twice.
      poll->stop();
      poll->deleteLater();
      QPointer<QWidget> acted_on(modal);
      act(*modal);
      // A modal loop that the action failed to end would hang the test.
      QTimer::singleShot(3000, [acted_on] {
        if (acted_on && acted_on->isVisible()) {
          ADD_FAILURE() << "a modal window stayed open: " << acted_on->objectName().toStdString();
          acted_on->close();
        }
      });
      return;
    }
    *waited_ms += poll->interval();
    // Counted in intervals, not by a clock: the 801st look makes 8010 and gives up.
    if (*waited_ms > 8000) {
      poll->stop();
      poll->deleteLater();
      ADD_FAILURE() << "no modal window opened";
    }
  });
  poll->start();
}

}  // namespace bt::test

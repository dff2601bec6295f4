// Every caption of both forms fits its control at the program's font, at the
// design size and at larger desktop fonts, measured with the font's metrics
// against the box the style draws the text in.
#include "ui/form_scale.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QToolButton>
#include <string>
#include <vector>

#include "tests/support/event_loop_wait.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/window_fixture.h"
#include "ui/app_setup.h"
#include "ui/elided_label.h"
#include "ui/options_dialog.h"

namespace bt {
namespace {

using testing::utf8;

TEST(FormScaleTest, EdgesScaleSoNeighboursStillMeet) {
  const FormScale scale(16.0 / 9.0);
  // Two lists of the dialog that meet at x = 88 at the design size.
  QRect left = scale.rect(QRect(48, 48, 40, 13));
  QRect right = scale.rect(QRect(88, 44, 37, 20));
  EXPECT_EQ(left.right() + 1, right.left());
  EXPECT_EQ(scale.rect(QRect(0, 0, 204, 294)), QRect(0, 0, 363, 523));

  // The point size over 9, or the rounded line height over 13 px where that
  // grows faster (IPA P Gothic at 12 pt: 18 px lines).
  struct Case {
    double points;
    double factor;
  };
  if (has_ipa_gothic()) {
    for (const Case& c : {Case{9, 1.0}, Case{7, 1.0}, Case{12, 18.0 / 13}, Case{16, 16.0 / 9}}) {
      QFont font(QStringLiteral("IPAPGothic"));
      font.setPointSizeF(c.points);
      EXPECT_DOUBLE_EQ(FormScale(font).factor(), c.factor) << c.points;
    }
  }
  EXPECT_EQ(FormScale(1.0).rect(QRect(16, 20, 65, 13)), QRect(16, 20, 65, 13));
}

// One caption that does not fit: which control, and by how many pixels.
std::vector<std::string> clipped_captions(QWidget& root) {
  std::vector<std::string> clipped;
  auto check = [&](const QWidget& w, const QString& text, int need, int room) {
    if (need > room) {
      clipped.push_back(utf8(w.objectName()) + " \"" + utf8(text) + "\" needs " +
                        std::to_string(need) + " px, has " + std::to_string(room));
    }
  };
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root) || w->objectName().isEmpty()) continue;
    const QFontMetrics fm = w->fontMetrics();
    // An elided label shortens its text by design and tells all in a tooltip.
    if (qobject_cast<ElidedLabel*>(w) != nullptr) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      QRect room = label->contentsRect();
      // A framed label without an indent of its own keeps half an "x" clear
      // at the edge it aligns its text to.
      if (label->frameWidth() > 0 && label->indent() < 0 && !label->wordWrap())
        room.setWidth(room.width() - fm.horizontalAdvance(QLatin1Char('x')) / 2);
      if (label->wordWrap()) {
        QRect used =
            fm.boundingRect(room, Qt::TextWordWrap | int(label->alignment()), label->text());
        check(*w, label->text(), used.height(), room.height());
      } else if (!label->text().isEmpty()) {
        check(*w, label->text(), fm.horizontalAdvance(label->text()), room.width());
        check(*w, label->text(), fm.height(), room.height());
      }
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      QStyleOptionButton option;
      option.initFrom(button);
      const QRect room =
          button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      QSize need = fm.size(Qt::TextShowMnemonic, button->text());
      check(*w, button->text(), need.width(), room.width());
      check(*w, button->text(), need.height(), room.height());
    } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
      // Text under the picture, inside the button's frame.
      const int frame = 2 * tool->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tool);
      QSize need = fm.size(Qt::TextShowMnemonic, tool->text());
      check(*w, tool->text(), need.width(), tool->width() - frame);
      check(*w, tool->text(), tool->iconSize().height() + need.height(), tool->height() - frame);
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
      QStyleOptionGroupBox option;
      option.initFrom(box);
      option.text = box->title();
      option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
      QRect label =
          box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
      check(*w, box->title(), label.right() + 1, box->width());
      check(*w, box->title(), fm.size(Qt::TextShowMnemonic, box->title()).width(), label.width());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.editable = combo->isEditable();
      const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                        QStyle::SC_ComboBoxEditField, combo);
      // A field for a typed path scrolls; its long entries are read in the
      // open list, which is made wide enough for them.
      const int list_room = combo->isEditable() ? combo->view()->minimumWidth() : room.width();
      for (int i = 0; i < combo->count(); ++i) {
        check(*w, combo->itemText(i), fm.horizontalAdvance(combo->itemText(i)), list_room);
        check(*w, combo->itemText(i), fm.height(), room.height());
      }
    }
  }
  return clipped;
}

// The menu titles stay on one row of the menu bar.
std::vector<std::string> wrapped_menus(QMenuBar& bar) {
  std::vector<std::string> wrapped;
  const QList<QAction*> titles = bar.actions();
  for (QAction* title : titles) {
    if (bar.actionGeometry(title).top() != bar.actionGeometry(titles.front()).top()) {
      wrapped.push_back(utf8(title->text()));
    }
  }
  return wrapped;
}

struct TextFitFixture : testing::WindowFixture {
  QFont before = QApplication::font();
  void SetUp() override {}  // the window is made per font size
  void TearDown() override { QApplication::setFont(before); }
};

TEST_F(TextFitFixture, EveryCaptionFitsAtNineTwelveAndSixteenPoints) {
  if (!has_ipa_gothic()) {
    GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
  }
  for (double points : {9.0, 12.0, 16.0}) {
    SCOPED_TRACE(std::to_string(points) + " pt");
    QFont desktop(QStringLiteral("Sans Serif"));
    desktop.setPointSizeF(points);
    QApplication::setFont(program_font(desktop));

    window.reset();
    messages.clear();
    testing::WindowFixture::SetUp();
    load_and_show();
    // Every text the window's captions take during a run, at its longest.
    struct Shown {
      const char* status;
      const char* process;
      const char* port_state;
    };
    // The count as the reception shows it, a blank before it, up to 10
    // digits (9.3 GiB), in each digit: a proportional face has wider ones.
    std::vector<std::string> counts;
    for (char digit = '0'; digit <= '9'; ++digit) counts.push_back(std::string(11, digit));
    for (std::string& count : counts) count[0] = ' ';
    std::vector<Shown> shown = {{"受信待機中", "MPF化完了", "ﾎﾟｰﾄｽﾃｰﾀｽ"},
                                {"99999999", "MPF化", "CLOSE"}};
    for (const std::string& count : counts) shown.push_back({count.c_str(), "MPF化", "CLOSE"});
    for (const Shown& s : shown) {
      window->set_status_caption(s.status);
      window->set_process_caption(s.process);
      window->set_port_state_panel(s.port_state);
      window->set_port_panel("COM8：115200");
      EXPECT_EQ(clipped_captions(*window), std::vector<std::string>{});
    }
    EXPECT_EQ(wrapped_menus(*window->menuBar()), std::vector<std::string>{});
    EXPECT_EQ(window->size(), FormScale(QApplication::font()).size(QSize(423, 291 + 0)) +
                                  QSize(0, window->menuBar()->height()));

    // A USB adapter chosen, with its by-id name and what its driver reports.
    const char* by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3TQZ-if00-port0";
    store.set("COM1", by_id);
    detected = {{by_id, "/dev/ttyUSB0", "FTDI", "FT232R USB UART", "A10K3TQZ"},
                {"/dev/ttyS0", "/dev/ttyS0", "", "", ""}};
    TtyDriver driver;
    OptionsDialog dialog(
        store, nullptr, window.get(),
        {[this] { return detected; }, {}, [&](const std::string&) { return driver; }});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(clipped_captions(dialog), std::vector<std::string>{});
    // Every kind of driver line.
    for (TtyDriver shown : {TtyDriver{"ftdi_sio", false, {}}, TtyDriver{"cdc_acm", false, {}},
                            TtyDriver{"cp210x", false, {}}, TtyDriver{"moschip_7840", false, {}},
                            TtyDriver{"", true, {}}}) {
      driver = shown;
      dialog.refresh_devices();
      EXPECT_EQ(clipped_captions(dialog), std::vector<std::string>{}) << driver.name;
    }

    // The dialog reads top to bottom: the form's height, OK and ｷｬﾝｾﾙ its last
    // row, and room on a 1024 × 768 screen for it and its window frame.
    const FormScale scale(QApplication::font());
    EXPECT_EQ(dialog.height(), scale.length(294));
    const int last_row = dialog.findChild<QWidget*>(QStringLiteral("cmd_set_0"))->geometry().top();
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w->isWindow() || w->objectName().startsWith(QLatin1String("cmd_set_"))) continue;
      EXPECT_LT(w->geometry().bottom(), last_row) << utf8(w->objectName());
    }
    EXPECT_LE(dialog.width(), 1024 - 16);
    EXPECT_LE(dialog.height(), 768 - 64);
  }
}

// A desktop font set after the window is shown (a settings tool, the theme)
// lays the window out again for that font and shortens its paths anew.
TEST_F(TextFitFixture, AFontChangedAfterShowLaysTheWindowOutAgain) {
  if (!has_ipa_gothic()) {
    GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
  }
  QFont desktop(QStringLiteral("Sans Serif"));
  desktop.setPointSizeF(9);
  QApplication::setFont(program_font(desktop));
  testing::WindowFixture::SetUp();
  load_and_show();
  // The settings dialog, open while the font changes.
  OptionsDialog dialog(store, nullptr, window.get(), {[this] { return detected; }, {}, {}});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  for (double points : {12.0, 16.0, 9.0}) {
    SCOPED_TRACE(std::to_string(points) + " pt");
    desktop.setPointSizeF(points);
    QApplication::setFont(program_font(desktop));
    // The status bar and then the window take a pass of the event loop each
    // to follow their panels.
    const auto laid_out = [&] {
      return window->size() == FormScale(QApplication::font()).size(QSize(423, 291)) +
                                   QSize(0, window->menuBar()->height());
    };
    testing::run_events_until(laid_out, 1000);
    EXPECT_EQ(window->size(), FormScale(QApplication::font()).size(QSize(423, 291)) +
                                  QSize(0, window->menuBar()->height()));
    EXPECT_EQ(clipped_captions(*window), std::vector<std::string>{});
    for (ElidedLabel* label : window->findChildren<ElidedLabel*>()) {
      SCOPED_TRACE(utf8(label->objectName()));
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                label->contentsRect().width());
    }
    EXPECT_TRUE(find<QLabel>("Label1")->text().startsWith(QStringLiteral("保存先：")));

    EXPECT_EQ(dialog.size(), FormScale(QApplication::font()).size(QSize(452, 294)));
    EXPECT_EQ(clipped_captions(dialog), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace bt

// Every caption of both forms fits its control at the program's font, at the
// design size and at larger desktop fonts, measured with the font's metrics
// against the box the style draws the text in.
#include "ui/form_scale.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTextLayout>
#include <QToolButton>
#include <cmath>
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

using test::utf8;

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

// Whether a wrapped label breaks a line between the two characters of "->",
// laid out as QLabel lays out a plain text.
bool torn_arrow(const QLabel& label, int width) {
  QTextLayout layout(label.text(), label.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  bool torn = false;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    const int end = line.textStart() + line.textLength();
    torn |=
        end > 0 && end < label.text().size() && label.text().mid(end - 1, 2) == QLatin1String("->");
  }
  layout.endLayout();
  return torn;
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
    // No control reaches past its frame, the window or the status bar.
    if (!w->isWindow() && !w->parentWidget()->rect().contains(w->geometry())) {
      clipped.push_back(utf8(w->objectName()) + " leaves its parent");
    }
    if (auto* label = qobject_cast<QLabel*>(w);
        label != nullptr && !label->wordWrap() && !label->text().isEmpty()) {
      // The strokes of a line, centred in the label, stay inside the part of
      // it that its parents show.
      const QString text = label->text();
      const QFontMetricsF exact(label->font());
      const QRectF cr = label->contentsRect();
      const qreal top = cr.top() + (cr.height() - exact.height()) / 2;
      const QRectF ink = exact.tightBoundingRect(text).translated(0, top + exact.ascent());
      QWidget* const top_level = label->window();
      const QPoint at = label->mapTo(top_level, QPoint());
      QRect shown(at, label->size());
      for (QWidget* up = label->parentWidget(); up != nullptr; up = up->parentWidget()) {
        shown &= up->isWindow() ? up->rect() : QRect(up->mapTo(top_level, QPoint()), up->size());
        if (up->isWindow()) break;
      }
      shown.translate(-at);
      // Less than half a pixel beyond is shading, not a lost stroke.
      check(*w, text, std::lround(ink.bottom() - 0.5), shown.bottom() + 1);
      check(*w, text, shown.top(), std::lround(ink.top() + 0.5));
    }
    // An elided label is measured by what it shows: its shortened text, which
    // must be whole in the box the label draws it in, as any label's.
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
        check(*w, label->text(), used.width(), room.width());
        if (torn_arrow(*label, room.width()))
          clipped.push_back(utf8(w->objectName()) + " tears \"->\"");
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
      // The title stays above the controls inside the frame.
      for (QWidget* inner : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (inner->isVisibleTo(box)) check(*w, box->title(), label.bottom() + 1, inner->y());
      }
    } else if (auto* check_box = qobject_cast<QCheckBox*>(w)) {
      QStyleOptionButton option;
      option.initFrom(check_box);
      const QRect room =
          check_box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check_box);
      check(*w, check_box->text(), fm.horizontalAdvance(check_box->text()), room.width());
      check(*w, check_box->text(), fm.height(), check_box->height());
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
      const QString widest = QString::number(spin->maximum()) + spin->suffix();
      const QRect room = spin->findChild<QLineEdit*>()->contentsRect();
      check(*w, widest, fm.horizontalAdvance(widest) + 4, room.width());
      check(*w, widest, fm.height(), room.height());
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

struct TextFitFixture : test::WindowFixture {
  QFont before = QApplication::font();
  void SetUp() override {}  // the window is made per font size
  void TearDown() override { QApplication::setFont(before); }
};

// A face the desktop hands out, and the Debian package that has it.
struct Face {
  const char* family;
  const char* package;
};

struct FaceFitFixture : TextFitFixture, ::testing::WithParamInterface<Face> {};

// Every text of both windows, whole, in each Japanese face a desktop may set
// (qt6ct, KDE's and GNOME's settings), as the desktop sets it.
TEST_P(FaceFitFixture, EveryCaptionFitsAtNineTwelveAndSixteenPoints) {
  const QString family = QString::fromLatin1(GetParam().family);
  if (!QFontDatabase::hasFamily(family)) {
    GTEST_SKIP() << GetParam().family << " is missing: install " << GetParam().package;
  }
  for (double points : {9.0, 12.0, 16.0}) {
    SCOPED_TRACE(std::to_string(points) + " pt");
    QFont desktop(family);
    desktop.setPointSizeF(points);
    QApplication::setFont(desktop);

    window.reset();
    messages.clear();
    test::WindowFixture::SetUp();
    // The working folder where a user's is: shown from ~, and long enough to
    // be shortened in the status bar.
    load_and_show(utf8(QDir::homePath()) + "/.local/share/Vantorel");
    // Every text the window's captions take during a run, at its longest.
    struct Shown {
      const char* status;
      ProcessCaption process;
      PortState port_state;
    };
    // The count as the reception shows it, a blank before it, up to 10
    // digits (9.3 GiB), in each digit: a proportional face has wider ones.
    std::vector<std::string> counts;
    for (char digit = '0'; digit <= '9'; ++digit) counts.push_back(std::string(11, digit));
    for (std::string& count : counts) count[0] = ' ';
    std::vector<Shown> shown = {{"受信待機中", ProcessCaption::kMpfDone, PortState::kUnknown},
                                {"99999999", ProcessCaption::kMpf, PortState::kClosed}};
    for (const std::string& count : counts)
      shown.push_back({count.c_str(), ProcessCaption::kMpf, PortState::kClosed});
    for (const Shown& s : shown) {
      window->set_status_caption(s.status);
      window->set_process_caption(s.process);
      window->set_port_state_panel(s.port_state);
      window->set_port_panel({8, "115200", "/dev/ttyS7"});
      window->set_line_panel("CTS ● DSR －");
      EXPECT_EQ(clipped_captions(*window), std::vector<std::string>{});
    }
    EXPECT_EQ(wrapped_menus(*window->menuBar()), std::vector<std::string>{});
    EXPECT_EQ(window->size(),
              window->form_scale().size(QSize(423, 291)) + QSize(0, window->menuBar()->height()));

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
    EXPECT_EQ(dialog.height(), dialog.form_scale().length(294));
    const int last_row = dialog.findChild<QWidget*>(QStringLiteral("cmd_set_0"))->geometry().top();
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w->isWindow() || w->objectName().startsWith(QLatin1String("cmd_set_"))) continue;
      EXPECT_LT(w->geometry().bottom(), last_row) << utf8(w->objectName());
    }
    // In the design's face. Noto Sans CJK JP's lines are 2.3 times the
    // design's at 16 pt, and so is any form that holds them.
    if (family == QLatin1String("IPAPGothic")) {
      EXPECT_LE(dialog.width(), 1024 - 16);
      EXPECT_LE(dialog.height(), 768 - 64);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faces, FaceFitFixture,
                         ::testing::Values(Face{"IPAPGothic", "fonts-ipafont-gothic"},
                                           Face{"IPAGothic", "fonts-ipafont-gothic"},
                                           Face{"Noto Sans CJK JP", "fonts-noto-cjk"},
                                           Face{"VL Gothic", "fonts-vlgothic"},
                                           Face{"TakaoPGothic", "fonts-takao-gothic"}),
                         [](const auto& info) {
                           QString name = QString::fromLatin1(info.param.family);
                           return name.remove(QLatin1Char(' ')).toStdString();
                         });

// A desktop font set after the window is shown (a settings tool, the theme)
// lays the window out again for that font and shortens its paths anew.
TEST_F(TextFitFixture, AFontChangedAfterShowLaysTheWindowOutAgain) {
  if (!has_ipa_gothic()) {
    GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
  }
  QFont desktop(QStringLiteral("Sans Serif"));
  desktop.setPointSizeF(9);
  QApplication::setFont(program_font(desktop));
  test::WindowFixture::SetUp();
  load_and_show();
  // The settings dialog, open while the font changes.
  OptionsDialog dialog(store, nullptr, window.get(), {[this] { return detected; }, {}, {}});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  for (double points : {12.0, 16.0, 9.0}) {
    SCOPED_TRACE(std::to_string(points) + " pt");
    desktop.setPointSizeF(points);
    QApplication::setFont(program_font(desktop));
    // The font reaches the windows in the event loop; the status bar and
    // then the window take a pass each to follow their panels.
    const auto laid_out = [&] {
      return window->font().pointSizeF() == points && dialog.font().pointSizeF() == points &&
             window->size() ==
                 window->form_scale().size(QSize(423, 291)) + QSize(0, window->menuBar()->height());
    };
    test::run_events_until(laid_out, 1000);
    EXPECT_EQ(window->size(),
              window->form_scale().size(QSize(423, 291)) + QSize(0, window->menuBar()->height()));
    EXPECT_GE(window->form_scale().factor(), FormScale(QApplication::font()).factor());
    EXPECT_EQ(clipped_captions(*window), std::vector<std::string>{});
    for (ElidedLabel* label : window->findChildren<ElidedLabel*>()) {
      SCOPED_TRACE(utf8(label->objectName()));
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                label->contentsRect().width());
    }
    EXPECT_TRUE(find<QLabel>("Label1")->text().startsWith(QStringLiteral("保存先：")));

    EXPECT_EQ(dialog.size(), dialog.form_scale().size(QSize(452, 294)));
    EXPECT_GE(dialog.form_scale().factor(), FormScale(QApplication::font()).factor());
    EXPECT_EQ(clipped_captions(dialog), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace bt

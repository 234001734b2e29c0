#include "ui/qt/qt_window.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "fake_window_events.h"
#include "runtime/message_list.h"
#include "ui/qt/key_codes.h"
#include "ui/qt/window_fonts.h"
#include "ui/text_wrap.h"

namespace {

using testing_support::FakeWindowEvents;
using ui::qt::ColourOf;

class QtWindowTest : public ::testing::Test {
 protected:
  // Runs `body` in the window's loop (as a handler of the loop, like the operator's
  // clicks), then closes the window.
  void InLoop(const std::function<void()>& body) {
    QTimer::singleShot(0, [&] {
      body();
      window.Close();
    });
    window.Run(events);
  }
  ui::qt::SlotFrame* Slot(int index) { return window.main_window()->slot(index); }
  static ui::SlotView Shown(const std::string& text = "") {
    ui::SlotView view;
    view.shown = true;
    view.chooser_text = text;
    return view;
  }

  ui::qt::QtWindow window;
  FakeWindowEvents events;
};

bool Contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST_F(QtWindowTest, ChooserShowsTheEntriesWithTheirPreselectionAndHandsOnTheChoice) {
  InLoop([&] {
    window.SlotChanged(1, Shown("FILE: Write punches to a file"));
    const ui::ChooserList list{{"ttyUSB0: SPORTident USB device #1234", "FILE: Write punches to a file",
                                "SIRAPv2: Send punches to a SIRAP server"},
                               0};
    window.ChooserListChanged(1, list);
    QComboBox* chooser = Slot(1)->chooser();
    ASSERT_EQ(chooser->count(), 3);
    EXPECT_EQ(chooser->currentText(), "ttyUSB0: SPORTident USB device #1234");

    // No preselection: the chooser keeps the text it shows.
    window.ChooserListChanged(1, {list.entries, -1});
    EXPECT_EQ(chooser->currentText(), "ttyUSB0: SPORTident USB device #1234");
    EXPECT_TRUE(events.calls.empty()) << "filling the chooser is no choice of the operator";

    // A typed address, confirmed with Enter; an entry picked from the list.
    chooser->lineEdit()->setText("/dev/pts/7");
    QTest::keyClick(chooser->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(Contains(events.calls, "ChooserChosen 1 /dev/pts/7"));
    Q_EMIT chooser->textActivated(chooser->itemText(2));
    EXPECT_EQ(events.calls.back(), "ChooserChosen 1 SIRAPv2: Send punches to a SIRAP server");

    // A status update leaves what the operator is typing alone.
    chooser->lineEdit()->setText("half typed");
    ui::SlotView view = Shown("FILE: Write punches to a file");
    view.status = "Status: received 3 punches";
    window.SlotChanged(1, view);
    EXPECT_EQ(chooser->currentText(), "half typed");
    // Nor does a list filled again meanwhile (a device plugged in): the typed text stays
    // and is what Enter hands on.
    window.ChooserListChanged(1, list);
    EXPECT_EQ(chooser->count(), 3);
    EXPECT_EQ(chooser->currentText().toStdString(), "half typed");
    QTest::keyClick(chooser->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(events.calls.back(), "ChooserChosen 1 half typed");
    // A port typed key by key is taken as typed, not completed to a longer entry it begins
    // (ttyUSB1 is another device than ttyUSB10).
    window.ChooserListChanged(1, {{"ttyUSB10: Zeb.Duvuv / Gateway #4100", "/dev/pts/17"}, 0});
    window.main_window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.main_window()));
    chooser->setFocus();
    for (const char* typed : {"ttyUSB1", "/dev/pts/1"}) {
      chooser->lineEdit()->clear();
      QTest::keyClicks(chooser->lineEdit(), typed);
      QTest::keyClick(chooser->lineEdit(), Qt::Key_Return);
      EXPECT_EQ(events.calls.back(), std::string("ChooserChosen 1 ") + typed);
    }

    // Connected: the chooser is locked and shows the engine's text and tool tip.
    view.chooser_text = "FILE: /tmp/punches.txt";
    view.chooser_tooltip = "FILE: /tmp/punches.txt";
    view.chooser_locked = true;
    window.SlotChanged(1, view);
    EXPECT_EQ(chooser->currentText(), "FILE: /tmp/punches.txt");
    EXPECT_FALSE(chooser->isEnabled());
    EXPECT_EQ(chooser->toolTip(), "FILE: /tmp/punches.txt");
  });
}

TEST_F(QtWindowTest, ToggleAndStatusFollowTheSlotAfterConnectDisconnectAndFailure) {
  struct Case {
    const char* what;
    std::string caption;
    std::uint32_t colour;
    bool down;
    std::string status;
    bool buttons;
  };
  const Case cases[] = {
      {"connected", "Disconnect", 0x99ffff, true, "Status: connected, ready", true},
      {"disconnected", "Connect", 0, false, "Status: disconnected", false},
      {"failed to open", "Connect", 0xccccff, false, "Status: failed to open /dev/ttyUSB7", false},
      {"connected again", "Disconnect", 0xccffcc, true, "Status: connected (received 12 punches since connect)", true},
      {"and back to the button face", "Connect", 0, false, "Status: ", false},
  };
  InLoop([&] {
    const QColor face = QApplication::palette().color(QPalette::Button);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ui::SlotView view = Shown("FILE: Write punches to a file");
      view.toggle_caption = c.caption;
      view.toggle_colour = c.colour;
      view.toggle_down = c.down;
      view.status = c.status;
      view.resend_enabled = view.test_enabled = c.buttons;
      window.SlotChanged(2, view);
      ui::qt::SlotFrame* slot = Slot(2);
      EXPECT_TRUE(slot->isVisibleTo(window.main_window()));
      EXPECT_EQ(slot->toggle()->text().toStdString(), c.caption);
      EXPECT_EQ(slot->toggle()->isChecked(), c.down);
      EXPECT_EQ(slot->toggle()->palette().color(QPalette::Button),
                c.colour == 0 ? face : ColourOf(c.colour));
      EXPECT_EQ(slot->status()->text().toStdString(), c.status);
      EXPECT_EQ(slot->resend()->isEnabled(), c.buttons);
      EXPECT_EQ(slot->test()->isEnabled(), c.buttons);
    }
    ui::SlotView hidden;
    window.SlotChanged(2, hidden);
    EXPECT_FALSE(Slot(2)->isVisibleTo(window.main_window()));
  });
}

TEST_F(QtWindowTest, GuardedButtonsAskTheEngineFirstWithShiftReadable) {
  InLoop([&] {
    window.SlotChanged(1, Shown("FILE: Write punches to a file"));
    ui::qt::SlotFrame* slot = Slot(1);
    QTest::mouseClick(slot->toggle(), Qt::LeftButton);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"ClickAllowed 1", "ConnectToggled 1 down"}));
    // The engine did not change the slot: the toggle shows its state again.
    EXPECT_FALSE(slot->toggle()->isChecked());

    events.calls.clear();
    events.click_allowed = false;
    bool shift_seen = false;
    events.on_click_allowed = [&] { shift_seen = window.IsKeyDown(ui::Key::kShift); };
    QTest::mouseClick(slot->toggle(), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"ClickAllowed 1"}));
    EXPECT_TRUE(shift_seen);
    EXPECT_FALSE(slot->toggle()->isChecked());

    // A port typed while the engine was busy (its focus left for a dialog) and one typed but
    // not confirmed: each is chosen before the connect.
    window.Act([&](ui::WindowEvents&) {
      slot->chooser()->lineEdit()->setText("/dev/pts/8");
      Q_EMIT slot->chooser()->lineEdit()->editingFinished();
    });
    events.calls.clear();
    QTest::mouseClick(slot->toggle(), Qt::LeftButton);
    EXPECT_EQ(events.calls.front(), "ChooserChosen 1 /dev/pts/8");
    events.calls.clear();
    events.click_allowed = true;
    events.on_click_allowed = nullptr;
    slot->chooser()->lineEdit()->setText("/dev/pts/9");
    QTest::mouseClick(slot->toggle(), Qt::LeftButton);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"ChooserChosen 1 /dev/pts/9", "ClickAllowed 1",
                                                      "ConnectToggled 1 down"}));

    events.calls.clear();
    ui::SlotView view = Shown("/dev/pts/9");
    view.resend_enabled = view.test_enabled = true;
    window.SlotChanged(1, view);
    QTest::mouseClick(slot->test(), Qt::LeftButton);
    QTest::mouseClick(slot->resend(), Qt::LeftButton);
    QTest::mouseClick(window.main_window()->requery_button(), Qt::LeftButton);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"ClickAllowed 1", "TestClicked 1", "ClickAllowed 1",
                                                      "ResendClicked 1", "ClickAllowed 0",
                                                      "RequeryClicked"}));
  });
}

TEST_F(QtWindowTest, TabGoesFromEachChooserToItsToggleAndButtons) {
  InLoop([&] {
    window.SlotChanged(0, Shown());
    ui::SlotView target = Shown("FILE: Write punches to a file");
    target.resend_enabled = target.test_enabled = true;
    window.SlotChanged(1, target);
    window.Activate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.main_window()));
    Slot(0)->chooser()->setFocus();
    std::vector<std::string> order;
    for (int i = 0; i < 7; ++i) {
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      // The chooser's line edit stands for the chooser.
      QWidget* named = qobject_cast<QLineEdit*>(focus) ? focus->parentWidget() : focus;
      order.push_back(named->objectName().toStdString());
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    // The source's heartbeat button is disabled and left out.
    EXPECT_EQ(order, (std::vector<std::string>{"guiComboPort0", "guiToggleConnect0", "guiComboPort1",
                                               "guiToggleConnect1", "guiCmdResend1", "guiCmdTest1",
                                               "guiCmdAddTarget"}));
  });
}

TEST_F(QtWindowTest, HeartbeatRadioPanelAndTheListWithTheFocus) {
  InLoop([&] {
    window.SlotChanged(0, Shown("/dev/pts/3"));
    QPushButton* heartbeat = Slot(0)->heartbeat();
    EXPECT_FALSE(heartbeat->isEnabled());
    window.HeartbeatChanged({true, true, 0xccffcc});
    EXPECT_TRUE(heartbeat->isEnabled());
    EXPECT_TRUE(heartbeat->isChecked());
    EXPECT_EQ(heartbeat->palette().color(QPalette::Button), QColor(0xcc, 0xff, 0xcc));
    QTest::mouseClick(heartbeat, Qt::LeftButton);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"ClickAllowed 0", "HeartbeatClicked"}));
    EXPECT_TRUE(heartbeat->isChecked()) << "the engine's state, not the click's";

    std::vector<ui::RadioPanelLine> lines;
    for (int i = 0; i < 60; ++i)
      lines.push_back({std::to_string(31 + i), true,
                       "Station " + std::to_string(31 + i) + "\t| 10:07:03", 0xccffcc, ""});
    window.RadioPanelChanged(lines);
    ui::qt::RadioPanel* radio = window.main_window()->radio();
    ASSERT_EQ(radio->count(), 60);
    EXPECT_EQ(radio->item(59)->text().toStdString(), lines.back().text);
    window.ScrollRadioPanel(0, 3);
    EXPECT_EQ(radio->verticalScrollBar()->value(), 3);
    window.ScrollRadioPanel(-1, 0);
    EXPECT_EQ(radio->verticalScrollBar()->value(), 0);
    window.RadioPanelChanged({{"31", true, "Station 31\t| 10:07:04", 0xccffcc, ""}});
    EXPECT_EQ(radio->count(), 1);

    window.Activate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.main_window()));
    radio->setFocus();
    EXPECT_EQ(window.Focus(), ui::FocusArea::kRadioPanel);
    window.main_window()->messages()->setFocus();
    EXPECT_EQ(window.Focus(), ui::FocusArea::kMessages);
    Slot(0)->toggle()->setFocus();
    EXPECT_EQ(window.Focus(), ui::FocusArea::kOther);
  });
}

TEST_F(QtWindowTest, RadioPanelDrawsColoursAndTooltipsAndHandsOnMouseActions) {
  InLoop([&] {
    const std::vector<ui::RadioPanelLine> lines = {
        {"0", true, "   Nr.  Function\t| LastSeen", 0xccffcc, ""},
        {"R.4B 04 01 17", false, "Duvuv #4123\t| 10:07:03", 0xcce1ff,
         "Duvuv #4123 | 10:07:03\nHops=2, Latency=0.4s\n----\nReceived by this device: 31"},
        {"9990", true, "SRR-red  9990\t| 10:01:00", ui::kPanelBackground, "SRR-red"},
    };
    window.RadioPanelChanged(lines);
    ui::qt::RadioPanel* radio = window.main_window()->radio();
    ASSERT_EQ(radio->count(), 3);
    EXPECT_EQ(radio->item(1)->text().toStdString(), "Duvuv #4123\t| 10:07:03");
    // 0xBBGGRR: 0xcce1ff is red ff, green e1, blue cc.
    EXPECT_EQ(radio->item(1)->background().color(), QColor(0xff, 0xe1, 0xcc));
    EXPECT_EQ(radio->item(0)->background().color(), QColor(0xcc, 0xff, 0xcc));
    EXPECT_EQ(radio->item(2)->background().color(), radio->palette().color(QPalette::Window));
    EXPECT_EQ(radio->item(1)->toolTip().toStdString(), lines[1].tooltip);
    // The tool tip an item shows (what the view asks its model for).
    EXPECT_EQ(radio->model()->data(radio->model()->index(1, 0), Qt::ToolTipRole).toString().toStdString(),
              lines[1].tooltip);

    window.Activate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.main_window()));
    const QPoint radio_line = radio->visualItemRect(radio->item(1)).center();
    QWidget* area = radio->viewport();
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, radio_line);  // a plain click
    EXPECT_TRUE(events.calls.empty());
    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, radio_line);
    QTest::mouseClick(area, Qt::LeftButton, Qt::ControlModifier,
                      radio->visualItemRect(radio->item(2)).center());
    // The double click, then its mouse-up.
    QTest::mouseDClick(area, Qt::LeftButton, Qt::NoModifier, radio_line);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, radio_line);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"PanelPing R.4B 04 01 17", "PanelPing 9990",
                                                      "PanelDelete R.4B 04 01 17"}));
  });
}

TEST_F(QtWindowTest, ZoomScalesFromTheUnzoomedSizes) {
  InLoop([&] {
    window.SlotChanged(1, Shown());
    QList<QWidget*> widgets = window.main_window()->findChildren<QWidget*>();
    widgets.append(window.main_window());
    std::vector<double> points;
    std::vector<QSize> minimums;
    for (QWidget* widget : widgets) {
      points.push_back(widget->font().pointSizeF());
      minimums.push_back(widget->minimumSize());
    }
    QComboBox* chooser = Slot(1)->chooser();
    const int chooser_width = chooser->minimumWidth();
    const double chooser_points = chooser->font().pointSizeF();

    window.SetZoom(1.4);
    EXPECT_NEAR(chooser->font().pointSizeF(), chooser_points * 1.4, 0.01);
    EXPECT_EQ(chooser->minimumWidth(), static_cast<int>(std::lround(chooser_width * 1.4)));
    window.SetZoom(1.8);
    EXPECT_NEAR(chooser->font().pointSizeF(), chooser_points * 1.8, 0.01);
    EXPECT_EQ(chooser->minimumWidth(), static_cast<int>(std::lround(chooser_width * 1.8)));

    window.SetZoom(1.0);
    for (int i = 0; i < widgets.size(); ++i) {
      SCOPED_TRACE(widgets[i]->objectName().toStdString());
      EXPECT_DOUBLE_EQ(widgets[i]->font().pointSizeF(), points[static_cast<std::size_t>(i)]);
      EXPECT_EQ(widgets[i]->minimumSize(), minimums[static_cast<std::size_t>(i)]);
    }
  });
}

TEST(MessageModelTest, RowsFollowTheListAndShowItsColours) {
  runtime::MessageList list;
  ui::qt::MessageModel model(nullptr);
  using Kind = ui::MessageListChange::Kind;
  auto add = [&](const std::string& text, std::uint32_t colour) {
    ui::MessageListChange change;
    change.oldest_dropped = list.Add(text, colour);
    model.Apply(list, change);
  };
  struct Case {
    std::uint32_t colour;
    QColor background;  // invalid: no background of its own
  };
  const Case cases[] = {{runtime::colour::kNormal, QColor()},
                        {runtime::colour::kSuccess, QColor(0xcc, 0xff, 0xcc)},
                        {runtime::colour::kInfo, QColor(0xcc, 0xcc, 0xff)},
                        {runtime::colour::kWarning, QColor(0xff, 0xff, 0x99)},
                        {runtime::colour::kError, QColor(0xff, 0xcc, 0xcc)}};
  for (const Case& c : cases) add("entry", c.colour);
  for (int row = 0; row < 5; ++row) {
    const QVariant background = model.data(model.index(row), Qt::BackgroundRole);
    const Case& c = cases[row];
    if (!c.background.isValid())
      EXPECT_FALSE(background.isValid());
    else
      EXPECT_EQ(background.value<QBrush>().color(), c.background) << row;
  }

  ui::MessageListChange extended;
  extended.kind = Kind::kExtended;
  list.Extend(" more", runtime::colour::kError);
  model.Apply(list, extended);
  EXPECT_EQ(model.data(model.index(4), Qt::DisplayRole).toString(), "entry more");

  // The full list: the oldest row goes as the newest comes.
  QElapsedTimer timer;
  timer.start();
  for (int i = 5; i < 15101; ++i) add("line " + std::to_string(i), 0);
  std::printf("[ figure ] 15,096 entries into the model: %lld ms\n",
              static_cast<long long>(timer.elapsed()));
  EXPECT_EQ(model.rowCount({}), 15001);
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "line 100");
  EXPECT_EQ(model.data(model.index(15000), Qt::DisplayRole).toString(), "line 15100");
  EXPECT_FALSE(model.data(model.index(15001), Qt::DisplayRole).isValid());

  ui::MessageListChange cleared;
  cleared.kind = Kind::kCleared;
  list.Clear();
  model.Apply(list, cleared);
  EXPECT_EQ(model.rowCount({}), 0);
}

TEST_F(QtWindowTest, MessageListFollowsTheNewestAndShowsLongEntriesWrapped) {
  runtime::MessageList list;
  InLoop([&] {
    window.main_window()->resize(900, 600);
    ui::qt::MessageView* view = window.main_window()->messages();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 15201; ++i) {
      ui::MessageListChange change;
      change.oldest_dropped = list.Add("10:07:03 | line " + std::to_string(i), i % 7 == 0 ? 0x99ffff : 0);
      window.MessagesChanged(list, change);
    }
    QCoreApplication::processEvents();  // the view follows at the next turn of the loop
    std::printf("[ figure ] 15,201 entries through the window's list: %lld ms\n",
                static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(view->model()->rowCount(), 15001);
    EXPECT_EQ(view->currentIndex().row(), 15000);
    EXPECT_EQ(window.SelectedMessages(), std::vector<std::size_t>{15000});
    window.ClearMessageSelection();
    EXPECT_TRUE(window.SelectedMessages().empty());
    EXPECT_GT(events.last_rows, 1u) << "the view tells the list how many rows it shows";

    window.SetClockText("    [ PC time: 10:07:03 ]");
    std::string long_entry = "10:07:04 |";
    for (int i = 0; i < 40; ++i) long_entry += " ChipNr=123456";
    ui::MessageListChange change;
    change.oldest_dropped = list.Add(long_entry, 0);
    window.MessagesChanged(list, change);
    EXPECT_EQ(view->TooltipFor(15000).toStdString(), ui::WrapText(list.newest().text, 160));
    EXPECT_EQ(view->TooltipFor(0), "    [ PC time: 10:07:03 ]");
  });
}

TEST_F(QtWindowTest, MessageListKeepsFollowingWhenTheEntryBoxMakesItSmaller) {
  // The engine's list follows new entries only while its newest is near the view's top row
  // and rows (as the view reports them); a view that gets smaller (the entry box opens) keeps
  // the newest entry in sight, so the list goes on following.
  runtime::MessageList list;
  InLoop([&] {
    window.main_window()->resize(900, 600);
    ui::qt::MessageView* view = window.main_window()->messages();
    auto add = [&](int i) {
      list.set_top_index(events.last_top);
      list.set_visible_rows(events.last_rows);
      ui::MessageListChange change;
      change.oldest_dropped = list.Add("10:07:03 | line " + std::to_string(i), 0);
      window.MessagesChanged(list, change);
      QCoreApplication::processEvents();
    };
    QCoreApplication::processEvents();
    const int rows = static_cast<int>(events.last_rows);
    ASSERT_GT(rows, 12);
    int i = 0;
    while (i < rows - 2) add(i++);  // the list fits the view: no scrolling yet
    window.ShowEntryBox({"You can enter a manual punch here.", true});
    QCoreApplication::processEvents();
    ASSERT_LT(events.last_rows, static_cast<std::size_t>(rows - 2)) << "the entry box takes rows";
    for (int k = 0; k < 30; ++k) add(i++);
    EXPECT_EQ(list.selected(), std::optional<std::size_t>(list.size() - 1));
    EXPECT_EQ(view->currentIndex().row(), static_cast<int>(list.size()) - 1);
    EXPECT_LE(events.last_top + events.last_rows, list.size() + 1);
    EXPECT_GE(events.last_top + events.last_rows, list.size());
  });
}

TEST_F(QtWindowTest, DialogClosesItselfAfterItsTimeout) {
  struct Case {
    const char* what;
    ui::DialogButtons buttons;
    ui::DialogResult preset;
    std::optional<ui::DialogResult> at_timeout;
    ui::DialogResult expected;
  };
  const Case cases[] = {
      {"the default button", ui::DialogButtons::kYesNo, ui::DialogResult::kYes, std::nullopt,
       ui::DialogResult::kYes},
      {"the time-out answer over the default", ui::DialogButtons::kYesNoCancel, ui::DialogResult::kNo,
       ui::DialogResult::kCancel, ui::DialogResult::kCancel},
  };
  InLoop([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ui::Dialog dialog;
      dialog.title = "Zeb_Duvuv";
      dialog.text = "Confirm inserting a punch with this data:";
      dialog.buttons = c.buttons;
      dialog.default_result = c.preset;
      dialog.timeout_result = c.at_timeout;
      dialog.timeout_seconds = 1;
      EXPECT_EQ(window.ShowDialog(dialog), c.expected);
    }
  });
}

TEST_F(QtWindowTest, EngineHandlersDoNotRunWhileADialogIsOpen) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool in_dialog = false;
  int nested = 0, ticks = 0, ticks_after_dialog = 0, reads = 0;
  window.WatchReadable(fds[0], [&] {
    if (in_dialog) ++nested;
    char byte;
    if (read(fds[0], &byte, 1) == 1) ++reads;
  });
  window.StartTimer(10, [&] {
    if (in_dialog) ++nested;
    if (++ticks == 1) {
      // Bytes arrive and the timer is due while the dialog waits.
      ASSERT_EQ(write(fds[1], "x", 1), 1);
      ui::Dialog dialog;
      dialog.text = "a question";
      dialog.timeout_seconds = 1;
      in_dialog = true;
      window.ShowDialog(dialog);
      in_dialog = false;
      ticks_after_dialog = 0;
    } else {
      ++ticks_after_dialog;
    }
  });
  QTimer::singleShot(1500, [&] { window.Close(); });
  window.Run(events);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(reads, 1) << "the bytes are read once the dialog has closed";
  EXPECT_GT(ticks_after_dialog, 5) << "the timer ticks again after the dialog";
}

TEST_F(QtWindowTest, AnActionSeesEscWhileTheOperatorsOtherInputAndTheEngineHandlersWait) {
  bool in_action = false;
  int ticks_in_action = 0;
  window.StartTimer(5, [&] { ticks_in_action += in_action ? 1 : 0; });
  InLoop([&] {
    ui::qt::MainWindow* main = window.main_window();
    bool esc_seen = false, esc_again = false;
    window.Act([&](ui::WindowEvents&) {
      in_action = true;
      // A click and Esc arrive while a long action (a resend, say) runs; a timer is due.
      const QPoint centre = main->requery_button()->rect().center();
      QCoreApplication::postEvent(main->requery_button(),
                                  new QMouseEvent(QEvent::MouseButtonPress, centre, main->mapToGlobal(centre),
                                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
      QCoreApplication::postEvent(main->requery_button(),
                                  new QMouseEvent(QEvent::MouseButtonRelease, centre, main->mapToGlobal(centre),
                                                  Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
      QCoreApplication::postEvent(main->messages(),
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
      usleep(30 * 1000);
      esc_seen = window.IsKeyDown(ui::Key::kEscape);
      esc_again = window.IsKeyDown(ui::Key::kEscape);
      in_action = false;
    });
    EXPECT_TRUE(esc_seen);
    EXPECT_FALSE(esc_again) << "Esc counts once";
    EXPECT_TRUE(events.calls.empty()) << "the click and the key went nowhere while the action ran";
  });
  EXPECT_EQ(ticks_in_action, 0);
}

TEST_F(QtWindowTest, InputBoxGivesTheTextOrNothingForCancel) {
  InLoop([&] {
    auto answer = [](const char* text) {
      QTimer::singleShot(50, [text] {
        auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (text == nullptr) {
          box->reject();
        } else {
          box->setTextValue(text);
          box->accept();
        }
      });
    };
    answer("3");
    EXPECT_EQ(window.InputBox("Zeb_Duvuv", "StationMode is currently unknown", "2"), "3");
    answer(nullptr);
    EXPECT_EQ(window.InputBox("Zeb_Duvuv", "StationMode is currently unknown", "2"), "");
  });
}

TEST_F(QtWindowTest, ZoomGrowsAndShrinksTheWindowOnTheScreen) {
  InLoop([&] {
    window.SlotChanged(1, Shown());
    QWidget* main = window.main_window();
    const QRect area = main->screen()->availableGeometry();
    window.SetPlacement({area.left() + 40, area.top() + 30, 400, area.height() / 2});
    const QSize unzoomed = main->size();

    window.SetZoom(1.4);
    EXPECT_EQ(main->height(), static_cast<int>(std::lround(unzoomed.height() * 1.4)));
    EXPECT_GE(main->width(), static_cast<int>(std::lround(unzoomed.width() * 1.4)) - 1);
    // Larger than the screen: as large as the screen (or the controls' least size) and at
    // its top left corner.
    window.SetZoom(3.0);
    EXPECT_EQ(main->height(), std::max(area.height(), main->minimumHeight()));
    EXPECT_GE(main->frameGeometry().left(), area.left());
    EXPECT_GE(main->frameGeometry().top(), area.top());

    window.SetZoom(1.0);
    EXPECT_EQ(main->size(), unzoomed);
    EXPECT_LE(main->frameGeometry().bottom(), area.bottom());

    // A size the operator gave the zoomed window is kept as its own.
    window.SetZoom(1.4);
    main->resize(main->width(), main->height() - 50);
    const QSize resized = main->size();
    window.SetZoom(1.0);
    EXPECT_EQ(main->height(), static_cast<int>(std::lround(resized.height() / 1.4)));
  });
}

TEST_F(QtWindowTest, PlacementStaysOnTheScreen) {
  InLoop([&] {
    const QRect area = window.main_window()->screen()->availableGeometry();
    window.SetPlacement({-500, area.bottom() + 900, 400, 300});
    std::optional<ui::WindowPlacement> place = window.Placement();
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->width, 400);
    EXPECT_EQ(place->height, 300);
    EXPECT_GE(place->left, area.left());
    EXPECT_LE(place->top + place->height, area.bottom() + 1);
    window.SetPlacement({10, 20, 400, 300});
    window.MoveBy(5, 7);
    EXPECT_EQ(window.Placement()->left, 15);
    EXPECT_EQ(window.Placement()->top, 27);
    window.SetPlacement({0, 0, area.width() * 3, area.height() * 3});
    EXPECT_LE(window.Placement()->width, area.width());
  });
}

TEST_F(QtWindowTest, CloseBoxAsksTheEngineAndClosesOnlyOnYes) {
  QTimer::singleShot(0, [&] {
    window.main_window()->close();
    EXPECT_EQ(events.calls, std::vector<std::string>{"CloseRequested"});
    EXPECT_TRUE(window.main_window()->isVisible());
    events.close_answer = true;
    QTimer::singleShot(0, [&] { window.main_window()->close(); });
  });
  // Bound to the window: it must not fire into a later test once this one has ended.
  QTimer::singleShot(5000, window.main_window(), [&] { window.Close(); });
  window.Run(events);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"CloseRequested", "CloseRequested"}));
}

// Signals to the test's main thread (the loop's): blocked there while the window's
// TerminationSignals exist, so they wait on its descriptor. Sent to the thread rather than
// the process, since Qt's own threads may not have them blocked.
class QtWindowSignalTest : public ::testing::Test {
 protected:
  QtWindowSignalTest() : window(std::make_unique<host::TerminationSignals>()) {}
  // Runs the loop; a window that does not close is closed after 5 s (and the test fails).
  void RunLoop() {
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
      ADD_FAILURE() << "the window did not close";
      window.Close();
    });
    safety.start(5000);
    window.Run(events);
  }
  ui::qt::QtWindow window;
  FakeWindowEvents events;
};

TEST_F(QtWindowSignalTest, SigtermDuringStartUpClosesAsSoonAsTheLoopRuns) {
  pthread_kill(pthread_self(), SIGTERM);
  RunLoop();
  EXPECT_EQ(events.calls, std::vector<std::string>{"ClosedBySignal SIGTERM"});
}

TEST_F(QtWindowSignalTest, SigintAsksTheEngine) {
  events.close_answer = true;
  QTimer::singleShot(50, [] { pthread_kill(pthread_self(), SIGINT); });
  RunLoop();
  EXPECT_EQ(events.calls, std::vector<std::string>{"CloseRequested"});
}

TEST_F(QtWindowSignalTest, SigtermAnswersAnOpenDialogAndClosesOnceItsHandlerReturns) {
  std::optional<ui::DialogResult> answer;
  bool after_dialog_in_handler = false;
  window.StartTimer(10, [&] {
    if (answer) return;
    ui::Dialog dialog;
    dialog.buttons = ui::DialogButtons::kYesNoCancel;
    dialog.default_result = ui::DialogResult::kNo;
    dialog.timeout_result = ui::DialogResult::kCancel;  // no time-out: only the signal ends it
    QTimer::singleShot(100, [] { pthread_kill(pthread_self(), SIGTERM); });
    answer = window.ShowDialog(dialog);
    after_dialog_in_handler = true;
  });
  RunLoop();
  EXPECT_EQ(answer, ui::DialogResult::kCancel);
  EXPECT_TRUE(after_dialog_in_handler);
  EXPECT_EQ(events.calls, std::vector<std::string>{"ClosedBySignal SIGTERM"});
}

TEST_F(QtWindowTest, ChipViewShowsItsRowsOnTheirColoursAndTakesClicks) {
  InLoop([&] {
    ui::ChipViewState view;
    view.shown = true;
    view.summary = {"ChipNr=8123456 (SI-Card 8), 3 punches"};
    view.rows = {{"  CHK", " 31", "10:07:03", 0},
                 {" 1", " 32", "10:09:15", 0xccffcc},
                 {"  FIN ", "100", "10:20:00.500", 0xccccff}};
    window.ChipViewChanged(view, {ui::ChipViewChange::Kind::kRowAdded});
    ui::qt::ChipView* punches = window.main_window()->punches();
    EXPECT_TRUE(punches->isVisible());
    EXPECT_EQ(punches->Lines(), (QStringList{"ChipNr=8123456 (SI-Card 8), 3 punches",
                                             "  CHK   31  10:07:03", " 1   32  10:09:15",
                                             "  FIN   100  10:20:00.500"}));
    EXPECT_EQ(punches->item(2)->background().color(), QColor(0xcc, 0xff, 0xcc));
    EXPECT_EQ(punches->item(3)->background().color(), QColor(0xff, 0xcc, 0xcc));
    EXPECT_EQ(punches->item(1)->background().style(), Qt::NoBrush);

    QTest::mouseClick(punches->viewport(), Qt::LeftButton);
    // Space on the shown punch list is a click too (the engine first sees the key).
    QTest::keyClick(window.main_window()->messages(), Qt::Key_Space);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"ChipViewClicked", "KeyPressed 32 0",
                                                      "ChipViewClicked"}));

    view.shown = false;
    window.ChipViewChanged(view, {ui::ChipViewChange::Kind::kShown});
    EXPECT_FALSE(punches->isVisible());
    events.calls.clear();
    QTest::keyClick(window.main_window()->messages(), Qt::Key_Space);
    EXPECT_EQ(events.calls, std::vector<std::string>{"KeyPressed 32 0"});
  });
}

TEST_F(QtWindowTest, KeysGoToTheEngineExceptIntoTheEntryBox) {
  InLoop([&] {
    ui::qt::MainWindow* main = window.main_window();
    QTest::keyClick(main->messages(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(main->messages(), Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"KeyPressed 67 2", "KeyPressed 107 0"}));

    events.calls.clear();
    window.ShowEntryBox({"You can enter a manual punch here.", true});
    ASSERT_TRUE(window.EntryBoxShown());
    ui::qt::EntryBoxWidget* box = main->entry_box();
    // Enter on the hint starts the template with ChipNr's "?" selected.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(window.EntryBoxShown());
    QTest::keyClicks(box, "123456,31,10:07:03");
    EXPECT_EQ(box->toPlainText(), "# ChipNr=123456, CodeNr=31, Time=10:07:03");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(window.EntryBoxShown());
    EXPECT_EQ(events.calls,
              std::vector<std::string>{"EntryBoxEnter # ChipNr=123456, CodeNr=31, Time=10:07:03"});

    // Esc closes it without Enter, and the engine is told (its editor is done).
    events.calls.clear();
    window.ShowEntryBox({"02 03 ff", false});
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_FALSE(window.EntryBoxShown());
    EXPECT_EQ(events.calls, std::vector<std::string>{"EntryBoxCancelled"});
  });
}

TEST(KeyCodesTest, QtKeysAsVirtualKeyCodes) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    int code;
  };
  const Case cases[] = {
      {Qt::Key_A, Qt::NoModifier, 65},       {Qt::Key_Z, Qt::ShiftModifier, 90},
      {Qt::Key_0, Qt::NoModifier, 48},       {Qt::Key_9, Qt::NoModifier, 57},
      {Qt::Key_5, Qt::KeypadModifier, 101},  {Qt::Key_F5, Qt::NoModifier, 116},
      {Qt::Key_Left, Qt::NoModifier, 37},    {Qt::Key_Down, Qt::NoModifier, 40},
      {Qt::Key_PageUp, Qt::NoModifier, 33},  {Qt::Key_PageDown, Qt::NoModifier, 34},
      {Qt::Key_Plus, Qt::KeypadModifier, 107}, {Qt::Key_Minus, Qt::KeypadModifier, 109},
      {Qt::Key_Plus, Qt::ShiftModifier, 187},  {Qt::Key_Equal, Qt::NoModifier, 187},
      {Qt::Key_Minus, Qt::NoModifier, 189},  {Qt::Key_Space, Qt::NoModifier, 32},
      {Qt::Key_Shift, Qt::ShiftModifier, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::qt::VirtualKeyCode(c.key, c.modifiers), c.code) << c.key;
  EXPECT_EQ(ui::qt::ShiftState(Qt::ShiftModifier | Qt::AltModifier), 5);
  EXPECT_EQ(ui::qt::ShiftState(Qt::ControlModifier), 2);
}

TEST(WindowFontsTest, PrefersTheNarrowFonts) {
  EXPECT_EQ(ui::qt::ChooseFontFamily({"DejaVu Sans", "Arial Narrow", "Noto Sans Condensed"}), "Arial Narrow");
  EXPECT_EQ(ui::qt::ChooseFontFamily({"noto sans condensed", "DejaVu Sans Condensed"}), "Noto Sans Condensed");
  EXPECT_EQ(ui::qt::ChooseFontFamily({"DejaVu Sans Condensed"}), "DejaVu Sans Condensed");
  EXPECT_EQ(ui::qt::ChooseFontFamily({"DejaVu Sans"}), "");
  const QFont condensed = ui::qt::WindowFont(QFont("Sans", 9), {"DejaVu Sans", "DejaVu Serif"});
  EXPECT_EQ(condensed.family(), "DejaVu Sans");
  EXPECT_EQ(condensed.stretch(), QFont::Condensed);
  EXPECT_EQ(ui::qt::WindowFont(QFont("Sans", 9), {"Liberation Sans"}).family(), "Sans");
}

}  // namespace

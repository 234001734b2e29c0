#include "ui/console/console_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// A console window on two pipes: what the test writes is the operator's typing, what the
// window prints is read back.
class ConsoleWindowTest : public ::testing::Test {
 protected:
  ConsoleWindowTest() {
    EXPECT_EQ(pipe2(input_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(output_, O_CLOEXEC | O_NONBLOCK), 0);
    window_ = std::make_unique<ui::ConsoleWindow>(input_[0], output_[1]);
  }
  ~ConsoleWindowTest() override {
    window_.reset();
    for (int fd : {input_[0], input_[1], output_[0], output_[1]})
      if (fd >= 0) close(fd);
  }

  void Type(const std::string& text) {
    ASSERT_EQ(write(input_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void EndInput() {
    close(input_[1]);
    input_[1] = -1;
  }
  std::string Printed() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(output_[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
  std::unique_ptr<ui::ConsoleWindow> window_;
};

ui::Dialog YesNo(ui::DialogResult default_result, int timeout_seconds = 0) {
  ui::Dialog dialog;
  dialog.title = "Zeb_Duvuv";
  dialog.text = "Do you really wish to quit?";
  dialog.buttons = ui::DialogButtons::kYesNo;
  dialog.default_result = default_result;
  dialog.timeout_seconds = timeout_seconds;
  return dialog;
}

TEST_F(ConsoleWindowTest, DialogReadsOneAnswerAndAsksAgainForOthers) {
  Type("ok\nmaybe\nY\n");
  EXPECT_EQ(window_->ShowDialog(YesNo(ui::DialogResult::kNo)), ui::DialogResult::kYes);
  std::string printed = Printed();
  EXPECT_NE(printed.find("=== Zeb_Duvuv ===\nDo you really wish to quit?\n[y/n] (default n)> "),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Please answer y/n> "), std::string::npos);
}

TEST_F(ConsoleWindowTest, DialogTakesItsDefaultAtTheEndOfInputOrTheTimeOut) {
  EndInput();
  EXPECT_EQ(window_->ShowDialog(YesNo(ui::DialogResult::kNo)), ui::DialogResult::kNo);
  EXPECT_NE(Printed().find("n (default)"), std::string::npos);
}

TEST_F(ConsoleWindowTest, DialogTimesOut) {
  EXPECT_EQ(window_->ShowDialog(YesNo(ui::DialogResult::kNo, 1)), ui::DialogResult::kNo);
  EXPECT_NE(Printed().find("closes after 1 s"), std::string::npos);
}

TEST_F(ConsoleWindowTest, InputBoxTakesTextDefaultOrCancel) {
  Type("start\n\n:cancel\n");
  EXPECT_EQ(window_->InputBox("T", "StationMode?", "FINISH?"), "start");
  EXPECT_EQ(window_->InputBox("T", "StationMode?", "FINISH?"), "FINISH?");
  EXPECT_EQ(window_->InputBox("T", "StationMode?", "FINISH?"), "");
}

TEST_F(ConsoleWindowTest, PrintsAddedAndExtendedMessagesMarkingWarningsAndErrors) {
  runtime::MessageList list;
  list.Add("10:07:03 | READY", 0);
  window_->MessagesChanged(list, {});
  list.Extend(" more", 0);
  window_->MessagesChanged(list, {ui::MessageListChange::Kind::kExtended, false, " more"});
  list.Add("10:07:04 | Source.WARNING: late", runtime::colour::kWarning);
  window_->MessagesChanged(list, {});
  list.Add("10:07:05 | Target.ERROR: broken", runtime::colour::kError);
  window_->MessagesChanged(list, {});
  // Not a terminal: no colour codes, and no bell for a tone.
  window_->PlayTone(1000, 75);
  EXPECT_EQ(Printed(),
            "10:07:03 | READY\n+ more\n! 10:07:04 | Source.WARNING: late\n"
            "! 10:07:05 | Target.ERROR: broken\n");
}

TEST_F(ConsoleWindowTest, PrintsChipViewRowsWithTheirMergeColourAndTheSummary) {
  using Kind = ui::ChipViewChange::Kind;
  ui::ChipViewState view;
  view.shown = true;
  window_->ChipViewChanged(view, {Kind::kShown});
  view.rows.push_back({"  STA", "  3", "10:00:00", 0});
  window_->ChipViewChanged(view, {Kind::kRowAdded});
  view.rows.push_back({" 1", " 31", "10:05:00", 0xccffcc});
  window_->ChipViewChanged(view, {Kind::kRowAdded});
  view.rows.push_back({" 2", " 32", "10:06:00", 0x99ffff});
  window_->ChipViewChanged(view, {Kind::kRowAdded});
  view.rows.push_back({" 3", " 33", "10:07:00", 0xccccff});
  window_->ChipViewChanged(view, {Kind::kRowAdded});
  view.rows.push_back({"  RDO ", "  5", "13:00:05.250", 0});
  window_->ChipViewChanged(view, {Kind::kRowAdded});
  view.summary.push_back("ChipNr=7123456, ChipType=SI-Card 10/11/AC1, NumPunches=3");
  window_->ChipViewChanged(view, {Kind::kSummaryAdded});
  EXPECT_EQ(Printed(),
            "~ Chip view shown\n"
            "chip:   STA   3 10:00:00 white\n"
            "chip:  1  31 10:05:00 green\n"
            "chip:  2  32 10:06:00 yellow\n"
            "chip:  3  33 10:07:00 red\n"
            "chip:   RDO    5 13:00:05.250 white\n"
            "chip: ChipNr=7123456, ChipType=SI-Card 10/11/AC1, NumPunches=3\n");
}

struct RecordingEvents : ui::WindowEvents {
  bool accept_close = true;
  int close_requests = 0;
  std::vector<std::string> lines;
  std::vector<std::string> closing_signals;
  // Asked in each close request when set (the engine's confirmation).
  ui::Window* confirm_in = nullptr;
  std::vector<ui::DialogResult> confirmations;
  bool CloseRequested() override {
    ++close_requests;
    if (confirm_in == nullptr) return accept_close;
    confirmations.push_back(confirm_in->ShowDialog(YesNo(ui::DialogResult::kNo, 10)));
    return confirmations.back() == ui::DialogResult::kYes;
  }
  void EntryBoxEnter(const std::string& line) override { lines.push_back(line); }
  void EntryBoxCancelled() override { lines.push_back("<entry box closed>"); }
  void ChipViewToggled() override { lines.push_back("<chip view switch>"); }
  void ChipViewClicked() override { lines.push_back("<chip view click>"); }
  void ClosedBySignal(const std::string& signal_name) override {
    closing_signals.push_back(signal_name);
  }
};

// Sends the process a signal from another thread after a while (the window's thread waits
// in a dialog meanwhile).
std::thread SignalLater(int signal_number, int delay_ms) {
  return std::thread([signal_number, delay_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(getpid(), signal_number);
  });
}

TEST_F(ConsoleWindowTest, SigtermEndsEveryWaitAndClosesWithoutAsking) {
  RecordingEvents events;
  std::thread later = SignalLater(SIGTERM, 200);
  // A dialog without a time-out gives way with its default answer...
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(window_->ShowDialog(YesNo(ui::DialogResult::kNo)), ui::DialogResult::kNo);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  later.join();
  // ...and so does everything after it until control is back in the loop.
  EXPECT_EQ(window_->InputBox("T", "StationMode?", "FINISH?"), "");
  EXPECT_TRUE(window_->IsKeyDown(ui::Key::kEscape));
  std::string printed = Printed();
  EXPECT_NE(printed.find("n (closed by signal)"), std::string::npos) << printed;
  EXPECT_NE(printed.find(":cancel (closed by signal)"), std::string::npos) << printed;

  Type("#123456,31,10:07:03\n");  // typed, but the close comes first
  EXPECT_EQ(window_->Run(events), 0);
  EXPECT_EQ(events.close_requests, 0);
  EXPECT_EQ(events.closing_signals, (std::vector<std::string>{"SIGTERM"}));
  EXPECT_TRUE(events.lines.empty());
}

TEST_F(ConsoleWindowTest, SigintIsACloseRequestAndSigintAgainWhileItAsksCloses) {
  RecordingEvents events;
  events.confirm_in = window_.get();
  // The first Ctrl+C comes while another dialog waits: that dialog gives way (its time-out
  // answer), and the close request follows in the loop, where the confirmation is answered
  // "n"; the next Ctrl+C asks again, and one more while it asks closes.
  kill(getpid(), SIGINT);
  ui::Dialog other = YesNo(ui::DialogResult::kNo, 30);
  other.timeout_result = ui::DialogResult::kCancel;
  EXPECT_EQ(window_->ShowDialog(other), ui::DialogResult::kCancel);
  Type("n\n");
  std::thread later;
  int timer = window_->StartTimer(50, [&] {
    if (events.close_requests == 1 && !later.joinable()) {
      kill(getpid(), SIGINT);
      later = SignalLater(SIGINT, 300);  // while the second confirmation waits
    }
  });
  EXPECT_EQ(window_->Run(events), 0);
  window_->StopTimer(timer);
  later.join();
  EXPECT_EQ(events.confirmations,
            (std::vector<ui::DialogResult>{ui::DialogResult::kNo, ui::DialogResult::kYes}));
  EXPECT_EQ(events.closing_signals, (std::vector<std::string>{"SIGINT"}));
  EXPECT_NE(Printed().find("y (closed by signal)"), std::string::npos);
}

TEST_F(ConsoleWindowTest, LinesAreOperatorActionsAndQuitClosesWhenAccepted) {
  RecordingEvents events;
  events.accept_close = false;
  Type("#123456,31,10:07:03\n:chipview\n:chipmerge\n:quit\n");
  int timer = window_->StartTimer(50, [&] {
    // Once the refused close request is in, accept the next one.
    if (events.close_requests == 1) {
      events.accept_close = true;
      Type(":quit\n");
    }
  });
  EXPECT_EQ(window_->Run(events), 0);
  window_->StopTimer(timer);
  EXPECT_EQ(events.lines, (std::vector<std::string>{"#123456,31,10:07:03", "<chip view switch>",
                                                    "<chip view click>"}));
  EXPECT_EQ(events.close_requests, 2);
}

// The engine's side of the keys: Ctrl+M opens the entry box, Ctrl+K is no command; each key
// is noted with the Shift and Alt the window answers while it runs.
struct KeyEvents : RecordingEvents {
  ui::Window* window = nullptr;
  std::vector<std::string> notes;
  bool KeyPressed(int key_code, int shift_state) override {
    lines.push_back("<key " + std::to_string(key_code) + "/" + std::to_string(shift_state) +
                    (window->IsKeyDown(ui::Key::kShift) ? " shift" : "") +
                    (window->IsKeyDown(ui::Key::kAlt) ? " alt" : "") + ">");
    if (key_code == 'M') window->ShowEntryBox({"You can edit\r\n[2] 02 D3", false});
    return key_code != 'K';
  }
  void ConsoleNote(const std::string& text) override { notes.push_back(text); }
};

TEST_F(ConsoleWindowTest, KeyLinesPressKeysAndTheEntryBoxTakesTheNextLine) {
  KeyEvents events;
  events.window = window_.get();
  Type(":key ctrl+shift+alt+g\n"  // Shift and Alt held while it runs
       ":key ctrl+frob\n"         // not understood: said, nothing pressed
       ":key ctrl+k\n"            // no command: said
       ":key ctrl+m\n"            // opens the entry box
       ":key ctrl+d\n"            // refused while the box is open
       ":esc\n"                   // closes the box without Enter
       "01 02\n"                  // a typed line, not the box's text
       ":key ctrl+m\n"
       "\n"                       // an empty line enters the box as shown
       ":key ctrl+m\n"
       "02 D3 0D\n"               // the box's text
       "#1,31,10:00:00\n"         // the box is closed again: a typed line
       ":esc\n"                   // no box open: nothing to close
       ":key f5\n"
       ":quit\n");
  EXPECT_EQ(window_->Run(events), 0);
  EXPECT_EQ(events.lines,
            (std::vector<std::string>{"<key 71/7 shift alt>", "<key 75/2>", "<key 77/2>",
                                      "<entry box closed>", "01 02", "<key 77/2>",
                                      "You can edit\r\n[2] 02 D3", "<key 77/2>", "02 D3 0D",
                                      "#1,31,10:00:00", "<key 116/0>"}));
  ASSERT_EQ(events.notes.size(), 3u);
  EXPECT_EQ(events.notes[0], "key: \"frob\" is no key name (\":help\" lists them)");
  EXPECT_EQ(events.notes[1], "key: ctrl+k is no command here");
  EXPECT_NE(events.notes[2].find("key: ctrl+d is not run: the entry box is open"),
            std::string::npos);
  const std::string printed = Printed();
  // The close is said once: the second ":esc" had no box to close.
  const std::size_t closed = printed.find("~ Entry box closed without Enter\n");
  EXPECT_NE(closed, std::string::npos) << printed;
  EXPECT_EQ(printed.find("~ Entry box closed", closed + 1), std::string::npos) << printed;
  // The box's text is printed for the operator to copy and edit, one line a line.
  EXPECT_NE(printed.find("=== Entry box ===\nYou can edit\n[2] 02 D3\n"), std::string::npos);
  EXPECT_FALSE(window_->IsKeyDown(ui::Key::kShift));
}

}  // namespace

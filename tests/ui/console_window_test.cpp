#include "ui/console/console_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

TEST_F(ConsoleWindowTest, PrintsAddedAndExtendedMessages) {
  runtime::MessageList list;
  list.Add("10:07:03 | READY", 0);
  window_->MessagesChanged(list, {});
  list.Extend(" more", 0);
  window_->MessagesChanged(list, {ui::MessageListChange::Kind::kExtended, false, " more"});
  EXPECT_EQ(Printed(), "10:07:03 | READY\n+ more\n");
}

struct RecordingEvents : ui::WindowEvents {
  bool accept_close = true;
  int close_requests = 0;
  std::vector<std::string> lines;
  bool CloseRequested() override {
    ++close_requests;
    return accept_close;
  }
  void EntryBoxEnter(const std::string& line) override { lines.push_back(line); }
};

TEST_F(ConsoleWindowTest, LinesAreOperatorActionsAndQuitClosesWhenAccepted) {
  RecordingEvents events;
  events.accept_close = false;
  Type("#123456,31,10:07:03\n:quit\n");
  int timer = window_->StartTimer(50, [&] {
    // Once the refused close request is in, accept the next one.
    if (events.close_requests == 1) {
      events.accept_close = true;
      Type(":quit\n");
    }
  });
  EXPECT_EQ(window_->Run(events), 0);
  window_->StopTimer(timer);
  EXPECT_EQ(events.lines, (std::vector<std::string>{"#123456,31,10:07:03"}));
  EXPECT_EQ(events.close_requests, 2);
}

}  // namespace

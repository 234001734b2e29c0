#include "ui/console/console_command.h"

#include <gtest/gtest.h>

namespace {

using Kind = ui::ConsoleCommand::Kind;

TEST(ConsoleCommandTest, ParsesOperatorActions) {
  struct Case {
    const char* line;
    Kind kind;
    int slot;
    const char* text;
    bool shift;
    bool alt;
  };
  const Case cases[] = {
      {":quit", Kind::kQuit, -1, "", false, false},
      {":connect 1", Kind::kConnect, 1, "", false, false},
      {":connect 2 FILE: Write punches to a file", Kind::kConnect, 2,
       "FILE: Write punches to a file", false, false},
      {":connect 0 ttyUSB0: SPORTident USB", Kind::kConnect, 0, "ttyUSB0: SPORTident USB", false,
       false},
      {":disconnect 9", Kind::kDisconnect, 9, "", false, false},
      {":test 3", Kind::kTest, 3, "", false, false},
      {":resend 1", Kind::kResend, 1, "", false, false},
      {":resend 1 shift", Kind::kResend, 1, "", true, false},
      {":resend 1 shift alt", Kind::kResend, 1, "", true, true},
      {":add", Kind::kAdd, -1, "", false, false},
      {":remove", Kind::kRemove, -1, "", false, false},
      {":heartbeat alt", Kind::kHeartbeat, -1, "", false, true},
      {":esc", Kind::kEscape, -1, "", false, false},
      {":help", Kind::kHelp, -1, "", false, false},
      {":chipview", Kind::kChipView, -1, "", false, false},
      {":chipmerge", Kind::kChipMerge, -1, "", false, false},
      {":chipmerge alt", Kind::kUnknown, -1, ":chipmerge alt", false, false},
      {":panel", Kind::kPanel, -1, "", false, false},
      {":panel 3", Kind::kUnknown, -1, ":panel 3", false, false},
      {":requery", Kind::kRequery, -1, "", false, false},
      {":requery 1", Kind::kUnknown, -1, ":requery 1", false, false},
      {"#123456,31,10:07:03", Kind::kEntry, -1, "#123456,31,10:07:03", false, false},
      {"02 D3 0D", Kind::kEntry, -1, "02 D3 0D", false, false},
      {":connect", Kind::kUnknown, -1, ":connect", false, false},
      {":test 10", Kind::kUnknown, -1, ":test 10", false, false},
      {":test x", Kind::kUnknown, -1, ":test x", false, false},
      {":heartbeat shift", Kind::kUnknown, -1, ":heartbeat shift", false, false},
      {":frobnicate", Kind::kUnknown, -1, ":frobnicate", false, false},
      // The held Shift and Alt of a key combination are what the window answers while it runs.
      {":key ctrl+shift+alt+g", Kind::kKey, -1, "ctrl+shift+alt+g", true, true},
      {":key  Ctrl+C ", Kind::kKey, -1, "Ctrl+C", false, false},
      {":key", Kind::kKey, -1, "", false, false},  // refused by the key's own check
  };
  for (const Case& c : cases) {
    ui::ConsoleCommand command = ui::ParseConsoleCommand(c.line);
    EXPECT_EQ(command.kind, c.kind) << c.line;
    EXPECT_EQ(command.slot, c.slot) << c.line;
    EXPECT_EQ(command.text, c.text) << c.line;
    EXPECT_EQ(command.shift, c.shift) << c.line;
    EXPECT_EQ(command.alt, c.alt) << c.line;
  }
  EXPECT_EQ(ui::ParseConsoleCommand(":key ctrl+shift+alt+g").key.shift_state, 7);
  EXPECT_FALSE(ui::ParseConsoleCommand(":key").key.ok());
}

}  // namespace

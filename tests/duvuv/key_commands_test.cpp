/*
 * Drives CommandForKey with a table of key codes, modifier states and contexts, and compares each
 * whole KeyCommand it returns against an expected one. Expected commands start from Cmd, which
 * sets only the kind, and With, which changes one further member, so any field the mapping sets
 * unexpectedly fails the comparison. Contexts come from a default KeyContext with single flags
 * turned on, or from Source and Focus, which set just the source kind or the focus and the panel's
 * entry flag. Each row's name is streamed into the failure message to tell which row broke.
 */
#include "duvuv/key_commands.h"

#include <gtest/gtest.h>

#include "ports/port_kind.h"

namespace {

using duvuv::CommandForKey;
using duvuv::CopySource;
using duvuv::KeyCommand;
using duvuv::KeyCommandKind;
using duvuv::KeyContext;
using duvuv::KeyFocus;
namespace key = duvuv::key;

// Modifier bits, combined with | into the shift_state argument: Ctrl plus Shift is 3, and all
// three modifiers are 7.
constexpr int kShift = 1;
constexpr int kCtrl = 2;
constexpr int kAlt = 4;

// A KeyCommand with every other member left at its default, so a row built from it expects nothing
// beyond the kind.
KeyCommand Cmd(KeyCommandKind kind) {
  KeyCommand command;
  command.kind = kind;
  return command;
}
// Takes the command by value and sets one member through a pointer to member. The auto parameters
// make this a function template, so the value's type must convert to that member's type, such as
// an int slot or a CopySource.
KeyCommand With(KeyCommand command, auto KeyCommand::*member, auto value) {
  command.*member = value;
  return command;
}

// The name labels the failure; shift_state is the bit sum of kShift, kCtrl and kAlt.
struct Row {
  const char* name;
  int key_code;
  int shift_state;
  KeyContext context;
  KeyCommand expected;
};

// A context that differs from the default only in source_kind, for the rows where Shift's TinyMesh
// switch depends on whether the source is ComSiEP or ComSiBP.
KeyContext Source(std::int32_t kind) {
  KeyContext context;
  context.source_kind = kind;
  return context;
}
// The entry flag matters only when the focus is the radio panel: with no entries there, Ctrl+C
// falls back to the selected messages.
KeyContext Focus(KeyFocus focus, bool panel_entries) {
  KeyContext context;
  context.focus = focus;
  context.radio_panel_has_entries = panel_entries;
  return context;
}

TEST(KeyCommands, TableOfKeysShiftStatesAndContexts) {
  // The default context is the baseline for most rows; box_shown and chip_view each turn on a
  // single flag.
  KeyContext none;
  KeyContext box_shown;
  box_shown.entry_box_shown = true;
  KeyContext chip_view;
  chip_view.chip_view_shown = true;
  // Only the source kind differs between these two, so the Shift+F5 and Ctrl+Shift+H rows test
  // that kind alone.
  const auto ep = Source(ports::kind::kComSiEP);
  const auto bp = Source(ports::kind::kComSiBP);

  // Among the rows, Ctrl+1 gives nothing while Ctrl+2 and Ctrl+9 set the target count. The arrow
  // keys move by 10, or by 100 with Shift. Ctrl+0 asks for a zoom step of -100. Page Up sets pages
  // to -1, while Shift+Page Down sets lines to 1 rather than pages.
  const Row rows[] = {
      // Keys without Ctrl do nothing, F5 and Space on the chip view aside.
      {"plain letter", 'D', 0, none, Cmd(KeyCommandKind::kNothing)},
      {"shift letter", 'D', kShift, none, Cmd(KeyCommandKind::kNothing)},
      {"alt letter", 'D', kAlt, none, Cmd(KeyCommandKind::kNothing)},
      {"modifier keys alone", key::kCtrl, kCtrl, none, Cmd(KeyCommandKind::kNothing)},
      {"shift key with ctrl", key::kShift, kCtrl | kShift, none, Cmd(KeyCommandKind::kNothing)},
      {"unknown key", 'Y', kCtrl, none, Cmd(KeyCommandKind::kNothing)},
      {"ctrl+1 is no target count", '1', kCtrl, none, Cmd(KeyCommandKind::kNothing)},
      {"space without chip view", key::kSpace, 0, none, Cmd(KeyCommandKind::kNothing)},
      {"space on chip view", key::kSpace, 0, chip_view, Cmd(KeyCommandKind::kChipViewClick)},
      // Nothing at all while the entry box is shown.
      {"entry box: ctrl+D", 'D', kCtrl, box_shown, Cmd(KeyCommandKind::kNothing)},
      {"entry box: F5", key::kF5, 0, box_shown, Cmd(KeyCommandKind::kNothing)},
      // Switches.
      {"B", 'B', kCtrl, none, Cmd(KeyCommandKind::kPunchBeep)},
      {"D", 'D', kCtrl, none, Cmd(KeyCommandKind::kDebug)},
      {"D with all modifiers", 'D', kCtrl | kShift | kAlt, none, Cmd(KeyCommandKind::kDebug)},
      {"O", 'O', kCtrl, none, Cmd(KeyCommandKind::kAlwaysOnTop)},
      {"A", 'A', kCtrl, none, Cmd(KeyCommandKind::kAlwaysOnTop)},
      // The gateway commands need Debug on (gateway_calibration_test.cpp has their rows).
      {"F", 'F', kCtrl | kShift | kAlt, ep, Cmd(KeyCommandKind::kNothing)},
      {"G", 'G', kCtrl | kShift | kAlt, ep, Cmd(KeyCommandKind::kNothing)},
      // Heartbeat: Shift on a ComSiEP source first switches it to TinyMesh.
      {"F5 alone", key::kF5, 0, ep, Cmd(KeyCommandKind::kHeartbeat)},
      {"shift+F5 on ComSiEP", key::kF5, kShift, ep,
       With(Cmd(KeyCommandKind::kHeartbeat), &KeyCommand::to_tinymesh, true)},
      {"shift+F5 on ComSiBP", key::kF5, kShift, bp, Cmd(KeyCommandKind::kHeartbeat)},
      {"ctrl+H", 'H', kCtrl, ep, Cmd(KeyCommandKind::kHeartbeat)},
      {"ctrl+shift+H on ComSiEP", 'H', kCtrl | kShift, ep,
       With(Cmd(KeyCommandKind::kHeartbeat), &KeyCommand::to_tinymesh, true)},
      {"ctrl+shift+S on ComSiEP", 'S', kCtrl | kShift, ep,
       With(Cmd(KeyCommandKind::kSourceConnectOrPing), &KeyCommand::to_tinymesh, true)},
      {"ctrl+S", 'S', kCtrl, none, Cmd(KeyCommandKind::kSourceConnectOrPing)},
      // Files, entry box, requery, update, title, clear.
      {"I", 'I', kCtrl, none, Cmd(KeyCommandKind::kOpenSettingsFile)},
      {"shift+I", 'I', kCtrl | kShift, none,
       With(Cmd(KeyCommandKind::kOpenSettingsFile), &KeyCommand::shift, true)},
      {"L", 'L', kCtrl, none, Cmd(KeyCommandKind::kOpenLog)},
      {"M", 'M', kCtrl, none, Cmd(KeyCommandKind::kManualEntry)},
      {"Q", 'Q', kCtrl, none, Cmd(KeyCommandKind::kSourceBufferEditor)},
      {"R", 'R', kCtrl, none, Cmd(KeyCommandKind::kRequery)},
      {"shift+U", 'U', kCtrl | kShift, none,
       With(Cmd(KeyCommandKind::kUpdateCheck), &KeyCommand::shift, true)},
      {"W", 'W', kCtrl, none, Cmd(KeyCommandKind::kCustomTitle)},
      {"X", 'X', kCtrl, none, Cmd(KeyCommandKind::kClearMessages)},
      // Slot n: target 1, target 2 with Shift.
      {"P", 'P', kCtrl, none, With(Cmd(KeyCommandKind::kSwitchProtocol), &KeyCommand::slot, 1)},
      {"shift+P", 'P', kCtrl | kShift, none,
       With(Cmd(KeyCommandKind::kSwitchProtocol), &KeyCommand::slot, 2)},
      {"T", 'T', kCtrl, none, With(Cmd(KeyCommandKind::kTargetAction), &KeyCommand::slot, 1)},
      {"shift+T", 'T', kCtrl | kShift, none,
       With(Cmd(KeyCommandKind::kTargetAction), &KeyCommand::slot, 2)},
      // Zoom.
      {"Z", 'Z', kCtrl, none, With(Cmd(KeyCommandKind::kZoom), &KeyCommand::zoom_step, 1)},
      {"shift+Z", 'Z', kCtrl | kShift, none,
       With(Cmd(KeyCommandKind::kZoom), &KeyCommand::zoom_step, -1)},
      {"pad plus", key::kPadPlus, kCtrl, none,
       With(Cmd(KeyCommandKind::kZoom), &KeyCommand::zoom_step, 1)},
      {"plus", key::kPlus, kCtrl, none, With(Cmd(KeyCommandKind::kZoom), &KeyCommand::zoom_step, 1)},
      {"pad minus", key::kPadMinus, kCtrl, none,
       With(Cmd(KeyCommandKind::kZoom), &KeyCommand::zoom_step, -1)},
      {"minus", key::kMinus, kCtrl, none,
       With(Cmd(KeyCommandKind::kZoom), &KeyCommand::zoom_step, -1)},
      {"0", '0', kCtrl, none, With(Cmd(KeyCommandKind::kZoom), &KeyCommand::zoom_step, -100)},
      // Targets shown.
      {"2", '2', kCtrl, none, With(Cmd(KeyCommandKind::kShowTargets), &KeyCommand::targets, 2)},
      {"9", '9', kCtrl, none, With(Cmd(KeyCommandKind::kShowTargets), &KeyCommand::targets, 9)},
      // Moving the window and scrolling the radio panel.
      {"up", key::kUp, kCtrl, none, With(Cmd(KeyCommandKind::kMoveWindow), &KeyCommand::dy, -10)},
      {"shift+down", key::kDown, kCtrl | kShift, none,
       With(Cmd(KeyCommandKind::kMoveWindow), &KeyCommand::dy, 100)},
      {"left", key::kLeft, kCtrl, none,
       With(Cmd(KeyCommandKind::kMoveWindow), &KeyCommand::dx, -10)},
      {"shift+right", key::kRight, kCtrl | kShift, none,
       With(Cmd(KeyCommandKind::kMoveWindow), &KeyCommand::dx, 100)},
      {"page up", key::kPageUp, kCtrl, none,
       With(Cmd(KeyCommandKind::kScrollRadioPanel), &KeyCommand::pages, -1)},
      {"shift+page down", key::kPageDown, kCtrl | kShift, none,
       With(Cmd(KeyCommandKind::kScrollRadioPanel), &KeyCommand::lines, 1)},
      // Ctrl+C copies by focus: the radio panel only when it holds entries.
      {"copy: messages", 'C', kCtrl, Focus(KeyFocus::kMessages, true),
       With(Cmd(KeyCommandKind::kCopy), &KeyCommand::copy, CopySource::kSelectedMessages)},
      {"copy: radio list", 'C', kCtrl, Focus(KeyFocus::kRadioPanel, true),
       With(Cmd(KeyCommandKind::kCopy), &KeyCommand::copy, CopySource::kRadioList)},
      {"copy: radio tool tip", 'C', kCtrl | kShift, Focus(KeyFocus::kRadioPanel, true),
       With(Cmd(KeyCommandKind::kCopy), &KeyCommand::copy, CopySource::kRadioTooltip)},
      {"copy: empty radio panel", 'C', kCtrl, Focus(KeyFocus::kRadioPanel, false),
       With(Cmd(KeyCommandKind::kCopy), &KeyCommand::copy, CopySource::kSelectedMessages)},
      {"copy: chip view", 'C', kCtrl | kShift, Focus(KeyFocus::kPunchList, false),
       With(Cmd(KeyCommandKind::kCopy), &KeyCommand::copy, CopySource::kChipView)},
      {"copy: other focus", 'C', kCtrl, Focus(KeyFocus::kOther, true),
       With(Cmd(KeyCommandKind::kCopy), &KeyCommand::copy, CopySource::kSelectedMessages)},
  };
  // EXPECT_EQ compares whole KeyCommand values, so it relies on KeyCommand's equality operator,
  // and the row name printed on failure tells which row differs.
  for (const Row& row : rows)
    EXPECT_EQ(CommandForKey(row.key_code, row.shift_state, row.context), row.expected) << row.name;
}

}  // namespace

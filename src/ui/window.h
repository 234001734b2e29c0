#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/message_list.h"

// The operator's side of the program. The engine reaches the operator only through this
// interface; the Qt window, the console front end and the tests' scripted window implement it.
// This header is the one part of ui/ that the layers below may include.
namespace ui {

enum class DialogButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class DialogIcon { kNone, kInformation, kQuestion, kWarning, kError };
enum class DialogResult { kOk, kCancel, kYes, kNo };

struct Dialog {
  std::string title;
  std::string text;
  DialogButtons buttons = DialogButtons::kOk;
  DialogIcon icon = DialogIcon::kNone;
  // The default button; also the answer taken at the time-out (and at the end of the
  // console's input) unless timeout_result says otherwise.
  DialogResult default_result = DialogResult::kOk;
  // The answer at the time-out when it is not the default button (a confirmation whose
  // default is No but whose time-out cancels the whole operation).
  std::optional<DialogResult> timeout_result;
  // 0: the dialog waits for the operator.
  int timeout_seconds = 0;
};

// What changed in the message list, for the view to show.
struct MessageListChange {
  // kCleared: the list was emptied (the operator's clear command).
  enum class Kind { kAdded, kExtended, kCleared } kind = Kind::kAdded;
  bool oldest_dropped = false;
  // For kExtended: the text appended to the newest entry.
  std::string appended;
};

// What the operator sees of one port slot (0 = source, 1 to 9 = targets).
struct SlotView {
  bool shown = false;               // the slot's frame is visible
  std::string chooser_text;         // the port chooser's text
  std::string chooser_tooltip;
  bool chooser_locked = false;
  std::string toggle_caption = "Connect";
  std::uint32_t toggle_colour = 0;  // 0: the button face colour
  bool toggle_down = false;
  std::string status;               // "Status: connected, ready"
  bool requery_enabled = true;
  bool resend_enabled = false;
  bool test_enabled = false;
  bool operator==(const SlotView&) const = default;
};

// The heartbeat button of the source ("Send heartbeat ping").
struct HeartbeatView {
  bool enabled = false;
  bool down = false;
  std::uint32_t colour = 0;  // 0: the button face colour
  bool operator==(const HeartbeatView&) const = default;
};

// One row of the chip view: a punch read from a chip.
struct ChipViewRow {
  std::string label;  // the position (" 1", right-aligned in two places) or "  CLR", "  CHK", "  STA", "  FIN ", ...
  std::string code;   // the code, right-aligned in three places
  std::string time;   // "hh:nn:ss", with ".000" where the sub-seconds are known
  // 0: the default (one chip read); in ChipMerge 0xccffcc found on both chips, 0x99ffff
  // only on the first, 0xccccff only on the second.
  std::uint32_t colour = 0;
  bool operator==(const ChipViewRow&) const = default;
};

// The chip view (the list of the punches read from a chip, in place of the punch list).
struct ChipViewState {
  bool shown = false;
  // ChipMerge is waiting for the next chip (the view's background shows it).
  bool merge_mode = false;
  std::vector<ChipViewRow> rows;
  // The chip's summary lines (chip number, type, punch count, date, owner).
  std::vector<std::string> summary;
  std::string tooltip;
};

// What changed in the chip view: for kRowAdded `rows.back()`, for kSummaryAdded
// `summary.back()` is the new entry.
struct ChipViewChange {
  enum class Kind { kShown, kCleared, kRowAdded, kSummaryAdded, kMergeMode } kind = Kind::kRowAdded;
};

enum class Key { kShift, kAlt, kEscape };

// The entries of a slot's port chooser: the serial ports found ("ttyUSB0: SPORTident USB
// device #1234"), then the kinds the slot offers (a kind's label, or the address it used
// last). `selected` is the index of the entry to show, -1 for none (the chooser then shows
// SlotView::chooser_text).
struct ChooserList {
  std::vector<std::string> entries;
  int selected = -1;
  bool operator==(const ChooserList&) const = default;
};

// One line of the panel of stations and radios heard.
struct RadioPanelLine {
  // The entry's registry key: a station's code (number_key) or a text ("R.4B 04 01 17").
  std::string key;
  bool number_key = false;
  // The name, a TAB, "| " and the last-seen time (with its date when older than 20 hours).
  std::string text;
  // The background, 0xBBGGRR; kPanelBackground: the window's own background.
  std::uint32_t colour = 0;
  std::string tooltip;
  bool operator==(const RadioPanelLine&) const = default;
};
// The colour value of a line drawn on the window's own background (the system's button face).
inline constexpr std::uint32_t kPanelBackground = 0x8000000F;

// The operator's mouse actions on a panel line: a double click deletes it, a click with
// Shift, Ctrl or Alt held pings the radio or device.
enum class RadioPanelAction { kDelete, kPing };

// Where the keyboard focus is, for the commands that act on "the list with the focus".
enum class FocusArea { kMessages, kPunchList, kRadioPanel, kOther };

// The buttons that the double-click guard protects.
enum class GuardedButton { kConnect, kTest, kResend, kRequery, kHeartbeat };

// What the engine knows of the screen, for the zoom level and its log lines.
struct ScreenInfo {
  int width = 0;        // pixels
  int height = 0;
  double scale = 1.0;   // the screen's scale factor (1.0 at 96 dots per inch)
  int dpi = 96;         // logical dots per inch
};

// The window's place on the screen (pixels; the frame's top left corner).
struct WindowPlacement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowPlacement&) const = default;
};

// The entry box (guiTextPaste): a typed punch, or the text of another editor that uses it.
struct EntryBox {
  std::string text;         // shown selected; the hint of the manual entry, or a prefilled text
  bool is_hint = false;     // `text` is the hint: Enter starts a punch template as "#" would
};

// Events the front end hands to the engine.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The operator (or a signal) asks to close; false keeps the window open.
  virtual bool CloseRequested() = 0;
  // The operator's actions on the controls; Shift, Alt and Esc are read through
  // Window::IsKeyDown while an action runs.
  virtual void ChooserChosen(int slot, const std::string& text) {}
  virtual void ConnectToggled(int slot, bool down) {}
  virtual void TestClicked(int slot) {}
  virtual void ResendClicked(int slot) {}
  virtual void AddTargetClicked() {}
  virtual void RemoveTargetClicked() {}
  virtual void HeartbeatClicked() {}
  // "Requery ports": the choosers are filled again.
  virtual void RequeryClicked() {}
  // Asked before a guarded button's click is handled: false swallows the click (a second
  // click within the guard time without Shift).
  virtual bool ClickAllowed(int slot, GuardedButton button) { return true; }
  // A key pressed in the window outside the entry box: the virtual-key code (letters 65-90,
  // digits 48-57, F5 116, arrows 37-40, Page Up 33, Page Down 34, numeric-pad plus 107 and
  // minus 109, main-keyboard plus 187 and minus 189) and the shift state (1 Shift, 2 Ctrl,
  // 4 Alt). Returns true when the key was a command (the window then ignores it).
  virtual bool KeyPressed(int key_code, int shift_state) { return false; }
  // The screen's scaling of the window changed (moved to another monitor, say).
  virtual void ScreenChanged() {}
  // The message list's view scrolled or changed its height: its first visible entry and
  // how many entries it shows (for MessageList::set_top_index and set_visible_rows).
  virtual void MessageViewMoved(std::size_t top_index, std::size_t visible_rows) {}
  // Enter in the entry box: a typed punch or raw bytes.
  virtual void EntryBoxEnter(const std::string& text) {}
  // The entry box was closed without Enter (Esc; ":esc" at the console): its text is dropped.
  virtual void EntryBoxCancelled() {}
  // A console line the front end does not know (reported by the engine).
  virtual void UnknownCommand(const std::string& line) {}
  // A console line that did nothing (a key combination not understood, say), with why:
  // the engine logs it as a "Console: " warning.
  virtual void ConsoleNote(const std::string& text) {}
  // A console line longer than the front end takes (`limit` bytes) was dropped unread.
  virtual void InputLineRefused(std::size_t length, std::size_t limit) {}
  // A signal ends the program without asking (SIGTERM, or SIGINT again while the close
  // confirmation is open); the window closes as soon as the running action returns.
  virtual void ClosedBySignal(const std::string& signal_name) {}
  // A mouse action on a line of the radio panel (the line as the engine handed it).
  // The operator asks for the whole panel: its lines are wanted as they are now.
  virtual void RadioPanelWanted() {}
  virtual void RadioPanelActed(const RadioPanelLine& line, RadioPanelAction action) {}
  // The chip view's switch: shows or hides the chip view.
  virtual void ChipViewToggled() {}
  // A click on the chip view: ChipMerge for the next chip.
  virtual void ChipViewClicked() {}
};

class Window {
 public:
  virtual ~Window() = default;

  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() const = 0;
  // An identifier of this window ("hWnd"), unique while it runs.
  virtual std::int64_t Handle() const = 0;

  // The message list changed: `list.newest()` is the entry added or extended.
  virtual void MessagesChanged(const runtime::MessageList& list,
                               const MessageListChange& change) = 0;

  virtual DialogResult ShowDialog(const Dialog& dialog) = 0;
  // An input box: the operator's text, or "" for Cancel.
  virtual std::string InputBox(const std::string& title, const std::string& prompt,
                               const std::string& default_text) = 0;
  virtual void SetClipboardText(const std::string& text) = 0;
  virtual void PlayTone(int frequency_hz, int duration_ms) = 0;
  // Flashes caption and task button: three times, or until the window comes to the front.
  virtual void Flash(bool until_foreground) = 0;
  virtual bool IsForeground() const = 0;
  // Restores the window and brings it to the front.
  virtual void Activate() = 0;

  // A slot's controls or the heartbeat button changed.
  virtual void SlotChanged(int slot, const SlotView& view) {}
  virtual void HeartbeatChanged(const HeartbeatView& view) {}
  // The PC clock text shown as the tool tip of the lists ("    [ PC time: 10:07:03 ]").
  virtual void SetClockText(const std::string& text) {}
  // The chip view changed (see ChipViewChange).
  virtual void ChipViewChanged(const ChipViewState& view, const ChipViewChange& change) {}
  // Whether a key is held now; for kEscape, whether it was pressed since the last call.
  virtual bool IsKeyDown(Key key) { return false; }

  // A slot's chooser entries changed (requery, a kind's remembered address).
  virtual void ChooserListChanged(int slot, const ChooserList& list) {}
  // The lines of the panel of stations and radios heard (DuvuvSeen), in panel order, with
  // their colours and tool tips.
  virtual void RadioPanelChanged(const std::vector<RadioPanelLine>& lines) {}
  // Scrolls the radio panel by pages and lines (negative: up).
  virtual void ScrollRadioPanel(int pages, int lines) {}
  // The radio panel's tool tip under the pointer; "" when none.
  virtual std::string RadioPanelTooltip() const { return {}; }
  virtual FocusArea Focus() const { return FocusArea::kMessages; }
  // The message list's selected entries, oldest first, as indices into the list's entries.
  virtual std::vector<std::size_t> SelectedMessages() const { return {}; }
  virtual void ClearMessageSelection() {}
  // Shows the entry box with the keyboard focus; Enter hands its text to EntryBoxEnter,
  // Esc hides it and reports EntryBoxCancelled.
  virtual void ShowEntryBox(const EntryBox& box) {}
  virtual bool EntryBoxShown() const { return false; }

  // Zoom: every control is scaled by `factor` (1.0 to 3.0) from its unzoomed size.
  virtual void SetZoom(double factor) {}
  virtual ScreenInfo Screen() const { return {}; }
  // The window's place; nullopt where there is no window on a screen (console, tests).
  virtual std::optional<WindowPlacement> Placement() const { return std::nullopt; }
  // Moves and sizes the window, kept within the screen.
  virtual void SetPlacement(const WindowPlacement& placement) {}
  virtual void MoveBy(int dx, int dy) {}
  virtual void SetAlwaysOnTop(bool on) {}

  // The message loop: handlers for descriptors and timers, run one at a time.
  virtual void WatchReadable(int fd, std::function<void()> ready) = 0;
  virtual void Unwatch(int fd) = 0;
  virtual int StartTimer(int interval_ms, std::function<void()> tick) = 0;
  virtual void StopTimer(int id) = 0;
  // Runs the loop until Close(); returns the process exit code.
  virtual int Run(WindowEvents& events) = 0;
  virtual void Close() = 0;
};

}  // namespace ui

/*
 * Turns the operator's key presses into actions. KeyPressed builds a KeyContext from the window,
 * slot table, radio registry and run flags, asks duvuv::CommandForKey for a command, and Run sends
 * it to one handler. The entry box serves three editors (manual entry, the SourceBuffer editor and
 * gateway calibration): editor_ records which one opened it, and EntryBoxEnter or
 * EntryBoxCancelled route the answer and reset it to manual entry. A custom title waits in
 * pending_title_ until WallclockTick applies it, and OpenLog uses a one-shot window timer to send
 * Ctrl+End once the viewer has had time to open.
 */
#include "app/key_command_runner.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "core/operator_punches.h"
#include "duvuv/gateway_maintenance.h"
#include "duvuv/radio_list_text.h"
#include "duvuv/radio_registry.h"
#include "host/key_sender.h"
#include "host/process_launcher.h"
#include "ports/connection.h"
#include "ports/port_kind.h"
#include "ports/port_timers.h"
#include "ports/slot_table.h"
#include "ports/target_rows.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "si/chip_readout.h"
#include "si/si_messages.h"
#include "ui/window.h"
#include "ui/zoom_ui.h"

namespace app {
namespace {

namespace colour = runtime::colour;
using duvuv::KeyCommandKind;

// ReplaceSourceBuffer removes these exact lines from the answer before parsing, so they must match
// the text shown in the box.
constexpr char kEditorLine1[] = "You can edit the SourceBuffer data here.";
constexpr char kEditorLine2[] = "Data format is hexadecimal with no prefix.";
constexpr char kEditorLine3[] = "(Tab: leave the box, Esc: cancel, Enter: replace the SourceBuffer)";

// Any area without its own counterpart, kOther included, falls through to KeyFocus::kOther.
duvuv::KeyFocus FocusOf(ui::FocusArea area) {
  switch (area) {
    case ui::FocusArea::kMessages: return duvuv::KeyFocus::kMessages;
    case ui::FocusArea::kPunchList: return duvuv::KeyFocus::kPunchList;
    case ui::FocusArea::kRadioPanel: return duvuv::KeyFocus::kRadioPanel;
    case ui::FocusArea::kOther: break;
  }
  return duvuv::KeyFocus::kOther;
}

// Lines are separated by "\n" with none at the end, e.g. {"a","b"} gives "a\nb"; an empty vector
// gives an empty string.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  return text;
}

// Nothing but blanks and counts or comments in brackets (the editor's "[0]" of an empty
// SourceBuffer, say): no bytes at all.
bool NoBytes(std::string_view text) {
  // A '[' moves i to its matching ']' and the loop's ++i steps past it: "[0] " gives true, "[0"
  // gives false (no closing bracket), "0A" gives false, and an empty view gives true.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') {
      i = text.find(']', i);
      if (i == std::string_view::npos) return false;
    } else if (text[i] != ' ' && text[i] != '\t') {
      return false;
    }
  }
  return true;
}

// A copied tool tip is tidied: no blank before a quote, no doubled blanks.
std::string TidyTooltip(std::string text) {
  // The loop repeats until no pair of blanks is left, whatever a single pass leaves behind.
  text = runtime::ReplaceAll(text, " \"", "\"");
  while (text.find("  ") != std::string::npos) text = runtime::ReplaceAll(text, "  ", " ");
  return text;
}

}  // namespace

// Every handler reaches the rest of the program only through s_.
KeyCommandRunner::KeyCommandRunner(KeyCommandServices services) : s_(std::move(services)) {}

// Slot 0 is the source; any kind other than kInvalid counts as connected.
bool KeyCommandRunner::SourceConnected() const {
  return s_.slots.Kind(0) != ports::kind::kInvalid;
}

// The sources that read a byte stream into SourceBuffer: the serial kinds and the socket kinds
// that serve as a source (SIRAPv2, TcpIp).
bool KeyCommandRunner::SourceHasBuffer() const {
  // A socket kind with an empty source_label is a target-only kind, so it has no buffer.
  const ports::KindInfo& info = ports::KindInfoOf(s_.slots.Kind(0));
  return info.serial || (info.socket && !info.source_label.empty());
}

// Rebuilt on every key press, so the command table sees the current focus, shown windows and debug
// flag.
duvuv::KeyContext KeyCommandRunner::Context() const {
  duvuv::KeyContext context;
  context.entry_box_shown = s_.window.EntryBoxShown();
  context.chip_view_shown = s_.slots.chip_view_shown;
  context.source_kind = s_.slots.Kind(0);
  context.focus = FocusOf(s_.window.Focus());
  context.radio_panel_has_entries = !s_.registry.seen().empty();
  context.debug = s_.flags.debug;
  return context;
}

// kNothing returns false, so the caller learns that the key was not handled here.
bool KeyCommandRunner::KeyPressed(int key_code, int shift_state) {
  const duvuv::KeyCommand command = duvuv::CommandForKey(key_code, shift_state, Context());
  if (command.kind == KeyCommandKind::kNothing) return false;
  Run(command, shift_state);
  return true;
}

// shift_state is passed on to the handlers that test Alt. The optional requery and update_check
// callbacks are skipped when they are empty.
void KeyCommandRunner::Run(const duvuv::KeyCommand& command, int shift_state) {
  switch (command.kind) {
    case KeyCommandKind::kNothing: return;
    case KeyCommandKind::kChipViewClick: s_.chip_readout.ActivateChipMerge(); return;
    case KeyCommandKind::kPunchBeep: TogglePunchBeep(); return;
    case KeyCommandKind::kCopy: Copy(command.copy); return;
    case KeyCommandKind::kDebug: ToggleDebug(); return;
    case KeyCommandKind::kHeartbeat: Heartbeat(command.to_tinymesh, shift_state); return;
    case KeyCommandKind::kOpenSettingsFile:
      if (command.shift)
        Open(s_.paths.program_folder, "program folder");
      else
        Open(s_.paths.ini_path, "settings file");
      return;
    case KeyCommandKind::kOpenLog: OpenLog(); return;
    case KeyCommandKind::kManualEntry: ManualEntry(); return;
    case KeyCommandKind::kSourceBufferEditor: SourceBufferEditor(); return;
    case KeyCommandKind::kAlwaysOnTop: ToggleAlwaysOnTop(); return;
    case KeyCommandKind::kSwitchProtocol: SwitchProtocol(command.slot); return;
    case KeyCommandKind::kRequery:
      if (s_.requery) s_.requery();
      return;
    case KeyCommandKind::kSourceConnectOrPing:
      SourceConnectOrPing(command.to_tinymesh, shift_state);
      return;
    case KeyCommandKind::kTargetAction: TargetAction(command.slot); return;
    case KeyCommandKind::kUpdateCheck:
      if (s_.update_check) s_.update_check(command.shift);
      return;
    case KeyCommandKind::kCustomTitle: CustomTitle(); return;
    case KeyCommandKind::kClearMessages: s_.log.ClearMessages(); return;
    case KeyCommandKind::kZoom: s_.zoom.Zoom(command.zoom_step); return;
    case KeyCommandKind::kShowTargets: ShowTargets(command.targets); return;
    case KeyCommandKind::kMoveWindow: s_.window.MoveBy(command.dx, command.dy); return;
    case KeyCommandKind::kScrollRadioPanel:
      s_.window.ScrollRadioPanel(command.pages, command.lines);
      return;
    case KeyCommandKind::kGatewayCalibration:
      // The calibration editor is set only when StartCalibration reports that it began, so only
      // then does the next Enter go to the gateway.
      if (s_.gateway.StartCalibration()) editor_ = Editor::kCalibration;
      return;
    case KeyCommandKind::kGatewayToTransparent: s_.gateway.ToTransparentMode(); return;
    case KeyCommandKind::kGatewayToPacket: s_.gateway.ToPacketMode(); return;
  }
}

void KeyCommandRunner::Warn(const std::string& text) {
  s_.log.LogMessage(text, true, colour::kWarning);
}

// Flips the flag, announces it and stores it under Config as YES or NO. ToggleDebug follows the
// same steps.
void KeyCommandRunner::TogglePunchBeep() {
  s_.flags.punch_beep = !s_.flags.punch_beep;
  runtime::AnnouncePunchBeep(s_.log, s_.window, s_.flags);
  s_.settings.WriteSetting("Config", "PunchBeep", s_.flags.punch_beep ? "YES" : "NO");
}

void KeyCommandRunner::ToggleDebug() {
  s_.flags.debug = !s_.flags.debug;
  runtime::AnnounceDebug(s_.log, s_.flags);
  s_.settings.WriteSetting("Config", "Debug", s_.flags.debug ? "YES" : "NO");
}

// Each case sets text and label before the clipboard is written. The one exception is a selection
// with no valid message, which warns and returns without touching the clipboard.
void KeyCommandRunner::Copy(duvuv::CopySource what) {
  std::string text;
  std::string label;
  switch (what) {
    case duvuv::CopySource::kRadioTooltip:
      text = TidyTooltip(s_.window.RadioPanelTooltip());
      label = "ToolTip of item";
      break;
    case duvuv::CopySource::kRadioList:
      text = duvuv::RadioListText(s_.registry);
      label = "list of radios";
      break;
    case duvuv::CopySource::kChipView: {
      const ui::ChipViewState& view = s_.chip_readout.view().state();
      std::vector<std::string> lines = view.summary;
      for (const ui::ChipViewRow& row : view.rows)
        lines.push_back(row.label + " " + row.code + "  " + row.time);
      text = JoinLines(lines);
      label = "contents of ChipRead window";
      break;
    }
    case duvuv::CopySource::kSelectedMessages: {
      const auto& entries = s_.log.messages().entries();
      std::vector<std::string> lines;
      for (std::size_t index : s_.window.SelectedMessages())
        if (index < entries.size()) lines.push_back(entries[index].text);
      if (lines.empty()) {
        s_.log.LogMessage("There are no messages selected to copy!", true, colour::kWarning);
        return;
      }
      text = JoinLines(lines);
      label = fmt::format("{} selected messages", lines.size());
      // The selection is cleared only once something is about to be copied.
      s_.window.ClearMessageSelection();
      break;
    }
  }
  s_.window.SetClipboardText(text);
  s_.log.LogMessage("CopyClip: Copied " + label + " to clipboard", true, colour::kSuccess);
}

// with to_tinymesh, the source slot's kind is overwritten with TinyMesh before the connection
// test. Alt in shift_state reaches HeartbeatClick as a flag.
void KeyCommandRunner::Heartbeat(bool to_tinymesh, int shift_state) {
  if (to_tinymesh) {
    s_.slots.slot(0).kind = ports::kind::kTinyMesh;
    s_.log.LogMessage("Source: Set to TinyMesh mode", true, colour::kInfo);
  }
  if (SourceConnected()) s_.timers.HeartbeatClick((shift_state & duvuv::shift_state::kAlt) != 0);
}

// An empty path means the file or folder is not known yet, so a warning is logged and nothing is
// launched.
void KeyCommandRunner::Open(const std::string& path, const char* what) {
  if (path.empty()) {
    Warn(fmt::format("KeyCommand.Open: there is no {} to open yet", what));
    return;
  }
  s_.errors.CheckError(fmt::format("KeyCommand.Open({})", path), s_.processes.Launch(path, ""));
}

void KeyCommandRunner::OpenLog() {
  const std::string path = s_.log.path();
  if (path.empty()) {
    Warn("KeyCommand.Open: there is no log file to open yet");
    return;
  }
  // A true result from CheckError is taken as a failed launch, and no Ctrl+End timer is started.
  if (s_.errors.CheckError(fmt::format("KeyCommand.Open({})", path), s_.processes.Launch(path, "")))
    return;
  // The viewer needs a moment to open; then Ctrl+End shows the newest lines.
  if (end_key_timer_ != 0) s_.window.StopTimer(end_key_timer_);
  end_key_timer_ = s_.window.StartTimer(1000, [this] {
    // The callback stops its own timer first so it runs once. A failed key send passes the debug
    // flag as LogMessage's second argument, where other messages pass true.
    s_.window.StopTimer(end_key_timer_);
    end_key_timer_ = 0;
    const host::KeySendResult sent = s_.keys.SendGroup("^{END}");
    if (!sent.ok())
      s_.log.LogMessage("KeyCommand.SendKeys(^{END}): " + sent.message, s_.flags.debug,
                        colour::kInfo);
  });
}

void KeyCommandRunner::ProcessPendingInput() {
  // What the source has sent so far is handled before the operator's text joins it.
  if (SourceHasBuffer()) s_.timers.PollingTick();
}

// Bytes the source has already sent are handled first. Then the box opens with the manual-entry
// hint, and its Enter goes to OperatorPunches::ManualEntry.
void KeyCommandRunner::ManualEntry() {
  ProcessPendingInput();
  editor_ = Editor::kManualEntry;
  s_.window.ShowEntryBox({std::string(core::kManualEntryHint), true});
}

void KeyCommandRunner::SourceBufferEditor() {
  if (!SourceHasBuffer()) {
    Warn("Source.BufferEdit: the SourceBuffer editor needs a connected source that reads a byte "
         "stream (ComSiBP, ComSiEP, TinyMesh, SIRAPv2, TcpIp)");
    return;
  }
  ProcessPendingInput();
  editor_ = Editor::kSourceBuffer;
  // The snapshot is taken after polling, so it is exactly the bytes the box shows.
  // ReplaceSourceBuffer compares it with the buffer later.
  editor_snapshot_ = s_.slots.source_buffer;
  s_.window.ShowEntryBox(
      {fmt::format("{}\r\n{}\r\n{}\r\n{}", kEditorLine1, kEditorLine2, kEditorLine3,
                   runtime::HexDump(editor_snapshot_, true)),
       false});
}

void KeyCommandRunner::EntryBoxEnter(const std::string& text) {
  const Editor editor = editor_;
  // editor_ is reset before any branch runs, so the next box defaults to manual entry unless
  // another editor opens it again.
  editor_ = Editor::kManualEntry;
  if (editor == Editor::kSourceBuffer)
    ReplaceSourceBuffer(text);
  else if (editor == Editor::kCalibration && s_.gateway.AwaitingCalibration())
    s_.gateway.CalibrationEntered(text);
  else if (editor == Editor::kCalibration)
    // The box still shows a question that its time limit (or Esc) has closed.
    Warn("Source.TinyMesh.WARNING: The temperature calibration was already closed - nothing "
         "written");
  else
    s_.operator_punches.ManualEntry(text);
}

void KeyCommandRunner::EntryBoxCancelled() {
  // Cancelling resets the editor the same way. Only a calibration still awaiting an answer is
  // told; a cancelled SourceBuffer edit leaves the buffer unchanged.
  const Editor editor = std::exchange(editor_, Editor::kManualEntry);
  if (editor == Editor::kCalibration && s_.gateway.AwaitingCalibration())
    s_.gateway.AnswerCancelled();
}

void KeyCommandRunner::ReplaceSourceBuffer(const std::string& entry) {
  std::string text = entry;
  // The header lines and the line breaks become blanks, and TrimControl then strips the ends
  // before the text is parsed as hex.
  for (const char* line : {kEditorLine1, kEditorLine2, kEditorLine3})
    text = runtime::ReplaceAll(text, line, " ");
  text = runtime::ReplaceAll(runtime::ReplaceAll(text, "\r", " "), "\n", " ");
  text = runtime::TrimControl(text);

  std::string bad_part;
  std::optional<std::string> bytes = core::HexToBytes(text, bad_part);
  // A failed parse counts as "delete all" when HexToBytes names no bad part, or when only blanks
  // and bracketed counts remain (e.g. an unchanged "[0]" dump of an empty buffer).
  if (!bytes && (bad_part.empty() || NoBytes(text))) bytes = std::string();  // every byte deleted
  if (!bytes) {
    s_.log.LogMessage(fmt::format("Source.BufferEdit.ERROR: Not hexadecimal bytes: \"{}\", "
                                  "SourceBuffer left as it was!",
                                  bad_part),
                      true, colour::kError);
    return;
  }
  // The source may have been disconnected while the box was open. This is checked after parsing,
  // so a bad entry reports its parse error first.
  if (!SourceHasBuffer()) {
    s_.log.LogMessage("Source.BufferEdit.ERROR: The source is no longer connected, nothing "
                      "inserted!",
                      true, colour::kError);
    return;
  }
  // While the box was open the polling went on: bytes that arrived since stay behind the
  // edited ones; if the shown bytes were handled meanwhile, putting them back would hand
  // their punches on twice.
  const std::string& now = s_.slots.source_buffer;
  // Example: snapshot "AABB", buffer now "AABBCC": the prefix matches and the result is the edited
  // bytes plus "CC". If the buffer is now "CC" or shorter than the snapshot, the compare fails and
  // nothing is inserted.
  if (now.compare(0, editor_snapshot_.size(), editor_snapshot_) != 0) {
    s_.log.LogMessage("Source.BufferEdit.ERROR: The SourceBuffer was handled while it was "
                      "edited, nothing inserted!",
                      true, colour::kError);
    return;
  }
  std::string replaced = *bytes + now.substr(editor_snapshot_.size());
  // A capacity of 0 skips the check. Example: capacity 10, 8 edited bytes plus 3 that arrived
  // meanwhile gives 11, which is refused.
  if (s_.slots.source_buffer_capacity > 0 && replaced.size() > s_.slots.source_buffer_capacity) {
    s_.log.LogMessage(fmt::format("Source.BufferEdit.ERROR: {} bytes, but the SourceBuffer takes "
                                  "at most {}: nothing inserted!",
                                  replaced.size(), s_.slots.source_buffer_capacity),
                      true, colour::kError);
    return;
  }
  s_.slots.source_buffer = std::move(replaced);
  s_.log.LogMessage("SourceBuffer data insert!", true, colour::kSuccess);
  // Only the edited bytes are logged, not the ones kept from behind them.
  s_.log.LogMessage("+ " + runtime::HexDump(*bytes, true), true, colour::kSuccess);
}

void KeyCommandRunner::ToggleAlwaysOnTop() {
  // The state lives only in always_on_top_; the window is never asked for it.
  always_on_top_ = !always_on_top_;
  s_.window.SetAlwaysOnTop(always_on_top_);
  s_.log.LogMessage(always_on_top_ ? "Activated Always-On-Top mode" : "Deactivated Always-On-Top mode",
                    true, colour::kSuccess);
}

// Swaps a ComSiBP target to ComSiEP or back through SiMessages. Any other kind only logs a
// warning.
void KeyCommandRunner::SwitchProtocol(int slot) {
  const std::int32_t kind = s_.slots.Kind(slot);
  if (kind == ports::kind::kComSiBP)
    s_.si_messages.SetPortProtocol(slot, ports::kind::kComSiEP);
  else if (kind == ports::kind::kComSiEP)
    s_.si_messages.SetPortProtocol(slot, ports::kind::kComSiBP);
  else
    Warn(s_.slots.Name(slot) + ": only a ComSiBP or ComSiEP target switches its protocol");
}

// With a source connected, this acts as the heartbeat key. Otherwise Connect is pressed on slot 0,
// but only if a port name remains after trimming.
void KeyCommandRunner::SourceConnectOrPing(bool to_tinymesh, int shift_state) {
  if (SourceConnected()) {
    Heartbeat(to_tinymesh, shift_state);
    return;
  }
  if (runtime::TrimControl(s_.slots.slot(0).view.chooser_text).empty()) {
    Warn("Source: no port chosen, nothing to connect");
    return;
  }
  s_.connection.PressToggle(0, true);
}

void KeyCommandRunner::TargetAction(int slot) {
  // The checks run in order: a hidden frame adds a target (through AddTarget, not necessarily this
  // slot), a connected one sends a test punch, no chosen port warns, and otherwise Connect is
  // pressed.
  const ports::PortSlot& target = s_.slots.slot(slot);
  if (!target.view.shown) {
    ports::AddTarget(s_.slots, s_.log);
  } else if (s_.slots.IsConnected(slot)) {
    s_.operator_punches.TestPunch(slot);
  } else if (runtime::TrimControl(target.view.chooser_text).empty()) {
    Warn(target.name + ": no port chosen, nothing to connect");
  } else {
    s_.connection.PressToggle(slot, true);
  }
}

void KeyCommandRunner::CustomTitle() {
  const std::string answer = s_.window.InputBox(
      s_.window.Title(),
      "Please enter the desired custom window title.\n(Use '-' to restore default title)", "");
  const std::string title = runtime::TrimControl(answer);
  // An empty answer (after trimming control characters) changes nothing. The new title is only
  // queued here; WallclockTick applies it.
  if (title.empty()) return;
  if (title == "-") {
    pending_title_ = s_.own_title();
    s_.log.LogMessage("Default window title restored: " + *pending_title_, true, colour::kSuccess);
    return;
  }
  pending_title_ = title;
  s_.log.LogMessage("Custom window title set: " + title, true, colour::kSuccess);
}

void KeyCommandRunner::WallclockTick() {
  // The queued title is applied on the next tick, then cleared so it is applied once.
  if (!pending_title_) return;
  s_.window.SetTitle(*pending_title_);
  pending_title_.reset();
}

void KeyCommandRunner::ShowTargets(int count) {
  // Each frame as "Add target" and "Remove target" would; a connected target stays.
  for (int shown = s_.slots.ShownTargets(); shown < count; ++shown) ports::AddTarget(s_.slots, s_.log);
  while (s_.slots.ShownTargets() > count) {
    const int before = s_.slots.ShownTargets();
    ports::RemoveTarget(s_.slots, s_.log);
    if (s_.slots.ShownTargets() == before) break;
  }
}

}  // namespace app

/*
 * Turns a key code, a shift-state bit mask and a snapshot of the program into one KeyCommand, with
 * no side effects. CommandForKey first refuses every key while the entry box is shown. It then
 * lets Space on the chip view and F5 through without Ctrl and requires Ctrl for everything else:
 * the digits 2 to 9, then a switch on the key code. The small helpers each start from Of, so
 * fields a command does not use keep their defaults and equal commands compare equal with ==.
 */
#include "duvuv/key_commands.h"

#include "ports/port_kind.h"

namespace duvuv {
namespace {

KeyCommand Of(KeyCommandKind kind) {
  KeyCommand command;
  command.kind = kind;
  return command;
}

KeyCommand Heartbeat(bool shift, const KeyContext& context) {
  KeyCommand command = Of(KeyCommandKind::kHeartbeat);
  // The switch to TinyMesh is asked for only with Shift and only on a ComSiEP source; otherwise
  // the heartbeat goes to the source as it is.
  command.to_tinymesh = shift && context.source_kind == ports::kind::kComSiEP;
  return command;
}

KeyCommand Copy(bool shift, const KeyContext& context) {
  KeyCommand command = Of(KeyCommandKind::kCopy);
  // The radio panel is copied from only when it holds entries; a focused but empty panel falls
  // through to the selected messages.
  if (context.focus == KeyFocus::kRadioPanel && context.radio_panel_has_entries)
    command.copy = shift ? CopySource::kRadioTooltip : CopySource::kRadioList;
  else if (context.focus == KeyFocus::kPunchList)
    command.copy = CopySource::kChipView;
  else
    command.copy = CopySource::kSelectedMessages;
  return command;
}

KeyCommand Zoom(int step) {
  KeyCommand command = Of(KeyCommandKind::kZoom);
  command.zoom_step = step;
  return command;
}

KeyCommand Move(int dx, int dy, bool shift) {
  KeyCommand command = Of(KeyCommandKind::kMoveWindow);
  // Shift multiplies the step by ten: Shift+Left gives dx = -100 and dy = 0, while plain Up gives
  // dx = 0 and dy = -10.
  const int distance = shift ? 100 : 10;
  command.dx = dx * distance;
  command.dy = dy * distance;
  return command;
}

KeyCommand Scroll(int direction, bool shift) {
  KeyCommand command = Of(KeyCommandKind::kScrollRadioPanel);
  (shift ? command.lines : command.pages) = direction;
  return command;
}

KeyCommand ForSlot(KeyCommandKind kind, bool shift) {
  KeyCommand command = Of(kind);
  // Shift chooses the second slot and the plain key chooses the first.
  command.slot = shift ? 2 : 1;
  return command;
}

}  // namespace

KeyCommand CommandForKey(int key_code, int shift_state, const KeyContext& context) {
  // A default KeyCommand has kind kNothing.
  if (context.entry_box_shown) return {};
  const bool shift = (shift_state & shift_state::kShift) != 0;
  const bool ctrl = (shift_state & shift_state::kCtrl) != 0;
  const bool alt = (shift_state & shift_state::kAlt) != 0;
  // Gateway commands also need Ctrl, because they are reached only after the Ctrl check below.
  const bool gateway = shift && alt && context.debug;

  // Space and F5 are checked before Ctrl, so they work with or without it; F5 and Ctrl+H give the
  // same heartbeat.
  if (key_code == key::kSpace && context.chip_view_shown)
    return Of(KeyCommandKind::kChipViewClick);
  if (key_code == key::kF5) return Heartbeat(shift, context);
  if (!ctrl) return {};

  // Digit and letter keys are compared with their character codes: Ctrl+5 gives targets = 5.
  // Ctrl+0 reaches the switch and zooms out, while Ctrl+1 gives nothing.
  if (key_code >= '2' && key_code <= '9') {
    KeyCommand command = Of(KeyCommandKind::kShowTargets);
    command.targets = key_code - '0';
    return command;
  }
  switch (key_code) {
    case 'B': return Of(KeyCommandKind::kPunchBeep);
    case 'C': return Copy(shift, context);
    case 'D': return Of(KeyCommandKind::kDebug);
    // F and G change the radio gateway itself: only with Shift and Alt, and Debug on.
    case 'F':
      // Calibration is offered only on a TinyMesh source.
      if (!gateway || context.source_kind != ports::kind::kTinyMesh) return {};
      return Of(KeyCommandKind::kGatewayCalibration);
    case 'G':
      if (!gateway) return {};
      if (context.source_kind == ports::kind::kTinyMesh)
        return Of(KeyCommandKind::kGatewayToTransparent);
      // On any other source, or with none, G does nothing.
      if (context.source_kind == ports::kind::kComSiEP) return Of(KeyCommandKind::kGatewayToPacket);
      return {};
    case 'H': return Heartbeat(shift, context);
    case 'I': {
      KeyCommand command = Of(KeyCommandKind::kOpenSettingsFile);
      command.shift = shift;
      return command;
    }
    case 'L': return Of(KeyCommandKind::kOpenLog);
    case 'M': return Of(KeyCommandKind::kManualEntry);
    case 'Q': return Of(KeyCommandKind::kSourceBufferEditor);
    case 'O':
    case 'A': return Of(KeyCommandKind::kAlwaysOnTop);
    case 'P': return ForSlot(KeyCommandKind::kSwitchProtocol, shift);
    case 'R': return Of(KeyCommandKind::kRequery);
    case 'S': {
      KeyCommand command = Of(KeyCommandKind::kSourceConnectOrPing);
      // S takes the same to_tinymesh rule as the heartbeat.
      command.to_tinymesh = Heartbeat(shift, context).to_tinymesh;
      return command;
    }
    case 'T': return ForSlot(KeyCommandKind::kTargetAction, shift);
    case 'U': {
      KeyCommand command = Of(KeyCommandKind::kUpdateCheck);
      command.shift = shift;
      return command;
    }
    case 'W': return Of(KeyCommandKind::kCustomTitle);
    case 'X': return Of(KeyCommandKind::kClearMessages);
    // Ctrl+Z zooms in by one step and Ctrl+Shift+Z zooms out by one.
    case 'Z': return Zoom(shift ? -1 : 1);
    case key::kPadPlus:
    case key::kPlus: return Zoom(1);
    case key::kPadMinus:
    case key::kMinus: return Zoom(-1);
    // A step of -100 zooms all the way out.
    case '0': return Zoom(-100);
    case key::kUp: return Move(0, -1, shift);
    case key::kDown: return Move(0, 1, shift);
    case key::kLeft: return Move(-1, 0, shift);
    case key::kRight: return Move(1, 0, shift);
    case key::kPageUp: return Scroll(-1, shift);
    case key::kPageDown: return Scroll(1, shift);
    default: return {};
  }
}

}  // namespace duvuv

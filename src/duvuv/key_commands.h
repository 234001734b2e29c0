#pragma once

#include <cstdint>

// The operator's keyboard commands as a table: a key (virtual-key code), the shift state
// (1 Shift, 2 Ctrl, 4 Alt) and what the command needs to know of the program give the
// command to run with its arguments. No state, no I/O: the application runs the command.
namespace duvuv {

namespace key {
inline constexpr int kShift = 16;
inline constexpr int kCtrl = 17;
inline constexpr int kAlt = 18;
inline constexpr int kPageUp = 33;
inline constexpr int kPageDown = 34;
inline constexpr int kSpace = 32;
inline constexpr int kLeft = 37;
inline constexpr int kUp = 38;
inline constexpr int kRight = 39;
inline constexpr int kDown = 40;
inline constexpr int kF5 = 116;
inline constexpr int kPadPlus = 107;
inline constexpr int kPadMinus = 109;
inline constexpr int kPlus = 187;
inline constexpr int kMinus = 189;
}  // namespace key

namespace shift_state {
inline constexpr int kShift = 1;
inline constexpr int kCtrl = 2;
inline constexpr int kAlt = 4;
}  // namespace shift_state

// Where the keyboard focus is, as far as a command cares.
enum class KeyFocus { kMessages, kPunchList, kRadioPanel, kOther };

// What the commands need to know of the program when the key is pressed.
struct KeyContext {
  bool entry_box_shown = false;  // nothing happens while the entry box is shown
  bool chip_view_shown = false;  // Space acts as a click on the chip view
  std::int32_t source_kind = 0;  // ports::kind code of the source; 0 when not connected
  KeyFocus focus = KeyFocus::kMessages;
  bool radio_panel_has_entries = false;
  bool debug = false;  // the gateway commands work only with Debug on
};

enum class KeyCommandKind {
  kNothing,
  kChipViewClick,       // Space on the chip view
  kPunchBeep,           // B
  kCopy,                // C: `copy` says what
  kDebug,               // D
  kHeartbeat,           // H, F5: `to_tinymesh` first switches a ComSiEP source to TinyMesh
  kOpenSettingsFile,    // I: `shift` opens the program's folder instead
  kOpenLog,             // L
  kManualEntry,         // M
  kSourceBufferEditor,  // Q
  kAlwaysOnTop,         // O, A
  kSwitchProtocol,      // P: target `slot` between ComSiBP and ComSiEP
  kRequery,             // R
  kSourceConnectOrPing, // S
  kTargetAction,        // T: target `slot` shown, tested or connected
  kUpdateCheck,         // U: `shift` passed on
  kCustomTitle,         // W
  kClearMessages,       // X
  kZoom,                // Z, +, -, 0: `zoom_step` (+1, -1 or -100)
  kShowTargets,         // 2 to 9: `targets` frames shown
  kMoveWindow,          // arrows: `dx`, `dy` pixels
  kScrollRadioPanel,    // Page Up/Down: `pages` or `lines`
  kGatewayCalibration,  // Ctrl+Shift+Alt+F: temperature calibration of the TinyMesh gateway
  kGatewayToTransparent,  // Ctrl+Shift+Alt+G on a TinyMesh source
  kGatewayToPacket,     // Ctrl+Shift+Alt+G on a ComSiEP source
};

// What Ctrl+C copies.
enum class CopySource { kRadioTooltip, kRadioList, kChipView, kSelectedMessages };

struct KeyCommand {
  KeyCommandKind kind = KeyCommandKind::kNothing;
  int slot = 0;
  bool shift = false;
  bool to_tinymesh = false;
  CopySource copy = CopySource::kSelectedMessages;
  int zoom_step = 0;
  int targets = 0;
  int dx = 0;
  int dy = 0;
  int pages = 0;
  int lines = 0;
  bool operator==(const KeyCommand&) const = default;
};

// The command of a key; kNothing for keys that are no command in this context.
KeyCommand CommandForKey(int key_code, int shift_state, const KeyContext& context);

}  // namespace duvuv

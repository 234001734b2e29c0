#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Keyboard simulation: typing key groups into the window that has the keyboard focus.
//
// A key group is one key of the template key syntax with the modifiers that hold it:
//   a           a character (one UTF-8 character), typed as text
//   ~           Enter
//   {ENTER}     a named key: ENTER, TAB, ESC, BS, DEL, INS, UP, DOWN, LEFT, RIGHT, HOME, END,
//               PGUP, PGDN, F1..F16 and a few more (names are case-insensitive)
//   {+} {}}     a character that is otherwise syntax: + ^ % ~ ( ) { }
//   {X n}       key or character X typed n times (n up to kMaxKeyRepeat)
//   + ^ %       in front of a key: Shift, Ctrl, Alt held while it is pressed
//   ^(ab)       the modifiers held for each key inside the parentheses
namespace host {

inline constexpr int kMaxKeyRepeat = 1000;

// Error numbers of a failed send, in the classic run-time numbering.
inline constexpr int kKeyErrorInvalidArgument = 5;  // the group is not valid key syntax
inline constexpr int kKeyErrorDeviceIo = 57;        // the display did not take the keys
inline constexpr int kKeyErrorNoDevice = 68;        // no display to type into

// One call into the X keyboard simulation (libxdo).
struct XdoCall {
  enum class Type {
    kEnterText,    // xdo_enter_text_window: `argument` is UTF-8 text
    kKeySequence,  // xdo_send_keysequence_window: X keysym names joined by "+" ("ctrl+a")
  };
  Type type = Type::kEnterText;
  std::string argument;
  bool operator==(const XdoCall&) const = default;
};

// The calls that type one key group; `error` says why the group is not valid key syntax
// (the calls are empty then).
struct KeyGroupTranslation {
  std::vector<XdoCall> calls;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Translates one key group (no I/O).
KeyGroupTranslation TranslateKeyGroup(std::string_view group);

// The outcome of a send: number 0 on success, else one of the kKeyError numbers and a
// description of the failure.
struct KeySendResult {
  int number = 0;
  std::string message;
  bool ok() const { return number == 0; }
};

class KeySender {
 public:
  virtual ~KeySender() = default;
  // Types one key group into the window that has the keyboard focus now.
  virtual KeySendResult SendGroup(std::string_view group) = 0;
};

// The keyboard simulation of an X display through libxdo and the XTEST extension. The display
// is opened at the first send (so a program without a display starts normally) and again
// after the X server went away; `display_name` empty means $DISPLAY. Without a display
// every send fails with kKeyErrorNoDevice.
std::unique_ptr<KeySender> MakeXdoKeySender(std::string display_name = "");

}  // namespace host

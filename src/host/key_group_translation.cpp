// Key groups of the template key syntax turned into libxdo calls, without any I/O.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/key_sender.h"

namespace host {
namespace {

struct NamedKey {
  std::string_view name;    // as written between braces, upper case
  std::string_view keysym;  // the X keysym name
};

constexpr NamedKey kNamedKeys[] = {
    {"ENTER", "Return"},
    {"TAB", "Tab"},
    {"ESC", "Escape"},
    {"ESCAPE", "Escape"},
    {"BS", "BackSpace"},
    {"BKSP", "BackSpace"},
    {"BACKSPACE", "BackSpace"},
    {"DEL", "Delete"},
    {"DELETE", "Delete"},
    {"INS", "Insert"},
    {"INSERT", "Insert"},
    {"UP", "Up"},
    {"DOWN", "Down"},
    {"LEFT", "Left"},
    {"RIGHT", "Right"},
    {"HOME", "Home"},
    {"END", "End"},
    {"PGUP", "Prior"},
    {"PGDN", "Next"},
    {"BREAK", "Break"},
    {"CAPSLOCK", "Caps_Lock"},
    {"NUMLOCK", "Num_Lock"},
    {"SCROLLLOCK", "Scroll_Lock"},
    {"HELP", "Help"},
    {"PRTSC", "Print"},
    {"ADD", "KP_Add"},
    {"SUBTRACT", "KP_Subtract"},
    {"MULTIPLY", "KP_Multiply"},
    {"DIVIDE", "KP_Divide"},
};

// X keysym names of the printable ASCII characters that are not letters or digits.
constexpr std::string_view kPunctuationKeysyms[] = {
    "space",     "exclam",     "quotedbl",  "numbersign", "dollar",   "percent",
    "ampersand", "apostrophe", "parenleft", "parenright", "asterisk", "plus",
    "comma",     "minus",      "period",    "slash",
};
constexpr std::string_view kPunctuationKeysyms2[] = {
    "colon", "semicolon", "less", "equal", "greater", "question", "at",
};
constexpr std::string_view kPunctuationKeysyms3[] = {
    "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave",
};
constexpr std::string_view kPunctuationKeysyms4[] = {
    "braceleft",
    "bar",
    "braceright",
    "asciitilde",
};

// The length of the UTF-8 character that starts at `text[pos]` (1 for a stray byte).
std::size_t CharLength(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size() - pos);
}

// The code point of a UTF-8 character, or -1 when it is not one well-formed character.
long CodePoint(std::string_view ch) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(ch[i]); };
  if (ch.size() == 1) return byte(0) < 0x80 ? byte(0) : -1;
  long value = byte(0) & (0x7F >> ch.size());
  for (std::size_t i = 1; i < ch.size(); ++i) {
    if ((byte(i) & 0xC0) != 0x80) return -1;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return value;
}

// The keysym name of one character, for a key sequence ("a", "comma", "U00E9").
std::string CharacterKeysym(std::string_view ch) {
  long code = CodePoint(ch);
  if (code < 0) return "";
  if (code < 0x80 && std::isalnum(static_cast<int>(code))) return std::string(ch);
  if (code >= 0x20 && code <= 0x2F) return std::string(kPunctuationKeysyms[code - 0x20]);
  if (code >= 0x3A && code <= 0x40) return std::string(kPunctuationKeysyms2[code - 0x3A]);
  if (code >= 0x5B && code <= 0x60) return std::string(kPunctuationKeysyms3[code - 0x5B]);
  if (code >= 0x7B && code <= 0x7E) return std::string(kPunctuationKeysyms4[code - 0x7B]);
  if (code == '\n' || code == '\r') return "Return";
  if (code == '\t') return "Tab";
  if (code < 0xA0) return "";  // other control characters have no key
  return fmt::format("U{:04X}", code);
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// One key of a group: a named key (keysym) or a character, and how often it is typed.
struct Key {
  std::string keysym;     // set for a named key
  std::string character;  // set for a character
  int repeat = 1;
};

// Parses the inside of braces: "ENTER", "+", "a 3", "TAB 2". False when it names no key.
bool ParseBraced(std::string_view inside, Key& key, std::string& error) {
  std::string_view name = inside;
  std::size_t blank = inside.rfind(' ');
  if (blank != std::string_view::npos && blank > 0 && blank + 1 < inside.size()) {
    std::string_view count = inside.substr(blank + 1);
    bool digits = count.size() <= 5;
    for (char c : count) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
      key.repeat = std::atoi(std::string(count).c_str());
      name = inside.substr(0, blank);
    }
  }
  if (key.repeat > kMaxKeyRepeat) {
    error = fmt::format("repeat count above {}", kMaxKeyRepeat);
    return false;
  }
  if (!name.empty() && CharLength(name, 0) == name.size()) {
    key.character = std::string(name);
    return true;
  }
  std::string upper = UpperCase(name);
  for (const NamedKey& named : kNamedKeys) {
    if (named.name == upper) {
      key.keysym = std::string(named.keysym);
      return true;
    }
  }
  if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F') {
    int number = std::atoi(upper.c_str() + 1);
    bool digits = std::isdigit(static_cast<unsigned char>(upper[1])) &&
                  (upper.size() == 2 || std::isdigit(static_cast<unsigned char>(upper[2])));
    if (digits && number >= 1 && number <= 16) {
      key.keysym = upper;
      return true;
    }
  }
  error = fmt::format("unknown key name \"{}\"", name);
  return false;
}

// Reads one key token at `pos` (a braced key or one character) and moves past it.
bool ReadKey(std::string_view text, std::size_t& pos, Key& key, std::string& error) {
  if (text[pos] == '{') {
    // "{}}" is the closing brace itself: the braces hold at least one character.
    std::size_t close = pos + 2 <= text.size() ? text.find('}', pos + 2) : std::string_view::npos;
    if (close == std::string_view::npos) {
      error = "unclosed \"{\"";
      return false;
    }
    if (!ParseBraced(text.substr(pos + 1, close - pos - 1), key, error)) return false;
    pos = close + 1;
    return true;
  }
  std::size_t length = CharLength(text, pos);
  std::string_view ch = text.substr(pos, length);
  pos += length;
  if (ch == "~") {
    key.keysym = "Return";
  } else if (ch == "+" || ch == "^" || ch == "%" || ch == "(" || ch == ")" || ch == "}") {
    error = fmt::format("\"{}\" without a key", ch);
    return false;
  } else {
    key.character = std::string(ch);
  }
  return true;
}

void AppendKey(const Key& key, const std::string& modifiers, KeyGroupTranslation& out) {
  if (key.repeat <= 0) return;
  long code = key.character.empty() ? 0 : CodePoint(key.character);
  if (code < 0) {
    out.error = "not a UTF-8 character";
    return;
  }
  bool printable = code >= 0x20 && (code < 0x7F || code >= 0xA0);
  if (printable && modifiers.empty()) {
    std::string text;
    for (int i = 0; i < key.repeat; ++i) text += key.character;
    out.calls.push_back({XdoCall::Type::kEnterText, text});
    return;
  }
  // A line break reaches the keyboard as CR LF: the CR alone gives no key, the LF is Enter.
  if (code == '\r' && modifiers.empty()) return;
  std::string keysym = key.keysym.empty() ? CharacterKeysym(key.character) : key.keysym;
  if (keysym.empty()) {
    out.error = "a character without a key";
    return;
  }
  for (int i = 0; i < key.repeat; ++i)
    out.calls.push_back({XdoCall::Type::kKeySequence, modifiers + keysym});
}

}  // namespace

KeyGroupTranslation TranslateKeyGroup(std::string_view group) {
  KeyGroupTranslation out;
  auto fail = [&](std::string reason) {
    out.calls.clear();
    out.error = std::move(reason);
    return out;
  };
  std::string modifiers;
  std::size_t pos = 0;
  for (; pos < group.size(); ++pos) {
    char c = group[pos];
    if (c == '+') {
      modifiers += "shift+";
    } else if (c == '^') {
      modifiers += "ctrl+";
    } else if (c == '%') {
      modifiers += "alt+";
    } else {
      break;
    }
  }
  if (pos >= group.size())
    return fail(group.empty() ? "an empty key group" : "a modifier without a key");

  std::string error;
  if (group[pos] == '(') {
    std::size_t close = group.rfind(')');
    if (close == std::string_view::npos || close + 1 != group.size() || close == pos + 1)
      return fail("\"(\" needs keys and a closing \")\"");
    std::size_t inner = pos + 1;
    while (inner < close) {
      Key key;
      if (!ReadKey(group.substr(0, close), inner, key, error)) return fail(error);
      AppendKey(key, modifiers, out);
      if (!out.ok()) return fail(out.error);
    }
    return out;
  }
  Key key;
  if (!ReadKey(group, pos, key, error)) return fail(error);
  if (pos != group.size()) return fail("more than one key in a group");
  AppendKey(key, modifiers, out);
  if (!out.ok()) return fail(out.error);
  return out;
}

}  // namespace host

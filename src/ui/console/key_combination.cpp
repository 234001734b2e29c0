#include "ui/console/key_combination.h"

#include <string_view>
#include <vector>

#include "runtime/text.h"

namespace ui {
namespace {

struct Name {
  std::string_view name;
  int code;
};

// Keys by name; letters, digits and f1 to f12 are found without the table.
constexpr Name kKeyNames[] = {
    {"space", 32},        {"enter", 13},       {"return", 13},       {"esc", 27},
    {"escape", 27},       {"tab", 9},          {"backspace", 8},     {"pageup", 33},
    {"pgup", 33},         {"pagedown", 34},    {"pgdn", 34},         {"end", 35},
    {"home", 36},         {"left", 37},        {"up", 38},           {"right", 39},
    {"down", 40},         {"insert", 45},      {"delete", 46},       {"plus", 187},
    {"minus", 189},       {"numpad-plus", 107}, {"numpad-minus", 109}, {"shift", 16},
    {"ctrl", 17},         {"alt", 18},
};

struct Modifier {
  std::string_view name;
  int bit;
};

constexpr Modifier kModifiers[] = {{"shift", 1}, {"ctrl", 2}, {"control", 2}, {"alt", 4}};

// Long garbage is named by its start only.
std::string Shown(const std::string& text) {
  constexpr std::size_t kLongest = 40;
  if (text.size() <= kLongest) return "\"" + text + "\"";
  return "\"" + text.substr(0, kLongest) + "...\" (" + std::to_string(text.size()) + " characters)";
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

int ModifierBit(const std::string& part) {
  for (const Modifier& modifier : kModifiers)
    if (part == modifier.name) return modifier.bit;
  return 0;
}

// The virtual-key code of a key name; 0 for none.
int KeyCode(const std::string& name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return 'A' + (name[0] - 'a');
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return name[0];
  if (name == "+") return 187;
  if (name == "-") return 189;
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return 0;
      number = number * 10 + (name[i] - '0');
    }
    return number >= 1 && number <= 12 ? 111 + number : 0;
  }
  for (const Name& key : kKeyNames)
    if (name == key.name) return key.code;
  return 0;
}

KeyCombination Refused(std::string error) {
  KeyCombination combination;
  combination.error = std::move(error);
  return combination;
}

}  // namespace

KeyCombination ParseKeyCombination(const std::string& text) {
  const std::string trimmed = runtime::TrimControl(text);
  if (trimmed.empty())
    return Refused("no key given (for example ctrl+c, f5, ctrl+shift+z)");

  // The parts between "+"; a "+" or "-" at the end is the key itself ("ctrl++").
  std::vector<std::string> parts;
  std::string lowered = Lower(trimmed);
  std::string last;
  if (lowered.size() >= 2 && lowered.back() == '+' && lowered[lowered.size() - 2] == '+') {
    last = "+";
    lowered.resize(lowered.size() - 2);
  } else if (lowered == "+") {
    last = "+";
    lowered.clear();
  }
  if (!lowered.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t plus = lowered.find('+', start);
      parts.push_back(runtime::TrimControl(lowered.substr(start, plus - start)));
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
  }
  if (!last.empty()) parts.push_back(last);

  KeyCombination combination;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool is_key = i + 1 == parts.size();
    if (part.empty())
      return Refused("an empty part between \"+\" in " + Shown(trimmed));
    if (!is_key) {
      const int bit = ModifierBit(part);
      if (bit == 0) {
        if (KeyCode(part) != 0)
          return Refused(Shown(part) + " is a key, not a modifier: the key comes last");
        return Refused(Shown(part) + " is no modifier (shift, ctrl, alt)");
      }
      if (combination.shift_state & bit) return Refused(Shown(part) + " is given twice");
      combination.shift_state |= bit;
      continue;
    }
    combination.key_code = KeyCode(part);
    if (combination.key_code == 0)
      return Refused(Shown(part) + " is no key name (\":help\" lists them)");
    // A modifier key alone is held as well as pressed.
    combination.shift_state |= ModifierBit(part);
  }
  return combination;
}

std::string KeyNamesText() {
  return "a-z, 0-9, f1-f12, space, enter, esc, tab, backspace, up, down, left, right, pageup, "
         "pagedown, home, end, insert, delete, plus, minus (main keyboard), numpad-plus, "
         "numpad-minus";
}

}  // namespace ui

#include "ui/entry_box_editing.h"

#include <algorithm>

namespace ui {
namespace {

bool IsFieldEnd(char c) { return c == ',' || c == '#'; }

// The value of the field that begins at `from` (at a "," or "#"): after its label's "="
// when it has one, else after the separator and its blanks; up to the next separator.
EntryEdit SelectFieldAfter(std::string text, std::size_t from) {
  std::size_t end_of_field = text.size();
  for (std::size_t i = from + 1; i < text.size(); ++i) {
    if (IsFieldEnd(text[i])) {
      end_of_field = i;
      break;
    }
  }
  std::size_t start = from + 1;
  const std::size_t equals = text.find('=', start);
  if (equals != std::string::npos && equals < end_of_field) {
    start = equals + 1;
  } else {
    while (start < end_of_field && text[start] == ' ') ++start;
  }
  return {std::move(text), start, end_of_field - start};
}

}  // namespace

std::string PunchTemplate(const std::string& time_text, bool shift) {
  return " ChipNr=?, CodeNr=?, Time=" + (shift ? std::string("hh:mm:ss") : time_text);
}

std::optional<EntryEdit> TypeInEntryBox(const EntryEdit& state, char typed, bool shift,
                                        const std::string& time_text) {
  const std::size_t start = std::min(state.start, state.text.size());
  const std::size_t end = std::min(start + state.length, state.text.size());
  if (typed == '#') {
    if (end != state.text.size()) return std::nullopt;
    std::string text = state.text.substr(0, start) + "#";
    const std::size_t hash = text.size() - 1;
    text += PunchTemplate(time_text, shift);
    return SelectFieldAfter(std::move(text), hash);
  }
  if (typed == ',') {
    if (end >= state.text.size() || !IsFieldEnd(state.text[end])) return std::nullopt;
    return SelectFieldAfter(state.text, end);
  }
  return std::nullopt;
}

EntryEdit StartPunchTemplate(bool shift, const std::string& time_text) {
  return *TypeInEntryBox({}, '#', shift, time_text);
}

}  // namespace ui

#pragma once

#include <optional>
#include <string>

// The editing aids of the entry box, as pure functions over its text and selection, so that
// every front end (and a table test) applies the same rules.
namespace ui {

// The entry box's text with its selection (byte offsets; `length` 0 is a plain cursor).
struct EntryEdit {
  std::string text;
  std::size_t start = 0;
  std::size_t length = 0;
  bool operator==(const EntryEdit&) const = default;
};

// The punch template "#" at the end of the text brings: " ChipNr=?, CodeNr=?, Time=" and
// the time ("hh:nn:ss"; with Shift the literal placeholder "hh:mm:ss").
std::string PunchTemplate(const std::string& time_text, bool shift);

// A character typed into the box where an aid applies; nullopt when it is inserted as usual.
//  - "#" typed so that it ends the text: the "#" and the punch template are inserted and the
//    first field ("?" of ChipNr) is selected;
//  - "," where the character after the selection is "," or "#": nothing is inserted, the
//    next field's value is selected instead.
// `time_text` is the current time as "hh:nn:ss".
std::optional<EntryEdit> TypeInEntryBox(const EntryEdit& state, char typed, bool shift,
                                        const std::string& time_text);

// Enter on the box's hint text: the punch template starts as if "#" had been typed into an
// empty box.
EntryEdit StartPunchTemplate(bool shift, const std::string& time_text);

}  // namespace ui

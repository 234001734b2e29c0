#pragma once

#include <string>
#include <string_view>

namespace si {

// A radio's four-byte ID as text: dotted decimal. In the short form an ID of the program's own
// radios (75.4.x.y) is written "#4" + x + y without dots, y in two places: 75.4.1.23 → #4123,
// 75.4.1.2 → #4102; other IDs stay dotted (10.1.2.3).
std::string FormatDuvuvId(std::string_view id, bool short_form = true);

// The registry key of a radio: "R." and its four ID bytes as upper-case hex separated by
// blanks (R.4B 04 01 17).
std::string DuvuvKey(std::string_view id);

// The display name of a radio: "Duvuv " + its short ID text.
std::string DuvuvName(std::string_view id);

}  // namespace si

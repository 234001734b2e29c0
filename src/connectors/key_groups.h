#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace connectors {

// A text cut into the key groups that are typed one at a time. A group is one character
// (a whole UTF-8 character), extended while its last character is a modifier ("+", "^", "%"),
// so that a modifier stays with the key that follows. When the key then is "{", the group
// runs to the next "}" after at least one character ("{}}" types "}"); when it is "(", to
// the next ")". Such a bracketed key is at least three characters long.
struct KeyGroupSplit {
  std::vector<std::string> groups;
  // Empty when the whole text was cut; otherwise the group that is not valid (to the end of
  // the text when its bracket is not closed). Nothing of a text with a bad group is typed.
  std::string bad_group;
  bool ok() const { return bad_group.empty(); }
};

KeyGroupSplit SplitKeyGroups(std::string_view text);

}  // namespace connectors

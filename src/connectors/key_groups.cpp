/*
 * Cuts a text into key groups for typing. Each pass takes one UTF-8 character and keeps absorbing
 * characters while the last one taken is a modifier. A group whose key is "{" or "(" then runs to
 * its closing bracket. The first malformed bracketed group stops the split: it goes into
 * bad_group, and the groups found before it stay in the result.
 */
#include "connectors/key_groups.h"

#include <algorithm>

namespace connectors {
namespace {

// Opening bracket, at least one character, closing bracket.
constexpr std::size_t kMinBracketedLength = 3;

bool IsModifier(char c) {
  return c == '+' || c == '^' || c == '%';
}

// The length of the UTF-8 character that starts at `text[pos]` (1 for a stray byte).
std::size_t CharLength(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size() - pos);
}

}  // namespace

KeyGroupSplit SplitKeyGroups(std::string_view text) {
  KeyGroupSplit split;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    std::size_t key = pos;
    std::size_t end = pos + CharLength(text, pos);
    // For "+^a" the key moves to 'a' and the group is "+^a". A modifier that ends the text is a
    // group by itself.
    while (end < text.size() && IsModifier(text[end - 1])) {
      key = end;
      end += CharLength(text, end);
    }
    std::size_t close = std::string_view::npos;
    if (text[key] == '{') {
      // The search starts two past "{" so that "{}}" closes at its second "}". The min covers a
      // "{" at the end of the text.
      close = text.find('}', std::min(key + 2, text.size()));
    } else if (text[key] == '(') {
      close = text.find(')', key + 1);
    } else {
      split.groups.emplace_back(text.substr(start, end - start));
      pos = end;
      continue;
    }
    // "()" closes right after its key, with length 2, and is rejected. "{}" finds no close past
    // its start, so the bad group runs to the end of the text.
    if (close == std::string_view::npos || close + 1 - key < kMinBracketedLength) {
      std::size_t length =
          close == std::string_view::npos ? std::string_view::npos : close + 1 - start;
      split.bad_group = std::string(text.substr(start, length));
      return split;
    }
    split.groups.emplace_back(text.substr(start, close + 1 - start));
    pos = close + 1;
  }
  return split;
}

}  // namespace connectors

#include "duvuv/radio_key.h"

namespace duvuv {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> RadioIdFromKey(std::string_view key) {
  // "R." and four pairs of upper-case hex digits separated by blanks: 13 characters.
  constexpr std::size_t kLength = 13;
  if (key.size() != kLength || !key.starts_with("R.")) return std::nullopt;
  std::string id;
  for (std::size_t at = 2; at < kLength; at += 3) {
    if (at > 2 && key[at - 1] != ' ') return std::nullopt;
    const int high = HexDigit(key[at]);
    const int low = HexDigit(key[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.push_back(static_cast<char>(high * 16 + low));
  }
  return id;
}

}  // namespace duvuv

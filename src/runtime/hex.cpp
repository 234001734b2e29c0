/*
 * Converts bytes to and from readable text for logs: hex dumps, printable renderings, and parsing
 * a dump back into bytes. fmt formats the byte count and the bytes from 0x7F on.
 */
#include "runtime/hex.h"

#include <fmt/format.h>

namespace runtime {
namespace {

// The value of one hexadecimal digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string PrintableBytes(std::string_view bytes, std::size_t limit) {
  const bool cut = bytes.size() > limit;
  if (cut) bytes = bytes.substr(0, limit);
  std::string shown;
  shown.reserve(bytes.size());
  for (unsigned char byte : bytes) {
    if (byte < 0x20) {
      shown.push_back('.');
    } else if (byte < 0x7F) {
      shown.push_back(static_cast<char>(byte));
    } else {
      shown += fmt::format("<{:02X}>", byte);
    }
  }
  return cut ? shown + "..." : shown;
}

std::string HexDump(std::string_view bytes, bool with_count, std::size_t limit) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::string_view shown = bytes.substr(0, limit);
  std::string text = with_count ? fmt::format("[{}]", bytes.size()) : std::string();
  std::size_t at = text.size();
  text.resize(at + 3 * shown.size());
  for (unsigned char byte : shown) {
    text[at++] = ' ';
    text[at++] = kDigits[byte >> 4];
    text[at++] = kDigits[byte & 0x0F];
  }
  if (shown.size() < bytes.size()) text += " ...";
  // Example with limit 2 over three bytes: " 02 F0 ..." loses its first blank and becomes "02 F0
  // ...", while with the count it stays "[3] 02 F0 ...".
  if (!with_count && !text.empty()) text.erase(0, 1);
  return text;
}

std::string ParseHexImage(std::string_view text) {
  std::string digits;
  bool in_comment = false;
  for (char c : text) {
    if (in_comment) {
      // A "[" inside a comment does not nest, and an unclosed "[" drops the rest of the text.
      in_comment = c != ']';
    } else if (c == '[') {
      in_comment = true;
    } else if (c != ' ') {
      digits += c;
    }
  }
  std::string bytes;
  // The test i + 1 < size drops an odd last digit: "ABC" gives the single byte 0xAB.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    int high = HexDigit(digits[i]);
    int low = HexDigit(digits[i + 1]);
    // A character that is not a hexadecimal digit counts as 0, as the classic Val("&H") does.
    bytes += static_cast<char>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
  }
  return bytes;
}

}  // namespace runtime

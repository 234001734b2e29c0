/*
 * Turns a radio's four ID bytes into dotted decimal text, a compact short form for 75.4 IDs, a hex
 * registry key and a display name.
 */
#include "si/duvuv_id.h"

#include <fmt/format.h>

namespace si {
namespace {

unsigned ByteAt(std::string_view id, std::size_t index) {
  // Bytes past the end read as 0, so a shorter ID still gives four numbers.
  return index < id.size() ? static_cast<unsigned char>(id[index]) : 0u;
}

}  // namespace

std::string FormatDuvuvId(std::string_view id, bool short_form) {
  std::string text =
      fmt::format("{}.{}.{}.{}", ByteAt(id, 0), ByteAt(id, 1), ByteAt(id, 2), ByteAt(id, 3));
  if (!short_form || !text.starts_with("75.4.")) return text;
  std::string compact = "#";
  // substr(3) drops "75.", leaving 4, x and y.
  for (char c : text.substr(3)) {
    if (c != '.') compact += c;
  }
  // "#4" + x + y with a one-digit y gets a "0" before it: #412 → #4102.
  if (compact.size() == 4) compact.insert(compact.size() - 1, "0");
  return compact;
}

std::string DuvuvKey(std::string_view id) {
  return fmt::format("R.{:02X} {:02X} {:02X} {:02X}", ByteAt(id, 0), ByteAt(id, 1), ByteAt(id, 2),
                     ByteAt(id, 3));
}

std::string DuvuvName(std::string_view id) { return "Duvuv " + FormatDuvuvId(id, true); }

}  // namespace si

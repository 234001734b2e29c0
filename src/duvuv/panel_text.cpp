#include "duvuv/panel_text.h"

#include "host/date.h"

namespace duvuv {
namespace {

// Entries older than this show their date as well as the time.
constexpr double kDateShownAfterDays = 20.0 / 24;
constexpr char kDel = 0x7F;

}  // namespace

std::string PrintableText(std::string_view text, bool keep_line_feeds) {
  std::string shown(text);
  for (char& c : shown) {
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == kDel;
    if (control && c != '\t' && !(keep_line_feeds && c == '\n')) c = '?';
  }
  return shown;
}

std::string ShownLine(const SeenEntry& entry, bool header, bool battery_warning, double now) {
  std::string line = PrintableText(entry.line);
  // The time column: after the last TAB (a name from outside bytes may hold a "| " itself).
  std::size_t column = line.rfind("\t| ");
  column = column == std::string::npos ? line.rfind("| ") : column + 1;
  if (column == std::string::npos) return line + (battery_warning ? " ! " : "");
  if (!header && now - entry.last_seen > kDateShownAfterDays)
    line.insert(column + 2, host::FormatYmd(entry.last_seen) + " ");
  if (battery_warning) {
    const std::size_t mark_at = column > 0 && line[column - 1] == '\t' ? column - 1 : column;
    line.insert(mark_at, " ! ");
  }
  return line;
}

bool BatteryWarns(const RadioRegistry& registry, const RegistryKey& key) {
  const auto battery = registry.Info(RegistryKey{"$Battery" + KeyText(key)});
  return battery && battery->ends_with('!');
}

}  // namespace duvuv

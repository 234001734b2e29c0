/*
 * Builds console text for the radio panel. Lines of two panel states are matched by identity (a
 * number key or a text key), and only entries that are new, changed apart from their last-seen
 * column, or gone are printed. The whole panel can also be printed, with each line's colour named
 * and its tool tip below it. A number key "0" counts as the header and is never reported as a
 * change.
 */
#include "ui/console/console_panel.h"

#include <fmt/format.h>

#include <map>

#include "runtime/text.h"

namespace ui {
namespace {

std::string Identity(const RadioPanelLine& line) {
  // "#" and "$" keep a number key and a text key with the same characters apart, e.g. #5 and $5.
  return (line.number_key ? "#" : "$") + line.key;
}

bool IsHeader(const RadioPanelLine& line) { return line.number_key && line.key == "0"; }

// The line as one row of text: the TAB before the time column as blanks.
std::string RowText(const std::string& text) { return runtime::ReplaceAll(text, "\t", "  "); }

// The text without its last-seen column ("| hh:nn:ss", with a date when old).
std::string WithoutTime(const std::string& text) {
  // rfind takes the last "| ", so an earlier "| " in the text stays part of the comparison; with
  // none, the whole text is compared.
  const std::size_t column = text.rfind("| ");
  return column == std::string::npos ? text : text.substr(0, column);
}

}  // namespace

std::string PanelColourName(std::uint32_t colour) {
  if (colour == kPanelBackground) return "grey";
  // Red is the low byte and green the next one; the blue byte is not looked at.
  const unsigned red = colour & 0xFF;
  const unsigned green = (colour >> 8) & 0xFF;
  // The greens keep full green; from yellow to red the green falls in steps of 7.
  const char* name = green == 0xFF                ? "green"
                     : red == 0xFF && green >= 0xEF ? "yellow"
                     : red == 0xFF && green >= 0xDA ? "orange"
                                                    : "red";
  return fmt::format("{} 0x{:06X}", name, colour);
}

std::string PanelChangeText(const std::vector<RadioPanelLine>& before,
                            const std::vector<RadioPanelLine>& after) {
  std::map<std::string, const RadioPanelLine*> old_lines;
  // The pointers into `before` stay valid while the function runs. Of two lines with the same
  // identity, only the last is kept.
  for (const RadioPanelLine& line : before) old_lines[Identity(line)] = &line;
  std::string text;
  for (const RadioPanelLine& line : after) {
    auto old = old_lines.find(Identity(line));
    const bool changed =
        old == old_lines.end() || WithoutTime(old->second->text) != WithoutTime(line.text);
    // Erasing each matched entry leaves in the map only the lines missing from `after`. These are
    // reported below in the map's key order, not in panel order.
    if (old != old_lines.end()) old_lines.erase(old);
    if (changed && !IsHeader(line)) text += "~ Panel: " + RowText(line.text) + "\n";
  }
  for (const auto& [identity, line] : old_lines)
    if (!IsHeader(*line)) text += "~ Panel: removed " + RowText(line->text) + "\n";
  return text;
}

std::string PanelText(const std::vector<RadioPanelLine>& lines) {
  std::string text = fmt::format("~ Panel of stations and radios ({} lines):\n", lines.size());
  for (const RadioPanelLine& line : lines) {
    // The row is padded to 40 characters; a longer row is not cut.
    text += fmt::format("~ {:<40} [{}]\n", RowText(line.text), PanelColourName(line.colour));
    std::size_t start = 0;
    // The tool tip is split at each '\n' into indented lines. A trailing '\n' adds no empty line,
    // but two newlines in a row print an empty indented line.
    while (start < line.tooltip.size()) {
      std::size_t end = line.tooltip.find('\n', start);
      if (end == std::string::npos) end = line.tooltip.size();
      text += "~     " + line.tooltip.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  return text;
}

}  // namespace ui

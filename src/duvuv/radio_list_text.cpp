/*
 * Writes every seen entry as one text line, with its date, an aligned time column and its facts,
 * joined in the registry's iteration order.
 */
#include "duvuv/radio_list_text.h"

#include "duvuv/panel_text.h"
#include "duvuv/panel_tooltip.h"
#include "host/date.h"
#include "runtime/text.h"

namespace duvuv {
namespace {

// The "|" of the time column stands at character 18 (counted from 1) or later.
constexpr std::size_t kColumnAt = 17;

}  // namespace

std::string RadioListText(const RadioRegistry& registry) {
  std::string text;
  bool first = true;
  for (const auto& [key, entry] : registry.seen()) {
    const bool header = key == RegistryKey{std::int64_t{0}};
    std::string line = runtime::ReplaceAll(entry.line, "  ", " ");
    line = runtime::ReplaceAll(line, "\t", " ");
    // The date goes after "| ", so bar still points at the "|" for the padding; a bar at index 12
    // gets 5 blanks, which moves it to index 17.
    std::size_t bar = line.rfind("| ");
    if (!header && bar != std::string::npos)
      line.insert(bar + 2, host::FormatYmd(entry.last_seen) + " ");
    if (bar != std::string::npos && bar < kColumnAt) line.insert(bar, kColumnAt - bar, ' ');
    const auto status = registry.Info(key);
    const auto items = DetailItems(registry, key);
    if (!header && (status || !items.empty())) {
      std::string facts = status ? *status : std::string();
      for (const std::string& item : items) facts += (facts.empty() ? "" : ", ") + item;
      line += " | " + facts;
    }
    // Line feeds inside a line or its facts become ", ". The final pass turns the ":, " left after
    // a colon back into ": ".
    text += (first ? "" : "\n") + runtime::ReplaceAll(line, "\n", ", ");
    first = false;
  }
  return PrintableText(runtime::ReplaceAll(text, ":, ", ": "), /*keep_line_feeds=*/true);
}

}  // namespace duvuv

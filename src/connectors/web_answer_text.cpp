/*
 * Renders a web service's answer for a single log line, cut to a byte limit.
 */
#include "connectors/web_answer_text.h"

namespace connectors {

std::string AnswerForLog(std::string_view text, std::string_view line_end, std::size_t limit) {
  const bool cut = text.size() > limit;
  // The cut comes before the mapping, so the limit counts the answer's bytes rather than the
  // characters shown.
  if (cut) text = text.substr(0, limit);
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') continue;
    if (c == '\n') {
      shown += line_end;
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      shown += '?';
    } else {
      shown += c;
    }
  }
  return cut ? shown + "..." : shown;
}

}  // namespace connectors

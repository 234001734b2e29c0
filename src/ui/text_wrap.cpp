#include "ui/text_wrap.h"

namespace ui {
namespace {

void WrapLine(std::string_view line, std::size_t width, std::string& out) {
  while (line.size() > width) {
    std::size_t cut = line.rfind(' ', width);
    if (cut == std::string_view::npos || cut == 0) {
      out.append(line.substr(0, width));
      line.remove_prefix(width);
    } else {
      out.append(line.substr(0, cut));
      line.remove_prefix(cut + 1);
    }
    out += '\n';
  }
  out.append(line);
}

}  // namespace

std::string WrapText(std::string_view text, std::size_t width) {
  if (width == 0) return std::string(text);
  std::string out;
  for (;;) {
    const std::size_t feed = text.find('\n');
    WrapLine(text.substr(0, feed), width, out);
    if (feed == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(feed + 1);
  }
  return out;
}

}  // namespace ui

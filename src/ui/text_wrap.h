#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ui {

// Wraps a text into lines of at most `width` characters (joined by "\n"): each line breaks
// at its last blank within the width, the blank dropped; a word longer than the width is cut
// at the width. Line feeds in the text are kept.
std::string WrapText(std::string_view text, std::size_t width);

}  // namespace ui

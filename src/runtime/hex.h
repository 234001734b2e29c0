#pragma once

#include <string>
#include <string_view>

namespace runtime {

// Each byte as a blank and two upper-case hexadecimal digits; with the count, the text
// starts with the number of bytes in square brackets ("[3] 02 F0 03"), without it the
// leading blank is dropped ("02 F0 03"). At most `limit` bytes are shown, then " ..." (the
// count is of all bytes).
std::string HexDump(std::string_view bytes, bool with_count,
                    std::size_t limit = std::string_view::npos);

// Bytes as they are shown in a log line about unknown input: below 0x20 as ".", printable
// ones as they are, from 0x7F on as "<XX>". At most `limit` bytes are shown, then "...".
std::string PrintableBytes(std::string_view bytes, std::size_t limit = std::string_view::npos);

// Bytes from a hex image: parts from "[" to the next "]" are ignored, blanks removed, each
// pair of hexadecimal digits is one byte and an odd last digit is ignored. A count-form
// dump parses back into its bytes.
std::string ParseHexImage(std::string_view text);

}  // namespace runtime

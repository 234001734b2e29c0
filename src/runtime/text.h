#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by every layer above host/.
namespace runtime {

// Trims blanks, NUL characters, tabs, carriage returns and line feeds from both ends.
std::string TrimControl(std::string_view text);
// Removes trailing blanks only.
std::string TrimTrailingBlanks(std::string_view text);
// ASCII upper case.
std::string UpperCase(std::string_view text);
// Case-insensitive (ASCII) equality.
bool EqualsNoCase(std::string_view a, std::string_view b);
// Replaces every occurrence of `from` (not empty) by `to`, scanning left to right.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// The leading-number rule: blanks skipped, the decimal number at the start taken, the rest
// ignored; 0 when there is no number.
double LeadingNumber(std::string_view text);
long long LeadingInteger(std::string_view text);
// Upper-case hexadecimal without leading zeros.
std::string Hex(unsigned long long value);

}  // namespace runtime

#pragma once

#include <string>

#include "duvuv/radio_registry.h"

namespace duvuv {

// The list of radios (the copy command, the shutdown dump): one line per panel entry in
// panel order, the header first, joined with line feeds. Each line is the entry's line with
// double blanks made single and TAB made a blank; after the header the last-seen date
// stands before the time ("| yyyy-mm-dd hh:nn:ss") and the "|" at character 18 or later;
// an entry with a status text or facts gets " | " + the status text and its facts.
std::string RadioListText(const RadioRegistry& registry);

}  // namespace duvuv

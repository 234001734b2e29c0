#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace duvuv {

// The system's button face colour: a panel line drawn with it shows the window's own
// background (an SRR module not heard for a while).
inline constexpr std::uint32_t kButtonFaceColour = 0x8000000F;

// The panel's 17 background colours (0xBBGGRR): entry 0 the panel's own background, 1 to 9
// light greens (freshest first), 10 to 16 from light yellow to light red.
std::array<std::uint32_t, 17> PanelColourTable();

// What an entry's colour depends on.
struct PanelAgeFacts {
  std::string_view name;
  std::string_view line;
  bool text_key = false;   // a radio, device or socket (not a station's code)
  std::string_view info;   // the entry's status text ("" when none)
  double last_seen = 0;
};

// The entry's age for its colour: whole minutes since last seen (at least 0); an SRR module
// older than 3 minutes -2 (grey); radios, "Serial..." lines and ROC devices four times
// their minutes while under 15.
int PanelAge(const PanelAgeFacts& facts, double now);

// The background of a line of that age: the button face below -1, else table entry
// min(age, 15) + 1.
std::uint32_t PanelColour(int age);

}  // namespace duvuv

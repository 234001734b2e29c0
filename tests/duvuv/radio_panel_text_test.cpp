// The panel's rules that are pure: colours by age, the line shown, the tool tip, the list of
// radios and the network map, on a fake clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "duvuv/network_map.h"
#include "duvuv/panel_colours.h"
#include "duvuv/panel_text.h"
#include "duvuv/panel_tooltip.h"
#include "duvuv/radio_list_text.h"
#include "duvuv/radio_registry.h"
#include "host/fake_clock.h"
#include "si/duvuv_id.h"

namespace duvuv {
namespace {

// One second as a fraction of a day, the unit the clock's Now() works in: 60 seconds ago is now -
// 60 * kSecond, about 0.000694 days earlier.
constexpr double kSecond = 1.0 / 86400;

// Index 0 is the button face. Indices 1 to 9 step the last byte up by 6 (CC, D2, … FC). Indices 10
// to 16 step the middle byte down by 7 (F6 … D3, then CC at 16).
TEST(PanelColours, TableHasGreensThenYellowToRed) {
  const auto table = PanelColourTable();
  EXPECT_EQ(table[0], kButtonFaceColour);
  EXPECT_EQ(table[1], 0xCCFFCCu);
  EXPECT_EQ(table[2], 0xCCFFD2u);
  EXPECT_EQ(table[9], 0xCCFFFCu);
  EXPECT_EQ(table[10], 0xCCF6FFu);  // light yellow
  EXPECT_EQ(table[15], 0xCCD3FFu);
  EXPECT_EQ(table[16], 0xCCCCFFu);  // light red
}

// For a station, the table index is 1 plus its whole minutes of age, capped at 16: 59 s gives 1,
// 60 s gives 2, 14 min gives 15. A text key ages four times as fast: 3 min gives 1 + 12 = 13, and
// 4 min caps at red. An SRR module ages at the station rate but turns to button face (index 0)
// from 4 minutes.
TEST(PanelColours, ColourByAge) {
  struct Case {
    const char* what;
    std::string name, line;
    bool text_key;
    std::string info;
    double seconds_ago;
    std::uint32_t colour;
  };
  // A station's line: its code right-aligned in six places, the mode name, then the tab and "| "
  // before the time.
  const std::string station_line = "    31  Control\t| 10:00:00";
  const Case cases[] = {
      {"station heard now", "Control", station_line, false, "", 0, 0xCCFFCC},
      {"station 59 s ago: still this minute", "Control", station_line, false, "", 59, 0xCCFFCC},
      {"station one minute ago", "Control", station_line, false, "", 60, 0xCCFFD2},
      {"station 14 minutes ago", "Control", station_line, false, "", 14 * 60, 0xCCD3FF},
      {"station 15 minutes ago: red", "Control", station_line, false, "", 15 * 60, 0xCCCCFF},
      {"station three hours ago", "Control", station_line, false, "", 3 * 3600, 0xCCCCFF},
      {"last seen after now (clock set back)", "Control", station_line, false, "", -300,
       0xCCFFCC},
      {"radio 1 minute: four times", "Duvuv #4123", "Duvuv #4123\t| x", true, "", 60, 0xCCFFE4},
      {"radio 3 minutes", "Duvuv #4123", "Duvuv #4123\t| x", true, "", 180, 0xCCE1FF},
      {"radio 4 minutes: red", "Duvuv #4123", "Duvuv #4123\t| x", true, "", 240, 0xCCCCFF},
      {"radio 15 minutes", "Duvuv #4123", "Duvuv #4123\t| x", true, "", 900, 0xCCCCFF},
      {"station named like a radio ages normally", "Duvuv #4123", "Duvuv #4123", false, "", 60,
       0xCCFFD2},
      {"converter line 2 minutes", "Serial2Ethernet", "Serial2Ethernet\t| x", true, "", 120,
       0xCCFFFC},
      {"ROC device 1 minute", "Arena", "Arena\t| x", true, "ROC-device 17", 60, 0xCCFFE4},
      {"SRR 3 minutes", "SRR-red", "SRR-red  9990\t| x", false, "", 180, 0xCCFFDE},
      {"SRR 4 minutes: grey", "SRR-red", "SRR-red  9990\t| x", false, "", 240, kButtonFaceColour},
      {"SRR a day: grey", "SRR-red", "SRR-red  9990\t| x", false, "", 86400, kButtonFaceColour},
  };
  // Each case's last-seen time is counted back from the fake clock's now, so a negative
  // seconds_ago lies in the future and must still give the freshest green.
  const double now = host::FakeClock().Now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PanelAgeFacts facts{c.name, c.line, c.text_key, c.info, now - c.seconds_ago * kSecond};
    // Both sides are formatted as six hex digits so that a failure prints readable colours rather
    // than decimal numbers.
    EXPECT_EQ(fmt::format("{:06X}", PanelColour(PanelAge(facts, now))),
              fmt::format("{:06X}", c.colour));
  }
}

// A date goes in front of the time only when the entry is old enough: 19 hours gives none, 21
// hours and one day both do. The header never gets one. The battery mark " ! " goes before the
// tab, or at the end when the line has no column. A byte below space other than the column tab
// becomes '?'.
TEST(PanelText, LineShownWithDateBatteryMarkAndSafeBytes) {
  const double now = host::FakeClock().Now();  // 2024-05-01 10:00:00
  struct Case {
    const char* what;
    SeenEntry entry;
    bool header, battery;
    std::string shown;
  };
  const Case cases[] = {
      {"fresh", {"Duvuv #4123", "Duvuv #4123\t| 10:00:00", now, 15}, false, false,
       "Duvuv #4123\t| 10:00:00"},
      {"19 hours: no date", {"x", "x\t| 15:00:00", now - 19 * 3600 * kSecond, 15}, false, false,
       "x\t| 15:00:00"},
      {"yesterday evening: date", {"x", "x\t| 13:00:00", now - 21 * 3600 * kSecond, 15}, false,
       false, "x\t| 2024-04-30 13:00:00"},
      {"header never dated", {"", "   Nr.  Function\t| LastSeen", now - 2, 15}, true, false,
       "   Nr.  Function\t| LastSeen"},
      {"battery warning", {"Duvuv #4123", "Duvuv #4123\t| 10:00:00", now, 15}, false, true,
       "Duvuv #4123 ! \t| 10:00:00"},
      {"control bytes from outside", {"n", "Bad\x1b[2J\x07\r\n\t| 10:00:00", now, 15}, false,
       false, "Bad?[2J???\t| 10:00:00"},
      {"a name holding the column mark", {"n", "a| b\t| 10:00:00", now - 1, 15}, false, false,
       "a| b\t| 2024-04-30 10:00:00"},
      {"no column at all", {"n", "odd", now, 15}, false, true, "odd ! "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShownLine(c.entry, c.header, c.battery, now), c.shown);
  }
}

// Every mode is named "Control", so station lines here do not depend on the mode passed to
// StationHeard.
struct RegistryWithRadios : ::testing::Test {
  RegistryWithRadios() {
    registry.SetModeNamer([](std::int32_t, std::int32_t) { return std::string("Control"); });
  }
  // A radio of the own network (75.4.x.y) with its status text.
  std::string Radio(int x, int y, const std::string& status, const std::string& next_hop = {}) {
    // The radio's id: 0x4B, 0x04, x, y. The expectations below show Radio(1, 23) as "Duvuv #4123".
    const std::string id{0x4B, 0x04, static_cast<char>(x), static_cast<char>(y)};
    const std::string key = si::DuvuvKey(id);
    // Stores the visible entry under the key, links the name back to the key, and stores the
    // status text under the key. A next hop, if given, is kept under "$MoreInfo" with its ",
    // NextHop=" prefix.
    registry.Special(key, si::DuvuvName(id), clock.Now());
    registry.SetInfo(si::DuvuvName(id), key);
    registry.SetInfo(key, status);
    if (!next_hop.empty()) registry.SetInfo("$MoreInfo" + key, ", NextHop=" + next_hop);
    return key;
  }
  host::FakeClock clock;  // 2024-05-01 10:00:00
  RadioRegistry registry{clock};
};

// The tooltip shows, in order: the line with its tab turned into a space, the status, then each
// fact with its leading ", " dropped. The socket number 5 is resolved through the "Socket$000005"
// entry to "(pc7)". Under the rule come the stations and keys whose fact names this radio. Station
// 32 names #4199 and is left out.
TEST_F(RegistryWithRadios, TooltipOfARadioAndOfAnEntryWithoutFacts) {
  const std::string key = Radio(1, 23, "Hops=2, Latency=0.4s, Signal=-52.5 dBm (+:Good)", "#4100");
  registry.SetInfo("$Battery" + key, ", Battery=3.91 V:Full");
  registry.SetInfo("$ComBase" + key, "ComBase.Stats=1200.35.2.0.7, Firmware=2.13");
  registry.SetInfo("$Socket" + key, "5");
  registry.Special("Socket$000005", "pc7", clock.Now());
  registry.SetInfo("31", "Received from Duvuv #4123");
  registry.SetInfo(key + "$24123", "Received from Duvuv #4123");
  registry.SetInfo("32", "Received from Duvuv #4199");
  registry.StationHeard(31, 2);

  EXPECT_EQ(PanelTooltip(registry, RegistryKey{key}),
            "Duvuv #4123 | 10:00:00\n"
            "Hops=2, Latency=0.4s, Signal=-52.5 dBm (+:Good)\n"
            "NextHop=#4100\n"
            "Battery=3.91 V:Full\n"
            "ComBase.Stats=1200.35.2.0.7, Firmware=2.13\n"
            "Received from Socket 5 (pc7)\n"
            "----------------------------\n"
            "Received by this device: 31, 24123");
  // A radio that no station reports gets "none" after the rule.
  const std::string quiet = Radio(1, 24, "Hops=1");
  EXPECT_EQ(PanelTooltip(registry, RegistryKey{quiet}),
            "Duvuv #4124 | 10:00:00\nHops=1\n----------------------------\n"
            "Received by this device: none");
  // A station key gives just its line, and a key with no entry gives an empty tooltip.
  EXPECT_EQ(PanelTooltip(registry, RegistryKey{std::int64_t{31}}), "    31  Control | 10:00:00");
  EXPECT_EQ(PanelTooltip(registry, RegistryKey{std::string("gone")}), "");
}

// Rows come as header, station, SRR module, Microgate, radio. Each row is padded to one column,
// the time always carries its date, and the facts follow with their leading ", " removed. The
// Microgate's "Microgate:, Extended device" becomes "Microgate: Extended device".
TEST_F(RegistryWithRadios, ListOfRadios) {
  const std::string key = Radio(1, 23, "Hops=2, Latency=0.4s", "#4100");
  registry.SetInfo("$Battery" + key, ", Battery=3.91 V:Full");
  registry.StationHeard(31, 2);
  registry.SetInfo("$Battery31", ", Battery=3.55 V:Low!");
  registry.StationHeard(9990, 2, "SRR-red");
  registry.Special("Microgate", "Microgate.REI", clock.Now(), "Microgate:, Extended device");
  EXPECT_EQ(RadioListText(registry),
            "  Nr. Function   | LastSeen\n"
            "  31 Control     | 2024-05-01 10:00:00 | Battery=3.55 V:Low!\n"
            "SRR-red 9990     | 2024-05-01 10:00:00\n"
            "Microgate.REI    | 2024-05-01 10:00:00 | Microgate: Extended device\n"
            "Duvuv #4123      | 2024-05-01 10:00:00 | Hops=2, Latency=0.4s, NextHop=#4100, "
            "Battery=3.91 V:Full");
}

// With no radios, the map and the gateway id are both empty.
TEST_F(RegistryWithRadios, NetworkMapFromTheGatewayDown) {
  EXPECT_EQ(NetworkMapText(registry), "");
  EXPECT_EQ(GatewayIdText(registry), "");
  // The radio whose status is "Gateway" becomes the root, and its name "#4100" becomes the gateway
  // id.
  Radio(1, 0, "Gateway");
  const std::string relay = Radio(1, 1, "Hops=1, Latency=0.1s", "#4100");
  registry.SetInfo("$Battery" + relay, ", Battery=3.91 V:Full");
  Radio(1, 2, "Hops=2, Latency=0.3s", "#4101");
  Radio(1, 3, "Hops=1, Latency=0.1s", "#4100");
  // #4150 and #4151 name each other as next hop and never reach the gateway. Both still appear,
  // one under the other, after the unrouted #4199.
  Radio(1, 50, "Hops=4", "#4151");  // a loop of next hops: #4150 and #4151
  Radio(1, 51, "Hops=4", "#4150");
  Radio(1, 99, "Hops=3");  // no route known
  EXPECT_EQ(GatewayIdText(registry), "#4100");
  // Children follow their next hop, marked "+- ". Each deeper level adds " |  " in front. The
  // battery fact comes before the status.
  EXPECT_EQ(NetworkMapText(registry),
            "Duvuv #4100 | 10:00:00, Gateway\n"
            "+- Duvuv #4101 | 10:00:00, Battery=3.91 V:Full, Hops=1\n"
            " |  +- Duvuv #4102 | 10:00:00, Hops=2\n"
            "+- Duvuv #4103 | 10:00:00, Hops=1\n"
            "Duvuv #4199 | 10:00:00, Hops=3\n"
            "Duvuv #4150 | 10:00:00, Hops=4\n"
            "+- Duvuv #4151 | 10:00:00, Hops=4");
}

// 25 radios #4201 to #4225 form a chain below the gateway, each hanging on the one before.
TEST_F(RegistryWithRadios, NetworkMapStopsAtTwentyLevelsAndLeavesNoRadioOut) {
  Radio(1, 0, "Gateway");
  // A chain of 25 radios, each relaying through the one before.
  for (int y = 1; y <= 25; ++y) Radio(2, y, "Hops=1", y == 1 ? "#4100" : fmt::format("#42{:02}", y - 1));
  const std::string map = NetworkMapText(registry);
  int lines = 0;
  std::size_t deepest = 0;
  // Splits the map at each newline, keeping a last line that has no newline after it.
  for (std::size_t start = 0; start < map.size();) {
    std::size_t end = map.find('\n', start);
    if (end == std::string::npos) end = map.size();
    const std::string line = map.substr(start, end - start);
    // The column of "Duvuv" in a line is its indentation. The deepest one shows where nesting
    // stops.
    deepest = std::max(deepest, line.find("Duvuv"));
    ++lines;
    start = end + 1;
  }
  // The gateway plus all 25 chained radios: nothing is dropped past the depth limit.
  EXPECT_EQ(lines, 26);
  EXPECT_EQ(deepest, 19 * 4 + 3u);  // twenty levels: 19 indentations and the branch mark
}

// A socket name carrying ESC and BEL bytes must reach the tooltip with each such byte as '?'.
TEST_F(RegistryWithRadios, NameWithControlBytesIsShownSafely) {
  registry.Special("Socket$000009", "evil\x1b]0;x\x07host", clock.Now());
  registry.SetInfo("$Socket31", "9");
  registry.StationHeard(31, 2);
  EXPECT_EQ(PanelTooltip(registry, RegistryKey{std::int64_t{31}}),
            "    31  Control | 10:00:00\nReceived from Socket 9 (evil?]0;x?host)");
  // No ESC byte may reach the list of radios either.
  EXPECT_EQ(RadioListText(registry).find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace duvuv

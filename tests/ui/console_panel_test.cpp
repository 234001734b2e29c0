// The radio panel on the console: what is printed as it changes, and ":panel".
#include "ui/console/console_panel.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

RadioPanelLine Line(std::string key, bool number, std::string text, std::uint32_t colour,
                    std::string tooltip = {}) {
  return {std::move(key), number, std::move(text), colour, std::move(tooltip)};
}

const RadioPanelLine kHeader = Line("0", true, "   Nr.  Function\t| LastSeen", 0xCCFFCC);

TEST(ConsolePanel, PrintsNewAndChangedEntriesNotEverySecond) {
  const std::vector<RadioPanelLine> first = {kHeader};
  const std::vector<RadioPanelLine> second = {
      kHeader, Line("31", true, "    31  Control\t| 10:00:00", 0xCCFFCC),
      Line("R.4B 04 01 17", false, "Duvuv #4123\t| 10:00:00", 0xCCFFCC, "Hops=2")};
  EXPECT_EQ(PanelChangeText({}, first), "");  // the header alone
  EXPECT_EQ(PanelChangeText(first, second),
            "~ Panel:     31  Control  | 10:00:00\n~ Panel: Duvuv #4123  | 10:00:00\n");

  // Heard again a second later, another colour, a new tool tip: nothing to print.
  std::vector<RadioPanelLine> third = second;
  third[1].text = "    31  Control\t| 10:00:01";
  third[2].colour = 0xCCCCFF;
  third[2].tooltip = "Hops=3";
  EXPECT_EQ(PanelChangeText(second, third), "");

  // The battery mark appears; a text key with the digits of a station's code is another
  // entry; a line deleted is told.
  std::vector<RadioPanelLine> fourth = {kHeader, third[1],
                                        Line("31", false, "Note\t| 10:00:02", 0xCCFFCC),
                                        Line("R.4B 04 01 17", false,
                                             "Duvuv #4123 ! \t| 10:00:02", 0xCCFFCC)};
  EXPECT_EQ(PanelChangeText(third, fourth),
            "~ Panel: Note  | 10:00:02\n~ Panel: Duvuv #4123 !   | 10:00:02\n");
  EXPECT_EQ(PanelChangeText(fourth, {kHeader, fourth[1], fourth[2]}),
            "~ Panel: removed Duvuv #4123 !   | 10:00:02\n");
}

TEST(ConsolePanel, WholePanelWithColoursNamedAndTooltips) {
  EXPECT_EQ(PanelColourName(0xCCFFCC), "green 0xCCFFCC");
  EXPECT_EQ(PanelColourName(0xCCF6FF), "yellow 0xCCF6FF");
  EXPECT_EQ(PanelColourName(0xCCE1FF), "orange 0xCCE1FF");
  EXPECT_EQ(PanelColourName(0xCCCCFF), "red 0xCCCCFF");
  EXPECT_EQ(PanelColourName(kPanelBackground), "grey");
  const std::string text = PanelText(
      {kHeader, Line("R.4B 04 01 17", false, "Duvuv #4123\t| 10:00:00", 0xCCCCFF,
                     "Duvuv #4123 | 10:00:00\nHops=2\nBattery=3.91 V:Full")});
  EXPECT_EQ(text,
            "~ Panel of stations and radios (2 lines):\n"
            "~    Nr.  Function  | LastSeen             [green 0xCCFFCC]\n"
            "~ Duvuv #4123  | 10:00:00                  [red 0xCCCCFF]\n"
            "~     Duvuv #4123 | 10:00:00\n"
            "~     Hops=2\n"
            "~     Battery=3.91 V:Full\n");
}

}  // namespace
}  // namespace ui

#include "ui/zoom_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/run_flags.h"
#include "support/test_world.h"

namespace {

using testing_support::TestWorld;

struct ZoomWorld : TestWorld {
  runtime::RunFlags flags;
  ui::ZoomUI zoom{settings, log, window, flags};

  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : window.shown()) n += line.find(text) != std::string::npos;
    return n;
  }
  std::string Stored() { return settings.ReadINI("Config", "ZoomUI", ""); }
};

TEST(ZoomUI, ConfiguredLevelAtStartThenStepsClampAtBothEnds) {
  ZoomWorld w;
  w.WriteIni("[Config]\nZoomUI=9 # =280%\n");
  EXPECT_DOUBLE_EQ(w.zoom.Zoom(+1), 2.8);  // the first call takes the setting, not the step
  for (int i = 0; i < 3; ++i) w.zoom.Zoom(+1);
  EXPECT_EQ(w.zoom.level(), 10);
  EXPECT_EQ(w.Count("ZoomUI: Maximum zoom-level reached!"), 2);  // not on the step 9 -> 10
  EXPECT_DOUBLE_EQ(w.window.zooms.back(), 3.0);
  EXPECT_EQ(w.Stored(), "10 # =300%");

  w.zoom.Zoom(ui::ZoomUI::kReset);
  EXPECT_EQ(w.zoom.level(), 0);
  EXPECT_DOUBLE_EQ(w.window.zooms.back(), 1.0);
  EXPECT_EQ(w.Stored(), "0 # =100%");
  w.zoom.Zoom(-1);
  EXPECT_EQ(w.Count("ZoomUI: Minimum zoom-level reached!"), 1);
  EXPECT_EQ(w.zoom.level(), 0);
  EXPECT_EQ(w.window.zooms.size(), 6u);  // every call scales the window
}

TEST(ZoomUI, StartsAtTheStoredLevelAndLogsItAfterTheBanner) {
  ZoomWorld w;
  w.WriteIni("[Config]\nZoomUI=3 # =160%\n");
  w.window.screen = {1920, 1080, 1.0, 96};
  w.zoom.Start();
  EXPECT_DOUBLE_EQ(w.window.zooms.at(0), 1.6);
  EXPECT_TRUE(w.window.shown().empty());  // held until the banner is out
  w.log.LogMessage("*** banner ***");
  w.zoom.LogHeldLines();
  ASSERT_EQ(w.window.shown().size(), 2u);
  EXPECT_NE(w.window.shown()[1].find("ZoomUI: Set zoom-level to 160%"), std::string::npos);
  EXPECT_NE(w.LogText().find("ZoomUI: Screen=1920x1080, TwipsPerPixel=15, DpiAdjust=1.00"),
            std::string::npos)
      << w.LogText();
  EXPECT_EQ(w.Stored(), "3 # =160%");
}

TEST(ZoomUI, AutomaticLevelFromTheScreenScale) {
  struct Case {
    const char* setting;  // nullptr: no setting (default -1)
    double scale;
    int level;
  } cases[] = {{nullptr, 1.5, 2}, {nullptr, 1.0, 0}, {"-1", 2.0, 4}, {"-3", 1.25, 1},
               {"-1", 0.75, 0},   {"-1", 5.0, 10},  {"abc", 2.0, 0}, {"25", 1.0, 10}};
  for (const Case& c : cases) {
    ZoomWorld w;
    if (c.setting) w.WriteIni(std::string("[Config]\nZoomUI=") + c.setting + "\n");
    w.window.screen.scale = c.scale;
    w.zoom.Zoom(0);
    EXPECT_EQ(w.zoom.level(), c.level) << (c.setting ? c.setting : "default") << " " << c.scale;
  }
  // A setting that is no number is named.
  {
    ZoomWorld w;
    w.WriteIni("[Config]\nZoomUI=big\n");
    w.zoom.Zoom(0);
    EXPECT_EQ(w.Count("ZoomUI: The setting ZoomUI=\"big\" is no zoom-level, 100% is used"), 1);
  }
  // The automatic level is written back as the level in force.
  ZoomWorld w;
  w.window.screen.scale = 1.5;
  w.zoom.Zoom(0);
  EXPECT_EQ(w.Stored(), "2 # =140%");
}

TEST(ZoomUI, ScreenChangeIsLoggedWithScreenAndPosition) {
  ZoomWorld w;
  w.window.screen = {2560, 1440, 1.5, 144};
  w.window.placement = ui::WindowPlacement{40, 30, 800, 600};
  w.zoom.ScreenChanged();
  EXPECT_NE(w.LogText().find("ZoomUI: DPI changed! Screen=2560x1440, WinPos=40,30"),
            std::string::npos)
      << w.LogText();
}

}  // namespace

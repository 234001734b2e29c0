#include "runtime/ini_location.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_folder.h"

namespace {

using testing_support::TempFolder;

TEST(IniLocationTest, ChoosesTheSettingsFile) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* exe_name;
    const char* expected;
    bool template_renamed;
  };
  const Case cases[] = {
      {"own file", {"Zeb_Duvuv.ini"}, "Zeb_Duvuv", "Zeb_Duvuv.ini", false},
      {"template renamed", {"Zeb_Duvuv.template.ini"}, "Zeb_Duvuv", "Zeb_Duvuv.ini", true},
      {"nothing: created later", {}, "Zeb_Duvuv", "Zeb_Duvuv.ini", false},
      {"renamed program, own file", {"Relay.ini", "Zeb_Duvuv.ini"}, "Relay", "Relay.ini", false},
      {"renamed program shares the product file", {"Zeb_Duvuv.ini"}, "Relay", "Zeb_Duvuv.ini", false},
      {"renamed program, product template", {"Zeb_Duvuv.template.ini"}, "Relay", "Zeb_Duvuv.ini", true},
      {"renamed program, nothing", {}, "Relay", "Relay.ini", false},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    for (const char* file : c.files) folder.Write(file, "[Config]\n");
    EXPECT_EQ(runtime::LocateIniFile(folder.path(), c.exe_name), folder.File(c.expected)) << c.name;
    if (c.template_renamed) {
      EXPECT_TRUE(folder.Exists(c.expected)) << c.name;
      EXPECT_FALSE(folder.Exists("Zeb_Duvuv.template.ini")) << c.name;
    }
  }
}

}  // namespace

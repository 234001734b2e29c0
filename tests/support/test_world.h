#pragma once

#include <string>

#include "host/fake_clock.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "support/temp_folder.h"
#include "ui/scripted_window.h"

namespace testing_support {

// A small world of the engine for tests: a temporary program folder with its settings
// file, a fake clock, a scripted window, the log, error reporting and the settings.
struct TestWorld {
  TestWorld() : ini(folder.File("Zeb_Duvuv.ini")) {
    paths.program_folder = folder.path();
    paths.exe_path = folder.File("Zeb_Duvuv");
    paths.ini_path = ini.path();
  }

  // The log file's contents ("" before the first message).
  std::string LogText() const { return log.path().empty() ? "" : ReadFile(log.path()); }
  std::string IniText() const { return folder.Read("Zeb_Duvuv.ini"); }
  void WriteIni(const std::string& text) const { folder.Write("Zeb_Duvuv.ini", text); }

  static std::string ReadFile(const std::string& path) {
    std::string contents;
    host::ReadWholeFile(path, contents);
    return contents;
  }

  TempFolder folder;
  host::FakeClock clock;
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  runtime::Log log{clock, window, paths};
  runtime::ErrorReporting errors{log, window, runtime::ProductInfo{}};
  runtime::IniFile ini;
  runtime::Settings settings{ini, log, errors};
};

}  // namespace testing_support

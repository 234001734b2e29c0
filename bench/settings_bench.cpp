// Reading settings: every use of a setting reads it from the INI file, so the store must
// answer from its cache as long as the file has not changed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host/clock.h"
#include "host/files.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "ui/scripted_window.h"

namespace {

// A settings file of 300 lines: 20 sections of a header, a comment and 13 keys.
std::string SampleIni() {
  std::string text;
  for (int section = 0; section < 20; ++section) {
    text += fmt::format("[Section{}]\r\n; settings of part {}\r\n", section, section);
    for (int key = 0; key < 13; ++key)
      text += fmt::format("Key{}=value {} of section {} # what it means\r\n", key, key, section);
  }
  return text;
}

struct World {
  World() {
    std::string pattern = host::TemporaryFolder() + "/zeb-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern + "/";
    paths.program_folder = folder;
    paths.ini_path = folder + "Zeb_Duvuv.ini";
    ini.set_path(paths.ini_path);
    if (host::ReplaceFileContents(paths.ini_path, SampleIni()) != 0) std::abort();
    // A file is trusted by its stamp only once it is older than the settle time.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  }
  ~World() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string folder;
  host::SystemClock clock;
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  runtime::Log log{clock, window, paths};
  runtime::ErrorReporting errors{log, window, runtime::ProductInfo{}};
  runtime::IniFile ini{""};
  runtime::Settings settings{ini, log, errors};
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_ReadINIStripComment(benchmark::State& state) {
  World& world = TheWorld();
  world.ini.set_settle_time(std::chrono::seconds(3));
  for (auto _ : state) {
    std::string value =
        world.settings.ReadINI("Section17", "Key11", "default", {.strip_comment = true});
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadINIStripComment);

void BM_IniFileGetString(benchmark::State& state) {
  World& world = TheWorld();
  world.ini.set_settle_time(std::chrono::seconds(3));
  for (auto _ : state) {
    auto value = world.ini.GetString("section9", "KEY7");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IniFileGetString);

// Right after an edit the stamp alone is not trusted and each read compares the contents.
void BM_IniFileGetStringJustEdited(benchmark::State& state) {
  World& world = TheWorld();
  world.ini.set_settle_time(std::chrono::hours(24 * 365 * 100));
  for (auto _ : state) {
    auto value = world.ini.GetString("section9", "KEY7");
    benchmark::DoNotOptimize(value);
  }
  world.ini.set_settle_time(std::chrono::seconds(3));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IniFileGetStringJustEdited);

// A file that turned unusable while in use: reads answer from the reading in use, and once
// the damaged file has settled they cost a stat as before.
void BM_ReadINIFileDamaged(benchmark::State& state) {
  World& world = TheWorld();
  runtime::IniFile ini(world.folder + "damaged.ini");
  runtime::Settings settings{ini, world.log, world.errors};
  ini.set_settle_time(std::chrono::nanoseconds(0));
  if (host::ReplaceFileContents(ini.path(), SampleIni()) != 0) std::abort();
  settings.ReadINI("Section17", "Key11", "default");
  if (host::ReplaceFileContents(ini.path(), std::string("\0\1 not a settings file", 22)) != 0)
    std::abort();
  for (auto _ : state) {
    std::string value = settings.ReadINI("Section17", "Key11", "default", {.strip_comment = true});
    benchmark::DoNotOptimize(value);
  }
  if (!ini.trouble()) state.SkipWithError("the damage was not noticed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadINIFileDamaged);

}  // namespace

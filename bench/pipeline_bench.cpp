// Punches per second through the intake to three FILE targets with the default settings,
// and the share of that time spent reading settings.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "connectors/connector_services.h"
#include "connectors/register_connectors.h"
#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/key_sender.h"
#include "host/process_launcher.h"
#include "ports/connection.h"
#include "ports/port_kind_table.h"
#include "ports/slot_table.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "ui/window.h"

namespace {

// A window that shows nothing: the benchmark measures the engine.
class NullWindow final : public ui::Window {
 public:
  void SetTitle(const std::string&) override {}
  std::string Title() const override { return "bench"; }
  std::int64_t Handle() const override { return 1; }
  void MessagesChanged(const runtime::MessageList&, const ui::MessageListChange&) override {}
  // Any dialog the engine raises is answered at once with its own default result, so no question
  // blocks the timed loop.
  ui::DialogResult ShowDialog(const ui::Dialog& d) override { return d.default_result; }
  // The input box hands back the third argument unchanged, as if the operator accepted the preset
  // text.
  std::string InputBox(const std::string&, const std::string&, const std::string& t) override {
    return t;
  }
  void SetClipboardText(const std::string&) override {}
  void PlayTone(int, int) override {}
  void Flash(bool) override {}
  bool IsForeground() const override { return false; }
  void Activate() override {}
  void WatchReadable(int, std::function<void()>) override {}
  void Unwatch(int) override {}
  // Timers get the fixed id 1 and their tick is never run, so no timer-driven work happens during
  // the measurement.
  int StartTimer(int, std::function<void()>) override { return 1; }
  void StopTimer(int) override {}
  int Run(ui::WindowEvents&) override { return 0; }
  void Close() override {}
};

struct Engine {
  Engine() {
    std::string pattern = host::TemporaryFolder() + "/zeb-bench-XXXXXX";
    folder = std::string(mkdtemp(pattern.data())) + "/";
    paths.program_folder = folder;
    paths.ini_path = folder + "Zeb_Duvuv.ini";
    // The ini member was built with an empty path, because member initialisers run before this
    // body creates the folder; it is pointed at the real file here, before anything reads it.
    ini.set_path(paths.ini_path);
    // Start-up writes the documented defaults; a 300-line file stands in for a used one.
    std::string text = "[Config]\nDebug=NO\nPunchBeep=NO # Issue a short beep for each received punch?\n";
    // With 3 header lines plus 20 sections of one header and 14 keys each, the file has 3 + 20 ×
    // 15 = 303 lines.
    for (int section = 0; section < 20; ++section) {
      text += "[Section" + std::to_string(section) + "]\n";
      for (int key = 0; key < 14; ++key)
        text += "Key" + std::to_string(key) + "=value " + std::to_string(key) + " # comment\n";
    }
    host::ReplaceFileContents(paths.ini_path, text);
    // The connector kinds go into the kind table only after every member, including services, has
    // been built.
    connectors::RegisterConnectors(kinds, services);
    // Slots 1 to 3 each show the FILE chooser and are switched on, giving the three targets that
    // every punch is dispatched to.
    for (int slot = 1; slot <= 3; ++slot) {
      slots.slot(slot).view.shown = true;
      slots.slot(slot).view.chooser_text = "FILE: Write punches to a file";
      connection.PressToggle(slot, true);
    }
    // Just after a write the settings file is compared by content for a few seconds (file
    // times are coarse); an event runs long after start-up, so measure the settled state.
    clock.Sleep(3200);
  }
  // The log is closed before the folder is removed, and removal errors are ignored so a leftover
  // folder does not end the run.
  ~Engine() {
    log.Close();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string folder;
  host::SystemClock clock;
  NullWindow window;
  runtime::AppPaths paths;
  runtime::RunFlags flags;
  runtime::Log log{clock, window, paths};
  runtime::ErrorReporting errors{log, window, {}};
  runtime::IniFile ini{""};
  runtime::Settings settings{ini, log, errors};
  ports::PortKindTable kinds;
  ports::SlotTable slots{log, window, kinds};
  ports::Connection connection{slots, settings, log, window, clock, flags};
  core::EmptyStationRegistry registry;
  core::StationModes modes{settings, window, registry};
  core::TokenSubstitution tokens{settings, modes, clock};
  core::NumberTranslation translation{settings, log};
  core::PunchDispatch dispatch{settings, log, clock, tokens, slots};
  core::PunchRing ring;
  core::DeliveryQueue queue{{settings, log, clock, window, tokens, dispatch, slots}};
  core::PunchIntake intake{log, clock, window, flags, tokens, translation, queue, ring, slots};
  // keys is declared before services, so the sender exists when services takes a reference to it.
  std::unique_ptr<host::KeySender> keys = host::MakeXdoKeySender();
  host::SpawnProcessLauncher processes;
  connectors::ConnectorServices services{settings, log, errors, paths, flags, clock, window,
                                         tokens, slots, *keys, processes};
};

// One engine serves all iterations; only the loop body is timed, not the set-up or its 3.2 s wait.
void BM_ReceivePunchToThreeFileTargets(benchmark::State& state) {
  Engine engine;
  core::PunchRecord record;
  record.CodeNr = 31;
  record.StationMode = 2;
  std::int32_t chip = 100000;
  // The count is taken after construction, so set-up reads are left out. For example, 1000 punches
  // making 23000 reads report 23.
  std::uint64_t reads_before = engine.settings.read_count();
  for (auto _ : state) {
    record.ChipNr = ++chip;  // a new chip each time: nothing is a repetition
    record.PunchTime = engine.clock.Now();
    // Each punch enters with the prefix "Source: " and false as the last argument, carrying a
    // fresh chip number and the current time.
    engine.intake.ReceivePunch("Source: ", record, false);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["settings_reads_per_punch"] =
      static_cast<double>(engine.settings.read_count() - reads_before) /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReceivePunchToThreeFileTargets)->Unit(benchmark::kMicrosecond);

// The settings reads one punch makes with these targets, alone: the translation of both
// numbers, each target's filter, template and user-token section.
void BM_SettingsReadsOfOnePunch(benchmark::State& state) {
  // Each iteration makes 11 ReadINI calls: 2 translations, then 3 per slot. The counter shows how
  // many reads the store counts for them.
  Engine engine;
  std::uint64_t reads_before = engine.settings.read_count();
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.settings.ReadINI("TranslateCodeNr", "31", "-1"));
    benchmark::DoNotOptimize(engine.settings.ReadINI("TranslateChipNr", "100001", "-1"));
    for (int slot = 1; slot <= 3; ++slot) {
      // The slot's name is the key of its FilterPunch entry.
      std::string name = engine.slots.Name(slot);
      benchmark::DoNotOptimize(
          engine.settings.ReadINI("FilterPunch", name, "", {.strip_comment = true}));
      // The {.slot = slot} option makes this a per-slot read of FILE Output.
      benchmark::DoNotOptimize(engine.settings.ReadINI("FILE", "Output", "", {.slot = slot}));
      // The SubstitutionTokens section is read with no key and multi_line set, once for each
      // target.
      benchmark::DoNotOptimize(
          engine.settings.ReadINI("SubstitutionTokens", std::nullopt, "", {.multi_line = true}));
    }
  }
  state.counters["settings_reads_per_punch"] =
      static_cast<double>(engine.settings.read_count() - reads_before) /
      static_cast<double>(state.iterations());
}
// Microseconds suit the per-iteration cost here, which is far below the millisecond units of the
// other benches.
BENCHMARK(BM_SettingsReadsOfOnePunch)->Unit(benchmark::kMicrosecond);

}  // namespace

// The delivery queue with its journal file on disk: punches per second queued for a target
// that is away (one journal line each), delivered from the queue when it is back (one line
// each), and the start-up replay of a journal of 100000 waiting punches.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/delivery_queue.h"
#include "core/punch_dispatch.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "core/waiting_punches_file.h"
#include "fake_port_slots.h"
#include "host/fake_clock.h"
#include "host/files.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "ui/scripted_window.h"

namespace {

struct Rig {
  Rig() {
    std::string pattern = host::TemporaryFolder() + "/zeb-bench-XXXXXX";
    folder = std::string(mkdtemp(pattern.data())) + "/";
    paths.program_folder = folder;
    paths.ini_path = folder + "Zeb_Duvuv.ini";
    ini.set_path(paths.ini_path);
    host::ReplaceFileContents(paths.ini_path, "[Config]\nKeepUndelivered=YES\n");
    slots.SetKind(1, 15);
  }
  ~Rig() { std::filesystem::remove_all(folder); }

  static core::PunchRecord Punch(std::int32_t chip) {
    core::PunchRecord record;
    record.ChipNr = chip;
    record.CodeNr = 31;
    record.StationMode = 2;
    record.PunchTime = 45413.41666666666 + chip / 86400.0;
    return record;
  }

  std::string folder;
  host::FakeClock clock;
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  runtime::Log log{clock, window, paths};
  runtime::ErrorReporting errors{log, window, {}};
  runtime::IniFile ini{""};
  runtime::Settings settings{ini, log, errors};
  core::EmptyStationRegistry registry;
  core::StationModes modes{settings, window, registry};
  core::TokenSubstitution tokens{settings, modes, clock};
  testing_support::FakePortSlots slots{&clock, nullptr};
  core::PunchDispatch dispatch{settings, log, clock, tokens, slots};
  core::DeliveryQueue queue{{settings, log, clock, window, tokens, dispatch, slots}};
};

// Queued for a target away after a fault, then delivered when it is back, `range(0)` at a time.
void BM_QueueAndDeliver(benchmark::State& state) {
  const auto batch = static_cast<std::int32_t>(state.range(0));
  Rig rig;
  rig.queue.Load(rig.folder + "Zeb_Duvuv.queue");
  for (auto _ : state) {
    rig.slots.SetKind(1, 0);
    rig.queue.TargetDisconnected(1, true);
    for (std::int32_t chip = 1; chip <= batch; ++chip) {
      core::PunchRecord record = Rig::Punch(chip);
      rig.queue.Offer(1, record);
    }
    rig.slots.SetKind(1, 15);
    rig.queue.TargetConnected(1);
    if (rig.queue.Waiting(1) != 0) state.SkipWithError("punches left waiting");
    rig.slots.written.clear();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_QueueAndDeliver)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The start-up replay and rewrite of a journal of 100000 waiting punches.
void BM_LoadJournal(benchmark::State& state) {
  Rig rig;
  const std::string path = rig.folder + "Zeb_Duvuv.queue";
  std::string journal;
  for (std::int32_t chip = 1; chip <= 100000; ++chip)
    journal += core::WaitingPunchesFile::Checked(
        core::WaitingPunchesFile::AppendLine(1 + chip % 9, Rig::Punch(chip)));
  for (auto _ : state) {
    state.PauseTiming();
    host::ReplaceFileContents(path, journal);
    state.ResumeTiming();
    core::WaitingQueues queues;
    core::WaitingPunchesFile file(rig.log, path);
    file.Load(queues);
    benchmark::DoNotOptimize(queues[1].size());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_LoadJournal)->Unit(benchmark::kMillisecond);

}  // namespace

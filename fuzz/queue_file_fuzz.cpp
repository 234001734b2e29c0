// libFuzzer target: the file of waiting punches (WaitingPunchesFile) replaying any bytes.
//
// Input: the file's bytes. The file is one file per process in the target's temporary folder
// (in memory where the system has /dev/shm), rewritten for each input.
//
// Besides the sanitizers' findings, a run fails when
// - the source slot (0) gets punches, or a target more than the bytes could name;
// - the rewritten file, replayed again, does not give the same punches in the same order;
// - a journal line written after the replay is not replayed the same way.

#include <stdlib.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/waiting_punches_file.h"
#include "fuzz_temp_folder.h"
#include "host/fake_clock.h"
#include "runtime/app_paths.h"
#include "runtime/log.h"
#include "ui/scripted_window.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "queue_file_fuzz: %s\n", what);
  std::abort();
}

const fuzz_support::InputFile& File() {
  static const fuzz_support::InputFile file("queue_file_fuzz", "Zeb_Duvuv.queue");
  return file;
}

bool Same(const core::PunchRecord& a, const core::PunchRecord& b) {
  return a.ChipNr == b.ChipNr && a.CodeNr == b.CodeNr && a.StationMode == b.StationMode &&
         a.PunchSubSec == b.PunchSubSec &&
         std::bit_cast<std::uint64_t>(a.PunchTime) == std::bit_cast<std::uint64_t>(b.PunchTime);
}

bool Same(const core::WaitingQueues& a, const core::WaitingQueues& b) {
  for (std::size_t slot = 0; slot < a.size(); ++slot) {
    if (a[slot].size() != b[slot].size()) return false;
    for (std::size_t i = 0; i < a[slot].size(); ++i)
      if (!Same(a[slot][i], b[slot][i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fuzz_support::InputFile& file = File();
  file.Hold(bytes);

  host::FakeClock clock;
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  paths.program_folder = file.folder.path;
  runtime::Log log{clock, window, paths};
  log.KeepInMemory();

  core::WaitingQueues first;
  {
    core::WaitingPunchesFile journal(log, file.path);
    journal.Load(first);
  }
  std::size_t total = 0;
  for (const auto& queue : first) total += queue.size();
  if (!first[0].empty()) Fail("punches waiting for the source");
  // Each punch needs a line of at least "A 1 0 0 0 0 0 xxxxxxxx\n" (24 bytes).
  if (total > size / 24) Fail("more punches than the bytes could name");

  // The rewritten file replays to the same queues; a change appended to it replays too.
  core::WaitingQueues second;
  core::WaitingPunchesFile journal(log, file.path);
  journal.Load(second);
  if (!Same(first, second)) Fail("the rewritten file replays differently");

  core::PunchRecord extra;
  extra.ChipNr = 8000001;
  extra.CodeNr = 31;
  extra.PunchTime = 45413.5;
  second[1].push_back(extra);
  journal.Appended(1, extra, second);
  if (!second[2].empty()) {
    second[2].pop_front();
    journal.Removed(2, 1, second);
  }
  core::WaitingQueues third;
  core::WaitingPunchesFile again(log, file.path);
  again.Load(third);
  if (!Same(second, third)) Fail("a change after the replay replays differently");
  return 0;
}

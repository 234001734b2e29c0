// libFuzzer target: ComRead over any byte stream.
//
// Input: one mode byte, then steps. Mode bits 0-1: the slot (0, 1: a serial source; 2: a
// TcpIp source; 3: a serial target); bit 2: a Microgate device is known; bit 3: the last
// radio packet came from a new radio; bit 4: minBytes 140 instead of 19; bit 5: no parsing.
// Each step is a header byte (bit 7: pushed into SourceBuffer instead of arriving on the
// line; bits 0-6: the number of bytes) and its bytes.
//
// Besides the sanitizers' findings, a run fails when ComRead stops consuming its input,
// lets SourceBuffer grow past its limit, or never comes to rest after the input ends.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_temp_folder.h"
#include "../tests/support/stream_progress.h"

namespace {

using testing_support::StreamRig;
using testing_support::StreamStep;

constexpr StreamRig::Role kRoles[] = {StreamRig::Role::kSource, StreamRig::Role::kSource,
                                      StreamRig::Role::kTcpIp, StreamRig::Role::kTarget};

using fuzz_support::TempFolder;

// The rig's program folder. The log stays in memory, so nothing is written there per run.
const std::string& Folder() {
  static const TempFolder base("source_stream_fuzz");
  return base.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::vector<StreamStep> steps = testing_support::StreamStepsOf(data, size);

  StreamRig rig(Folder(), kRoles[mode & 3], /*connect=*/false);
  rig.log.KeepInMemory();
  rig.decoders.microgate_known = (mode & 0x04) != 0;
  rig.decoders.new_radio = (mode & 0x08) != 0;
  const std::string error = testing_support::CheckStreamProgress(rig, steps, (mode & 0x20) == 0,
                                                                 (mode & 0x10) != 0 ? 140 : 19);
  if (!error.empty()) {
    std::fprintf(stderr, "source_stream_fuzz: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}

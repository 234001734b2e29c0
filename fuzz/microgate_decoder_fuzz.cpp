// libFuzzer target: the Microgate decoder inside ComRead, with the punch intake behind it,
// over any byte stream.
//
// Input: one mode byte, then steps. Mode bit 2: the device is known already (unknown text is
// resynchronised); bits 0-1 = 2: a TcpIp source (bytes come through SourceBuffer). Each step
// is a header byte (bit 7: pushed into SourceBuffer instead of arriving on the line; bits
// 0-6: the number of bytes) and its bytes.
//
// Besides the sanitizers' findings, a run fails when ComRead stops consuming its input, lets
// SourceBuffer grow past its limit or never comes to rest after the input ends, when a
// record gives the intake a punch with a code, chip or sub-second no record can give, or when
// the SI message handler does not come to rest on what is left.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_temp_folder.h"
#include "../tests/support/microgate_world.h"
#include "../tests/support/stream_progress.h"

namespace {

using testing_support::MicrogateWorld;
using testing_support::StreamStep;

const std::string& Folder() {
  static const fuzz_support::TempFolder folder("microgate_decoder_fuzz");
  return folder.path;
}

std::string CheckPunches(const std::vector<core::PunchRecord>& punches) {
  for (const core::PunchRecord& punch : punches) {
    if (punch.PunchSubSec < 0 || punch.PunchSubSec > 255) return "a sub-second out of range";
    if (punch.StationMode == core::station_mode::kNetwork) continue;
    if (punch.CodeNr < 1 || punch.CodeNr > 254) return "a code no channel gives";
    if (punch.ChipNr < 0 || punch.ChipNr > 99999) return "a chip no record gives";
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::vector<StreamStep> steps = testing_support::StreamStepsOf(data, size);
  const bool tcpip = (mode & 0x03) == 2;

  MicrogateWorld world(Folder(),
                       tcpip ? MicrogateWorld::Role::kTcpIp : MicrogateWorld::Role::kSource,
                       /*connect=*/false);
  world.log.KeepInMemory();
  if ((mode & 0x04) != 0) world.decoder.Decode("\x17R  000E\r\n  ", -1);
  std::string error = testing_support::CheckStreamProgress(world, steps);
  // Only ComRead has run so far: every punch came from a Microgate record.
  if (error.empty()) error = CheckPunches(world.punches);
  if (error.empty()) {
    world.clock.Advance(2.0);
    // Each tick handles up to 50 messages and each takes at least a byte: a backlog of
    // damaged frames drains within a tick per 50 bytes.
    const std::size_t ticks = 8 + world.slots.source_buffer.size() / 50;
    int handled = 0;
    for (std::size_t tick = 0; tick < ticks; ++tick) handled = world.Poll(tcpip ? 3 : -1);
    if (handled != 0) error = "the message handler never comes to rest";
  }
  if (!error.empty()) {
    std::fprintf(stderr, "microgate_decoder_fuzz: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}

// Serial-data packets per second through ComRead, the TinyMesh decoder and SiHandleMessages
// into the punch intake, from 30 radios, with a status event of one radio after every ten
// punches: the headroom over a gateway at 38400 baud (about 100 packets a second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/date.h"
#include "runtime/hex.h"
#include "si/si_frame.h"
#include "tinymesh_world.h"

namespace {

std::string Packet(std::string body, int radio) {
  std::string packet = runtime::ParseHexImage("00 51565254 4B040100 68 01 02 0007 0028");
  packet[8] = static_cast<char>(radio);
  packet += body;
  packet[0] = static_cast<char>(packet.size());
  return packet;
}

// A punch of station 31 + radio for chip `chip`, as the radio's station sends it.
std::string PunchPacket(int radio, std::uint32_t chip) {
  std::string record = runtime::ParseHexImage("D3 0D 00 00 00 00 00 00 02 8C A0 00 00 00 00");
  record[3] = static_cast<char>(31 + radio);
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<char>(chip >> (24 - 8 * i));
  return Packet(runtime::ParseHexImage("10 00") + si::FrameMessage(record), radio);
}

std::string StatusPacket(int radio) {
  return Packet(runtime::ParseHexImage("02 09 00 00 00000000 97 6E 00 00 00 03 B9 02 01 01 07"),
                radio);
}

void BM_TinyMeshPackets(benchmark::State& state) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / "tinymesh_bench").string() + "/";
  std::filesystem::create_directories(folder);
  testing_support::TinyMeshWorld world(folder, /*connect=*/false);
  world.log.KeepInMemory();
  world.settings.WriteSetting("TinyMesh", "UploadStatus", "NO");
  world.slots.received_count = 10;
  world.clock.Set(host::DateFromYmd(2024, 4, 29) + host::TimeFromHms(10, 0, 0));
  std::uint32_t chip = 500000;
  std::int64_t packets = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      const int radio = i % 30;
      world.line->Arrive(PunchPacket(radio, ++chip));
      if (i % 10 == 9) world.line->Arrive(StatusPacket(radio));
    }
    packets += 110;
    while (!world.line->Drained()) {
      world.Poll();
      world.clock.Advance(0.075);
    }
    if (world.punches.size() != 100) {
      state.SkipWithError("punches lost");
      break;
    }
    world.punches.clear();
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets),
                                                   benchmark::Counter::kIsRate);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TinyMeshPackets)->Unit(benchmark::kMillisecond);

}  // namespace

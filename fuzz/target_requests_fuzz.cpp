// libFuzzer target: the requests of event software on a ComSiEP target, from the bytes on
// the line to the station's replies (TargetRequests::Next, then StationEmulation).
//
// Input: one mode byte, then steps: a header byte (bit 7: time passes, 600 ms, before this
// step; bits 0-6: the number of bytes) and its bytes. The step format is that of the stream
// fuzz targets, so scripts/fuzz.sh seeds it from tests/fixtures/target_requests.
//
// Mode bit 0 clear: each step's bytes arrive as one burst, as they are. Then a run fails when
// the bytes waiting for a request's rest outgrow their bound, a request is handed on that
// the line never carried (an extended one must be in the input as a frame with its CRC), a
// reply is no well-formed frame of its request (or a lone NAK), or bytes still wait after
// the line has been quiet for long.
//
// Mode bit 0 set: the steps build a stream of whole requests from a table, each behind
// garbage without STX (step byte 0 picks the request, the rest is the garbage); the stream
// arrives in bursts cut where a generator seeded by the mode byte says. Then every request
// must come out exactly once, in order, and get exactly its reply.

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
#include "../tests/support/stream_rig.h"
#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "host/date.h"
#include "runtime/hex.h"
#include "si/chip_readout.h"
#include "si/si_frame.h"
#include "si/station_emulation.h"
#include "si/target_requests.h"

namespace {

using testing_support::StreamRig;

// What waits for a request's rest never holds more than one read and one frame.
constexpr std::size_t kPendingBound = 512 + 300 + 261;

using fuzz_support::TempFolder;

const std::string& Folder() {
  static const TempFolder base("target_requests_fuzz");
  return base.path;
}

[[noreturn]] void Fail(const std::string& what, const std::string& bytes) {
  std::fprintf(stderr, "target_requests_fuzz: %s: %s\n", what.c_str(),
               runtime::HexDump(bytes, true).c_str());
  std::abort();
}

// Requests of the event software and whether they get a reply (table of the structured mode).
const char* const kRequests[] = {
    "02 83 02 00 80 BF 17 03", "02 83 02 70 10 9C 71 03", "FF 02 83 02 7C 10 B4 71 03",
    "02 F0 01 4D 6D 0A 03",    "02 F1 00 F1 00 03",       "02 F6 07 18 05 03 0B 02 03 10 04 70 03",
    "02 F7 00 F7 00 03",       "02 F9 01 01 17 0A 03",    "02 F5 00 F5 00 03",
    "02 82 02 34 01 10 11 03", "02 E7 01 00 52 0A 03",    "02 70 4D 03",
    "02 73 10 00 10 03 03",    "06",                      "FF 15",
};

// The program's world around one ComSiEP target.
struct World {
  World() : rig(Folder(), StreamRig::Role::kTarget, /*connect=*/false) { rig.log.KeepInMemory(); }

  StreamRig rig;
  core::EmptyStationRegistry registry;
  core::StationModes modes{rig.settings, rig.window, registry};
  core::TokenSubstitution tokens{rig.settings, modes, rig.clock};
  core::NumberTranslation translation{rig.settings, rig.log};
  core::PunchDispatch dispatch{rig.settings, rig.log, rig.clock, tokens, rig.slots};
  core::PunchRing ring;
  core::DeliveryQueue queue{
      {rig.settings, rig.log, rig.clock, rig.window, tokens, dispatch, rig.slots}};
  core::PunchIntake intake{rig.log, rig.clock, rig.window, rig.flags, tokens,
                           translation, queue, ring, rig.slots};
  si::SerialLine line{{rig.settings, rig.log, rig.errors, rig.flags, rig.clock, rig.slots,
                       rig.connection, [] { return std::unique_ptr<host::SerialDevice>(); }}};
  si::ChipReadout readout{{rig.settings, rig.log, rig.flags, rig.clock, rig.window, rig.slots, line,
                           intake}};
  si::StationEmulation emulation{{rig.settings, rig.log, rig.flags, rig.clock, rig.slots, line,
                                  readout, [this](int slot, std::int32_t kind) {
                                    rig.slots.slot(slot).kind = kind;
                                  }}};
  si::TargetRequests requests{{rig.log, rig.errors, rig.flags, rig.clock, rig.slots, rig.connection}};

  std::string& Pending() {
    return static_cast<si::SerialResource*>(rig.slots.slot(rig.slot).resource.get())->pending_requests;
  }

  // Hands the request to the station and checks what it wrote.
  void Serve(const std::string& request) {
    const std::size_t before = rig.line->writes.size();
    int socket = -1;
    emulation.HandleRequest(rig.slot, request, socket);
    const auto instruction = static_cast<unsigned char>(request[0]);
    std::vector<std::string> writes(rig.line->writes.begin() + static_cast<long>(before),
                                    rig.line->writes.end());
    switch (instruction) {
      case 0x73: case 0x70: case 0xA6: case si::kACK: case si::kNAK:
        if (!writes.empty()) Fail("a reply to a request that gets none", request);
        return;
      case 0xE1: return;  // the card readout's
      case 0x83: case 0x82: case 0xF0: case 0xF1: case 0xF5: case 0xF6: case 0xF7: case 0xF9:
        break;
      default:
        if (writes.size() != 1 || writes[0] != "\x15") Fail("no lone NAK for", request);
        return;
    }
    if (writes.size() != 1) Fail("not exactly one reply to", request);
    const std::string& frame = writes[0];
    const std::size_t length = frame.size() >= 3 ? static_cast<unsigned char>(frame[2]) : 0;
    if (frame.size() != length + 6 || frame[0] != si::kSTX || frame.back() != si::kETX ||
        static_cast<unsigned char>(frame[1]) != instruction ||
        si::ReadBigEndian(frame, 3 + length, 2) != si::Crc(frame.substr(1, 2 + length)))
      Fail("malformed reply " + runtime::HexDump(frame, true) + " to", request);
    if (si::ReadBigEndian(frame, 3, 2) != static_cast<unsigned>(emulation.station_code()))
      Fail("reply without the station code to", request);
    if (instruction == 0x83) {
      const std::size_t address = request.size() > 1 ? static_cast<unsigned char>(request[1]) : 0;
      const std::size_t count = request.size() > 2 ? static_cast<unsigned char>(request[2]) : 0;
      const std::size_t data = address < 128 ? std::min(count, 128 - address) : 0;
      if (length != 3 + data) Fail("system values of the wrong length for", request);
    }
  }

  void Advance(int milliseconds) {
    rig.clock.Set(rig.clock.Now() + milliseconds / host::kSecondsPerDay / 1000);
  }
};

// A request handed on must have come from the line.
void CheckCarried(const std::string& request, const std::string& input) {
  const auto instruction = static_cast<unsigned char>(request[0]);
  if (request.size() == 1 && (instruction == si::kACK || instruction == si::kNAK)) return;
  if (si::IsExtendedInstruction(instruction)) {
    if (input.find(si::FrameMessage(request)) == std::string::npos && instruction != 0xA7 &&
        instruction != 0x83)
      Fail("a request the line never carried", request);
  }
}

void RawRun(World& w, const std::uint8_t* data, std::size_t size) {
  std::string input;
  for (std::size_t i = 1; i < size;) {
    const std::uint8_t header = data[i++];
    const std::size_t length = std::min<std::size_t>(header & 0x7F, size - i);
    std::string bytes(reinterpret_cast<const char*>(data + i), length);
    i += length;
    input += bytes;
    if (header & 0x80) w.Advance(600);
    w.rig.line->Arrive(bytes);
    for (std::string request; !(request = w.requests.Next(w.rig.slot)).empty();) {
      CheckCarried(request, input);
      w.Serve(request);
      if (w.Pending().size() > kPendingBound) Fail("pending bytes past their bound", w.Pending());
    }
    if (w.Pending().size() > kPendingBound) Fail("pending bytes past their bound", w.Pending());
  }
  // A quiet line: whatever waits is dropped in the end.
  for (int i = 0; i < 8; ++i) {
    w.Advance(600);
    for (std::string request; !(request = w.requests.Next(w.rig.slot)).empty();) {
      CheckCarried(request, input);
      w.Serve(request);
    }
  }
  if (!w.Pending().empty()) Fail("bytes still waiting on a quiet line", w.Pending());
}

void StructuredRun(World& w, const std::uint8_t* data, std::size_t size) {
  std::string stream;
  std::vector<std::string> expected;
  for (std::size_t i = 1; i < size;) {
    const std::uint8_t header = data[i++];
    const std::size_t length = std::min<std::size_t>(header & 0x7F, size - i);
    if (length == 0) continue;
    const std::string frame =
        runtime::ParseHexImage(kRequests[data[i] % std::size(kRequests)]);
    for (std::size_t k = i + 1; k < i + length; ++k) {
      const auto byte = static_cast<unsigned char>(data[k]);
      // No STX (a frame start), no ACK/NAK (requests of their own), no WAKEUP (kept).
      if (byte != si::kSTX && byte != si::kACK && byte != si::kNAK && byte != si::kWAKEUP)
        stream.push_back(static_cast<char>(byte));
    }
    i += length;
    stream += frame;
    std::size_t start = frame.find_first_not_of('\xFF');
    if (frame[start] == si::kSTX) ++start;
    std::string body = frame.substr(start);
    if (si::IsExtendedInstruction(static_cast<unsigned char>(body[0])))
      expected.push_back(body.substr(0, 1) + body.substr(2, static_cast<unsigned char>(body[1])));
    else if (body.size() == 1)
      expected.push_back(body);
    else
      expected.push_back(body.substr(0, 1) + si::Unescape(body.substr(1, body.size() - 2)));
  }
  // Bursts of 1 to 16 bytes.
  std::uint32_t seed = data[0] * 2654435761u + 1;
  std::size_t got = 0;
  for (std::size_t at = 0; at < stream.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t burst = std::min<std::size_t>(1 + (seed >> 16) % 16, stream.size() - at);
    w.rig.line->Arrive(stream.substr(at, burst));
    at += burst;
    for (std::string request; !(request = w.requests.Next(w.rig.slot)).empty(); ++got) {
      if (got >= expected.size() || request != expected[got])
        Fail("request " + std::to_string(got) + " wrong or unexpected", request);
      w.Serve(request);
    }
  }
  if (got != expected.size()) Fail("requests lost: " + std::to_string(expected.size() - got), stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World world;
  if (data[0] & 1)
    StructuredRun(world, data, size);
  else
    RawRun(world, data, size);
  return 0;
}

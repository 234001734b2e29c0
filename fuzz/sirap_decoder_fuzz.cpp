// libFuzzer target: the SIRAP receive buffer of one inbound connection (net/).
//
// Input: one mode byte, then the data.
//
// Mode bit 0 clear: the data is what the connection receives. It is given to three buffers:
// in one piece; in pieces cut where a generator seeded by the mode byte says, each followed
// by taking out what is complete; and in pieces of at most the free space of a small buffer
// (the reader that never overfills it). Then all three must give the same punches and skip
// the same bytes, every byte must be accounted for (15 per v1 punch, 36 per v2 punch, the
// rest skipped), nothing must be dropped, a drained buffer must hold less than one v2
// message, and after the end of the connection nothing may be left.
//
// Mode bit 0 set: the data describes punches (per punch: a selector byte with the version
// and the length of the unknown bytes before it, code, chip, time and sub-second bytes, then
// the unknown bytes, taken from values that begin no message). Their messages are sent
// between the unknown bytes, cut where the generator says. Then every punch must come out
// exactly once, in order, with the fields its message carries, and exactly the unknown bytes
// must have been skipped.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/punch_record.h"
#include "host/date.h"
#include "host/fake_clock.h"
#include "net/sirap_encoder.h"
#include "net/sirap_message.h"
#include "net/sirap_receive_buffer.h"
#include "runtime/app_paths.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "ui/scripted_window.h"

namespace {

using net::SirapReceived;
using net::SirapReceiveBuffer;
using net::SirapVersion;

struct World {
  World() { log.KeepInMemory(); }
  host::FakeClock clock;
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  runtime::Log log{clock, window, paths};
};

[[noreturn]] void Fail(const char* what, std::string_view bytes) {
  std::fprintf(stderr, "sirap_decoder_fuzz: %s: %s\n", what,
               runtime::HexDump(bytes, true, 512).c_str());
  std::abort();
}

// Piece lengths 1 to 64 from a small generator.
struct Cutter {
  explicit Cutter(std::uint8_t seed) : state(0x9E3779B9u ^ (seed * 0x01000193u)) {}
  std::size_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return 1 + state % 64;
  }
  std::uint32_t state;
};

bool SamePunch(const SirapReceived& a, const SirapReceived& b) {
  return a.version == b.version && a.punch.CodeNr == b.punch.CodeNr &&
         a.punch.ChipNr == b.punch.ChipNr && a.punch.StationMode == b.punch.StationMode &&
         a.punch.PunchTime == b.punch.PunchTime && a.punch.PunchSubSec == b.punch.PunchSubSec;
}

bool SameList(const std::vector<SirapReceived>& a, const std::vector<SirapReceived>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SamePunch(a[i], b[i])) return false;
  }
  return true;
}

void Drain(SirapReceiveBuffer& buffer, std::vector<SirapReceived>& out, std::string_view input) {
  while (auto received = buffer.Next()) {
    const core::PunchRecord& p = received->punch;
    if (p.CodeNr < 0 || p.CodeNr > 0xFFFF || p.ChipNr < 0 || p.ChipNr > 0xFFFFFF ||
        p.PunchSubSec < 0 || p.PunchSubSec > 255) {
      Fail("a punch field out of its range", input);
    }
    out.push_back(*received);
  }
}

// Feeds the stream in pieces cut by `cutter` (or, with `within_space`, never more than the
// buffer's free space); returns the punches.
std::vector<SirapReceived> FeedInPieces(SirapReceiveBuffer& buffer, std::string_view stream,
                                        Cutter cutter, bool within_space) {
  std::vector<SirapReceived> out;
  std::size_t at = 0;
  while (at < stream.size()) {
    std::size_t length = std::min(cutter.Next(), stream.size() - at);
    if (within_space) length = std::min(length, buffer.Space());
    if (buffer.Append(stream.substr(at, length)) != length) Fail("bytes dropped", stream);
    at += length;
    Drain(buffer, out, stream);
    if (buffer.Size() >= net::kSirapV2Size) Fail("a drained buffer holds a message", stream);
  }
  buffer.Finish();
  Drain(buffer, out, stream);
  if (buffer.Size() != 0) Fail("bytes left after the end", stream);
  return out;
}

void RawStream(std::uint8_t mode, std::string_view stream) {
  World world;
  SirapReceiveBuffer whole(world.clock, world.log, "Source", stream.size() + 64);
  std::vector<SirapReceived> expected;
  if (whole.Append(stream) != stream.size()) Fail("bytes dropped", stream);
  Drain(whole, expected, stream);
  whole.Finish();
  Drain(whole, expected, stream);
  if (whole.Size() != 0) Fail("bytes left after the end", stream);

  std::uint64_t accounted = whole.SkippedBytes();
  for (const SirapReceived& r : expected) {
    accounted += r.version == SirapVersion::kV1 ? net::kSirapPunchSize : net::kSirapV2Size;
  }
  if (accounted != stream.size()) Fail("bytes not accounted for", stream);

  SirapReceiveBuffer cut(world.clock, world.log, "Source", stream.size() + 64);
  if (!SameList(FeedInPieces(cut, stream, Cutter(mode), false), expected) ||
      cut.SkippedBytes() != whole.SkippedBytes()) {
    Fail("pieces give other punches", stream);
  }
  SirapReceiveBuffer small(world.clock, world.log, "Source", 64);
  if (!SameList(FeedInPieces(small, stream, Cutter(mode), true), expected) ||
      small.SkippedBytes() != whole.SkippedBytes()) {
    Fail("a small buffer gives other punches", stream);
  }
}

void Structured(std::uint8_t mode, std::string_view data) {
  World world;
  const double today = std::floor(world.clock.Now());
  std::string stream;
  std::vector<SirapReceived> expected;
  std::uint64_t unknown = 0;
  std::size_t at = 0;
  auto byte = [&]() -> std::uint8_t {
    return at < data.size() ? static_cast<std::uint8_t>(data[at++]) : 0;
  };
  while (at < data.size()) {
    const std::uint8_t selector = byte();
    const SirapVersion version = (selector & 1) != 0 ? SirapVersion::kV2 : SirapVersion::kV1;
    const std::size_t garbage = selector >> 2;
    core::PunchRecord punch;
    punch.CodeNr = byte() | (byte() << 8);
    punch.ChipNr = byte() | (byte() << 8) | (byte() << 16);
    punch.StationMode = 2;
    const std::uint32_t seconds = (byte() | (byte() << 8) | (byte() << 16)) % 86400;
    const int days_back = byte() % 9 - 1;
    const double date = (selector & 2) != 0 ? host::kYear2000Date : today - days_back;
    punch.PunchTime = date + seconds / host::kSecondsPerDay;
    punch.PunchSubSec = byte();
    for (std::size_t i = 0; i < garbage; ++i) {
      // 21 to 255: no byte that begins a message.
      stream.push_back(static_cast<char>(21 + byte() % 235));
    }
    unknown += garbage;
    const std::string message = net::BuildSirapMessage(punch, version, 0, false).bytes;
    stream += message;
    const SirapReceived decoded{
        net::DecodeSirapPunch(std::string_view(message).substr(message.size() - 15), version,
                              today),
        version};
    if (decoded.punch.CodeNr != punch.CodeNr || decoded.punch.ChipNr != punch.ChipNr ||
        host::FormatHms(decoded.punch.PunchTime) != host::FormatHms(punch.PunchTime)) {
      Fail("a message does not carry its punch", message);
    }
    expected.push_back(decoded);
  }
  SirapReceiveBuffer buffer(world.clock, world.log, "Source");
  if (!SameList(FeedInPieces(buffer, stream, Cutter(mode), true), expected)) {
    Fail("a punch lost, doubled or changed", stream);
  }
  if (buffer.SkippedBytes() != unknown) Fail("other bytes skipped than the unknown", stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((mode & 1) == 0) {
    RawStream(mode, rest);
  } else {
    Structured(mode, rest);
  }
  return 0;
}

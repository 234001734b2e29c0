// libFuzzer target: the receiving side of a TcpIp source (net/tcpip_source_receive) on the
// real reader (ComRead, SiMessages, the punch intake), two inbound connections taking turns.
//
// Input: one mode byte, then the data.
//
// Mode bit 0 set: the data describes what two connections send (per item a selector byte:
// bit 0 the connection, bits 1-2 the kind: 0 and 1 a D3mod record whose code, chip, time and
// sub-second follow in six bytes, 2 unknown bytes (printable ones but "#" and "E", as many as
// bits 3-7 say, plus one), 3 a heartbeat "EthRS"). Each connection's bytes are cut into pieces
// where a generator seeded by the mode byte says (at most three empty turns in a row), one piece
// per connection and polling tick. Every record must become its punch exactly once, in the order
// its connection sent it, and nothing may be discarded or left waiting at the end.
//
// Mode bit 0 clear: the data is raw turns (per turn a header byte: bit 7 the connection, bit
// 6 a polling tick passes first, bits 0-5 the count of bytes that follow).
//
// Either way, after every turn the connection's buffer holds at most its limit and the source
// buffer is empty again, no turn moves the clock (nothing sleeps), and after the input the
// buffers empty within the wait of an incomplete rest.

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "fuzz_temp_folder.h"
#include "../tests/support/tcpip_source_world.h"
#include "runtime/hex.h"

namespace {

using testing_support::TcpIpSourceWorld;

constexpr std::array<int, 2> kSockets = {5, 9};

using fuzz_support::TempFolder;

const std::string& Folder() {
  static const TempFolder base("tcpip_source_fuzz");
  return base.path;
}

// Which punch came from which connection.
using Punch = std::tuple<std::int32_t, std::int32_t, std::int32_t>;  // chip, code, sub-second

struct Rig : TcpIpSourceWorld {
  Rig() : TcpIpSourceWorld(Folder()) {
    log.KeepInMemory();
    slots.station_heard = [this](const core::PunchRecord& r) {
      from[current].push_back({r.ChipNr, r.CodeNr, r.PunchSubSec});
    };
  }
  // One turn; checks what must hold after every turn.
  void Turn(std::size_t connection, std::string_view arrived) {
    current = connection;
    const double before = clock.Now();
    Receive(kSockets[connection], arrived);
    const net::ConnectionBuffer& buffer = buffers[kSockets[connection]];
    if (buffer.bytes.size() > net::kConnectionBufferLimit)
      Fail("buffer past its limit", buffer.bytes);
    if (!slots.source_buffer.empty()) Fail("source buffer left filled", slots.source_buffer);
    if (clock.Now() != before) Fail("a turn slept", arrived);
  }
  // Turns without bytes until the rests have had their wait; then nothing may be left.
  void Drain() {
    const int ticks = receive.WaitLimitMs() / slots.PollingIntervalMs() + 2;
    for (int tick = 0; tick < ticks; ++tick) {
      Tick();
      Turn(0, {});
      Turn(1, {});
    }
    for (int socket : kSockets) {
      if (!buffers[socket].bytes.empty()) Fail("bytes left after the wait", buffers[socket].bytes);
    }
  }
  // Shows the end of the log and the bytes, and ends the run.
  [[noreturn]] void Fail(const char* what, std::string_view a, std::string_view b = {}) const {
    const std::string& text = log.memory();
    std::fprintf(stderr, "%s\ntcpip_source_fuzz: %s\n  A: %s\n  B: %s\n",
                 text.substr(text.size() - std::min<std::size_t>(text.size(), 6000)).c_str(), what,
                 runtime::HexDump(a, true, 512).c_str(), runtime::HexDump(b, true, 512).c_str());
    std::abort();
  }
  std::size_t current = 0;
  std::array<std::vector<Punch>, 2> from;
};

// Piece lengths 0 to 32 (0: nothing this turn, never more than three times in a row).
struct Cutter {
  explicit Cutter(std::uint32_t seed) : state(0x9E3779B9u ^ (seed * 0x01000193u)) {}
  std::size_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::size_t length = state % 33;
    if (length == 0 && ++empty_turns > 3) length = 1;
    if (length != 0) empty_turns = 0;
    return length;
  }
  std::uint32_t state;
  int empty_turns = 0;
};

void Structured(std::uint8_t mode, std::string_view data) {
  Rig rig;
  std::array<std::string, 2> streams;
  std::array<std::vector<Punch>, 2> expected;
  std::size_t at = 0;
  auto byte = [&]() -> std::uint8_t {
    return at < data.size() ? static_cast<std::uint8_t>(data[at++]) : 0;
  };
  const double today = std::floor(rig.clock.Now());
  while (at < data.size()) {
    const std::uint8_t selector = byte();
    const std::size_t connection = selector & 1;
    std::string& stream = streams[connection];
    switch ((selector >> 1) & 3) {
      case 0:
      case 1: {
        core::PunchRecord punch;
        punch.CodeNr = 1 + byte() % 255;
        punch.ChipNr = 500000 + (byte() | (byte() << 8) | ((byte() & 0x3F) << 16));
        punch.StationMode = 2;
        // Around the clock's time, so that the intake has nothing to say about its age.
        punch.PunchTime = today + (36000 - byte() % 8) / host::kSecondsPerDay;
        punch.PunchSubSec = byte();
        stream += si::BuildTransRec(punch, true, true, 0);
        expected[connection].push_back({punch.ChipNr, punch.CodeNr, punch.PunchSubSec});
        break;
      }
      case 2:
        for (int i = 0; i <= selector >> 3; ++i) {
          // Printable bytes, none of which begins a frame, a radio packet ("#QVRTK") or a
          // heartbeat (that might wait for its rest at the end and be discarded).
          const char c = static_cast<char>(' ' + byte() % 95);
          stream.push_back(c == '#' || c == 'E' ? '*' : c);
        }
        break;
      default:
        stream += net::kHeartbeat;
        break;
    }
  }

  std::array<Cutter, 2> cutters = {Cutter(mode), Cutter(mode * 31u + 7)};
  std::array<std::size_t, 2> sent = {0, 0};
  while (sent[0] < streams[0].size() || sent[1] < streams[1].size()) {
    for (std::size_t connection : {0u, 1u}) {
      const std::size_t length = cutters[connection].Next();
      const std::string_view piece =
          std::string_view(streams[connection])
              .substr(std::min(sent[connection], streams[connection].size()), length);
      sent[connection] += piece.size();
      rig.Turn(connection, piece);
    }
    rig.Tick();
  }
  rig.Drain();
  for (std::size_t connection : {0u, 1u}) {
    if (rig.from[connection] != expected[connection])
      rig.Fail("a record lost, doubled or changed", streams[0], streams[1]);
  }
  if (rig.log.memory().find("Discarding remaining buffer!") != std::string::npos)
    rig.Fail("bytes discarded", streams[0], streams[1]);
}

void RawTurns(std::string_view data) {
  Rig rig;
  for (std::size_t i = 0; i < data.size();) {
    const auto header = static_cast<std::uint8_t>(data[i++]);
    const std::size_t length = std::min<std::size_t>(header & 0x3F, data.size() - i);
    if ((header & 0x40) != 0) rig.Tick();
    rig.Turn((header & 0x80) != 0 ? 1 : 0, data.substr(i, length));
    i += length;
  }
  rig.Drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((mode & 1) != 0) {
    Structured(mode, rest);
  } else {
    RawTurns(rest);
  }
  return 0;
}

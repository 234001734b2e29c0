// Bursts of punch frames from a station in which some frames are damaged on the way: the
// damaged frame may be lost, but it never becomes a wrong punch and never takes the frames
// around it with it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/punch_record.h"
#include "host/date.h"
#include "runtime/hex.h"
#include "si/si_codec.h"
#include "support/source_stream_world.h"

namespace {

using testing_support::SourceStreamWorld;

enum class Damage { kNone, kLostMiddleByte, kLostEtx, kLostStx, kPause, kBadCrc };

struct SentFrame {
  std::string bytes;    // as on the line: WAKEUP STX D3 0D ... CRC ETX
  std::string message;  // what ComRead hands on for it
  Damage damage = Damage::kNone;
};

// Punch frames of chips 2100000 and up, with changing sub-seconds: D3mod frames from control
// 31, or plain D3 frames from control 723 (whose code bytes 02 D3 look like a frame start).
std::vector<SentFrame> Burst(int count, int damage_every, int code) {
  const Damage kInTurn[] = {Damage::kLostMiddleByte, Damage::kLostEtx, Damage::kLostStx,
                            Damage::kPause, Damage::kBadCrc};
  std::vector<SentFrame> frames;
  for (int i = 0; i < count; ++i) {
    core::PunchRecord punch;
    punch.CodeNr = code;
    const bool with_mode = code == 31;
    punch.ChipNr = 2100000 + i;
    punch.StationMode = 2;
    punch.PunchTime = host::DateFromYmd(2024, 5, 1) + (10 * 3600.0 + i) / host::kSecondsPerDay;
    punch.PunchSubSec = (i * 37) % 256;
    SentFrame frame;
    frame.bytes = si::BuildTransRec(punch, with_mode, /*framed=*/true, i);
    frame.message = si::BuildTransRec(punch, with_mode, /*framed=*/false, i);
    if (i % damage_every == damage_every - 1)
      frame.damage = kInTurn[(i / damage_every) % std::size(kInTurn)];
    switch (frame.damage) {
      case Damage::kLostMiddleByte:
        frame.bytes.erase(9, 1);  // a chip byte
        break;
      case Damage::kLostEtx:
        frame.bytes.pop_back();
        break;
      case Damage::kLostStx:
        frame.bytes.erase(1, 1);
        break;
      case Damage::kBadCrc:
        frame.bytes[frame.bytes.size() - 2] ^= 0x5A;
        break;
      default:
        break;
    }
    frames.push_back(frame);
  }
  return frames;
}

struct Received {
  std::map<std::string, int> count;  // by message
};

// Plays the frames on the line in reads of the given sizes (cycled), as the polling tick
// does: each tick reads until ComRead hands on nothing. A paused frame is sent in two parts
// 250 ms apart, with the ticks in between.
Received Play(const std::vector<SentFrame>& frames, const std::vector<std::size_t>& read_sizes) {
  SourceStreamWorld world;
  world.log.KeepInMemory();
  Received received;
  std::size_t next_size = 0;
  auto tick = [&]() {
    for (int calls = 0; calls < 1000; ++calls) {
      const std::string message = world.Read();
      if (message.empty() && world.line->Drained()) return;
      if (!message.empty()) ++received.count[message];
    }
    FAIL() << "a tick never ends";
  };
  auto send = [&](const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t size = std::min(read_sizes[next_size++ % read_sizes.size()],
                                        bytes.size() - at);
      world.line->Arrive(bytes.substr(at, size));
      at += size;
    }
    tick();
  };
  std::string pending;
  for (const SentFrame& frame : frames) {
    if (frame.damage != Damage::kPause) {
      pending += frame.bytes;
      continue;
    }
    send(pending + frame.bytes.substr(0, 12));
    pending = frame.bytes.substr(12);
    for (int i = 0; i < 3; ++i) {  // 250 ms of ticks without bytes
      world.clock.Advance(0.075);
      tick();
    }
    world.clock.Advance(0.025);
  }
  send(pending);
  for (int i = 0; i < 100; ++i) {  // quiet: what waits is handled, or runs out of time
    world.clock.Advance(0.075);
    tick();
  }
  return received;
}

TEST(SourceStreamDamage, ADamagedFrameCostsAtMostItself) {
  const std::vector<std::vector<std::size_t>> kReadSizes = {
      {20}, {19}, {1}, {7, 33}, {64}, {23, 5, 41}, {4000}};
  for (int code : {31, 723})
  for (const auto& sizes : kReadSizes) {
    const std::vector<SentFrame> frames = Burst(150, 7, code);
    SCOPED_TRACE("code " + std::to_string(code) + ", first read size " + std::to_string(sizes[0]));
    const Received received = Play(frames, sizes);
    std::map<std::string, const SentFrame*> sent;
    for (const SentFrame& frame : frames) sent[frame.message] = &frame;
    for (const auto& [message, count] : received.count) {
      // Read a byte at a time, a frame without its STX is no frame, and its bytes may read as
      // a lone ACK or NAK; what matters are punches.
      if (message[0] != '\xD3') continue;
      ASSERT_TRUE(sent.count(message)) << "a wrong punch: " << runtime::HexDump(message, false);
      EXPECT_EQ(count, 1) << "a doubled punch: " << runtime::HexDump(message, false);
    }
    for (const SentFrame& frame : frames) {
      const bool arrived = received.count.count(frame.message) > 0;
      switch (frame.damage) {
        case Damage::kNone:
        case Damage::kPause:  // arrives whole, with its mode and sub-second
          EXPECT_TRUE(arrived) << runtime::HexDump(frame.bytes, false);
          break;
        case Damage::kLostMiddleByte:
        case Damage::kBadCrc:
          EXPECT_FALSE(arrived) << runtime::HexDump(frame.bytes, false);
          break;
        default:  // its CRC still holds: it may arrive
          break;
      }
    }
  }
}

}  // namespace

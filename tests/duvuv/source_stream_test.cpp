#include "duvuv/source_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/date.h"
#include "runtime/hex.h"
#include "support/source_stream_world.h"
#include "support/stream_progress.h"

namespace {

using testing_support::SourceStreamWorld;
using testing_support::StreamStep;
using Role = SourceStreamWorld::Role;

std::string Bytes(std::string_view hex) {
  return runtime::ParseHexImage(hex);
}
std::string Hex(std::string_view bytes) {
  return runtime::HexDump(bytes, false);
}

const std::string kPunchFrame = Bytes("02 D3 0D 00 1F 00 01 E2 40 02 8C A0 00 00 00 00 94 82 03");
const std::string kPunch = Bytes("D3 00 1F 00 01 E2 40 02 8C A0 00 00 00 00");

bool Logged(const SourceStreamWorld& world, const std::string& text) {
  return world.log.messages().size() > 0 &&
         std::any_of(world.log.messages().entries().begin(), world.log.messages().entries().end(),
                     [&](const auto& entry) { return entry.text.find(text) != std::string::npos; });
}

TEST(SourceStream, ASlotThatIsNotConnectedReadsNothing) {
  SourceStreamWorld world;
  world.line->Arrive(kPunchFrame);
  bool push_flag = false;
  EXPECT_EQ(world.stream.ComRead(2, true, push_flag, -1, 19), "");
  EXPECT_EQ(world.line->arrivals.size(), 1u);
}

TEST(SourceStream, WithoutParsingTheBytesComeAsRead) {
  SourceStreamWorld world;
  const std::string bytes = Bytes("FF FF") + kPunchFrame;
  world.line->Arrive(bytes);
  EXPECT_EQ(Hex(world.Read(/*parse=*/false)), Hex(bytes));
}

TEST(SourceStream, TakingSourceBufferForAFrameSetsThePushFlag) {
  for (Role role : {Role::kSource, Role::kTcpIp}) {
    SourceStreamWorld world(role);
    world.slots.source_buffer = kPunchFrame;
    bool push_flag = false;
    EXPECT_EQ(Hex(world.stream.ComRead(0, true, push_flag, -1, 19)), Hex(kPunch));
    // A TcpIp source takes its buffer on every call, which is no news.
    EXPECT_EQ(push_flag, role == Role::kSource);
    EXPECT_EQ(world.LogText().find("Source.ReadBuf: [19] 02 D3") != std::string::npos,
              role == Role::kSource);
  }
}

// How long a call waits: one polling interval for a short queue, one more when a TinyMesh
// length byte announces much more than is queued, and the empty-frame sleep.
TEST(SourceStream, WaitsAreBoundedByThePollingInterval) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: nothing arrives
    int min_bytes;
    int polling_ms;
    int waited_ms;
  };
  const Case cases[] = {
      {"whole frame queued", kPunchFrame, 19, 75, 0},
      {"nothing queued", "", 19, 75, 0},
      {"nothing queued, calibration reply awaited", "", 140, 75, 75},
      {"short queue", Bytes("06"), 19, 75, 75},
      {"length byte beyond the queue", Bytes("40") + std::string(10, 'x'), 19, 75, 150},
      // No TinyMesh packet is longer than 0x95 bytes: WAKEUP and an instruction byte at
      // the front announce nothing to wait for.
      {"WAKEUP in front", Bytes("FF") + kPunchFrame, 19, 75, 0},
      {"frame without STX", kPunchFrame.substr(1), 19, 75, 75},
      {"incomplete frame", kPunchFrame.substr(0, 8), 19, 75, 75 + 150},
      {"incomplete frame, fast polling", kPunchFrame.substr(0, 8), 19, 50, 50 + 100},
  };
  for (const Case& c : cases) {
    SourceStreamWorld world;
    world.slots.SetPollingInterval(c.polling_ms);
    if (!c.bytes.empty()) world.line->Arrive(c.bytes);
    const double start = world.clock.Now();
    world.Read(true, c.min_bytes);
    EXPECT_EQ(std::lround((world.clock.Now() - start) * host::kSecondsPerDay * 1000), c.waited_ms)
        << c.name;
  }
}

TEST(SourceStream, ConsumedTinyMeshPacketsAreFollowedByAnotherRead) {
  SourceStreamWorld world;
  // The decoder takes every read that begins with a length byte of 35 as event packets.
  world.decoders.tinymesh = [](std::string& work) {
    if (work[0] != 35) return false;
    work.clear();
    return true;
  };
  world.line->Arrive(std::string(1, 35) + std::string(34, 'x'));
  world.line->Arrive(kPunchFrame);
  EXPECT_EQ(Hex(world.Read()), Hex(kPunch));
  EXPECT_EQ(world.decoders.tinymesh_inputs.size(), 2u);
}

TEST(SourceStream, ADecoderThatConsumesForeverCannotHoldTheCall) {
  SourceStreamWorld world;
  world.decoders.tinymesh = [](std::string& work) {
    work.clear();
    return true;
  };
  for (int i = 0; i < 20; ++i) world.line->Arrive(kPunchFrame);
  EXPECT_EQ(world.Read(), "");
  EXPECT_LE(world.decoders.tinymesh_inputs.size(), 10u);
  EXPECT_GE(world.line->arrivals.size(), 10u);
}

TEST(SourceStream, TheTinyMeshPayloadIsRecognised) {
  SourceStreamWorld world;
  // A serial-data packet: the decoder strips its 18-byte header.
  world.decoders.tinymesh = [](std::string& work) {
    if (work.size() < 19 || work.compare(1, 4, "QVRT") != 0) return false;
    work.erase(0, 18);
    return true;
  };
  std::string packet = std::string(1, static_cast<char>(18 + kPunchFrame.size())) + "QVRT" +
                       std::string(13, '\x01') + kPunchFrame;
  world.line->Arrive(packet);
  EXPECT_EQ(Hex(world.Read()), Hex(kPunch));
}

TEST(SourceStream, AStatusPacketAfterNoiseGoesBackToTheDecoder) {
  SourceStreamWorld world;
  world.line->Arrive("AB#QVRTK" + std::string(27, '\x01'));
  EXPECT_EQ(world.Read(), "");
  ASSERT_EQ(world.decoders.tinymesh_inputs.size(), 2u);
  EXPECT_EQ(world.decoders.tinymesh_inputs[1].substr(0, 6), "#QVRTK");
}

TEST(SourceStream, TheIdentificationOfAKnownDeviceAsksNothing) {
  SourceStreamWorld world;
  world.decoders.microgate_known = true;
  world.line->Arrive("\x17R  000E REI2 V1.0\r\n  ");
  EXPECT_EQ(world.Read(), "");
  EXPECT_EQ(world.decoders.records.size(), 1u);
  EXPECT_FALSE(world.slots.ping_due);
}

TEST(SourceStream, AnOverfullSourceBufferLosesItsOldestBytes) {
  SourceStreamWorld world;
  world.slots.source_buffer = std::string(5000, 'A') + Bytes("03");
  world.Read();
  EXPECT_LE(world.slots.source_buffer.size(), duvuv::kSourceBufferLimit);
  EXPECT_TRUE(Logged(world, "Source.WARNING: SourceBuffer overflow! (discarded 905 bytes)"));
}

// A backlog read at once is dumped at every step while it drains: each dump shows the count
// and the first bytes only, so the log grows with the traffic, not with its square.
TEST(SourceStream, BufferDumpsOfABacklogStaySmall) {
  SourceStreamWorld world;
  world.flags.debug = true;
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += kPunchFrame;
  world.line->Arrive(burst);
  int messages = 0;
  while (!world.Read().empty()) ++messages;
  EXPECT_EQ(messages, 200);

  const std::string log = world.LogText();
  EXPECT_NE(log.find("Source.PushBuf: [3781] 02 D3 0D"), std::string::npos);
  EXPECT_NE(log.find("Source.ReadBuf: [3781] 02 D3 0D"), std::string::npos);
  std::size_t dumps = 0;
  for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string_view line = std::string_view(log).substr(at, end - at);
    if (line.find("Buf: ") == std::string_view::npos) continue;
    ++dumps;
    EXPECT_LE(line.size(), 26 + 16 + 7 + 3 * duvuv::kDumpLimit + 4) << line.substr(0, 60);
  }
  EXPECT_GE(dumps, 3u * 199);
}

// Noise after every frame goes behind what waits in SourceBuffer, and SourceBuffer is only
// taken when a read does not begin with a frame: a line that always does would let it grow
// without end. Once it is nearly full, reads take no more than it can keep (the rest stays
// queued); a read that then begins in the noise takes it, and it goes as an unknown message.
TEST(SourceStream, NoiseBehindFramesCannotGrowSourceBufferWithoutBound) {
  SourceStreamWorld world;
  world.slots.source_buffer = "waiting";
  const std::string noise(40, 'x');
  for (int i = 0; i < 150; ++i) {
    world.line->Arrive(kPunchFrame + noise);
    std::string message;
    for (int calls = 0; calls < 4 && message.empty(); ++calls) message = world.Read();
    ASSERT_EQ(Hex(message), Hex(kPunch)) << i;
    ASSERT_LE(world.slots.source_buffer.size(), duvuv::kSourceBufferLimit) << i;
  }
  EXPECT_TRUE(Logged(world, "Source.ERROR: Unknown message format! ('waitingxxxx"));
}

// A burst queued far beyond what SourceBuffer can keep (a program that stalled, a fast
// link): reads take what fits, and every frame is handed on.
TEST(SourceStream, ALargeQueueIsReadAsSourceBufferHasRoom) {
  SourceStreamWorld world;
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += kPunchFrame;
  world.line->Arrive(burst);
  int messages = 0;
  for (int calls = 0; calls < 3000 && !world.line->Drained(); ++calls) {
    if (!world.Read().empty()) ++messages;
  }
  while (!world.Read().empty()) ++messages;
  EXPECT_EQ(messages, 1000);
  EXPECT_FALSE(Logged(world, "SourceBuffer overflow!"));
}

// Random streams, biased towards the bytes that frames are made of, never stop the
// recogniser: every burst is read, SourceBuffer stays within its limit, and the stream comes
// to rest once the input ends.
TEST(SourceStream, RandomStreamsAlwaysMakeProgress) {
  const unsigned char kFrameBytes[] = {0x02, 0x03, 0x06, 0x10, 0x15, 0xFF, 0xD3,
                                       0x0D, 0x53, 0x83, 0x38, 0x00, 0x14, 0x20};
  std::mt19937 random(20240501);
  for (Role role : {Role::kSource, Role::kTarget, Role::kTcpIp}) {
    for (int run = 0; run < 60; ++run) {
      std::vector<StreamStep> steps(1 + random() % 12);
      for (StreamStep& step : steps) {
        step.push = random() % 4 == 0;
        const std::size_t size = random() % 3 == 0 ? random() % 200 : random() % 24;
        for (std::size_t i = 0; i < size; ++i) {
          step.bytes.push_back(static_cast<char>(
              random() % 2 ? kFrameBytes[random() % sizeof kFrameBytes] : random() % 256));
        }
      }
      SourceStreamWorld world(role);
      world.decoders.microgate_known = run % 2 == 1;
      EXPECT_EQ(testing_support::CheckStreamProgress(world, steps, true, run % 5 ? 19 : 140), "")
          << "role " << static_cast<int>(role) << ", run " << run;
    }
  }
}

}  // namespace

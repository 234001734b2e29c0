#include "net/tcpip_source_receive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "support/tcpip_source_world.h"
#include "support/temp_folder.h"

namespace {

using testing_support::TcpIpSourceWorld;

struct World : testing_support::TempFolder, TcpIpSourceWorld {
  World() : TcpIpSourceWorld(path()) {}

  int Count(const std::string& text) const {
    const std::string log = LogText();
    int count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  bool Troubled() const { return Count(".WARNING") + Count(".ERROR") > 0; }
};

constexpr int kA = 7;  // two inbound connections
constexpr int kB = 12;

const char kHeartbeatLine[] = "Source.SocketCheck: Received heartbeat ping from Serial2Ethernet";

// One connection's reads, one per polling tick, whatever the cut: every record becomes its
// punch once, in order, heartbeats are taken out, and nothing is left waiting.
TEST(TcpIpSourceReceive, EveryCutOfAConnectionsBytesGivesEachRecordOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::int32_t> chips;
    int heartbeats = 0;
    bool clean = true;  // no warning or error line
  };
  World w;  // the records' bytes only
  const std::string r1 = w.Record(600001, 31);
  const std::string r2 = w.Record(600002, 32);
  const std::string bare = r1.substr(1);  // without its wake-up byte: STX D3 0D ...
  std::vector<std::string> bytewise;
  for (char c : r1) bytewise.emplace_back(1, c);

  const std::vector<Case> cases = {
      {"whole", {r1}, {600001}},
      {"first byte alone", {r1.substr(0, 1), r1.substr(1)}, {600001}},
      {"cut in the header", {r1.substr(0, 3), r1.substr(3)}, {600001}},
      {"cut before the CRC", {r1.substr(0, 17), r1.substr(17)}, {600001}},
      {"three pieces", {r1.substr(0, 5), r1.substr(5, 7), r1.substr(12)}, {600001}},
      {"a byte per tick", bytewise, {600001}},
      {"two in one read", {r1 + r2}, {600001, 600002}},
      {"the second cut", {r1 + r2.substr(0, 8), r2.substr(8)}, {600001, 600002}},
      {"noise in front", {"abc" + r1}, {600001}, 0, false},
      {"noise and a short frame start",
       {"x" + bare.substr(0, 4), bare.substr(4)},
       {600001},
       0,
       false},
      {"noise and a lone STX",
       {"xyz" + bare.substr(0, 1), bare.substr(1, 4), bare.substr(5)},
       {600001},
       0,
       false},
      {"noise behind a record",
       {r1 + "q" + r2.substr(1, 4), r2.substr(5)},
       {600001, 600002},
       0,
       false},
      {"heartbeat in front", {"EthRS" + r1}, {600001}, 1},
      {"heartbeat cut", {"Eth", "RS" + r1}, {600001}, 1},
      {"heartbeat behind a record, cut", {r1 + "EthR", "S" + r2}, {600001, 600002}, 1},
      {"heartbeats between records", {r1 + "EthRS" + r2 + "EthRSEthRS"}, {600001, 600002}, 3},
  };
  for (const Case& c : cases) {
    World world;
    for (const std::string& read : c.reads) {
      world.Receive(kA, read);
      world.Tick();
    }
    EXPECT_EQ(world.Chips(), c.chips) << c.name;
    EXPECT_EQ(world.Count(kHeartbeatLine), c.heartbeats) << c.name;
    EXPECT_EQ(world.buffers[kA].bytes, "") << c.name;
    EXPECT_EQ(world.Count("Discarding remaining buffer!"), 0) << c.name;
    if (c.clean) {
      EXPECT_FALSE(world.Troubled()) << c.name << "\n" << world.LogText();
    }
  }
}

// Two clients whose reads take turns: each one's bytes stay its own, the source buffer is
// empty between turns, and a turn never sleeps (the tick goes on at once).
TEST(TcpIpSourceReceive, ConnectionsTakingTurnsKeepTheirOwnBytes) {
  World w;
  const std::string r1 = w.Record(600001, 31);
  const std::string r2 = w.Record(600002, 32);
  const std::string r3 = w.Record(600003, 33);
  const struct {
    int socket;
    std::string read;
  } turns[] = {
      {kA, r1.substr(0, 7)},  {kB, r2.substr(0, 12)}, {kA, ""},
      {kB, r2.substr(12, 3)}, {kA, r1.substr(7)},     {kB, r2.substr(15) + r3.substr(0, 3)},
      {kA, "EthRS"},          {kB, r3.substr(3)},
  };
  for (const auto& turn : turns) {
    const double before = w.clock.Now();
    w.Receive(turn.socket, turn.read);
    EXPECT_EQ(w.clock.Now(), before);
    EXPECT_EQ(w.slots.source_buffer, "");
    w.Tick();
  }
  EXPECT_EQ(w.Chips(), (std::vector<std::int32_t>{600001, 600002, 600003}));
  EXPECT_EQ(w.Count(kHeartbeatLine), 1);
  EXPECT_FALSE(w.Troubled()) << w.LogText();
}

// A heartbeat alone, with no heartbeat for more than five minutes, asks for a ping; one
// followed by a record, or after a recent heartbeat, does not.
TEST(TcpIpSourceReceive, HeartbeatAloneAfterASilenceMakesAPingDue) {
  struct Case {
    const char* name;
    int minutes_since_last;  // -1: never one before
    bool record_behind;
    bool ping_due;
  };
  const Case cases[] = {
      {"first heartbeat", -1, false, true},
      {"after 6 minutes", 6, false, true},
      {"after 4 minutes", 4, false, false},
      {"after 6 minutes, a record behind", 6, true, false},
  };
  for (const Case& c : cases) {
    World w;
    if (c.minutes_since_last >= 0) {
      w.Receive(kA, "EthRS");
      w.clock.Advance(c.minutes_since_last * 60.0);
    }
    w.slots.ping_due = false;
    w.Receive(kA, c.record_behind ? "EthRS" + w.Record(600001, 31) : "EthRS");
    EXPECT_EQ(w.slots.ping_due, c.ping_due) << c.name;
    EXPECT_EQ(w.punches.size(), c.record_behind ? 1u : 0u) << c.name;
    const auto entry = w.registry.seen().find(duvuv::RegistryKey{std::string("Socket$")});
    ASSERT_NE(entry, w.registry.seen().end()) << c.name;
    EXPECT_EQ(entry->second.name, "Serial2Ethernet");
    EXPECT_EQ(entry->second.last_seen, w.clock.Now());
  }
}

// What waits for its rest is discarded with a warning once it has waited its time with
// nothing arriving; bytes that begin to complete it in the last tick still make its record.
TEST(TcpIpSourceReceive, IncompleteRestIsDiscardedOnlyAfterItsWait) {
  World w;
  const std::string record = w.Record(600001, 31);
  // Its time ends on 03 (TL) and its sub-second is 45, "E": cut there, its rest looks like a
  // heartbeat behind a record.
  const std::string etx_e = w.Record(600001, 31, 0x8D03, 0x45);
  ASSERT_EQ(etx_e.substr(12, 2), "\x03\x45");
  const int ticks = w.receive.WaitLimitMs() / w.slots.PollingIntervalMs();
  ASSERT_GE(ticks, 2);
  struct Case {
    const char* name;
    std::string first;
    std::string waiting;  // what waits after the first read
    std::string rest;     // what completes it
  };
  const Case cases[] = {
      {"record's first bytes", record.substr(0, 10), record.substr(1, 9), record.substr(10)},
      {"heartbeat's first bytes", "Eth", "Eth", "RS" + record},
      {"record cut behind an ETX among its data", etx_e.substr(0, 13), etx_e.substr(1, 12),
       etx_e.substr(13)},
  };
  for (const Case& c : cases) {
    for (bool completed_at_last : {false, true}) {
      World world;
      world.Receive(kA, c.first);
      for (int tick = 1; tick < ticks; ++tick) {
        world.Tick();
        world.Receive(kA, "");
      }
      EXPECT_EQ(world.buffers[kA].bytes, c.waiting) << c.name;
      EXPECT_FALSE(world.Troubled()) << c.name << "\n" << world.LogText();
      world.Tick();
      if (completed_at_last) {
        // Its rest begins to come in the last tick, a byte, and the others a tick later.
        world.Receive(kA, c.rest.substr(0, 1));
        world.Tick();
        world.Receive(kA, c.rest.substr(1));
        EXPECT_EQ(world.Chips(), std::vector<std::int32_t>{600001}) << c.name;
        EXPECT_FALSE(world.Troubled()) << c.name << "\n" << world.LogText();
      } else {
        world.Receive(kA, "");
        EXPECT_EQ(world.Count("Source.WARNING: Discarding remaining buffer! " +
                              runtime::HexDump(c.waiting, true)),
                  1)
            << c.name << "\n"
            << world.LogText();
        EXPECT_EQ(world.log.messages().newest().colour, runtime::colour::kWarning);
      }
      EXPECT_EQ(world.buffers[kA].bytes, "") << c.name;
      EXPECT_EQ(world.buffers[kA].waiting_since, 0) << c.name;
    }
  }
}

// A burst larger than the buffer passes whole; bytes that nothing takes never make a buffer
// larger than its limit: the oldest give way, with a warning.
TEST(TcpIpSourceReceive, BufferIsBoundedYetABurstPassesWhole) {
  World w;
  std::string burst;
  std::vector<std::int32_t> chips;
  for (int i = 0; i < 300; ++i) {
    chips.push_back(600000 + i);
    burst += w.Record(600000 + i, 31 + i % 200, 36000 - i % 8);
  }
  ASSERT_GT(burst.size(), net::kConnectionBufferLimit);
  w.Receive(kA, burst);
  EXPECT_EQ(w.Chips(), chips);
  EXPECT_FALSE(w.Troubled()) << w.LogText();

  // A reader that takes nothing (the slot went away, say).
  net::TcpIpSourceReceive stuck{{w.log, w.flags, w.clock, w.slots, w.registry, [](int) {}}};
  net::ConnectionBuffer buffer;
  stuck.Receive(kB, buffer, std::string(3000, 'a'));
  stuck.Receive(kB, buffer, std::string(3000, 'b'));
  EXPECT_EQ(buffer.bytes, std::string(1096, 'a') + std::string(3000, 'b'));
  EXPECT_EQ(w.Count("Source.WARNING: Receive buffer of connection 12 full! (discarded the 1904 "
                    "oldest bytes)"),
            1);
  stuck.Receive(kB, buffer, std::string(9000, 'c'));
  EXPECT_EQ(buffer.bytes, std::string(net::kConnectionBufferLimit, 'c'));
  EXPECT_EQ(w.slots.source_buffer, "");
}

}  // namespace

#include "ports/port_timers.h"

#include <gtest/gtest.h>

#include "host/date.h"
#include "support/ports_world.h"

namespace {

using ports::kind::kComSiEP;
using testing_support::PortsWorld;

struct PortTimersTest : ::testing::Test {
  PortTimersTest() {
    world.RegisterKind(kComSiEP);
    world.timers.Start();
    world.Connect(0, "ttyUSB0: station");
  }
  int PollingTimer() const {
    for (const auto& [id, timer] : world.window.timers())
      if (timer.interval_ms == world.slots.PollingIntervalMs()) return id;
    return 0;
  }
  PortsWorld world;
};

TEST(PortTimersStatic, MinuteTickAlignsToTheFullMinute) {
  EXPECT_EQ(ports::PortTimers::MillisecondsToNextMinute(12 * 3600 + 37), 23000);
  EXPECT_EQ(ports::PortTimers::MillisecondsToNextMinute(12 * 3600 + 37.25), 22750);
  EXPECT_EQ(ports::PortTimers::MillisecondsToNextMinute(12 * 3600 + 60), 60000);
}

TEST_F(PortTimersTest, PollingTickReadsPingsAndNeverNests) {
  // A source read that runs the polling timer's tick again from inside (a nested event
  // loop, say) must not start a second tick.
  int depth = 0;
  int nested_reads = 0;
  ports::KindHandlers handlers = world.kinds.Handlers(kComSiEP);
  handlers.poll_source = [&] {
    ++depth;
    if (depth > 1) ++nested_reads;
    EXPECT_FALSE(world.slots.PollingRunning());  // stopped during its own tick
    world.timers.PollingTick();
    --depth;
  };
  world.kinds.Register(kComSiEP, handlers);
  ASSERT_TRUE(world.window.FireTimer(PollingTimer()));
  EXPECT_EQ(nested_reads, 0);
  EXPECT_FALSE(world.slots.ping_due);  // the connect's first ping went out
  EXPECT_EQ(world.calls, (std::vector<std::string>{"open 0", "ping"}));
  EXPECT_EQ(world.window.heartbeat().colour, 0x00ff00u);
  EXPECT_TRUE(world.slots.PollingRunning());  // enabled again at the end
}

TEST_F(PortTimersTest, HeartbeatButtonPingsOnceOrRunsAutoPing) {
  world.timers.PollingTick();  // sends the first ping
  world.calls.clear();

  world.timers.HeartbeatClick(/*alt_held=*/false);
  EXPECT_TRUE(world.slots.ping_due);
  world.timers.PollingTick();
  EXPECT_EQ(world.calls, (std::vector<std::string>{"poll", "ping"}));
  EXPECT_FALSE(world.slots.HeartbeatRunning());

  world.WriteIni("[Heartbeat]\nInterval=1\n");
  world.timers.HeartbeatClick(/*alt_held=*/true);
  EXPECT_TRUE(world.slots.heartbeat.down);
  world.timers.PollingTick();
  ASSERT_TRUE(world.slots.HeartbeatRunning());
  EXPECT_EQ(world.slots.HeartbeatIntervalMs(), 3000);  // clamped to 3 s

  // Each ping restarts the heartbeat timer, so pings are at least the interval apart.
  int first_timer = -1;
  for (const auto& [id, timer] : world.window.timers())
    if (timer.interval_ms == 3000) first_timer = id;
  world.window.FireTimer(first_timer);  // the heartbeat tick only sets the flag
  EXPECT_TRUE(world.slots.ping_due);
  world.timers.PollingTick();
  EXPECT_FALSE(world.window.IsTimerRunning(first_timer));
  EXPECT_TRUE(world.slots.HeartbeatRunning());

  // A plain click while auto-ping runs stops it without a ping.
  world.timers.HeartbeatClick(/*alt_held=*/false);
  EXPECT_FALSE(world.slots.HeartbeatRunning());
  EXPECT_FALSE(world.slots.ping_due);
}

TEST_F(PortTimersTest, LongTermWatchdogSetsThePingDueFlag) {
  world.timers.PollingTick();
  struct Case {
    const char* long_term;
    int ticks_until_ping;  // 0: never
  };
  const Case cases[] = {{"3", 3}, {"-5", 1}, {"0", 0}, {"100", 65}};
  for (const auto& c : cases) {
    world.WriteIni(std::string("[Heartbeat]\nLongTerm=") + c.long_term + "\n");
    world.slots.long_term_counter = 0;
    world.slots.ping_due = false;
    int ticks = 0;
    while (!world.slots.ping_due && ticks < 70) {
      world.timers.MinuteTick();
      ++ticks;
    }
    EXPECT_EQ(world.slots.ping_due ? ticks : 0, c.ticks_until_ping) << c.long_term;
  }
}

TEST_F(PortTimersTest, MinuteTickRunsItsHookBeforeTheLongTermWatchdog) {
  world.WriteIni("[Heartbeat]\nLongTerm=1\n");
  world.slots.ping_due = false;
  bool ping_due_at_hook = true;
  int runs = 0;
  world.timers.on_minute = [&] {
    ++runs;
    ping_due_at_hook = world.slots.ping_due;
  };
  world.timers.MinuteTick();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(ping_due_at_hook);
  EXPECT_TRUE(world.slots.ping_due);
}

TEST_F(PortTimersTest, MinuteTimerIsReAlignedAtEveryTick) {
  world.clock.Set(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(12, 0, 37));
  int minute_timer = -1;
  for (const auto& [id, timer] : world.window.timers())
    if (timer.interval_ms > 1000 && timer.interval_ms <= 60000) minute_timer = id;
  ASSERT_NE(minute_timer, -1);
  world.window.FireTimer(minute_timer);
  bool found = false;
  for (const auto& [id, timer] : world.window.timers()) found |= timer.interval_ms == 23000;
  EXPECT_TRUE(found);
}

TEST_F(PortTimersTest, WallClockShowsThePcTime) {
  world.clock.Set(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(10, 7, 3));
  world.timers.WallclockTick();
  EXPECT_EQ(world.window.clock_text(), "    [ PC time: 10:07:03 ]");
}

TEST(PortTimersNoSource, HeartbeatClickWithoutSourceDoesNothing) {
  PortsWorld world;
  world.timers.HeartbeatClick(false);
  EXPECT_FALSE(world.slots.ping_due);
  EXPECT_EQ(world.LogText(), "");
}

}  // namespace

#include "ports/slot_table.h"

#include <gtest/gtest.h>

#include "ports/target_rows.h"
#include "support/ports_world.h"

namespace {

using testing_support::PortsWorld;

TEST(SlotTableTest, SlotNamesAndInvalidProtocolReport) {
  PortsWorld world;
  EXPECT_EQ(world.slots.Name(0), "Source");
  EXPECT_EQ(world.slots.Name(1), "Target");
  EXPECT_EQ(world.slots.Name(9), "Target9");
  world.slots.slot(2).kind = 5;
  world.slots.ReportInvalidProtocol(2, ".SendPunch");
  world.slots.slot(3).kind = 7;
  world.slots.ReportInvalidProtocol(3, ".SendPunch");
  EXPECT_NE(world.LogText().find("Target2.SendPunch.ERROR: Invalid Protocol! (5=ROCread)"),
            std::string::npos);
  EXPECT_NE(world.LogText().find("Target3.SendPunch.ERROR: Invalid Protocol! (7=UNDEFINED)"),
            std::string::npos);
}

TEST(SlotTableTest, StatusLineCountsSourcePunchesOnly) {
  PortsWorld world;
  // A punch typed while nothing is connected was not received since any connect.
  world.slots.CountReceivedPunch();
  EXPECT_EQ(world.slots.received_count, 0);
  EXPECT_EQ(world.window.slot(0).status.find("received"), std::string::npos);

  world.slots.slot(0).kind = 2;  // ComSiEP
  world.slots.UpdateStatus(0, "connected, polling...");
  EXPECT_EQ(world.window.slot(0).status, "Status: connected, polling...");
  world.slots.CountReceivedPunch();
  EXPECT_EQ(world.window.slot(0).status,
            "Status: connected, polling... (received 1 punch since connect)");
  world.slots.received_count = 100000;
  world.slots.UpdateStatus(0);
  EXPECT_EQ(world.window.slot(0).status,
            "Status: connected, polling... (received 99999 punches since connect)");
  world.slots.received_count = 5;
  world.slots.UpdateStatus(1, "active, ready");
  EXPECT_EQ(world.window.slot(1).status, "Status: active, ready");
}

TEST(SlotTableTest, StatusLineShowsTheTargetsWaitingPunches) {
  PortsWorld world;
  world.slots.ShowWaiting(2, 3);  // left by the last run, before any connect
  EXPECT_EQ(world.window.slot(2).status, "Status: (3 waiting)");
  world.slots.UpdateStatus(2, "connected, ready");
  EXPECT_EQ(world.window.slot(2).status, "Status: connected, ready (3 waiting)");
  world.slots.ShowWaiting(2, 0);
  EXPECT_EQ(world.window.slot(2).status, "Status: connected, ready");
}

TEST(SlotTableTest, TypedBytesMayFillHalfTheSourceBuffer) {
  PortsWorld world;
  world.slots.source_buffer_capacity = 4096;
  EXPECT_EQ(world.slots.SourceBufferRoom(), 2048u);
  world.slots.source_buffer.assign(1000, '\x02');
  EXPECT_EQ(world.slots.SourceBufferRoom(), 1048u);
  world.slots.source_buffer.assign(3000, '\x02');  // the station's bytes may take the rest
  EXPECT_EQ(world.slots.SourceBufferRoom(), 0u);
}

TEST(SlotTableTest, AddingAndRemovingTargets) {
  PortsWorld world;
  ports::RemoveTarget(world.slots, world.log);  // only frame 1: nothing changes
  EXPECT_EQ(world.slots.ShownTargets(), 1);

  for (int i = 0; i < 8; ++i) ports::AddTarget(world.slots, world.log);
  EXPECT_EQ(world.slots.ShownTargets(), 9);
  ports::AddTarget(world.slots, world.log);
  EXPECT_NE(world.LogText().find("Target.Add: Maximum number of targets reached!"),
            std::string::npos);

  world.slots.EnableTestAndResend(9, true);  // connected
  ports::RemoveTarget(world.slots, world.log);
  EXPECT_NE(world.LogText().find("Target.Remove: Can't remove an active target!"),
            std::string::npos);
  EXPECT_EQ(world.slots.ShownTargets(), 9);
  world.slots.EnableTestAndResend(9, false);
  ports::RemoveTarget(world.slots, world.log);
  EXPECT_EQ(world.slots.ShownTargets(), 8);
  EXPECT_FALSE(world.window.slot(9).shown);
}

}  // namespace

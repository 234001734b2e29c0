#include "core/delivery_queue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/punch_dispatch.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "runtime/message_list.h"
#include "support/fake_port_slots.h"
#include "support/test_world.h"

namespace core {
namespace {

using runtime::colour::kError;
using runtime::colour::kSuccess;
using testing_support::FakePortSlots;
using testing_support::TestWorld;

constexpr std::int32_t kFile = 15;

// The queue between fake targets and the test, with its timer fired by hand.
struct QueueRig {
  explicit QueueRig(std::size_t max_waiting = DeliveryQueue::kMaxWaitingPerTarget,
                    const std::string& file = "")
      : queue({world.settings, world.log, world.clock, world.window, tokens, dispatch, slots},
              max_waiting) {
    slots.give_back = [this](int slot, const PunchRecord& record) {
      return queue.GiveBack(slot, record);
    };
    queue.reconnect = [this](int slot) {
      reconnects.push_back(Seconds());
      if (!reconnect_works) return;
      slots.SetKind(slot, kFile);
      queue.TargetConnected(slot);
    };
    for (int slot = 1; slot <= 2; ++slot) slots.SetKind(slot, kFile);
    queue.Load(file);
  }

  static PunchRecord Punch(std::int32_t chip, std::int32_t code = 31) {
    PunchRecord record;
    record.ChipNr = chip;
    record.CodeNr = code;
    record.StationMode = 2;
    record.PunchTime = 45413 + (36000.0 + chip) / 86400;  // 2024-05-01 10:00:00 + chip s
    record.PunchSubSec = chip % 256;
    return record;
  }
  void Offer(int slot, std::initializer_list<std::int32_t> chips) {
    for (std::int32_t chip : chips) {
      PunchRecord record = Punch(chip);
      queue.Offer(slot, record);
    }
  }
  // The chips the writer of `slot` was given, in order (failed attempts included).
  std::vector<std::int32_t> Written(int slot) const {
    std::vector<std::int32_t> chips;
    for (const auto& w : slots.WrittenTo(slot)) chips.push_back(w.record.ChipNr);
    return chips;
  }
  std::vector<std::int32_t> Waiting(int slot) const {
    std::vector<std::int32_t> chips;
    for (const PunchRecord& record : queue.Punches(slot)) chips.push_back(record.ChipNr);
    return chips;
  }
  // A target dropped by a fault (the connection clears its kind first).
  void DropByFault(int slot) {
    slots.SetKind(slot, 0);
    queue.TargetDisconnected(slot, true);
  }
  bool TimerRunning() const {
    for (const auto& [id, timer] : world.window.timers())
      if (timer.interval_ms == DeliveryQueue::kTimerMs) return true;
    return false;
  }
  // Lets `seconds` pass in steps of the queue's timer.
  void Run(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.1) {
      world.clock.Advance(0.1);
      for (const auto& [id, timer] : world.window.timers())
        if (timer.interval_ms == DeliveryQueue::kTimerMs) {
          world.window.FireTimer(id);
          break;
        }
    }
  }
  double Seconds() const { return (world.clock.Now() - start) * 86400.0; }
  std::vector<std::string> Messages(std::uint32_t colour) const {
    std::vector<std::string> texts;
    for (const auto& entry : world.log.messages().entries())
      if (entry.colour == colour) texts.push_back(entry.text.substr(11));
    return texts;
  }
  bool Logged(const std::string& text) const {
    for (const auto& entry : world.log.messages().entries())
      if (entry.text.substr(11) == text) return true;
    return false;
  }

  TestWorld world;
  EmptyStationRegistry registry;
  StationModes modes{world.settings, world.window, registry};
  TokenSubstitution tokens{world.settings, modes, world.clock};
  FakePortSlots slots{&world.clock, &world.log};
  PunchDispatch dispatch{world.settings, world.log, world.clock, tokens, slots};
  DeliveryQueue queue;
  double start = world.clock.Now();
  std::vector<double> reconnects;
  bool reconnect_works = false;
};

TEST(DeliveryQueueTest, TargetThatRefusesGetsItsPunchesInOrderOnceWhenItTakesThemAgain) {
  QueueRig rig;
  rig.slots.writer(1).fail = true;
  rig.Offer(1, {1, 2, 3});
  // Refused once; the others wait behind it without being tried.
  EXPECT_EQ(rig.Written(1), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(rig.Waiting(1), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(rig.slots.waiting_shown[1], 3u);
  EXPECT_TRUE(rig.queue.blocked(1));
  // Other targets are not held up.
  rig.Offer(2, {4});
  EXPECT_EQ(rig.Written(2), (std::vector<std::int32_t>{4}));

  // Tried again after 2 s, then after 4 s more; taken at the third try.
  rig.Run(1.9);
  EXPECT_EQ(rig.Written(1).size(), 1u);
  rig.Run(0.2);
  EXPECT_EQ(rig.Written(1).size(), 2u);
  rig.slots.writer(1).fail = false;
  rig.Run(3.8);
  EXPECT_EQ(rig.Written(1).size(), 2u);
  rig.Run(0.3);
  EXPECT_EQ(rig.Written(1), (std::vector<std::int32_t>{1, 1, 1, 2, 3}));
  EXPECT_TRUE(rig.Waiting(1).empty());
  EXPECT_EQ(rig.slots.waiting_shown[1], 0u);
  EXPECT_TRUE(rig.Logged("Target: 3 waiting punches delivered"));
  EXPECT_FALSE(rig.TimerRunning());

  // New punches go straight to the writer again.
  rig.Offer(1, {5});
  EXPECT_EQ(rig.Written(1).back(), 5);
  EXPECT_TRUE(rig.Waiting(1).empty());
}

TEST(DeliveryQueueTest, PunchesHandedBackGoBeforeThoseQueuedMeanwhileInTheirOrder) {
  QueueRig rig;
  // A writer that holds what it takes until it can send it.
  std::vector<PunchRecord> held;
  rig.slots.writer(1).action = [&](int, PunchRecord& record) { held.push_back(record); };
  rig.Offer(1, {1, 2, 3});
  ASSERT_EQ(held.size(), 3u);
  // Its window is full: new punches wait in the queue.
  rig.slots.backlog[1] = DeliveryQueue::kHandOverWindow;
  rig.Offer(1, {4, 5});
  EXPECT_EQ(rig.Waiting(1), (std::vector<std::int32_t>{4, 5}));

  // Its connection broke: it hands back what it held, in order.
  for (const PunchRecord& record : held) EXPECT_TRUE(rig.slots.GiveBackPunch(1, record));
  held.clear();
  rig.slots.backlog[1] = 0;
  EXPECT_EQ(rig.Waiting(1), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));

  // At the retry it takes 1, then fails while taking 2 and hands both back at once.
  rig.slots.writer(1).action = [&](int slot, PunchRecord& record) {
    held.push_back(record);
    if (record.ChipNr != 2) return;
    for (const PunchRecord& back : held) rig.slots.GiveBackPunch(slot, back);
    held.clear();
  };
  rig.Run(2.1);
  EXPECT_EQ(rig.Waiting(1), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));

  // Then it works: each punch reaches it once more, in order.
  rig.slots.writer(1).action = nullptr;
  rig.slots.written.clear();
  rig.Run(4.1);
  EXPECT_EQ(rig.Written(1), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(rig.Waiting(1).empty());
}

// A socket writer whose send fails reconnects inside the write: the connection tells the
// queue that the target dropped (and, when the reconnect works, that it is back) before the
// writer hands back what it held. Neither may move where the handed-back punches go.
TEST(DeliveryQueueTest, TargetDroppedAndBackInsideAWriteKeepsTheHandedBackOrder) {
  for (bool reconnected : {false, true}) {
    SCOPED_TRACE(reconnected ? "reconnected inside the write" : "reconnect failed");
    QueueRig rig;
    std::vector<PunchRecord> held;
    rig.slots.writer(1).action = [&](int, PunchRecord& record) { held.push_back(record); };
    rig.Offer(1, {1, 2});
    rig.slots.backlog[1] = DeliveryQueue::kHandOverWindow;
    rig.Offer(1, {3, 4});  // wait in the queue behind the writer's full window
    rig.slots.backlog[1] = 0;

    // Handed 3, the writer's send fails: the target drops, maybe comes back, and 1, 2, 3 are
    // handed back (the writer took them).
    rig.slots.writer(1).action = [&](int slot, PunchRecord& record) {
      held.push_back(record);
      rig.slots.SetKind(slot, 0);
      rig.queue.TargetDisconnected(slot, true);
      if (reconnected) {
        rig.slots.SetKind(slot, kFile);
        rig.queue.TargetConnected(slot);
      }
      for (const PunchRecord& back : held) rig.slots.GiveBackPunch(slot, back);
      held.clear();
    };
    rig.Run(0.2);
    EXPECT_EQ(rig.Waiting(1), (std::vector<std::int32_t>{1, 2, 3, 4}));

    rig.slots.writer(1).action = nullptr;
    rig.slots.SetKind(1, kFile);
    rig.queue.TargetConnected(1);
    rig.Run(35);
    EXPECT_TRUE(rig.Waiting(1).empty());
    std::vector<std::int32_t> written = rig.Written(1);
    written.erase(written.begin(), written.end() - 4);
    EXPECT_EQ(written, (std::vector<std::int32_t>{1, 2, 3, 4}));
  }
}

TEST(DeliveryQueueTest, QueueCountsAsDeliveredOnlyOnceTheWriterHasSentWhatItWasHanded) {
  QueueRig rig;
  rig.slots.writer(1).fail = true;
  rig.Offer(1, {1, 2});
  // From now on the writer holds what it takes until it has sent it.
  std::vector<PunchRecord> held;
  rig.slots.writer(1).fail = false;
  rig.slots.writer(1).action = [&](int, PunchRecord& record) {
    held.push_back(record);
    rig.slots.backlog[1] = held.size();
  };
  rig.Run(2.1);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(rig.Waiting(1).empty());
  // It could send 1 but not 2, which it hands back.
  rig.slots.GiveBackPunch(1, held[1]);
  held.clear();
  rig.slots.backlog[1] = 0;
  rig.Run(4.1);
  EXPECT_TRUE(rig.Waiting(1).empty());
  EXPECT_TRUE(rig.TimerRunning());
  const std::string line = "Target: 2 waiting punches delivered";
  EXPECT_FALSE(rig.Logged(line));
  held.clear();
  rig.slots.backlog[1] = 0;  // sent
  rig.Run(0.1);
  EXPECT_TRUE(rig.Logged(line));
  EXPECT_FALSE(rig.TimerRunning());
}

TEST(DeliveryQueueTest, TargetDroppedByAFaultIsReconnectedWithGrowingPausesAndGetsWhatWaits) {
  QueueRig rig;
  rig.DropByFault(2);
  EXPECT_TRUE(rig.queue.away(2));
  EXPECT_TRUE(rig.TimerRunning());
  rig.Offer(2, {1, 2});
  EXPECT_EQ(rig.Waiting(2), (std::vector<std::int32_t>{1, 2}));

  rig.Run(97);
  // 2, 4, 8, 16, 30, 30 s apart.
  const std::vector<double> expected = {2, 6, 14, 30, 60, 90};
  ASSERT_EQ(rig.reconnects.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(rig.reconnects[i], expected[i], 0.15) << i;

  rig.reconnect_works = true;
  rig.Run(30);
  EXPECT_EQ(rig.Written(2), (std::vector<std::int32_t>{1, 2}));
  EXPECT_FALSE(rig.queue.away(2));
  EXPECT_TRUE(rig.Logged("Target2: 2 waiting punches delivered"));
  EXPECT_FALSE(rig.TimerRunning());
}

TEST(DeliveryQueueTest, BeyondTheBoundTheOldestIsDroppedWithARedLine) {
  QueueRig rig(3);
  rig.DropByFault(2);
  rig.Offer(2, {1, 2, 3, 4, 5});
  EXPECT_EQ(rig.Waiting(2), (std::vector<std::int32_t>{3, 4, 5}));
  const std::vector<std::string> errors = rig.Messages(kError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0],
            "Target2.ERROR: Too many punches waiting (3), the oldest is dropped: Punch not "
            "delivered! (ChipNr=1, CodeNr=31, Time=10:00:01.003)");
  EXPECT_NE(errors[1].find("(ChipNr=2,"), std::string::npos);
}

TEST(DeliveryQueueTest, OperatorDisconnectAsksWhetherToKeepWhatWaits) {
  struct Case {
    ui::DialogResult answer;
    std::size_t punches;
  };
  for (const Case c : {Case{ui::DialogResult::kYes, 3}, Case{ui::DialogResult::kNo, 102}}) {
    SCOPED_TRACE(c.punches);
    QueueRig rig;
    rig.world.window.SetTitle("Zeb_Duvuv v0.1.0");
    rig.slots.writer(2).fail = true;
    for (std::size_t i = 1; i <= c.punches; ++i) rig.Offer(2, {static_cast<std::int32_t>(i)});
    ASSERT_EQ(rig.queue.Waiting(2), c.punches);
    rig.world.window.QueueDialogAnswer(c.answer);
    rig.slots.SetKind(2, 0);
    rig.queue.TargetDisconnected(2, false);

    ASSERT_EQ(rig.world.window.dialogs().size(), 1u);
    const ui::Dialog& question = rig.world.window.dialogs()[0];
    EXPECT_EQ(question.title, "Zeb_Duvuv v0.1.0");
    EXPECT_EQ(question.text, fmt::format("Target2 has {} punches waiting to be delivered.\nKeep "
                                         "them to deliver them at the next connect?",
                                         c.punches));
    EXPECT_EQ(question.buttons, ui::DialogButtons::kYesNo);
    EXPECT_EQ(question.default_result, ui::DialogResult::kYes);
    EXPECT_EQ(question.timeout_seconds, 60);
    EXPECT_FALSE(rig.queue.away(2));
    rig.Run(60);
    EXPECT_EQ(rig.reconnects.size(), 0u);  // the operator's disconnect is not undone

    if (c.answer == ui::DialogResult::kYes) {
      EXPECT_TRUE(rig.Logged("Target2: 3 waiting punches kept for the next connect"));
      // Punches arriving while disconnected are not queued, as before.
      rig.Offer(2, {50});
      rig.slots.writer(2).fail = false;
      rig.slots.written.clear();
      rig.slots.SetKind(2, kFile);
      rig.queue.TargetConnected(2);
      EXPECT_EQ(rig.Written(2), (std::vector<std::int32_t>{1, 2, 3}));
    } else {
      const std::vector<std::string> errors = rig.Messages(kError);
      ASSERT_EQ(errors.size(), 101u);
      EXPECT_EQ(errors[0],
                "Target2.ERROR: Punch not delivered! (ChipNr=1, CodeNr=31, Time=10:00:01.003)");
      EXPECT_NE(errors[99].find("(ChipNr=100,"), std::string::npos);
      EXPECT_EQ(errors[100], "Target2.ERROR: ... and 2 more punches not delivered!");
      EXPECT_EQ(rig.queue.Waiting(2), 0u);
      EXPECT_EQ(rig.slots.waiting_shown[2], 0u);
    }
  }
}

TEST(DeliveryQueueTest, ClosingKeepsWhatWaitsWithoutAsking) {
  QueueRig rig;
  rig.slots.writer(1).fail = true;
  rig.Offer(1, {1, 2});
  rig.DropByFault(2);
  rig.Offer(2, {3});
  rig.queue.Closing();
  EXPECT_FALSE(rig.TimerRunning());
  rig.slots.SetKind(1, 0);
  rig.queue.TargetDisconnected(1, false);
  EXPECT_TRUE(rig.world.window.dialogs().empty());
  EXPECT_EQ(rig.queue.Waiting(1), 2u);
  EXPECT_TRUE(rig.Logged("Target: 2 waiting punches kept for the next start"));
  EXPECT_TRUE(rig.Logged("Target2: 1 waiting punch kept for the next start"));
  // A writer ending its requests hands back one more.
  EXPECT_TRUE(rig.slots.GiveBackPunch(1, QueueRig::Punch(4)));
  EXPECT_TRUE(
      rig.Logged("Target: Punch kept for the next start (ChipNr=4, CodeNr=31, Time=10:00:04.015)"));
  EXPECT_EQ(rig.queue.Waiting(1), 3u);
}

TEST(DeliveryQueueTest, FilteredPunchIsNeverQueued) {
  QueueRig rig;
  rig.world.WriteIni("[Config]\nKeepUndelivered=YES\n[FilterPunch]\nTarget2=INCLUDE,31\n");
  rig.DropByFault(2);
  PunchRecord filtered = QueueRig::Punch(1, 32);
  rig.queue.Offer(2, filtered);
  rig.Offer(2, {2});
  EXPECT_EQ(rig.Waiting(2), (std::vector<std::int32_t>{2}));
}

TEST(DeliveryQueueTest, WithKeepUndeliveredNoEveryPunchGoesStraightToTheWriterAsBefore) {
  QueueRig rig;
  rig.world.WriteIni("[Config]\nKeepUndelivered=NO\n");
  rig.queue.Load("");
  EXPECT_FALSE(rig.queue.enabled());
  rig.slots.writer(1).fail = true;
  rig.Offer(1, {1, 2});
  EXPECT_EQ(rig.Written(1), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(rig.queue.Waiting(1), 0u);
  EXPECT_FALSE(rig.slots.GiveBackPunch(1, QueueRig::Punch(3)));
  rig.DropByFault(2);
  rig.Offer(2, {4});
  EXPECT_EQ(rig.queue.Waiting(2), 0u);
  EXPECT_FALSE(rig.TimerRunning());
}

TEST(DeliveryQueueTest, SettingIsWrittenWithItsCommentWhenMissing) {
  QueueRig rig;
  EXPECT_TRUE(rig.queue.enabled());
  EXPECT_NE(rig.world.IniText().find("KeepUndelivered=YES # keep punches a target could not take"),
            std::string::npos);
}

}  // namespace
}  // namespace core

/*
 * Checks WaitingPunchesFile, the journal that keeps DeliveryQueue's waiting punches on disk across
 * runs. Each line is built with AppendLine, InsertLine or RemoveLine and sealed by Checked; Load
 * replays the lines into a WaitingQueues, warns about each line it leaves out, and rewrites the
 * file with only what waits. The tests change the queues first, then report the change with
 * Appended or Removed. The FileRig tests drive a full DeliveryQueue whose target refuses punches,
 * then build a second rig on the same path to see what a new start finds.
 */
#include "core/waiting_punches_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/delivery_queue.h"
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
using runtime::colour::kWarning;
using testing_support::FakePortSlots;
using testing_support::TestWorld;

PunchRecord Punch(std::int32_t chip) {
  PunchRecord record;
  record.ChipNr = chip;
  // Codes cycle through 31, 32 and 33, and the sub-second stays within 0..255.
  record.CodeNr = 31 + chip % 3;
  record.StationMode = 2;
  // A time whose decimal form is long: it must come back exactly.
  record.PunchTime = 45413.41666666666 + chip / 86400.0 + 1.0 / 3e7;
  record.PunchSubSec = chip % 256;
  return record;
}

std::vector<std::int32_t> Chips(const std::deque<PunchRecord>& queue) {
  std::vector<std::int32_t> chips;
  for (const PunchRecord& record : queue) chips.push_back(record.ChipNr);
  return chips;
}

// The first 11 characters of each log text are dropped, so the tests compare only the message
// after them.
std::vector<std::string> Messages(const TestWorld& world, std::uint32_t colour) {
  std::vector<std::string> texts;
  for (const auto& entry : world.log.messages().entries())
    if (entry.colour == colour) texts.push_back(entry.text.substr(11));
  return texts;
}

// Each written journal line ends with a line feed, so this is the line count.
std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

using File = WaitingPunchesFile;

TEST(WaitingPunchesFileTest, JournalIsReplayedAndRewrittenWithWhatWaits) {
  TestWorld world;
  const std::string path = world.folder.File("Zeb_Duvuv.queue");
  // Queue 1 replays as [1, 2], then inserting 9 at index 1 gives [1, 9, 2], removing one from the
  // front gives [9, 2], and the last append makes [9, 2, 3].
  world.folder.Write("Zeb_Duvuv.queue", File::Checked(File::AppendLine(1, Punch(1))) +
                                            File::Checked(File::AppendLine(1, Punch(2))) +
                                            File::Checked(File::AppendLine(3, Punch(5))) +
                                            File::Checked(File::InsertLine(1, 1, Punch(9))) +
                                            File::Checked(File::RemoveLine(1, 1)) +
                                            File::Checked(File::AppendLine(1, Punch(3))));
  WaitingQueues queues;
  File file(world.log, path);
  file.Load(queues);
  EXPECT_EQ(Chips(queues[1]), (std::vector<std::int32_t>{9, 2, 3}));
  EXPECT_EQ(Chips(queues[3]), (std::vector<std::int32_t>{5}));
  const PunchRecord expected = Punch(9);
  EXPECT_EQ(queues[1][0].PunchTime, expected.PunchTime);
  EXPECT_EQ(queues[1][0].CodeNr, expected.CodeNr);
  EXPECT_EQ(queues[1][0].PunchSubSec, expected.PunchSubSec);
  EXPECT_TRUE(Messages(world, kWarning).empty());
  // The rewrite holds plain appends in queue order, queue 1 before queue 3, with the insert and
  // remove lines gone.
  EXPECT_EQ(world.folder.Read("Zeb_Duvuv.queue"), File::Checked(File::AppendLine(1, Punch(9))) +
                                                      File::Checked(File::AppendLine(1, Punch(2))) +
                                                      File::Checked(File::AppendLine(1, Punch(3))) +
                                                      File::Checked(File::AppendLine(3, Punch(5))));
}

TEST(WaitingPunchesFileTest, DamagedLinesAreLeftOutEachWithAWarningNamingIt) {
  TestWorld world;
  std::string damaged = File::Checked(File::AppendLine(1, Punch(2)));
  // The digit is changed after sealing, so the check fails instead of the line reading as another
  // punch.
  damaged[4] = '7';  // a changed digit
  const std::string good = File::Checked(File::AppendLine(1, Punch(1)));
  const std::string torn = File::Checked(File::AppendLine(1, Punch(4)));
  world.folder.Write("Zeb_Duvuv.queue",
                     good + damaged + "A 1 2 3\n" + File::Checked("X 1 2") +
                         File::Checked(File::RemoveLine(2, 1)) +  // nothing waits there
                         File::Checked(File::AppendLine(12, Punch(3))) +
                         File::Checked(File::AppendLine(1, Punch(3))) +
                         File::Checked("A 1 5 31 2 nan 0") +  // no time a punch can have
                         File::Checked("A 1 6 31 2 45413.5 256") + torn.substr(0, torn.size() - 5));
  WaitingQueues queues;
  File file(world.log, world.folder.File("Zeb_Duvuv.queue"));
  file.Load(queues);
  EXPECT_EQ(Chips(queues[1]), (std::vector<std::int32_t>{1, 3}));
  const std::string prefix = "Punch queue file " + file.path() + ": line ";
  EXPECT_EQ(Messages(world, kWarning),
            (std::vector<std::string>{
                prefix + "2 is damaged, left out", prefix + "3 is damaged, left out",
                prefix + "4 does not fit the punches before it, left out",
                prefix + "5 does not fit the punches before it, left out",
                prefix + "6 does not fit the punches before it, left out",
                prefix + "8 does not fit the punches before it, left out",
                prefix + "9 does not fit the punches before it, left out",
                prefix + "10 is incomplete (the program ended while writing it), left out"}));
  EXPECT_EQ(Lines(world.folder.Read("Zeb_Duvuv.queue")), 2u);
}

TEST(WaitingPunchesFileTest, JournalIsRewrittenWhenEmptyAndWhenItGrewLong) {
  TestWorld world;
  WaitingQueues queues;
  File file(world.log, world.folder.File("Zeb_Duvuv.queue"));
  file.Load(queues);
  EXPECT_FALSE(world.folder.Exists("Zeb_Duvuv.queue"));  // made at the first change
  queues[2].push_back(Punch(1));
  file.Appended(2, Punch(1), queues);
  // Each turn writes one append and one remove; with no rewrite, the 1498 turns would leave 1 + 2
  // * 1498 = 2997 lines, far above the bound checked below.
  for (std::int32_t chip = 2; chip < 1500; ++chip) {
    queues[2].push_back(Punch(chip));
    file.Appended(2, Punch(chip), queues);
    queues[2].pop_front();
    file.Removed(2, 1, queues);
  }
  EXPECT_LE(Lines(world.folder.Read("Zeb_Duvuv.queue")), 4u + 1000u + 1u);
  WaitingQueues reloaded;
  File(world.log, file.path()).Load(reloaded);
  EXPECT_EQ(Chips(reloaded[2]), (std::vector<std::int32_t>{1499}));

  queues[2].clear();
  // Once nothing waits, the file is rewritten empty, not deleted.
  file.Removed(2, 1, queues);
  EXPECT_EQ(world.folder.Read("Zeb_Duvuv.queue"), "");
}

// The queue with a journal file, a target dropped by a fault so that punches wait.
struct FileRig {
  // The lambda captures this, so a copied or moved rig would send handed-back punches to the old
  // queue.
  explicit FileRig(const std::string& path) {
    slots.give_back = [this](int slot, const PunchRecord& record) {
      return queue.GiveBack(slot, record);
    };
    queue.Load(path);
  }
  TestWorld world;
  EmptyStationRegistry registry;
  StationModes modes{world.settings, world.window, registry};
  TokenSubstitution tokens{world.settings, modes, world.clock};
  FakePortSlots slots{&world.clock, &world.log};
  PunchDispatch dispatch{world.settings, world.log, world.clock, tokens, slots};
  // queue is declared last because it takes references to every member before it.
  DeliveryQueue queue{
      {world.settings, world.log, world.clock, world.window, tokens, dispatch, slots}};
};

TEST(WaitingPunchesFileTest, WhatTheQueueKeepsIsWhatTheNextStartFinds) {
  TestWorld files;
  const std::string path = files.folder.File("Zeb_Duvuv.queue");
  {
    FileRig rig(path);
    rig.slots.SetKind(1, 15);
    rig.slots.SetKind(4, 15);
    // With writer 1 refusing, the three offers to slot 1 all wait.
    rig.slots.writer(1).fail = true;
    for (std::int32_t chip : {1, 2, 3}) {
      PunchRecord record = Punch(chip);
      rig.queue.Offer(1, record);
    }
    // Taken by the writer before 1 was refused: it goes before it.
    rig.slots.GiveBackPunch(1, Punch(7));
    ASSERT_EQ(Chips(rig.queue.Punches(1)), (std::vector<std::int32_t>{7, 1, 2, 3}));
    rig.slots.SetKind(4, 0);
    // With slot 4's kind cleared and its target marked disconnected, punch 8 waits on slot 4.
    rig.queue.TargetDisconnected(4, true);
    PunchRecord record = Punch(8);
    rig.queue.Offer(4, record);
    // Delivered at the retry: 7 and 1, then 2 is refused again.
    int taken = 0;
    rig.slots.writer(1).fail = false;
    // The action counts the punches taken at the retry and sets fail on the third one, punch 2.
    rig.slots.writer(1).action = [&](int, PunchRecord&) {
      if (++taken == 3) rig.slots.writer(1).fail = true;
    };
    rig.world.clock.Advance(3);
    rig.queue.Tick();
    ASSERT_EQ(Chips(rig.queue.Punches(1)), (std::vector<std::int32_t>{2, 3}));
  }  // ended without closing, as by kill -9

  // A new rig on the same path loads what the journal held when the first rig went out of scope.
  FileRig next(path);
  EXPECT_EQ(Chips(next.queue.Punches(1)), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(Chips(next.queue.Punches(4)), (std::vector<std::int32_t>{8}));
  std::vector<std::string> warnings = Messages(next.world, kWarning);
  // Each queue gets one warning under its target's name, with the count in singular or plural.
  EXPECT_EQ(warnings, (std::vector<std::string>{"Target: 2 punches waiting from the last run",
                                                "Target4: 1 punch waiting from the last run"}));
  EXPECT_EQ(next.slots.waiting_shown[4], 1u);
}

TEST(WaitingPunchesFileTest, WithKeepUndeliveredNoTheFileIsLeftAsItIsAndSaidToHoldPunches) {
  TestWorld files;
  const std::string path = files.folder.File("Zeb_Duvuv.queue");
  const std::string journal = File::Checked(File::AppendLine(2, Punch(1)));
  files.folder.Write("Zeb_Duvuv.queue", journal);
  // An empty path lets the settings be written before Load reads KeepUndelivered.
  FileRig rig("");
  rig.world.WriteIni("[Config]\nKeepUndelivered=NO\n");
  rig.queue.Load(path);
  EXPECT_EQ(rig.queue.Waiting(2), 0u);
  EXPECT_EQ(Messages(rig.world, kWarning),
            std::vector<std::string>{"Punch queue file " + path +
                                     " holds punches of an earlier run: they wait there while "
                                     "KeepUndelivered=NO"});
  EXPECT_EQ(files.folder.Read("Zeb_Duvuv.queue"), journal);
}

TEST(WaitingPunchesFileTest, FileThatCannotBeWrittenIsLoggedOnceAndTheQueueWorksInMemory) {
  struct Case {
    const char* name;
    bool folder_removed;  // else a folder stands where the file belongs
  };
  // Writing fails in two ways: the folder is deleted after the first offer made the file, or a
  // folder stands at the file's path from the start.
  for (const Case c : {Case{"folder removed", true}, Case{"folder in the way", false}}) {
    SCOPED_TRACE(c.name);
    TestWorld files;
    const std::string folder = files.folder.File("data");
    const std::string path = folder + "/Zeb_Duvuv.queue";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (!c.folder_removed) {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    FileRig rig(path);
    rig.slots.SetKind(1, 15);
    rig.slots.writer(1).fail = true;
    PunchRecord first = Punch(1);
    rig.queue.Offer(1, first);
    if (c.folder_removed) {
      // unlink succeeding shows that the first offer created the file.
      ASSERT_EQ(::unlink(path.c_str()), 0);
      ASSERT_EQ(::rmdir(folder.c_str()), 0);
    }
    for (std::int32_t chip : {2, 3}) {
      PunchRecord record = Punch(chip);
      rig.queue.Offer(1, record);
    }
    std::vector<std::string> errors = Messages(rig.world, kError);
    // Three offers fail to write, yet only a single error is logged.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Punch queue file " + path + ": ")) << errors[0];
    EXPECT_EQ(Chips(rig.queue.Punches(1)), (std::vector<std::int32_t>{1, 2, 3}));

    // Once it can be written again, the next change writes all that waits.
    if (c.folder_removed)
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    else
      ASSERT_EQ(::rmdir(path.c_str()), 0);
    PunchRecord record = Punch(4);
    // This offer rewrites the whole journal, so the reload finds punches 1 to 4, not only 4.
    rig.queue.Offer(1, record);
    WaitingQueues reloaded;
    File(rig.world.log, path).Load(reloaded);
    EXPECT_EQ(Chips(reloaded[1]), (std::vector<std::int32_t>{1, 2, 3, 4}));
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
  }
}

}  // namespace
}  // namespace core

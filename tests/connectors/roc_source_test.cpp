#include "connectors/roc_source.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/web_sources.h"
#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/substitute_tokens.h"
#include "duvuv/radio_registry.h"
#include "host/date.h"
#include "ports/connection.h"
#include "ports/port_kind_table.h"
#include "ports/port_timers.h"
#include "ports/slot_table.h"
#include "runtime/run_flags.h"
#include "support/fake_http_getter.h"
#include "support/test_world.h"

namespace connectors {
namespace {

using testing_support::FakeHttpGetter;

constexpr char kBase[] = "http://127.0.0.1:8080/roc/";
constexpr char kUnitList[] =
    "200 OK#4700;Radio south;2;2024-05-01 09:00:00\r\n4711;Radio north;2;2024-05-01 10:59:00\r\n";
constexpr char kCompetitions[] = "200 OK#18;City sprint;4711;4712\n";
constexpr char kFailure[] = "900 Error#Curl: 0x7=Couldn't connect to server";

// A punch line of the service: identifier, code, chip, the fake clock's day at `time`.
std::string PunchLine(long long id, int code, int chip, const char* time = "09:59:50") {
  return fmt::format("{};{};{};2024-05-01 {};2;4711\n", id, code, chip, time);
}

// The engine around one ROCread source: settings, log (in memory), slots, connection, the
// punch intake and the radio registry, a scripted window on a fake clock (10:00) and an
// HTTP client that answers when the test says. `punches` gets every punch the source hands
// to the intake.
struct RocWorld {
  explicit RocWorld(const std::string& settings = "") {
    world.log.KeepInMemory();
    world.WriteIni(fmt::format("[ROCread]\nURL={}getpunches_v4.php\nDevice=ZEB-4711\n{}", kBase,
                               settings));
    world.clock.SetUtcBiasMinutes(-60);
    flags.punch_beep = true;
    slots.slot(0).view.shown = true;
    slots.station_heard = [this](const core::PunchRecord& punch) { punches.push_back(punch); };
    sources.Register(kinds);
  }

  // The operator connects the source; true when the slot counts as connected.
  bool Connect() {
    slots.slot(0).view.chooser_text = "ROCread: WebClient for Zeb.Duvuv/Mobile";
    connection.PressToggle(0, true);
    return slots.slot(0).handle != ports::kNoHandle;
  }
  void Disconnect() { connection.PressToggle(0, false); }
  // Connects and answers the unit check and the competition list.
  void Connected() {
    const std::size_t check = http.calls.size();
    ASSERT_TRUE(Connect());
    http.Answer(check, kUnitList);
    http.Answer(check + 1, kCompetitions);
    ASSERT_EQ(slots.slot(0).handle, 0);
    slots.ping_due = false;
  }
  // The polling tick finds the ping-due flag set.
  void Poll() { kinds.Handlers(ports::kind::kROCread).ping(); }
  // Polls and answers with `body`; the URL asked.
  std::string PollAnswered(const std::string& body) {
    const std::size_t call = http.calls.size();
    Poll();
    EXPECT_EQ(http.calls.size(), call + 1);
    http.Answer(call, "200 OK#" + body);
    return http.calls.at(call).call.url;
  }
  std::string Log() const { return world.log.memory(); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  std::vector<int> Chips() const {
    std::vector<int> chips;
    for (const core::PunchRecord& punch : punches) chips.push_back(punch.ChipNr);
    return chips;
  }
  std::string LastUrl() const { return http.calls.back().call.url; }

  testing_support::TestWorld world;
  runtime::RunFlags flags;
  ports::PortKindTable kinds;
  ports::SlotTable slots{world.log, world.window, kinds};
  ports::Connection connection{slots, world.settings, world.log, world.window, world.clock, flags};
  duvuv::RadioRegistry registry{world.clock};
  core::StationModes modes{world.settings, world.window, registry};
  core::TokenSubstitution tokens{world.settings, modes, world.clock};
  core::NumberTranslation translation{world.settings, world.log};
  core::PunchDispatch dispatch{world.settings, world.log, world.clock, tokens, slots};
  core::PunchRing ring;
  core::DeliveryQueue queue{
      {world.settings, world.log, world.clock, world.window, tokens, dispatch, slots}};
  core::PunchIntake intake{world.log,   world.clock, world.window, flags, tokens,
                           translation, queue,       ring,         slots};
  FakeHttpGetter http;
  WebSources sources{{world.settings, world.log, world.errors, flags, world.clock, world.window,
                      slots, connection, intake, registry, http}};
  std::vector<core::PunchRecord> punches;
};

// ---- connect ------------------------------------------------------------------------------

TEST(RocSourceTest, ConnectChecksTheUnitThenPollsAtOnce) {
  RocWorld w;
  ASSERT_TRUE(w.Connect());
  ASSERT_EQ(w.http.calls.size(), 1u);
  EXPECT_EQ(w.LastUrl(), std::string(kBase) + "dataAPI.php?command=list&function=unit&showcallhome=1");
  EXPECT_EQ(w.slots.slot(0).view.status, "Status: connecting...");
  // While the check runs a poll does nothing.
  w.Poll();
  EXPECT_EQ(w.http.calls.size(), 1u);

  w.http.Answer(0, kUnitList);
  ASSERT_EQ(w.http.calls.size(), 2u);
  EXPECT_EQ(w.LastUrl(), std::string(kBase) + "dataAPI.php?command=listactive&function=competition");
  w.slots.ping_due = false;
  w.http.Answer(1, kCompetitions);

  EXPECT_EQ(w.slots.slot(0).handle, 0);
  EXPECT_TRUE(w.slots.ping_due);
  EXPECT_EQ(w.kinds.Handlers(ports::kind::kROCread).identification(), "[4711] Radio north, City sprint#");
  EXPECT_EQ(w.slots.slot(0).view.chooser_text, "[4711] Radio north, City sprint @ 20sec");
  EXPECT_EQ(w.slots.slot(0).view.status, "Status: idle, waiting");
  for (const char* line : {
           "Source.ROCconnect: UnitId=4711, Interval=20 seconds, CatchUp=180 minutes",
           "Source.ROCread: UnitName='[4711] Radio north, City sprint'",
           "Source.ROCread: URL=http://127.0.0.1:8080/roc/getpunches_v4.php?unitId=4711&stationmode=1&"
           "showunitid=1&lastId=",
           "Source.ROCread: LastSeenOffset=AUTOMATIC, detected as: +0 minutes"})
    EXPECT_TRUE(w.Logged(line)) << line;
  // The settings are written with their defaults where missing.
  EXPECT_NE(w.world.IniText().find("CatchUp=180 # maximum age"), std::string::npos);
  EXPECT_NE(w.world.IniText().find("LastSeenOffset=AUTO # offset"), std::string::npos);
}

TEST(RocSourceTest, AnotherServiceIsCheckedWithTheTestRequest) {
  RocWorld w;
  w.world.WriteIni("[ROCread]\nURL=http://127.0.0.1:8080/punches.php\nDevice=4711\nLastSeenOffset=15\n");
  ASSERT_TRUE(w.Connect());
  EXPECT_EQ(w.LastUrl(), "http://127.0.0.1:8080/punches.php?lastId=99999&unitId=4711");
  w.http.Answer(0, "200 OK#");
  EXPECT_EQ(w.http.calls.size(), 1u);
  EXPECT_EQ(w.slots.slot(0).handle, 0);
  EXPECT_EQ(w.kinds.Handlers(ports::kind::kROCread).identification(), "[4711]#");
  EXPECT_TRUE(w.Logged("Source.ROCread: LastSeenOffset=+15 minutes"));
  EXPECT_FALSE(w.Logged("AUTOMATIC"));
}

TEST(RocSourceTest, ConnectFailsAndGivesTheSlotUp) {
  const struct {
    const char* name;
    const char* url;
    const char* answer;
    const char* line;
    const char* next_line;
  } cases[] = {
      {"HTTP error", "getpunches_v4.php", kFailure,
       "Source.ROCread.ERROR: A problem occurred while connecting to the WebService!",
       "| 900 Error#Curl: 0x7=Couldn't connect to server"},
      {"html page", "getpunches_v4.php", "200 OK#<html><body>Down for maintenance</body></html>",
       "Source.ROCread.ERROR: A problem occurred while connecting to the WebService!",
       "| 200 OK#<html><body>Down for maintenance</body></html>"},
      {"unit not listed", "getpunches_v4.php", "200 OK#4700;Radio south;2;\n47110;x;2;\n",
       "Source.ROCread.ERROR: Invalid ROC-device '4711'!",
       "| NOTE: Possibly you need to define the correct Device parameter?"},
      {"test request refused", "other.php", "404 Not Found#",
       "Source.ROCread.ERROR: A problem occurred while connecting to the WebService!",
       "| 404 Not Found#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RocWorld w;
    w.world.WriteIni(fmt::format("[ROCread]\nURL={}{}\nDevice=zeb4711\n", kBase, c.url));
    ASSERT_TRUE(w.Connect());
    w.http.Answer(0, c.answer);
    EXPECT_EQ(w.http.calls.size(), 1u);
    EXPECT_EQ(w.slots.slot(0).handle, ports::kNoHandle);
    EXPECT_EQ(w.slots.Kind(0), ports::kind::kInvalid);
    EXPECT_TRUE(w.Logged(c.line)) << w.Log();
    EXPECT_TRUE(w.Logged(c.next_line)) << w.Log();
    EXPECT_TRUE(w.Logged("Source.ERROR: Unable to initialise port 'ROCread: WebClient for Zeb.Duvuv/Mobile'!"));
    w.Poll();
    EXPECT_EQ(w.http.calls.size(), 1u);
  }
}

TEST(RocSourceTest, EmptyDeviceRefusesAtOnce) {
  for (const char* device : {"UNDEFINED", "", "ZEB-"}) {
    SCOPED_TRACE(device);
    RocWorld w;
    w.world.WriteIni(fmt::format("[ROCread]\nDevice={}\n", device));
    EXPECT_FALSE(w.Connect());
    EXPECT_TRUE(w.http.calls.empty());
    EXPECT_TRUE(w.Logged("Source.ROCread.ERROR: Invalid ROC-device ''!"));
    EXPECT_TRUE(w.Logged("NOTE: Possibly you need to define the correct Device parameter?"));
    EXPECT_TRUE(w.Logged("Source.ERROR: Unable to initialise port"));
  }
}

TEST(RocSourceTest, ShiftHeldAsksForTheStartIdentifier) {
  RocWorld w;
  w.world.window.key_state = [](ui::Key key) { return key == ui::Key::kShift; };
  w.world.window.QueueInput("500");
  ASSERT_TRUE(w.Connect());
  w.http.Answer(0, kUnitList);
  w.http.Answer(1, kCompetitions);
  w.world.window.key_state = {};
  ASSERT_EQ(w.world.window.input_prompts().size(), 1u);
  EXPECT_EQ(w.world.window.input_prompts()[0],
            "Please enter the PunchId to start\ndownloading punches from:\n\n(Normally initialised as -1)");
  EXPECT_FALSE(w.slots.ping_due);  // the operator starts the polls
  const std::string url = w.PollAnswered("");
  EXPECT_TRUE(url.ends_with("&lastId=500")) << url;

  RocWorld junk;
  junk.world.window.key_state = [](ui::Key key) { return key == ui::Key::kShift; };
  junk.world.window.QueueInput("12x");
  junk.Connected();
  EXPECT_TRUE(junk.Logged("Source.ROCread.WARNING: PunchId '12x' is not a number: starting from -1"));
  EXPECT_NE(junk.PollAnswered("").find("&lastId=-1&date="), std::string::npos);
}

// ---- polls --------------------------------------------------------------------------------

TEST(RocSourceTest, PollsCatchUpHandOnPunchesAndAdvanceTheIdentifier) {
  RocWorld w;
  w.Connected();
  const std::string first = w.PollAnswered(
      PunchLine(41, 31, 1001, "09:59:40.5") + "0;4711;2024-05-01 10:59:30\n" + "42;x;1002;2024-05-01 10:02:00\n" +
      PunchLine(43, 32, 1003) + "\n");
  EXPECT_EQ(first, std::string(kBase) +
                       "getpunches_v4.php?unitId=4711&stationmode=1&showunitid=1&lastId=-1&"
                       "date=2024-05-01&time=07:00:00");
  EXPECT_EQ(w.Chips(), (std::vector<int>{1001, 1003}));
  EXPECT_EQ(w.punches[0].PunchSubSec, 128);
  EXPECT_TRUE(w.Logged("Source.ROCread.Punch: Id=41, "));
  EXPECT_TRUE(w.Logged("Source.ROCread.WARNING: Damaged line skipped (CodeNr is not a number): "
                       "42;x;1002;2024-05-01 10:02:00"));
  EXPECT_TRUE(w.Logged("Source.ROCread.Request: "));
  EXPECT_TRUE(w.Logged("Source.ROCread.Response: 200 OK#41;31;1001;"));
  EXPECT_EQ(w.world.window.tones().size(), 1u);  // one beep for the poll
  EXPECT_EQ(w.slots.slot(0).view.toggle_colour, ports::toggle_colour::kActive);
  EXPECT_EQ(w.registry.Info(duvuv::RegistryKey{std::string("31")}), "Received from ROC Radio north");

  // The next poll asks above the highest identifier, without the catch-up.
  EXPECT_TRUE(w.PollAnswered("").ends_with("&lastId=43"));
  EXPECT_TRUE(w.Logged("Source.ROCread: OK, there were no new punches waiting"));
  EXPECT_EQ(w.slots.slot(0).view.status, "Status: idle, waiting (received 2 punches since connect)");
  EXPECT_EQ(w.world.window.tones().size(), 1u);

  // A service that takes its time is warned about.
  w.Poll();
  w.world.clock.Advance(6);
  w.http.Answer(w.http.calls.size() - 1, "200 OK#");
  EXPECT_TRUE(w.Logged("Source.ROCread.WARNING: WebService response was rather slow! (6.0 seconds)"));
}

// The first poll's reach back: a CatchUp beyond what a number holds is the longest reach, not
// none (which would leave the punches before the connect unread).
TEST(RocSourceTest, CatchUpSettingGarbage) {
  struct Case {
    const char* setting;
    const char* logged;
    const char* since;
  } cases[] = {
      {"-5", "CatchUp=0 minutes", "date=2024-05-01&time=10:00:00"},
      {"abc", "CatchUp=0 minutes", "date=2024-05-01&time=10:00:00"},
      {"99999999999999999999999", "CatchUp=263520 minutes", "date=2023-10-31&time=10:00:00"},
      {"600 # ten hours", "CatchUp=600 minutes", "date=2024-05-01&time=00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    RocWorld w(fmt::format("CatchUp={}\n", c.setting));
    w.Connected();
    EXPECT_TRUE(w.Logged(c.logged)) << w.Log();
    EXPECT_TRUE(w.PollAnswered("").ends_with(c.since)) << w.LastUrl();
  }
}

TEST(RocSourceTest, AFailedPollKeepsTheIdentifier) {
  for (const char* failure : {kFailure, "200 OK#<html>Bad gateway</html>", "503 UNDEFINED#"}) {
    SCOPED_TRACE(failure);
    RocWorld w;
    w.Connected();
    w.PollAnswered(PunchLine(7, 31, 1001));
    w.Poll();
    w.http.Answer(w.http.calls.size() - 1, failure);
    // The service's answer says why (an answer too large, an error page), also without Debug.
    EXPECT_TRUE(w.Logged("Source.ROCread.ERROR: A problem occurred while polling for new punches!"));
    EXPECT_TRUE(w.Logged("| " + std::string(failure))) << w.Log();
    EXPECT_EQ(w.slots.slot(0).view.toggle_colour, ports::toggle_colour::kFailed);
    EXPECT_EQ(w.slots.slot(0).handle, 0);
    // Asked again from the same place: the punch behind it comes then.
    EXPECT_TRUE(w.PollAnswered(PunchLine(8, 32, 1002)).ends_with("&lastId=7"));
    EXPECT_EQ(w.Chips(), (std::vector<int>{1001, 1002}));
    EXPECT_EQ(w.slots.slot(0).view.toggle_colour, ports::toggle_colour::kActive);
  }
}

TEST(RocSourceTest, RepeatedPunchesAreNotHandedOnTwice) {
  RocWorld w;
  w.Connected();
  w.PollAnswered(PunchLine(1, 31, 1001) + PunchLine(2, 32, 1002));
  // The service numbered again: the same punches under new identifiers, one new among them.
  w.PollAnswered(PunchLine(3, 31, 1001) + PunchLine(4, 32, 1002) + PunchLine(5, 33, 1003, "09:59:55"));
  EXPECT_EQ(w.Chips(), (std::vector<int>{1001, 1002, 1003}));
  EXPECT_TRUE(w.Logged("Source.ROCread: Punch Id=3 was handed on before: not again"));
  EXPECT_TRUE(w.PollAnswered("").ends_with("&lastId=5"));

  // Only repeats: no beep and "no new punches".
  const std::size_t tones = w.world.window.tones().size();
  w.PollAnswered(PunchLine(6, 31, 1001));
  EXPECT_EQ(w.world.window.tones().size(), tones);
  EXPECT_EQ(w.Chips().size(), 3u);

  // The same unit connected again reads its catch-up anew: nothing doubled at the targets.
  w.Disconnect();
  w.Connected();
  w.PollAnswered(PunchLine(1, 31, 1001) + PunchLine(2, 32, 1002));
  EXPECT_EQ(w.Chips().size(), 3u);

  // Another unit starts a fresh memory.
  w.Disconnect();
  w.world.WriteIni(fmt::format("[ROCread]\nURL={}getpunches_v4.php\nDevice=4700\n", kBase));
  w.Connected();
  w.PollAnswered(PunchLine(1, 31, 1001));
  EXPECT_EQ(w.Chips().size(), 4u);
}

TEST(RocSourceTest, AFullPageAsksForTheNextAtOnce) {
  const struct {
    int lines;
    bool at_once;
    int damaged = 0;  // this line of the page is damaged
  } cases[] = {{99, false}, {100, true}, {120, true}, {100, true, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    RocWorld w;
    w.Connected();
    std::string page;
    for (int i = 1; i <= c.lines; ++i)
      page += i == c.damaged ? "50;31;x;2024-05-01 09:59:50\n" : PunchLine(i, 31 + i % 10, 100000 + i);
    const std::size_t calls = w.http.calls.size();
    w.PollAnswered(page);
    EXPECT_EQ(w.http.calls.size(), calls + (c.at_once ? 2 : 1));
    EXPECT_EQ(w.slots.ping_due, c.at_once);
    if (c.at_once) {
      EXPECT_TRUE(w.LastUrl().ends_with(fmt::format("&lastId={}", c.lines)));
    }
    EXPECT_EQ(w.punches.size(), static_cast<std::size_t>(c.lines - (c.damaged ? 1 : 0)));
  }
}

TEST(RocSourceTest, AFullPageThatDoesNotMoveOnIsNotAskedAgainAtOnce) {
  RocWorld w;
  w.Connected();
  std::string page;
  for (int i = 1; i <= 100; ++i) page += PunchLine(i, 31, 100000 + i);
  w.PollAnswered(page);
  ASSERT_EQ(w.http.Running(), 1u);  // the next page, asked at once
  const std::size_t calls = w.http.calls.size();
  w.http.Answer(calls - 1, "200 OK#" + page);  // the same page again
  EXPECT_EQ(w.http.calls.size(), calls);
  EXPECT_EQ(w.http.Running(), 0u);
  EXPECT_EQ(w.punches.size(), 100u);
}

// A unit with its clock unset sends a page of punches dated 0000-00-00: they are logged and
// skipped, and the punches behind them are still read (the page is not asked for forever).
TEST(RocSourceTest, APageOfDamagedLinesDoesNotHoldUpThePunchesBehindIt) {
  RocWorld w;
  w.Connected();
  std::string page;
  for (int i = 1; i <= 100; ++i) page += fmt::format("{};31;{};0000-00-00 00:00:00;2;4711\n", i, 100000 + i);
  w.PollAnswered(page);
  EXPECT_TRUE(w.Logged("Source.ROCread.WARNING: Damaged line skipped (the punch time is not"));
  EXPECT_TRUE(w.punches.empty());
  ASSERT_EQ(w.http.Running(), 1u);  // the next page, asked at once
  EXPECT_TRUE(w.LastUrl().ends_with("&lastId=100"));
  w.http.Answer(w.http.calls.size() - 1, "200 OK#" + PunchLine(101, 31, 200101));
  EXPECT_EQ(w.Chips(), (std::vector<int>{200101}));
}

TEST(RocSourceTest, ARequestInFlightIsNotDoubledNorHeardAfterADisconnect) {
  RocWorld w;
  w.flags.debug = true;
  w.Connected();
  w.Poll();
  w.Poll();
  EXPECT_EQ(w.http.Running(), 1u);
  EXPECT_TRUE(w.Logged("Source.ROCread: Previous request still running"));

  const std::size_t pending = w.http.calls.size() - 1;
  w.Disconnect();
  const std::string before = w.Log();
  w.http.Answer(pending, "200 OK#" + PunchLine(9, 31, 1001));
  EXPECT_TRUE(w.punches.empty());
  EXPECT_EQ(w.Log(), before);

  // A new connect while the old check is still out: the old answer is ignored as well.
  ASSERT_TRUE(w.Connect());
  const std::size_t old_check = w.http.calls.size() - 1;
  w.Disconnect();
  ASSERT_TRUE(w.Connect());
  w.http.Answer(old_check, kFailure);
  EXPECT_EQ(w.slots.slot(0).handle, 0);
  w.http.Answer(w.http.calls.size() - 1, kUnitList);
  w.http.Answer(w.http.calls.size() - 1, kCompetitions);
  EXPECT_EQ(w.slots.slot(0).view.status, "Status: idle, waiting");
}

// The polling tick stops the heartbeat timer before it polls: an Interval changed in the
// settings while connected must still be named to the operator, and used from then on.
TEST(RocSourceTest, AnIntervalChangedWhileConnectedIsNamedAndUsed) {
  RocWorld w;
  ports::PortTimers timers{w.slots,  w.world.settings, w.world.log, w.world.errors,
                           w.world.window, w.world.clock, w.flags};
  w.Connected();
  auto tick = [&] {
    const std::size_t call = w.http.calls.size();
    w.slots.ping_due = true;
    timers.PollingTick();
    ASSERT_EQ(w.http.calls.size(), call + 1);
    w.http.Answer(call, "200 OK#");
  };
  tick();
  tick();
  EXPECT_EQ(w.slots.HeartbeatIntervalMs(), 20000);
  EXPECT_FALSE(w.Logged("Reconfigured"));  // the first setting of a connect is no change

  w.world.WriteIni(fmt::format("[ROCread]\nURL={}getpunches_v4.php\nDevice=ZEB-4711\nInterval=5\n", kBase));
  tick();
  EXPECT_TRUE(w.Logged("Source.ROCread: Reconfigured Interval=5 seconds")) << w.Log();
  EXPECT_EQ(w.slots.HeartbeatIntervalMs(), 5000);
  EXPECT_TRUE(w.slots.HeartbeatRunning());
  EXPECT_EQ(w.slots.slot(0).view.chooser_text, "[4711] Radio north, City sprint @ 5sec");
}

TEST(RocSourceTest, CallHomeSupervision) {
  const struct {
    const char* call_home;  // the service's time (UTC+1: the host's zone here)
    bool overdue;
  } cases[] = {{"10:59:30", false}, {"10:58:54", true}, {"10:56:40", true},
               {"10:55:00", true},  {"10:54:59", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call_home);
    RocWorld w;
    w.world.clock.Set(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(11, 0, 0));
    w.Connected();
    w.PollAnswered(fmt::format("0;4711;2024-05-01 {}\n", c.call_home));
    EXPECT_EQ(w.Logged("Source.ROCread.ERROR: MiniCallHome from 4711 is overdue! Is it dead?"), c.overdue);
    const duvuv::RegistryKey key{std::string("ROC$4711")};
    ASSERT_EQ(w.registry.seen().count(key), 1u);
    EXPECT_EQ(w.registry.seen().at(key).name, "Radio north");
    EXPECT_EQ(w.registry.Info(key), "ROC-device 4711, StationMode=2");
    EXPECT_EQ(w.registry.Info(duvuv::RegistryKey{std::string("$MoreInfo") + "ROC$4711"}).value_or(""),
              c.overdue ? "Heartbeat (MiniCallHome) is overdue!" : "");
  }
}

TEST(RocSourceTest, CallHomeTimesTakeTheOffset) {
  // A host on UTC: the service's 11:58:00 (UTC+1) is 10:58:00 here, 120 s before 11:00:00 ...
  RocWorld w("LastSeenOffset=AUTO\n");
  w.world.clock.SetUtcBiasMinutes(0);
  w.world.clock.Set(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(11, 0, 0));
  w.Connected();
  EXPECT_TRUE(w.Logged("Source.ROCread: LastSeenOffset=AUTOMATIC, detected as: -60 minutes"));
  w.PollAnswered("0;4711;2024-05-01 11:58:00\n");
  EXPECT_TRUE(w.Logged("MiniCallHome from 4711 is overdue!"));
  // ... and a unit that calls home again loses its note.
  w.PollAnswered("0;4711;2024-05-01 11:59:50\n");
  EXPECT_EQ(w.registry.Info(duvuv::RegistryKey{std::string("$MoreInfo") + "ROC$4711"}), "");
}

}  // namespace
}  // namespace connectors

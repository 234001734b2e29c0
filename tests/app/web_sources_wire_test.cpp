// The web sources (ROCread, SiLive) in the running program against a local server that plays
// the ROC service and the Live API (tests/support/web_services_server.py), with a FILE target:
// connect succeeds and fails, backlogs are read in pages without waiting for the interval,
// catch-up and call-home supervision, and a service that fails or goes away and comes back
// loses nothing and doubles nothing at the target.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/program_driver.h"
#include "support/temp_folder.h"
#include "support/web_services.h"

namespace {

using testing_support::CountOf;
using testing_support::ProgramDriver;
using testing_support::QueryEncode;
using testing_support::TempFolder;
using testing_support::WebServicesServer;

constexpr char kRocChooser[] = "ROCread: WebClient for Zeb.Duvuv/Mobile";
constexpr char kLiveChooser[] = "SiLive: WebClient for SPORTident Live API";

// Local time `seconds_ago` before now as "yyyy-mm-dd hh:nn:ss".
std::string LocalTimeText(int seconds_ago) {
  const time_t at = time(nullptr) - seconds_ago;
  tm parts{};
  localtime_r(&at, &parts);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Seconds between two "yyyy-mm-dd hh:nn:ss" texts of the same day (b - a); a large number
// when the days differ.
long SecondsBetween(const std::string& a, const std::string& b) {
  if (a.size() < 19 || b.size() < 19 || a.substr(0, 10) != b.substr(0, 10)) return 1000000;
  auto seconds = [](const std::string& t) {
    return std::atol(t.substr(11, 2).c_str()) * 3600 + std::atol(t.substr(14, 2).c_str()) * 60 +
           std::atol(t.substr(17, 2).c_str());
  };
  return seconds(b) - seconds(a);
}

// The value of a request log entry's parameter (as the server's JSON writes it); "" if absent.
std::string Param(const std::string& entry, const std::string& name) {
  const std::string key = "\"" + name + "\": \"";
  const std::size_t at = entry.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  return entry.substr(start, entry.find('"', start) - start);
}

std::vector<std::string> PollRequests(const WebServicesServer& server, const std::string& kind) {
  std::vector<std::string> polls;
  for (const std::string& entry : server.Requests()) {
    if (kind == "roc" && entry.find("getpunches_v4.php") != std::string::npos)
      polls.push_back(entry);
    if (kind == "live" && Param(entry, "request") == "SelectStampListFromEventBtwTimeRequest")
      polls.push_back(entry);
  }
  return polls;
}

class WebSourcesWire : public ::testing::Test {
 protected:
  // Starts the program with the web source `chooser` and a FILE target writing "chip;code".
  void Start(const std::string& chooser, const std::string& sections, bool debug = true) {
    folder.Write("Zeb_Duvuv.ini",
                 fmt::format("[Config]\nDebug={}\n[GetModeFromCodeNr]\n31=CONTROL\n"
                             "[LastUsed]\nSource={}\nTarget=FILE: Write punches to a file\n"
                             "[FILE]\nFilePath=p.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n{}",
                             debug ? "YES" : "NO", chooser, sections));
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    ASSERT_TRUE(Sees("READY")) << program->output();
  }
  std::string RocSection(const std::string& device, const std::string& more = "") const {
    return "[ROCread]\nDevice=" + device + "\nURL=" + server.Url("/roc/getpunches_v4.php") +
           "\nCatchUp=180\nLastSeenOffset=AUTO\nInterval=20\n" + more;
  }
  std::string LiveSection(const std::string& api_key = "test-key",
                          const std::string& event = "1") const {
    return "[SiLive]\nURL=" + server.Url("/stamps/soap") +
           "\nSoapNamespace=https://127.0.0.1:8453/stamps/soap\nApiKey=" + api_key +
           "\nEventId=" + event + "\nCatchUp=180\nInterval=20\n";
  }
  void TearDown() override {
    if (!program) return;
    EXPECT_EQ(program->output().find("DoubleClick protection triggered"), std::string::npos);
    program->SendLine(":quit");
    if (connected && program->WaitFor("Do you really wish to quit?")) program->SendLine("y");
    EXPECT_EQ(program->WaitForExit(), 0) << program->output();
  }
  bool Sees(const std::string& text, int timeout_ms = 10000) {
    return program->WaitFor(text, timeout_ms);
  }
  // Anywhere in the output so far or within the time, also before "READY" (a connect that
  // fails at once).
  bool Shows(const std::string& text, int timeout_ms = 10000) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (program->output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      program->WaitFor("never printed", 50);
    }
    return true;
  }
  // The lines of the FILE target once it has `want` of them, or what it has after `ms`.
  std::vector<std::string> WaitForLines(std::size_t want, int ms = 10000) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      lines.clear();
      const std::string text = folder.Exists("p.txt") ? folder.Read("p.txt") : "";
      for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
           start = end + 2)
        lines.push_back(text.substr(start, end - start));
      if (lines.size() >= want || std::chrono::steady_clock::now() >= deadline) return lines;
      program->WaitFor("never printed", 50);
    }
  }
  // Each of the chips first..first+count-1 exactly once among `lines`, nothing else.
  static void ExpectEachChipOnce(const std::vector<std::string>& lines, int first, int count) {
    std::map<std::string, int> seen;
    for (const auto& line : lines) ++seen[line];
    for (int chip = first; chip < first + count; ++chip) {
      const std::string line = fmt::format("{};31", chip);
      EXPECT_EQ(seen[line], 1) << line;
      seen.erase(line);
    }
    for (const auto& [line, times] : seen) ADD_FAILURE() << "unexpected at the target: " << line;
  }
  // The heartbeat button: one poll now; more than a second after the last click, so that the
  // double-click guard lets it through.
  void PollNow() {
    const auto due = last_click_ + std::chrono::milliseconds(1100);
    const auto now = std::chrono::steady_clock::now();
    if (now < due)
      program->WaitFor("never printed",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            due - now).count()) + 1);
    program->SendLine(":heartbeat");
    last_click_ = std::chrono::steady_clock::now();
  }
  // One poll, and a moment for the program to handle its answer once the server gave it.
  void PollAnswered(const std::string& kind) {
    const std::size_t before = PollRequests(server, kind).size();
    PollNow();
    for (int i = 0; i < 200 && PollRequests(server, kind).size() <= before; ++i)
      program->WaitFor("never printed", 50);
    program->WaitFor("never printed", 300);
  }

  WebServicesServer server;
  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
  bool connected = true;
  std::chrono::steady_clock::time_point last_click_{};
};

// ---- ROCread ----

TEST_F(WebSourcesWire, RocConnectNamesTheUnitCatchesUpAndWatchesTheCallHome) {
  server.Control("cmd=unit&id=4711&name=Mobile&mode=Control&callhome_age=200");
  server.Control("cmd=unit&id=4712&name=Finish&mode=Finish&callhome_age=30");
  server.Control("cmd=competition&id=7&name=" + QueryEncode("Night Cup") + "&unit=4712");
  server.Control("cmd=competition&id=8&name=" + QueryEncode("Autumn Sprint") + "&unit=4711");
  // One punch older than the catch-up reaches, then three recent ones.
  server.Control("cmd=add&n=1&chip=100000&time=" + QueryEncode(LocalTimeText(4 * 3600) + ".000"));
  server.Control("cmd=add&n=3&chip=100001");
  Start(kRocChooser, RocSection("ZEB-4711"));

  ASSERT_TRUE(Shows("UnitId=4711, Interval=20 seconds, CatchUp=180 minutes")) << program->output();
  ASSERT_TRUE(Shows("UnitName='[4711] Mobile, Autumn Sprint'")) << program->output();
  ASSERT_TRUE(Shows("~ Source Status: idle, waiting")) << program->output();
  const std::vector<std::string> lines = WaitForLines(3);
  ExpectEachChipOnce(lines, 100001, 3);
  ASSERT_TRUE(Sees("Source.ROCread.ERROR: MiniCallHome from 4711 is overdue! Is it dead?"))
      << program->output();
  EXPECT_EQ(program->output().find("MiniCallHome from 4712"), std::string::npos);

  // The first poll asks from now minus CatchUp; later ones only by the last id.
  const std::vector<std::string> polls = PollRequests(server, "roc");
  ASSERT_FALSE(polls.empty()) << program->output();
  EXPECT_EQ(Param(polls[0], "unitId"), "4711");
  EXPECT_EQ(Param(polls[0], "stationmode"), "1");
  EXPECT_EQ(Param(polls[0], "showunitid"), "1");
  const std::string since = Param(polls[0], "date") + " " + Param(polls[0], "time");
  const long off_by = SecondsBetween(LocalTimeText(180 * 60), since);
  EXPECT_LE(std::labs(off_by), 30) << since;

  // The next poll starts after the highest id and carries no catch-up.
  PollNow();
  for (int i = 0; i < 100 && PollRequests(server, "roc").size() < polls.size() + 1; ++i)
    program->WaitFor("\n", 50);
  const std::vector<std::string> later = PollRequests(server, "roc");
  ASSERT_GT(later.size(), polls.size()) << program->output();
  EXPECT_EQ(Param(later.back(), "lastId"), "4");
  EXPECT_EQ(Param(later.back(), "date"), "");
  // Still overdue: reported on every poll.
  ASSERT_TRUE(Sees("MiniCallHome from 4711 is overdue!")) << program->output();
}

struct ConnectFailure {
  const char* name;
  const char* device;
  const char* fault;     // control command before the start, "" for none
  const char* expected;  // the error line
};
void PrintTo(const ConnectFailure& c, std::ostream* out) { *out << c.name; }

class RocConnectFails : public WebSourcesWire,
                        public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(RocConnectFails, WithItsErrorAndNoPoll) {
  const ConnectFailure& c = GetParam();
  if (*c.fault) server.Control(c.fault);
  server.Control("cmd=add&n=2");
  connected = false;
  Start(kRocChooser, RocSection(c.device));
  ASSERT_TRUE(Shows(c.expected)) << program->output();
  ASSERT_TRUE(Shows(std::string("Source.ERROR: Unable to initialise port '") + kRocChooser + "'!"))
      << program->output();
  program->WaitFor("never printed", 500);
  EXPECT_TRUE(PollRequests(server, "roc").empty()) << program->output();
  EXPECT_FALSE(folder.Exists("p.txt") && !folder.Read("p.txt").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RocConnectFails,
    ::testing::Values(
        ConnectFailure{"UnitNotListed", "4712", "",
                       "Source.ROCread.ERROR: Invalid ROC-device '4712'!"},
        ConnectFailure{"Http500", "4711", "cmd=fault&kind=500&service=roc",
                       "Source.ROCread.ERROR: A problem occurred while connecting to the "
                       "WebService!"},
        ConnectFailure{"HtmlPage", "4711", "cmd=fault&kind=html&service=roc",
                       "Source.ROCread.ERROR: A problem occurred while connecting to the "
                       "WebService!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSourcesWire, RocBacklogOfAThousandIsReadInPagesWithoutWaitingForTheInterval) {
  server.Control("cmd=add&n=1000&chip=200001");
  Start(kRocChooser, RocSection("4711"), false);
  // Interval 20: the whole backlog arrives well before a second timed poll could.
  const std::vector<std::string> lines = WaitForLines(1000, 15000);
  ASSERT_EQ(lines.size(), 1000u) << program->output();
  ExpectEachChipOnce(lines, 200001, 1000);
  const std::vector<std::string> polls = PollRequests(server, "roc");
  ASSERT_GE(polls.size(), 2u);
  EXPECT_EQ(Param(polls[1], "lastId"), "500");
  EXPECT_EQ(Param(polls[1], "date"), "");
}

TEST_F(WebSourcesWire, RocServiceThatFailsOrGoesAwayLosesAndDoublesNothing) {
  server.Control("cmd=add&n=5&chip=300001");
  Start(kRocChooser, RocSection("4711"));
  ASSERT_EQ(WaitForLines(5).size(), 5u) << program->output();
  ASSERT_TRUE(Sees("~ Source Status: idle, waiting")) << program->output();
  int next_chip = 300006;
  auto add = [&](int n) {
    server.Control(fmt::format("cmd=add&n={}&chip={}", n, next_chip));
    next_chip += n;
  };
  auto all_arrive = [&] {
    const auto want = static_cast<std::size_t>(next_chip - 300001);
    ASSERT_EQ(WaitForLines(want).size(), want) << program->output();
  };

  // Failed answers keep the last id: the punches come with the next good poll.
  for (const char* fault : {"500", "html", "empty", "garbage"}) {
    SCOPED_TRACE(fault);
    add(2);
    server.Control(std::string("cmd=fault&service=roc&kind=") + fault);
    PollAnswered("roc");
    if (std::string(fault) == "500" || std::string(fault) == "html") {
      EXPECT_TRUE(Sees("Source.ROCread.ERROR: A problem occurred while polling for new punches!"))
          << program->output();
    }
    PollNow();
    all_arrive();
  }

  // Gone (connection refused) and back.
  add(3);
  server.Control("cmd=fault&kind=down&seconds=2");
  PollNow();
  ASSERT_TRUE(Sees("Source.ROCread.ERROR: A problem occurred while polling for new punches!"))
      << program->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  PollNow();
  all_arrive();

  // A slow answer holds up only its own next poll: a second poll meanwhile sends nothing.
  add(1);
  server.Control("cmd=fault&service=roc&kind=slow&seconds=2");
  const std::size_t before = PollRequests(server, "roc").size();
  PollNow();
  program->WaitFor("never printed", 300);
  PollNow();
  ASSERT_TRUE(Sees("Previous request still running")) << program->output();
  all_arrive();
  EXPECT_EQ(PollRequests(server, "roc").size(), before + 1);

  // A damaged line among good ones: logged, the good ones handed on.
  add(2);
  server.Control("cmd=add&damaged=1&n=1&chip=399999");
  add(2);
  PollNow();
  all_arrive();
  EXPECT_TRUE(Shows("Source.ROCread.WARNING: Damaged line skipped")) << program->output();
  EXPECT_NE(program->output().find(";31;399999;"), std::string::npos);

  // The service restarts its numbering: every punch is served again under new ids.
  server.Control("cmd=renumber");
  add(2);
  PollNow();
  all_arrive();
  program->WaitFor("never printed", 1000);
  ExpectEachChipOnce(WaitForLines(0), 300001, next_chip - 300001);
  // The garbage answer's escape sequence was not passed on to the terminal.
  EXPECT_EQ(program->output().find('\x1b'), std::string::npos);
}

// The service restarts its numbering below the highest identifier read (its store was reset):
// the punches under the new, lower identifiers are still read, each once, and so are later ones.
TEST_F(WebSourcesWire, RocNumberingRestartedBelowTheLastIdStillReadsTheNewPunches) {
  server.Control("cmd=add&n=5&chip=500001");
  server.Control("cmd=renumber&base=1000");
  Start(kRocChooser, RocSection("4711"));
  ASSERT_EQ(WaitForLines(5).size(), 5u) << program->output();
  // Quiet polls (one of them by time) do not take the old numbering for a new one.
  for (int poll = 0; poll < 3; ++poll) PollAnswered("roc");
  EXPECT_EQ(program->output().find("numbers its punches anew"), std::string::npos);
  // The catch-up poll at connect and the one by time.
  EXPECT_EQ(CountOf(program->output(), ".Request: "), 4u);
  EXPECT_EQ(CountOf(program->output(), "lastId=-1&date="), 2u);
  server.Control("cmd=renumber&base=1");
  server.Control("cmd=add&n=2&chip=500006");
  for (int poll = 0; poll < 3; ++poll) PollAnswered("roc");
  ASSERT_EQ(WaitForLines(7).size(), 7u) << program->output();
  EXPECT_TRUE(Shows("Source.ROCread.WARNING: The WebService numbers its punches anew"))
      << program->output();
  // Reading goes on from the new numbering.
  server.Control("cmd=add&n=2&chip=500008");
  PollAnswered("roc");
  ASSERT_EQ(WaitForLines(9).size(), 9u) << program->output();
  program->WaitFor("never printed", 500);
  ExpectEachChipOnce(WaitForLines(0), 500001, 9);
}

// ---- SiLive ----

class LiveConnectFails : public WebSourcesWire,
                         public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(LiveConnectFails, WithItsErrorAndNoPoll) {
  const ConnectFailure& c = GetParam();
  if (*c.fault) server.Control(c.fault);
  server.Control("cmd=add&n=2");
  connected = false;
  // `device` is the API key here.
  Start(kLiveChooser, LiveSection(c.device, std::string(c.device) == "none" ? "UNDEFINED" : "1"));
  ASSERT_TRUE(Shows(c.expected)) << program->output();
  ASSERT_TRUE(Shows(std::string("Source.ERROR: Unable to initialise port '") + kLiveChooser + "'!"))
      << program->output();
  program->WaitFor("never printed", 500);
  EXPECT_TRUE(PollRequests(server, "live").empty()) << program->output();
  EXPECT_FALSE(folder.Exists("p.txt") && !folder.Read("p.txt").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveConnectFails,
    ::testing::Values(
        ConnectFailure{"WrongKey", "wrong-key", "",
                       "Source.SiLive.ERROR: The API returned ErrorCode 9=Not_Enough_Rights"},
        ConnectFailure{"UnlistedErrorCode", "test-key", "cmd=fault&service=live&kind=error&code=12",
                       "Source.SiLive.ERROR: The API returned ErrorCode 12=UNDEFINED"},
        ConnectFailure{"EventUndefined", "none", "", "Source.SiLive: Invalid SiLive-parameters!"},
        ConnectFailure{"Http500", "test-key", "cmd=fault&kind=500&service=live",
                       "Source.SiLive.ERROR: A problem occurred while connecting to the "
                       "WebService!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSourcesWire, LiveBacklogIsReadByOffsetWithoutWaitingForTheInterval) {
  server.Control("cmd=event&id=1&name=" + QueryEncode("Local Cup"));
  server.Control("cmd=add&n=1&chip=400000&time=" + QueryEncode(LocalTimeText(4 * 3600) + ".000"));
  server.Control("cmd=add&n=1000&chip=400001");
  Start(kLiveChooser, LiveSection(), false);
  ASSERT_TRUE(Shows("EventName='[1] Local Cup'")) << program->output();
  const std::vector<std::string> lines = WaitForLines(1000, 15000);
  ASSERT_EQ(lines.size(), 1000u) << program->output();
  ExpectEachChipOnce(lines, 400001, 1000);

  // Pages of 10 asked at offsets 0, 10, 20, ... from the catch-up window start.
  const std::vector<std::string> polls = PollRequests(server, "live");
  ASSERT_GE(polls.size(), 101u) << program->output();
  for (std::size_t i = 0; i <= 100; ++i) {
    EXPECT_EQ(Param(polls[i], "param1"), std::to_string(i * 10)) << i;
    EXPECT_EQ(Param(polls[i], "param2"), "10");
  }
  EXPECT_LE(std::labs(SecondsBetween(LocalTimeText(180 * 60), Param(polls[0], "param3"))), 30)
      << Param(polls[0], "param3");
  EXPECT_EQ(Param(polls[0], "param4"), "2099-12-31 23:59:59");
  const std::string first = server.Requests().front();
  EXPECT_NE(first.find("[\"Content-Type\", \"text/xml\"]"), std::string::npos) << first;
}

TEST_F(WebSourcesWire, LiveServiceThatFailsOrGoesAwayLosesAndDoublesNothing) {
  server.Control("cmd=add&n=5&chip=500001");
  Start(kLiveChooser, LiveSection());
  ASSERT_EQ(WaitForLines(5).size(), 5u) << program->output();
  int next_chip = 500006;
  auto add = [&](int n) {
    server.Control(fmt::format("cmd=add&n={}&chip={}", n, next_chip));
    next_chip += n;
  };
  auto all_arrive = [&] {
    const auto want = static_cast<std::size_t>(next_chip - 500001);
    ASSERT_EQ(WaitForLines(want).size(), want) << program->output();
  };

  struct Fault {
    const char* command;
    const char* expected;  // "" where the line is left to the parser's wording
  };
  for (const Fault& f :
       {Fault{"cmd=fault&service=live&kind=error&code=5",
              "Source.SiLive.ERROR: The API returned ErrorCode 5=Offset_Out_Of_Range"},
        Fault{"cmd=fault&service=live&kind=500",
              "Source.SiLive.ERROR: A problem occurred while connecting to the WebService!"},
        Fault{"cmd=fault&service=live&kind=html", ""},
        Fault{"cmd=fault&service=live&kind=empty", ""},
        Fault{"cmd=fault&service=live&kind=garbage", ""}}) {
    SCOPED_TRACE(f.command);
    add(3);
    server.Control(f.command);
    PollAnswered("live");
    if (*f.expected) {
      EXPECT_TRUE(Sees(f.expected)) << program->output();
    }
    PollNow();
    all_arrive();
  }

  add(2);
  server.Control("cmd=fault&kind=down&seconds=2");
  PollNow();
  ASSERT_TRUE(Sees("Source.SiLive.ERROR: A problem occurred while connecting to the WebService!"))
      << program->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  PollNow();
  all_arrive();

  // A stamp without its card id among good ones: named and skipped, the others handed on.
  add(2);
  const std::string damaged = server.Control("cmd=add&damaged=1&n=1&chip=599999");
  add(2);
  PollNow();
  all_arrive();
  // "added 1, last id <id>"
  EXPECT_TRUE(Shows("Source.SiLive.ERROR: A problem occurred while parsing PunchId '" +
                    damaged.substr(damaged.rfind(' ') + 1) + "'!"))
      << damaged << program->output();

  // A page that starts 4 stamps before the offset asked repeats them: nothing doubled.
  server.Control("cmd=overlap&n=4");
  add(25);
  PollNow();
  all_arrive();
  program->WaitFor("never printed", 1000);
  ExpectEachChipOnce(WaitForLines(0), 500001, next_chip - 500001);
  EXPECT_EQ(program->output().find('\x1b'), std::string::npos);
}

TEST_F(WebSourcesWire, LiveServiceEmptiedAndNumberingAnewLosesNothing) {
  server.Control("cmd=add&n=25&chip=500001");
  Start(kLiveChooser, LiveSection());
  ASSERT_EQ(WaitForLines(25).size(), 25u) << program->output();
  // The service starts again with three new stamps whose ids are those of the first three,
  // and says the offset of 25 is beyond its list.
  server.Control("cmd=reset");
  server.Control("cmd=add&n=3&chip=600001");
  server.Control("cmd=fault&service=live&kind=error&code=5");
  PollNow();
  ASSERT_TRUE(Sees("Source.SiLive.WARNING: The WebService holds fewer stamps than the 25 read: "
                   "reading its list again from the start"))
      << program->output();
  std::vector<std::string> expected;
  for (int chip = 500001; chip <= 500025; ++chip) expected.push_back(fmt::format("{};31", chip));
  for (int chip = 600001; chip <= 600003; ++chip) expected.push_back(fmt::format("{};31", chip));
  ASSERT_EQ(WaitForLines(28).size(), 28u) << program->output();
  program->WaitFor("never printed", 500);  // and nothing more
  EXPECT_EQ(WaitForLines(0), expected);
}

// The start identifier's box of a Shift-held connect opens from the service's answer, not from
// an operator's line: a SIGTERM while it is open must still close the program.
TEST_F(WebSourcesWire, SigtermWhileTheStartIdBoxIsOpenClosesTheProgram) {
  server.Control("cmd=add&n=3");
  Start(kRocChooser, RocSection("4711"));
  ASSERT_EQ(WaitForLines(3).size(), 3u);
  program->SendLine(":disconnect 0");
  ASSERT_TRUE(Sees("Source Status: disconnected"));
  program->SendLine(":key ctrl+shift+s");  // Ctrl+S with Shift: connect, asking where to start
  ASSERT_TRUE(Sees("Please enter the PunchId to start")) << program->output();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(5000), 0) << program->output();
  EXPECT_NE(program->output().find("QUIT"), std::string::npos) << program->output();
  program.reset();
}

}  // namespace

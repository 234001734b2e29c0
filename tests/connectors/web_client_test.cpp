#include "connectors/web_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connectors/curl_http_get.h"
#include "connectors/web_client_request.h"
#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "host/date.h"
#include "support/connector_world.h"
#include "support/fake_http_getter.h"
#include "support/local_web.h"

namespace connectors {
namespace {

using testing_support::ConnectorWorld;
using testing_support::FakeHttpGetter;

constexpr int kTarget = 1;
constexpr char kFailure[] = "900 Error#Curl: 0x7=Couldn't connect to server";

// ---- the texts --------------------------------------------------------------------------

TEST(WebClientLinesTest, HeaderAndBodyLinesOfASection) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* headers;
    const char* body;
    std::size_t bad_headers;
  };
  const Case cases[] = {
      {"repeated keys in file order, others ignored",
       {"URL=http://x/", "Header=X-Key: abc", "Body={", "; Header=X-Off: 1", "Header=Accept: */*",
        "Body=  \"chip\": 1", "Body=}", "Headers=X-Not: 1"},
       "X-Key: abc\nAccept: */*",
       "{\n  \"chip\": 1\n}",
       0},
      // Names are case-insensitive; "Key = value" loses the blank after "=".
      {"case and blanks", {"header = X-A: 1", "BODY = x", " Body=  y"}, "X-A: 1", "x\n  y", 0},
      {"no header without a name",
       {"Header=NoColon", "Header=: empty name", "Header=X: ok"},
       "X: ok",
       "",
       2},
      {"empty section", {}, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string section;
    for (const std::string& line : c.lines) section += line + '\0';
    WebClientLines lines = CollectWebClientLines(section);
    EXPECT_EQ(lines.headers, c.headers);
    EXPECT_EQ(lines.body, c.body);
    EXPECT_EQ(lines.bad_headers.size(), c.bad_headers);
  }
}

TEST(WebClientLinesTest, RequestTextsSplitOnlyAtTheirOwnSeparators) {
  auto texts = SplitRequestTexts(JoinRequestTexts("http://x/", "A: 1\nB: 2", ""));
  ASSERT_TRUE(texts);
  EXPECT_EQ((*texts)[0], "http://x/");
  EXPECT_EQ((*texts)[1], "A: 1\nB: 2");
  EXPECT_EQ((*texts)[2], "");
  // A token that brought in a separator of its own: the texts are substituted one by one.
  EXPECT_FALSE(SplitRequestTexts("http://x/?v=a\vb\vA: 1\vbody"));
  EXPECT_EQ(SplitHeaderLines("A: 1\n\n B: 2 \n"), (std::vector<std::string>{"A: 1", "B: 2"}));
}

TEST(WebClientLinesTest, ResponseAsTheLogShowsIt) {
  struct Case {
    std::string result;
    std::string logged;
  };
  const std::string big(kWebClientLoggedBodyLimit + 10, 'x');
  const Case cases[] = {
      {"200 OK#accepted", "200 OK, Body: accepted"},
      {"404 UNDEFINED#", "404 UNDEFINED, Body: "},
      // Only the first "#" separates status and body.
      {"500 Internal Server Error#a#b", "500 Internal Server Error, Body: a#b"},
      {"100 Continue#No response before timeout", "100 Continue, Body: No response before timeout"},
      {"<?xml version=\"1.0\"?><r><a>1</a></r>",  // no "#": no body
       "<?xml version=\"1.0\"?><r><a>1</a></r>"},
      {"200 OK#<?xml version=\"1.0\"?><r><a>1</a><b/></r>",
       "200 OK, Body: <?xml version=\"1.0\"?>\n<r>\n<a>1</a>\n<b/>\n</r>"},
      // A server cannot start log lines of its own or send escape sequences to the terminal.
      {"200 OK\x1b[31m#a\r\n2026-12-13 07:00:00.000 | Target: Punch sent!\x07",
       "200 OK?[31m, Body: a  2026-12-13 07:00:00.000 | Target: Punch sent!?"},
      // Markup that is no XML answer stays on one line.
      {"200 OK#<p><b>x</b></p>", "200 OK, Body: <p><b>x</b></p>"},
      {"200 OK#" + big, "200 OK, Body: " + big.substr(0, kWebClientLoggedBodyLimit) + "... (" +
                            std::to_string(big.size()) + " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.substr(0, 60));
    EXPECT_EQ(ResponseLogText(c.result), c.logged);
  }
}

// ---- the target -------------------------------------------------------------------------

class WebClientTest : public testing::Test {
 protected:
  WebClientTest() {
    cw.flags.debug = true;
    cw.services.http = &http;
  }

  // Connects the slot as connecting does: open, then the status "initialised, ready".
  bool Connect(int slot) {
    if (!cw.Connect(slot, ports::kind::kWebClient)) return false;
    cw.slots.SetColor(slot, ports::toggle_colour::kReady, "initialised, ready");
    return true;
  }
  static core::PunchRecord Punch(std::int32_t chip, std::int32_t code = 31) {
    core::PunchRecord record = ConnectorWorld::SamplePunch();
    record.ChipNr = chip;
    record.CodeNr = code;
    return record;
  }
  std::vector<std::string> Messages(std::uint32_t colour) const {
    std::vector<std::string> texts;
    for (const auto& entry : cw.world.log.messages().entries())
      if (entry.colour == colour) texts.push_back(entry.text.substr(11));
    return texts;
  }
  bool Logged(const std::string& text) const {
    for (const auto& entry : cw.world.log.messages().entries())
      if (entry.text.substr(11) == text) return true;
    return false;
  }
  std::string Status(int slot) const { return cw.slots.slot(slot).status_tag; }
  // The chip numbers in the URLs of the calls, in call order ("chip=<n>").
  std::vector<std::string> CalledChips() const {
    std::vector<std::string> chips;
    for (const auto& c : http.calls) {
      auto at = c.call.url.find("chip=");
      chips.push_back(c.call.url.substr(at + 5, c.call.url.find('&', at) - at - 5));
    }
    return chips;
  }

  FakeHttpGetter http;
  ConnectorWorld cw;
};

TEST_F(WebClientTest, DefaultUrlWithTokensIsWrittenLoggedAndRequested) {
  ASSERT_TRUE(Connect(kTarget));
  EXPECT_EQ(cw.slots.slot(kTarget).handle, 0);
  EXPECT_NE(cw.world.IniText().find("URL=http://localhost/?control=%CodeNr%&chip=%ChipNr%&"
                                    "time=%PunchTime% # "),
            std::string::npos);
  for (const char* line :
       {"Target.WebClient: Read config as follows:",
        "Target.WebClient: URL=http://localhost/?control=%CodeNr%&chip=%ChipNr%&time=%PunchTime%",
        "Target.WebClient: Headers=(none)", "Target.WebClient: Body=(none)"})
    EXPECT_TRUE(Logged(line)) << line;

  core::PunchRecord punch = Punch(123456, 45);
  punch.PunchTime = host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(10, 0, 0);
  cw.Punch(kTarget, punch);

  ASSERT_EQ(http.calls.size(), 1u);
  const HttpCall& call = http.calls[0].call;
  // Handed over as configured: "localhost" is the client's to rewrite.
  EXPECT_EQ(call.url, "http://localhost/?control=45&chip=123456&time=10:00:00");
  EXPECT_EQ(call.body, "");
  EXPECT_TRUE(call.headers.empty());
  EXPECT_FALSE(call.async);  // the first request after connecting shows the real outcome
  EXPECT_TRUE(Logged(
      "Target.WebClient.Request: URL=http://localhost/?control=45&chip=123456&time=10:00:00"));

  http.Answer(0, "200 OK#thanks");
  EXPECT_TRUE(Logged("Target.WebClient.Response: Status=200 OK, Body: thanks"));
  EXPECT_EQ(Status(kTarget), "active, ready");
  EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kActive);
}

TEST_F(WebClientTest, HeaderAndBodyLinesMakeAPostWithThoseTexts) {
  cw.world.WriteIni(
      "[SubstitutionTokens]\nVenue=Forest\n"
      "[WebClient]\nURL=http://127.0.0.1:8080/punch?v=%Venue%\nHeader=X-Key: abc\n"
      "Header=Content-Type: application/json\nBody={\"chip\":%ChipNr%,\nBody= "
      "\"code\":%CodeNr%}\n");
  ASSERT_TRUE(Connect(kTarget));
  EXPECT_TRUE(Logged("Target.WebClient: Headers=X-Key: abc"));
  EXPECT_TRUE(Logged("Content-Type: application/json"));  // the joined headers' second line
  EXPECT_TRUE(Logged("Target.WebClient: Body={\"chip\":%ChipNr%,"));

  cw.Punch(kTarget, Punch(123456, 45));
  ASSERT_EQ(http.calls.size(), 1u);
  const HttpCall& call = http.calls[0].call;
  EXPECT_EQ(call.url, "http://127.0.0.1:8080/punch?v=Forest");
  EXPECT_EQ(call.headers,
            (std::vector<std::string>{"X-Key: abc", "Content-Type: application/json"}));
  EXPECT_EQ(call.body, "{\"chip\":123456,\n \"code\":45}");
  EXPECT_TRUE(Logged("Target.WebClient.Request: Header=X-Key: abc"));
  EXPECT_TRUE(Logged("Target.WebClient.Request: Body={\"chip\":123456,"));
}

TEST_F(WebClientTest, OverrideSectionServesItsTargetOnly) {
  cw.world.WriteIni(
      "[WebClient]\nURL=http://results/a?c=%ChipNr%\nHeader=X-Side: A\n"
      "[WebClient@Target2]\nURL=http://speaker/b?c=%ChipNr%\nHeader=X-Side: B\nBody=%CodeNr%\n");
  ASSERT_TRUE(Connect(1));
  ASSERT_TRUE(Connect(2));
  cw.Punch(1, Punch(7));
  cw.Punch(2, Punch(8, 33));

  ASSERT_EQ(http.calls.size(), 2u);
  EXPECT_EQ(http.calls[0].call.url, "http://results/a?c=7");
  EXPECT_EQ(http.calls[0].call.headers, std::vector<std::string>{"X-Side: A"});
  EXPECT_EQ(http.calls[0].call.body, "");
  EXPECT_EQ(http.calls[1].call.url, "http://speaker/b?c=8");
  EXPECT_EQ(http.calls[1].call.headers, std::vector<std::string>{"X-Side: B"});
  EXPECT_EQ(http.calls[1].call.body, "33");
  EXPECT_TRUE(Logged("Target2.WebClient: URL=http://speaker/b?c=%ChipNr%"));
}

TEST_F(WebClientTest, FailureMakesTheNextRequestSynchronousAndSuccessAsynchronous) {
  ASSERT_TRUE(Connect(kTarget));
  cw.Punch(kTarget, Punch(1));
  http.Answer(0, "500 Internal Server Error#boom");
  EXPECT_EQ(Status(kTarget), "last punch failed!");
  EXPECT_EQ(cw.View(kTarget).toggle_colour, ports::toggle_colour::kFailed);
  EXPECT_EQ(Messages(runtime::colour::kError),
            std::vector<std::string>{"Target.WebClient.ERROR: A problem occurred while sending the "
                                     "punch! (ChipNr=1, CodeNr=31, Time=10:07:03.000)"});

  cw.Punch(kTarget, Punch(2));
  ASSERT_EQ(http.calls.size(), 2u);
  EXPECT_FALSE(http.calls[1].call.async);
  http.Answer(1, "200 OK#");
  EXPECT_EQ(Status(kTarget), "active, ready");

  // After a good outcome the requests go out asynchronously, each at once: the one before
  // need not have answered.
  cw.Punch(kTarget, Punch(3));
  cw.Punch(kTarget, Punch(4));
  ASSERT_EQ(http.calls.size(), 4u);
  EXPECT_TRUE(http.calls[2].call.async);
  EXPECT_TRUE(http.calls[3].call.async);
  http.Answer(3, "200 OK#");
  http.Answer(2, "100 Continue#No response before timeout");
  EXPECT_EQ(Status(kTarget), "active, ready");
  EXPECT_TRUE(
      Logged("Target.WebClient.Response: Status=100 Continue, Body: No response before timeout"));
  EXPECT_EQ(Messages(runtime::colour::kError).size(), 1u);
}

TEST_F(WebClientTest, LateFailureAfterTheWaitIsLoggedAndShown) {
  ASSERT_TRUE(Connect(kTarget));
  cw.Punch(kTarget, Punch(1));
  http.Answer(0, "200 OK#");
  cw.Punch(kTarget, Punch(2));
  ASSERT_TRUE(http.calls[1].call.async);
  http.Answer(1, "100 Continue#No response before timeout");
  EXPECT_EQ(Status(kTarget), "active, ready");
  EXPECT_EQ(http.Running(), 1u);

  http.Late(1, "900 Error#Curl: 0x1c=Timeout was reached");
  EXPECT_TRUE(
      Logged("Target.WebClient.Response: Status=900 Error, Body: Curl: 0x1c=Timeout was "
             "reached"));
  EXPECT_EQ(Messages(runtime::colour::kError),
            std::vector<std::string>{"Target.WebClient.ERROR: A problem occurred while sending the "
                                     "punch! (ChipNr=2, CodeNr=31, Time=10:07:03.000)"});
  EXPECT_EQ(Status(kTarget), "last punch failed!");
  // The failure switches the next request back to waiting for its outcome.
  cw.Punch(kTarget, Punch(3));
  EXPECT_FALSE(http.calls[2].call.async);

  // A late success shows that the server works again.
  http.Answer(2, "200 OK#");
  cw.Punch(kTarget, Punch(4));
  http.Answer(3, "100 Continue#No response before timeout");
  http.Late(3, "200 OK#done");
  EXPECT_TRUE(Logged("Target.WebClient.Response: Status=200 OK, Body: done"));
  EXPECT_EQ(Status(kTarget), "active, ready");
  EXPECT_EQ(http.Running(), 0u);
}

TEST_F(WebClientTest, PunchesWaitInOrderBehindASynchronousRequest) {
  ASSERT_TRUE(Connect(kTarget));
  for (int chip = 1; chip <= 4; ++chip) cw.Punch(kTarget, Punch(chip));
  // Only the first request is out; the others wait for its outcome.
  EXPECT_EQ(http.calls.size(), 1u);
  EXPECT_EQ(WebClientWaiting(cw.services, kTarget), 3u);

  http.Answer(0, kFailure);  // still failing: the next one waits for its outcome too
  EXPECT_EQ(CalledChips(), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(http.calls[1].call.async);
  cw.Punch(kTarget, Punch(5));
  EXPECT_EQ(WebClientWaiting(cw.services, kTarget), 3u);

  http.Answer(1, "200 OK#");  // good again: all waiting go out at once, in order
  EXPECT_EQ(CalledChips(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(http.calls[4].call.async);
  EXPECT_EQ(WebClientWaiting(cw.services, kTarget), 0u);
  // Their answers may come in any order.
  http.Answer(4, "200 OK#");
  http.Answer(2, "200 OK#");
  http.Answer(3, "200 OK#");
  EXPECT_EQ(Status(kTarget), "active, ready");
}

TEST_F(WebClientTest, DisconnectNamesWaitingPunchesAndStillLogsRunningOutcomes) {
  ASSERT_TRUE(Connect(kTarget));
  for (int chip = 1; chip <= 3; ++chip) cw.Punch(kTarget, Punch(chip));
  cw.Disconnect(kTarget);
  EXPECT_EQ(cw.slots.slot(kTarget).handle, ports::kNoHandle);
  EXPECT_EQ(
      Messages(runtime::colour::kError),
      (std::vector<std::string>{
          "Target.WebClient.ERROR: Punch not delivered! (ChipNr=2, CodeNr=31, Time=10:07:03.000)",
          "Target.WebClient.ERROR: Punch not delivered! (ChipNr=3, CodeNr=31, "
          "Time=10:07:03.000)"}));
  EXPECT_TRUE(Logged(
      "Target.WebClient: 1 request(s) still running; their outcome is logged when it comes"));

  // The running request's outcome still reaches the log, but no longer the slot; nothing
  // else is sent.
  cw.slots.SetColor(kTarget, ports::toggle_colour::kButtonFace, "disconnected");
  http.Answer(0, kFailure);
  EXPECT_TRUE(
      Logged("Target.WebClient.ERROR: A problem occurred while sending the punch! "
             "(ChipNr=1, CodeNr=31, Time=10:07:03.000)"));
  EXPECT_EQ(Status(kTarget), "disconnected");
  EXPECT_EQ(http.calls.size(), 1u);
}

TEST_F(WebClientTest, AFailureThatMayPassHandsThePunchBackWithThoseWaitingBehindIt) {
  std::vector<std::int32_t> handed;
  cw.slots.give_back = [&handed](int slot, const core::PunchRecord& record) {
    EXPECT_EQ(slot, kTarget);
    handed.push_back(record.ChipNr);
    return true;
  };
  struct Case {
    const char* result;
    bool handed_back;
  };
  const Case cases[] = {
      {kFailure, true},  // no answer
      {"900 Error#Curl: 0x1c=Timeout was reached", true},
      {"503 Service Unavailable#", true},
      {"500 Internal Server Error#boom", true},
      {"408 Request Timeout#", true},
      {"429 Too Many Requests#", true},
      // The punch's own fault: trying it again gives the same answer.
      {"404 Not Found#", false},
      {"400 Bad Request#no such control", false},
      {"302 Found#", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    ASSERT_TRUE(Connect(kTarget));
    handed.clear();
    const std::size_t first = http.calls.size();
    for (int chip = 1; chip <= 3; ++chip)
      EXPECT_EQ(cw.Punch(kTarget, Punch(chip)), ports::SlotTable::WriteResult::kTaken);
    EXPECT_EQ(cw.slots.WriterBacklog(kTarget), 3u);  // one running, two waiting

    http.Answer(first, c.result);
    // The failure is shown as before either way.
    EXPECT_EQ(Status(kTarget), "last punch failed!");
    EXPECT_TRUE(Logged(
        "Target.WebClient.ERROR: A problem occurred while sending the punch! (ChipNr=1, CodeNr=31, "
        "Time=10:07:03.000)"));
    if (c.handed_back) {
      // In order, each once; nothing else is sent, nothing waits here any more.
      EXPECT_EQ(handed, (std::vector<std::int32_t>{1, 2, 3}));
      EXPECT_EQ(http.calls.size(), first + 1);
      EXPECT_EQ(cw.slots.WriterBacklog(kTarget), 0u);
    } else {
      EXPECT_TRUE(handed.empty());
      EXPECT_EQ(http.calls.size(), first + 2);  // the next punch goes out
      http.AnswerAll("200 OK#");
    }
    cw.Disconnect(kTarget);
  }
  EXPECT_FALSE(
      Logged("Target.WebClient.ERROR: Punch not delivered! (ChipNr=2, CodeNr=31, "
             "Time=10:07:03.000)"));
}

TEST_F(WebClientTest, OnlyTheFinalOutcomeOfARequestHandsItsPunchBackAndOnlyOnce) {
  // Asynchronous requests run side by side: each hands back its own punch when its final
  // answer is a failure that may pass, never one that is still running or was answered.
  std::vector<std::int32_t> handed;
  cw.slots.give_back = [&handed](int, const core::PunchRecord& record) {
    handed.push_back(record.ChipNr);
    return true;
  };
  ASSERT_TRUE(Connect(kTarget));
  cw.Punch(kTarget, Punch(1));
  http.Answer(0, "200 OK#");
  cw.Punch(kTarget, Punch(2));
  cw.Punch(kTarget, Punch(3));
  ASSERT_TRUE(http.calls[1].call.async);
  ASSERT_TRUE(http.calls[2].call.async);
  http.Answer(1, "100 Continue#No response before timeout");
  EXPECT_TRUE(handed.empty());  // still running: it may yet arrive
  // 3 fails first, but 2 was handed over before it and may fail too: 3 waits for it, and the
  // client takes no punch meanwhile (it would go behind the ones about to come back).
  http.Answer(2, "503 Service Unavailable#");
  EXPECT_TRUE(handed.empty());
  EXPECT_GE(cw.slots.WriterBacklog(kTarget), core::DeliveryQueue::kHandOverWindow);
  http.Late(1, "900 Error#Curl: 0x1c=Timeout was reached");
  EXPECT_EQ(handed, (std::vector<std::int32_t>{2, 3}));  // in the order they were handed over
  EXPECT_EQ(cw.slots.WriterBacklog(kTarget), 0u);
  EXPECT_EQ(http.Running(), 0u);

  // Disconnecting hands back what waits; the running request's success hands nothing back.
  handed.clear();
  cw.Punch(kTarget, Punch(4));  // synchronous after the failure
  cw.Punch(kTarget, Punch(5));
  cw.Disconnect(kTarget);
  EXPECT_EQ(handed, std::vector<std::int32_t>{5});
  http.Answer(3, "200 OK#");
  EXPECT_EQ(handed, std::vector<std::int32_t>{5});
  for (const std::string& line : Messages(runtime::colour::kError))
    EXPECT_EQ(line.find("Punch not delivered!"), std::string::npos) << line;
}

TEST_F(WebClientTest, OldestWaitingPunchMakesRoomWhenTheQueueIsFull) {
  ASSERT_TRUE(Connect(kTarget));
  for (std::size_t chip = 1; chip <= kWebClientMaxWaiting + 2; ++chip)
    cw.Punch(kTarget, Punch(static_cast<std::int32_t>(chip)));
  EXPECT_EQ(WebClientWaiting(cw.services, kTarget), kWebClientMaxWaiting);
  EXPECT_EQ(
      Messages(runtime::colour::kError),
      std::vector<std::string>{
          "Target.WebClient.ERROR: Punch not delivered! (ChipNr=2, CodeNr=31, Time=10:07:03.000)"});
}

TEST_F(WebClientTest, WithoutAnHttpClientTheTargetDoesNotConnect) {
  cw.services.http = nullptr;
  EXPECT_FALSE(cw.Connect(kTarget, ports::kind::kWebClient));
  EXPECT_EQ(
      Messages(runtime::colour::kError),
      std::vector<std::string>{"Target.WebClient.ERROR: WebClient needs the HTTP client, which "
                               "is missing!"});
}

// ---- in the pipeline ------------------------------------------------------------------

// The pipeline from the intake through the dispatch to real targets.
class WebClientPipelineTest : public WebClientTest {
 protected:
  void Receive(std::int32_t chip) {
    core::PunchRecord record = Punch(chip);
    intake.ReceivePunch("Source", record, true);
  }
  std::size_t CountLogged(const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(
        cw.world.log.messages().entries().begin(), cw.world.log.messages().entries().end(),
        [&](const auto& entry) { return entry.text.substr(11).starts_with(prefix); }));
  }

  core::NumberTranslation translation{cw.world.settings, cw.world.log};
  core::PunchDispatch dispatch{cw.world.settings, cw.world.log, cw.world.clock, cw.tokens,
                               cw.slots};
  core::PunchRing ring;
  core::DeliveryQueue queue{{cw.world.settings, cw.world.log, cw.world.clock, cw.world.window,
                             cw.tokens, dispatch, cw.slots}};
  core::PunchIntake intake{cw.world.log, cw.world.clock, cw.world.window,
                           cw.flags,     cw.tokens,      translation,
                           queue,        ring,           cw.slots};
};

TEST_F(WebClientPipelineTest, DeadServerLeavesTheFileTargetUntouched) {
  cw.world.WriteIni("[FILE]\nFilePath=out.txt\nOutput=%ChipNr%%NewLine%\n");
  ASSERT_TRUE(cw.Connect(1, ports::kind::kFILE));
  ASSERT_TRUE(Connect(2));
  constexpr int kPunches = 30;
  std::string expected;
  for (int chip = 1; chip <= kPunches; ++chip) {
    Receive(chip);
    expected += std::to_string(chip) + "\r\n";
  }
  // The FILE target has every punch at once, whatever the web server does.
  EXPECT_EQ(cw.world.folder.Read("out.txt"), expected);
  EXPECT_EQ(CountLogged("Target: Punch sent! (FILE"), static_cast<std::size_t>(kPunches));

  // Every request fails, one after the other, each punch tried once and named.
  while (http.AnswerAll(kFailure) > 0) {
  }
  std::vector<std::string> chips = CalledChips();
  ASSERT_EQ(chips.size(), static_cast<std::size_t>(kPunches));
  for (int chip = 1; chip <= kPunches; ++chip) EXPECT_EQ(chips[chip - 1], std::to_string(chip));
  EXPECT_EQ(CountLogged("Target2.WebClient.ERROR: A problem occurred while sending the punch! ("),
            static_cast<std::size_t>(kPunches));
  EXPECT_EQ(Status(2), "last punch failed!");
  EXPECT_EQ(cw.world.folder.Read("out.txt"), expected);
}

TEST_F(WebClientPipelineTest, PunchSentFollowsTheOutcomeWhileTheSlotShowsAFailure) {
  ASSERT_TRUE(Connect(kTarget));
  Receive(1);
  // Handed over while the slot is fine: "Punch sent!" at once, as for the socket targets.
  EXPECT_EQ(CountLogged("Target: Punch sent! (WebClient, ChipNr=1,"), 1u);
  http.Answer(0, kFailure);

  Receive(2);
  EXPECT_EQ(CountLogged("Target: Punch sent! (WebClient, ChipNr=2,"), 0u);
  http.Answer(1, "200 OK#");
  EXPECT_EQ(CountLogged("Target: Punch sent! (WebClient, ChipNr=2, CodeNr=31, Time=10:07:03.000)"),
            1u);

  Receive(3);
  http.Answer(2, kFailure);
  Receive(4);
  http.Answer(3, kFailure);  // still failing: no "Punch sent!" for it
  EXPECT_EQ(CountLogged("Target: Punch sent! (WebClient, ChipNr=4"), 0u);
  EXPECT_EQ(CountLogged("Target.WebClient.ERROR: A problem occurred while sending the punch! "
                        "(ChipNr=4,"),
            1u);

  // Punch 6 is handed over while the slot shows the failure and waits behind punch 5; 5 goes
  // through, so 6 leaves asynchronously: its "Punch sent!" comes once, at the end of its
  // wait, and not again with its final answer.
  Receive(5);
  Receive(6);
  http.Answer(4, "200 OK#");
  ASSERT_EQ(CalledChips().size(), 6u);
  ASSERT_TRUE(http.calls[5].call.async);
  http.Answer(5, "100 Continue#No response before timeout");
  EXPECT_EQ(CountLogged("Target: Punch sent! (WebClient, ChipNr=6,"), 1u);
  http.Late(5, "200 OK#");
  EXPECT_EQ(CountLogged("Target: Punch sent! (WebClient, ChipNr=6,"), 1u);
}

// ---- against the local web server --------------------------------------------------

TEST(WebClientServerTest, AnUnavailableServerGetsThePunchesAgainInOrderANotFoundOneDoesNot) {
  testing_support::LocalWebServer server;
  ConnectorWorld cw;
  cw.world.WriteIni("[Config]\nProbeURL=" + server.Url("/probe") +
                    "\n[WebClient]\nURL=" + server.Url("/flaky/503/1?chip=%ChipNr%") +
                    "\n[WebClient@Target2]\nURL=" + server.Url("/404empty?chip=%ChipNr%") + "\n");
  CurlHttpGet client{{cw.world.settings, cw.world.log, cw.flags, cw.world.clock, cw.world.window,
                      "Zeb.Duvuv/0.1.0 (Test; Relay)", [](const char*) { return std::string(); }},
                     {.connect_ms = 2000, .receive_ms = 1000}};
  cw.services.http = &client;
  std::vector<std::pair<int, core::PunchRecord>> handed;
  cw.slots.give_back = [&handed](int slot, const core::PunchRecord& record) {
    handed.emplace_back(slot, record);
    return true;
  };
  auto run_until = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      if (client.timer_id() != 0) cw.world.window.FireTimer(client.timer_id());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  auto chips = [&server] {
    std::vector<std::string> seen;
    for (const std::string& request : server.Requests()) {
      const auto at = request.find("chip=");
      if (at == std::string::npos) continue;  // the client's network probe after a failure
      seen.push_back(request.substr(at + 5, request.find('"', at) - at - 5));
    }
    return seen;
  };
  for (int slot : {1, 2}) {
    ASSERT_TRUE(cw.Connect(slot, ports::kind::kWebClient));
    cw.slots.SetColor(slot, ports::toggle_colour::kReady, "initialised, ready");
  }
  core::PunchRecord punch = ConnectorWorld::SamplePunch();
  for (int chip : {1, 2, 3}) {
    punch.ChipNr = chip;
    cw.Punch(1, punch);
  }
  // 503 to the first: it comes back with the two behind it, in order, and nothing more goes out.
  ASSERT_TRUE(run_until([&] { return handed.size() == 3; })) << cw.world.LogText();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(handed[i].first, 1);
    EXPECT_EQ(handed[i].second.ChipNr, static_cast<std::int32_t>(i + 1));
  }
  EXPECT_EQ(chips(), std::vector<std::string>{"1"});

  // Given to the target again (as its queue does), they all reach the server now.
  const auto again = handed;
  handed.clear();
  for (auto [slot, record] : again) cw.Punch(slot, record);
  ASSERT_TRUE(run_until([&] { return client.Running() == 0 && chips().size() == 4; }))
      << cw.world.LogText();
  const std::vector<std::string> seen = chips();
  EXPECT_EQ(seen[1], "1");  // awaited first: the target showed a failure
  EXPECT_EQ(std::set<std::string>(seen.begin() + 2, seen.end()),
            (std::set<std::string>{"2", "3"}));  // then side by side
  EXPECT_EQ(cw.slots.slot(1).status_tag, "active, ready");

  // 404 is the punch's own fault: nothing comes back, the next punch goes out.
  for (int chip : {7, 8}) {
    punch.ChipNr = chip;
    cw.Punch(2, punch);
  }
  ASSERT_TRUE(run_until([&] { return client.Running() == 0 && chips().size() == 6; }))
      << cw.world.LogText();
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(cw.slots.slot(2).status_tag, "last punch failed!");
}

}  // namespace
}  // namespace connectors

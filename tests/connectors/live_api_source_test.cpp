/*
 * Runs the SiLive live API source against LiveApiWorld. The world holds the INI text, a recording
 * HTTP client whose calls are answered by index with 'status text#body' strings, the slot view
 * with its ping_due heartbeat flag, the log and the delivered punches. Connect sends an event-name
 * request, and the connection is complete only once its answer arrives. Each Tick with ping_due
 * set then sends a stamp request at the current offset, and its answer hands new punches on and
 * moves the offset. The tests cover paging, failed polls, offset resets, repeated stamps, stale
 * answers and a tick run during delivery.
 */
#include "connectors/live_api_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/date.h"
#include "runtime/message_list.h"
#include "support/live_api_world.h"

namespace connectors {
namespace {

using testing_support::LiveApiWorld;

// Connect selects the source by this text, and it comes back in the port failure message.
constexpr char kChooser[] = "SiLive: WebClient for SPORTident Live API";
constexpr char kUrl[] = "http://127.0.0.1:9/stamps/soap";
constexpr char kEnvelopeStart[] =
    "<soap:Envelope xmlns='urn:test' xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'>"
    "<soap:Header><SI_Verification><apikey>K1</apikey></SI_Verification></soap:Header>"
    "<soap:Body>";
// A transport failure in the form ResultText gives it: status 900 and the error number in hex.
constexpr char kFailure[] = "900 Error#Curl: 0x7=Couldn't connect to server";

// The '200 OK#' prefix makes the fake HTTP answer a success whose body is the SOAP document.
std::string Answer(const std::string& inner) {
  return "200 OK#<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/"
         "soap/envelope/\"><soap:Body><si:Response xmlns:si=\"urn:test\"><si:return>" +
         inner + "</si:return></si:Response></soap:Body></soap:Envelope>";
}

// One stamp: id, card 100000 + id, control 31, 09:00:00 + id seconds, ms 500.
std::string Stamp(int id) {
  // Each id gives distinct content: its own card number and its own second after 09:00.
  return "<stamp><id_stamp>" + std::to_string(id) +
         "</id_stamp><stamp_control_code>31</stamp_control_code><stamp_card_id>" +
         std::to_string(100000 + id) + "</stamp_card_id><stamp_punch_datetime>" +
         host::FormatYmdHms(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(9, 0, id)) +
         "</stamp_punch_datetime><stamp_control_mode>2</stamp_control_mode>"
         "<stamp_punch_ms>500</stamp_punch_ms></stamp>";
}

// A page of the stamps first .. first + count - 1.
std::string Page(int first, int count) {
  std::string stamps;
  for (int id = first; id < first + count; ++id) stamps += Stamp(id);
  return Answer("<errorCode>0</errorCode><result>" + stamps + "</result>");
}

// The answer to the event-name check, which completes a connect.
const std::string kEventName = Answer("<errorCode>0</errorCode><result>Night Sprint</result>");

struct LiveApiSourceTest : testing::Test {
  LiveApiSourceTest() {
    // The '# ours' after the key is treated as a comment, as the bare K1 in kEnvelopeStart shows.
    world.WriteIni(std::string("[SiLive]\nURL=") + kUrl +
                   "\nSoapNamespace=urn:test\nApiKey=K1 # ours\nEventId=4711\nCatchUp=180\n");
  }

  // Connects and answers the event-name request.
  void ConnectAndCheck() {
    world.Connect(kChooser);
    ASSERT_TRUE(world.Connected());
    // Only the check request is out before its answer.
    ASSERT_EQ(world.http.calls.size(), 1u);
    world.http.Answer(0, kEventName);
    ASSERT_TRUE(world.Connected());
  }
  // The offset the last request asked for.
  std::string LastOffset() const {
    // 8 is the length of "<param1>". A body without it, such as the event-name request, gives
    // "none".
    const std::string& body = world.http.calls.back().call.body;
    const std::size_t at = body.find("<param1>");
    if (at == std::string::npos) return "none";
    return body.substr(at + 8, body.find("</param1>") - at - 8);
  }
  bool LogHas(const std::string& text) const {
    return world.LogText().find(text) != std::string::npos;
  }

  LiveApiWorld world;
};

TEST_F(LiveApiSourceTest, ConnectAsksForTheEventNameAndThenPollsFromTheWindowStart) {
  world.Connect(kChooser);
  ASSERT_TRUE(world.Connected());
  ASSERT_EQ(world.http.calls.size(), 1u);
  const HttpCall& check = world.http.calls[0].call;
  EXPECT_EQ(check.url, kUrl);
  EXPECT_EQ(check.headers, std::vector<std::string>{"Content-Type:text/xml"});
  EXPECT_EQ(check.body, std::string(kEnvelopeStart) +
                            "<SelectEventNameByIdRequest><param0>4711</param0>"
                            "</SelectEventNameByIdRequest></soap:Body></soap:Envelope>");
  // No poll while the check runs.
  world.Tick();
  EXPECT_EQ(world.http.calls.size(), 1u);
  EXPECT_EQ(world.slots.slot(0).view.status, "Status: connecting...");

  world.http.Answer(0, kEventName);
  // The interval of 20 seconds is used though the INI sets none.
  EXPECT_EQ(world.kinds.Handlers(ports::kind::kSiLive).identification(), "[4711] Night Sprint#");
  EXPECT_EQ(world.slots.slot(0).view.chooser_text, "[4711] Night Sprint @ 20sec");
  EXPECT_TRUE(LogHas("Source.SiLive: EventId=4711, Interval=20 seconds, CatchUp=180 minutes"));
  // OffsetTime lies CatchUp, 180 minutes, before the world's clock, which therefore reads
  // 2024-05-01 10:00.
  EXPECT_TRUE(LogHas("Source.SiLive: EventName='[4711] Night Sprint', OffsetTime=2024-05-01 07:00:00"));
  EXPECT_TRUE(LogHas("%SoapRequest%: <soap:Envelope"));
  EXPECT_TRUE(LogHas("%SoapResponse%: <?xml"));
  // The request and the answer reach the list only with debug output.
  for (const std::string& text : world.Messages(runtime::colour::kNormal))
    EXPECT_EQ(text.find("%Soap"), std::string::npos) << text;

  ASSERT_TRUE(world.slots.ping_due);  // the first poll goes out at once
  world.Tick();
  ASSERT_EQ(world.http.calls.size(), 2u);
  // The first poll reads from offset 0 of a window that starts at OffsetTime.
  EXPECT_EQ(world.http.calls[1].call.body,
            std::string(kEnvelopeStart) +
                "<SelectStampListFromEventBtwTimeRequest><param0>4711</param0><param1>0</param1>"
                "<param2>10</param2><param3>2024-05-01 07:00:00</param3>"
                "<param4>2099-12-31 23:59:59</param4></SelectStampListFromEventBtwTimeRequest>"
                "</soap:Body></soap:Envelope>");
  EXPECT_EQ(world.slots.slot(0).view.status, "Status: active, polling...");
  // Stamps 1 to 3 are handed on. Milliseconds of 500 become PunchSubSec 128, and the Punch log
  // shows the offset moved to 3.
  world.http.Answer(1, Page(1, 3));
  ASSERT_EQ(world.delivered.size(), 3u);
  EXPECT_EQ(world.delivered[0].ChipNr, 100001);
  EXPECT_EQ(world.delivered[0].CodeNr, 31);
  EXPECT_EQ(world.delivered[0].StationMode, 2);
  EXPECT_EQ(world.delivered[0].PunchSubSec, 128);
  EXPECT_EQ(host::FormatYmdHms(world.delivered[2].PunchTime), "2024-05-01 09:00:03");
  EXPECT_TRUE(LogHas("Source.SiLive.Punch: Offset=3, "));
  EXPECT_EQ(world.slots.slot(0).view.toggle_colour, ports::toggle_colour::kActive);
  EXPECT_EQ(world.slots.slot(0).view.status.rfind("Status: idle, waiting", 0), 0u);
  EXPECT_EQ(world.http.calls.size(), 2u);  // not a full page: wait for the next tick
}

TEST_F(LiveApiSourceTest, ConnectFailsWithoutParametersOrWhenTheServiceRefuses) {
  struct Case {
    const char* name;
    std::string ini;
    std::string answer;  // empty: no request is made
    std::string error;
  };
  const std::string good = std::string("[SiLive]\nURL=") + kUrl + "\nSoapNamespace=urn:test\n";
  // A missing ApiKey or an EventId of UNDEFINED fails before any request. A failing transport, an
  // API error code or an unparsable page fail on the check's answer and also log a disconnect.
  const std::vector<Case> cases = {
      {"no key", good + "EventId=4711\n", "",
       "Source.SiLive: Invalid SiLive-parameters!"},
      {"no event", good + "ApiKey=K1\nEventId=UNDEFINED # x\n", "",
       "Source.SiLive: Invalid SiLive-parameters!"},
      {"no service", good + "ApgXxj=M9\nCclskQe=1680\n", kFailure,
       "Source.SiLive.ERROR: A problem occurred while connecting to the WebService!"},
      {"no rights", good + "ApgXxj=M9\nCclskQe=1680\n", Answer("<errorCode>9</errorCode>"),
       "Source.SiLive.ERROR: The API returned ErrorCode 9=Not_Enough_Rights"},
      {"HTML page", good + "ApgXxj=M9\nCclskQe=1680\n", "200 OK#<html><body><p>x</body></html>",
       "Source.SiLive.LoadXML.ERROR(Ext): 0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveApiWorld world;
    world.WriteIni(c.ini);
    world.Connect(kChooser);
    if (c.answer.empty()) {
      EXPECT_TRUE(world.http.calls.empty());
    } else {
      ASSERT_EQ(world.http.calls.size(), 1u);
      world.http.Answer(0, c.answer);
    }
    EXPECT_FALSE(world.Connected());
    EXPECT_EQ(world.slots.slot(0).view.toggle_colour, ports::toggle_colour::kFailed);
    std::vector<std::string> errors = world.Messages(runtime::colour::kError);
    // The service's line, then (after a connect that was under way) the disconnect.
    ASSERT_EQ(errors.size(), c.answer.empty() ? 2u : 3u);
    EXPECT_EQ(errors.front().rfind(c.error, 0), 0u) << errors.front();
    if (!c.answer.empty()) {
      EXPECT_EQ(errors[1], "Source.SiLive: Disconnected");
    }
    EXPECT_EQ(errors.back(), "Source.ERROR: Unable to initialise port '" + std::string(kChooser) + "'!");
    // Only the parameter failures add the two hints about ApiKey and EventId.
    if (c.answer.empty()) {
      EXPECT_EQ(world.Messages(runtime::colour::kWarning),
                (std::vector<std::string>{
                    "NOTE: Possibly you need to define the correct ApiKey and EventId parameters?",
                    "Please read the comments in the INI-file (section [SiLive]) for details!"}));
    }
    world.Tick();  // a poll after the failure does nothing
    // After a check failure, the one counted call is the check itself.
    EXPECT_EQ(world.http.calls.size(), c.answer.empty() ? 0u : 1u);
  }
}

TEST_F(LiveApiSourceTest, AFullPageIsFollowedAtOnceByTheNextOne) {
  ConnectAndCheck();
  world.Tick();
  // Ten stamps fill the page, so call 2 goes out at once at offset 10, and after ten more, call 3
  // at 20. The empty result ends the run and logs that nothing was waiting.
  world.http.Answer(1, Page(1, 10));
  // The next page is asked for at once, not at the next tick.
  ASSERT_EQ(world.http.calls.size(), 3u);
  EXPECT_EQ(LastOffset(), "10");
  world.http.Answer(2, Page(11, 10));
  ASSERT_EQ(world.http.calls.size(), 4u);
  EXPECT_EQ(LastOffset(), "20");
  world.http.Answer(3, Answer("<errorCode>0</errorCode><result/>"));
  EXPECT_EQ(world.http.calls.size(), 4u);
  EXPECT_EQ(world.delivered.size(), 20u);
  EXPECT_TRUE(LogHas("Source.SiLive: OK, there were no new punches waiting"));
  EXPECT_TRUE(LogHas("Source.SiLive.Punch: Offset=20, "));
  // The next heartbeat resumes at the offset 20 reached by the run.
  world.Tick();
  EXPECT_EQ(LastOffset(), "20");
}

TEST_F(LiveApiSourceTest, AFailedPollKeepsTheOffset) {
  // The failures are a transport error, an API error code, a body cut to 300 characters after its
  // '200 OK#' prefix so its XML breaks, and a 404 with an HTML page.
  const std::vector<std::string> failures = {
      kFailure,
      Answer("<errorCode>7</errorCode>"),
      "200 OK#" + Page(1, 10).substr(7, 300),  // cut short
      "404 Not Found#<html><body>gone</body></html>",
  };
  ConnectAndCheck();
  world.Tick();
  world.http.Answer(1, Page(1, 3));
  for (const std::string& failure : failures) {
    SCOPED_TRACE(failure);
    world.slots.ping_due = true;  // the heartbeat's next tick
    world.Tick();
    // Each retry still starts at 3, because a failed answer moves nothing. The slot shows the
    // failure but the source stays connected.
    ASSERT_EQ(LastOffset(), "3");
    world.http.Answer(world.http.calls.size() - 1, failure);
    EXPECT_EQ(world.slots.slot(0).view.toggle_colour, ports::toggle_colour::kFailed);
    EXPECT_TRUE(world.Connected());
  }
  world.slots.ping_due = true;
  world.Tick();
  EXPECT_EQ(LastOffset(), "3");
  // The retry's answer brings stamps 4 and 5, 5 in all, and puts the slot back to active.
  world.http.Answer(world.http.calls.size() - 1, Page(4, 2));
  EXPECT_EQ(world.delivered.size(), 5u);
  EXPECT_EQ(world.slots.slot(0).view.toggle_colour, ports::toggle_colour::kActive);
  EXPECT_TRUE(LogHas("Source.SiLive.ERROR: The API returned ErrorCode 7=Count_Out_Of_Range"));
  EXPECT_TRUE(LogHas("Source.SiLive.LoadXML.ERROR(Ext): 0x"));
}

TEST_F(LiveApiSourceTest, AServiceWhoseListShrankIsReadAgainFromTheStart) {
  ConnectAndCheck();
  world.Tick();
  // A full page of 10 followed by 3 more leaves the offset at 13.
  world.http.Answer(1, Page(1, 10));
  world.http.Answer(2, Page(11, 3));
  ASSERT_EQ(world.delivered.size(), 13u);
  // The service dropped stamps 11..13 and took two new ones: its list holds 12 stamps, fewer
  // than the 13 read, so the offset is out of range from now on.
  world.slots.ping_due = true;
  world.Tick();
  ASSERT_EQ(LastOffset(), "13");
  // Error 5 at a nonzero offset makes the source ask again at once from 0, with a warning that
  // names the 13 stamps read.
  world.http.Answer(3, Answer("<errorCode>5</errorCode>"));
  EXPECT_TRUE(LogHas("Source.SiLive.ERROR: The API returned ErrorCode 5=Offset_Out_Of_Range"));
  EXPECT_TRUE(LogHas("Source.SiLive.WARNING: The WebService holds fewer stamps than the 13 read: "
                     "reading its list again from the start"));
  // Read again at once, and through the page of repeats at once too.
  ASSERT_EQ(world.http.calls.size(), 5u);
  EXPECT_EQ(LastOffset(), "0");
  // Stamps 1 to 10 are known by content, so nothing is delivered, but the page is full and offset
  // 10 follows at once. The two new stamps there make 15 in all, and the offset becomes 10 + 2 =
  // 12.
  world.http.Answer(4, Page(1, 10));
  ASSERT_EQ(world.http.calls.size(), 6u);
  EXPECT_EQ(LastOffset(), "10");
  world.http.Answer(5, Answer("<errorCode>0</errorCode><result>" + Stamp(14) + Stamp(15) +
                              "</result>"));
  ASSERT_EQ(world.delivered.size(), 15u);
  EXPECT_EQ(world.delivered[13].ChipNr, 100014);
  EXPECT_EQ(world.delivered[14].ChipNr, 100015);
  EXPECT_EQ(world.slots.slot(0).view.toggle_colour, ports::toggle_colour::kActive);
  world.slots.ping_due = true;
  world.Tick();
  EXPECT_EQ(LastOffset(), "12");

  world.http.Answer(6, Page(16, 10));  // a full page: the next one at once (offset 22)
  ASSERT_EQ(world.delivered.size(), 25u);
  // Error 5 at offset 22 resets to 0 at once again: call 8.
  world.http.Answer(7, Answer("<errorCode>5</errorCode>"));
  ASSERT_EQ(LastOffset(), "0");
  // Out of range at the start too: a plain failure, no asking again at once.
  world.http.Answer(8, Answer("<errorCode>5</errorCode>"));
  EXPECT_EQ(world.http.calls.size(), 9u);
  EXPECT_EQ(world.slots.slot(0).view.toggle_colour, ports::toggle_colour::kFailed);
  EXPECT_EQ(world.delivered.size(), 25u);
  // Out of range beyond the first page while reading from the start: from the start again,
  // but at the next tick, not at once.
  world.slots.ping_due = true;
  world.Tick();
  // Call 9 reads from 0 and gets a full page of repeats, so call 10 asks at 10. Error 5 there
  // leaves 11 calls, and only the next tick starts again at 0.
  world.http.Answer(9, Page(1, 10));
  ASSERT_EQ(LastOffset(), "10");
  world.http.Answer(10, Answer("<errorCode>5</errorCode>"));
  EXPECT_EQ(world.http.calls.size(), 11u);
  world.slots.ping_due = true;
  world.Tick();
  EXPECT_EQ(LastOffset(), "0");
}

TEST_F(LiveApiSourceTest, StampsAreKnownByTheirContentNotByTheirId) {
  // Stamp 1's content under id 7, and stamp 2's id on a new punch.
  std::string renumbered = Stamp(2);
  // renumbered keeps id 2 with a new card, so it is new content. moved carries stamp 1's content
  // under id 7, so it is a repeat. 12 is the length of "<id_stamp>1<".
  renumbered.replace(renumbered.find("100002"), 6, "200002");
  std::string moved = Stamp(1);
  moved.replace(moved.find("<id_stamp>1<"), 12, "<id_stamp>7<");
  ConnectAndCheck();
  world.Tick();
  world.http.Answer(1, Page(1, 3));
  world.slots.ping_due = true;
  world.Tick();
  world.http.Answer(2, Answer("<errorCode>0</errorCode><result>" + renumbered + moved + Stamp(3) +
                              "</result>"));
  // Only the renumbered stamp is delivered. The offset still counts all three stamps of the page:
  // 3 + 3 = 6.
  ASSERT_EQ(world.delivered.size(), 4u);
  EXPECT_EQ(world.delivered[3].ChipNr, 200002);
  EXPECT_EQ(LastOffset(), "3");
  world.slots.ping_due = true;
  world.Tick();
  EXPECT_EQ(LastOffset(), "6");
}

// A reconnect reads the window from its start again: the stamps handed on before it are not
// doubled at the targets, unless another event is connected.
TEST_F(LiveApiSourceTest, AReconnectToTheSameEventDoesNotDoubleItsStamps) {
  ConnectAndCheck();
  world.Tick();
  world.http.Answer(1, Page(1, 3));
  world.Disconnect();
  // The reconnect sends check call 2 and then poll call 3 from 0. Stamps 1 to 3 are recognised, so
  // only stamp 4 is new.
  world.Connect(kChooser);
  world.http.Answer(2, kEventName);
  world.Tick();
  EXPECT_EQ(LastOffset(), "0");
  world.http.Answer(3, Page(1, 4));
  ASSERT_EQ(world.delivered.size(), 4u);
  EXPECT_EQ(world.delivered[3].ChipNr, 100004);

  world.Disconnect();
  // After a switch to event 4712, the same stamps are handed on again. The search starts at the
  // EventId=4712 log line, so only a Punch line after it counts.
  world.WriteIni(std::string("[SiLive]\nURL=") + kUrl +
                 "\nSoapNamespace=urn:test\nApiKey=K1\nEventId=4712\n");
  world.Connect(kChooser);
  world.http.Answer(4, kEventName);
  world.Tick();
  world.http.Answer(5, Page(1, 2));
  // Handed to the intake again (whose own check of repetitions then drops them here).
  const std::string log = world.LogText();
  EXPECT_NE(log.find("Source.SiLive.Punch: Offset=1,", log.find("EventId=4712")), std::string::npos);
}

// With the clock at 10:00, -5 is clamped to 0 and leaves the start at 10:00. The huge value is
// clamped to 263520 minutes, 183 days, which gives 2023-10-31 10:00. A non-number counts as 0
// without a warning.
TEST_F(LiveApiSourceTest, ACatchUpOutOfRangeIsLoggedAndBounded) {
  const struct {
    const char* catch_up;
    const char* window_start;
    const char* warning;
  } cases[] = {
      {"-5", "OffsetTime=2024-05-01 10:00:00", "CatchUp=-5 minutes is out of range, 0 used"},
      {"99999999999999", "OffsetTime=2023-10-31 10:00:00",
       "CatchUp=99999999999999 minutes is out of range, 263520 used"},
      {"abc", "OffsetTime=2024-05-01 10:00:00", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.catch_up);
    LiveApiWorld world;
    world.WriteIni(std::string("[SiLive]\nURL=") + kUrl +
                   "\nSoapNamespace=urn:test\nApgXxj=M9\nCclskQe=1680\nCatchUp=" + c.catch_up +
                   "\n");
    world.Connect(kChooser);
    ASSERT_EQ(world.http.calls.size(), 1u);
    world.http.Answer(0, kEventName);
    const std::string log = world.LogText();
    EXPECT_NE(log.find(c.window_start), std::string::npos) << log;
    if (c.warning)
      EXPECT_NE(log.find(std::string("Source.SiLive.WARNING: ") + c.warning), std::string::npos);
    else
      EXPECT_EQ(log.find("Source.SiLive.WARNING"), std::string::npos);
  }
}

TEST_F(LiveApiSourceTest, RepeatedStampsAreNotDoubledAndABrokenOneIsSkippedAlone) {
  ConnectAndCheck();
  world.Tick();
  world.http.Answer(1, Page(1, 10));
  // The service placed two late stamps before the offset: the page repeats 9 and 10.
  std::string broken = Stamp(13);
  // 15 and 16 are the lengths of the opening and closing card tags. The renamed tags leave stamp
  // 13 without a card id.
  broken.replace(broken.find("<stamp_card_id>"), 15, "<stamp_card_ix>");
  broken.replace(broken.find("</stamp_card_id>"), 16, "</stamp_card_ix>");
  world.http.Answer(2, Answer("<errorCode>0</errorCode><result>" + Stamp(9) + Stamp(10) +
                              Stamp(11) + Stamp(12) + broken + Stamp(14) + "</result>"));
  // Stamps 9 and 10 repeat and 13 is broken, which leaves 11, 12 and 14, so 13 in all. Offset 11
  // in the log is stamp 9's place after the request's offset 10. The new offset 16 counts all six
  // stamps, the broken one included.
  ASSERT_EQ(world.delivered.size(), 13u);
  EXPECT_EQ(world.delivered.back().ChipNr, 100014);
  EXPECT_TRUE(LogHas("Source.SiLive.ERROR: A problem occurred while parsing PunchId '13'!"));
  EXPECT_TRUE(LogHas("Source.SiLive: Stamp '9' at offset 11 was handed on before: skipped"));
  EXPECT_TRUE(LogHas("Source.SiLive.Punch: Offset=16, "));
  world.slots.ping_due = true;
  world.Tick();
  EXPECT_EQ(LastOffset(), "16");

  // A service that ignores the offset and sends the same full page again is not asked again
  // at once (it would be asked without end).
  const std::size_t calls = world.http.calls.size();
  // calls - 1 is the poll at offset 16. Its full page of known stamps delivers nothing.
  world.http.Answer(calls - 1, Page(1, 10));
  EXPECT_EQ(world.http.calls.size(), calls);
  EXPECT_EQ(world.delivered.size(), 13u);
}

TEST_F(LiveApiSourceTest, AnAnswerAfterADisconnectOrReconnectIsIgnored) {
  ConnectAndCheck();
  world.Tick();
  // A poll while the request runs adds none.
  world.slots.ping_due = true;
  world.Tick();
  ASSERT_EQ(world.http.calls.size(), 2u);
  EXPECT_TRUE(LogHas("Source.SiLive: Previous request still running"));

  world.Disconnect();
  ASSERT_FALSE(world.Connected());
  const std::string log_before = world.LogText();
  // Answers are tied to the connection that sent them, so this one is dropped without a log line
  // or a follow-up request.
  world.http.Answer(1, Page(1, 10));
  EXPECT_TRUE(world.delivered.empty());
  EXPECT_EQ(world.LogText(), log_before);
  EXPECT_EQ(world.http.calls.size(), 2u);

  // Connected anew: the old check's answer is ignored too, the new one counts.
  world.Connect(kChooser);
  world.Disconnect();
  world.Connect(kChooser);
  // Calls 2 and 3 are the checks of the two connects. The error 9 answer to the first is dropped,
  // so the source stays connected. Call 3's answer lets the tick send call 4 from 0.
  ASSERT_EQ(world.http.calls.size(), 4u);
  world.http.Answer(2, Answer("<errorCode>9</errorCode>"));
  EXPECT_TRUE(world.Connected());
  world.http.Answer(3, kEventName);
  world.Tick();
  EXPECT_EQ(LastOffset(), "0");
  world.http.Answer(4, Page(1, 2));
  EXPECT_EQ(world.delivered.size(), 2u);
}

TEST_F(LiveApiSourceTest, APollDuringTheHandingOnOfAPageWaitsForIt) {
  ConnectAndCheck();
  world.Tick();
  // A target runs the loop while it takes the first punch, and the heartbeat is due then.
  world.on_delivered = [this] {
    world.on_delivered = nullptr;
    world.slots.ping_due = true;
    world.Tick();
  };
  world.http.Answer(1, Page(1, 10));
  // That tick finds the page's request still running and sends nothing. Call 2 is the full page's
  // follow-up at offset 10.
  EXPECT_TRUE(LogHas("Source.SiLive: Previous request still running"));
  ASSERT_EQ(world.http.calls.size(), 3u);
  EXPECT_EQ(LastOffset(), "10");
  world.http.Answer(2, Page(11, 3));
  EXPECT_EQ(world.delivered.size(), 13u);
}

TEST_F(LiveApiSourceTest, ShiftHeldAtConnectLeavesTheFirstPollToTheHeartbeat) {
  // Shift is held only while Connect runs, yet ping_due stays false after the check's answer, so
  // the tick sends no poll.
  world.window.key_state = [](ui::Key key) { return key == ui::Key::kShift; };
  world.Connect(kChooser);
  world.window.key_state = nullptr;
  world.http.Answer(0, kEventName);
  ASSERT_TRUE(world.Connected());
  EXPECT_FALSE(world.slots.ping_due);
  world.Tick();
  EXPECT_EQ(world.http.calls.size(), 1u);
}

}  // namespace
}  // namespace connectors

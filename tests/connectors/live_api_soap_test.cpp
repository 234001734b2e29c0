/*
 * Tests the SOAP side of the live API connector. Envelope, EventNameRequest, StampsRequest and
 * WindowStartText build the request texts, and ReadAnswer parses an answer body into an Answer.
 * That Answer holds a failure kind, the stamps, the result text and the parser's status and
 * reason. Bodies come from fixture files or from the Answered and StampElement helpers, and each
 * failure is checked by kind and by FailureText or a part of the parse reason. Later tests check
 * per-stamp field errors, values split by comments or CDATA, deep nesting, an overlong error code
 * and an entity declared in a DOCTYPE.
 */
#include "connectors/live_api_soap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/date.h"

namespace connectors::live_api {
namespace {

// ZEB_FIXTURES_DIR is defined by the build. A file that cannot be opened yields an empty string,
// which ReadAnswer reports as the empty-answer kLoadXml failure.
std::string Fixture(const std::string& name) {
  std::ifstream file(std::string(ZEB_FIXTURES_DIR) + "/live_api/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// An answer of the stamp request around `inner` (what goes into the return element).
std::string Answered(const std::string& inner) {
  // The response element and its si prefix are fixed, so only the content of the return element
  // varies between cases.
  return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soap:Body><si:SelectStampListFromEventBtwTimeResponse xmlns:si=\"x\">"
         "<si:return>" +
         inner + "</si:return></si:SelectStampListFromEventBtwTimeResponse></soap:Body>"
                 "</soap:Envelope>";
}

// Every field except the milliseconds is fixed, and each value occurs once, so tests change a
// field by finding and replacing its text.
std::string StampElement(const std::string& ms) {
  return "<stamp><id_stamp>7</id_stamp><stamp_control_code>31</stamp_control_code>"
         "<stamp_card_id>123456</stamp_card_id><stamp_punch_datetime>2024-05-01 10:07:03"
         "</stamp_punch_datetime><stamp_control_mode>2</stamp_control_mode><stamp_punch_ms>" +
         ms + "</stamp_punch_ms></stamp>";
}

// The request texts keep the placeholders %SoapRequest% and %PunchOffset% for the caller to fill
// in. The source test shows the filled body with the real offset in param1.
TEST(LiveApiRequestsTest, EnvelopesAreTheServiceRequestsByteForByte) {
  const std::string envelope = Envelope("https://127.0.0.1:8453/stamps/soap", "KEY-1");
  EXPECT_EQ(envelope,
            "<soap:Envelope xmlns='https://127.0.0.1:8453/stamps/soap' "
            "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Header>"
            "<SI_Verification><apikey>KEY-1</apikey></SI_Verification></soap:Header>"
            "<soap:Body>%SoapRequest%</soap:Body></soap:Envelope>");
  EXPECT_EQ(EventNameRequest("4711"),
            "<SelectEventNameByIdRequest><param0>4711</param0></SelectEventNameByIdRequest>");
  // param2 is 10, the page length the source treats as full, and param4 is a fixed far end of the
  // time window.
  EXPECT_EQ(StampsRequest("4711", "2024-05-01 07:00:00"),
            "<SelectStampListFromEventBtwTimeRequest><param0>4711</param0>"
            "<param1>%PunchOffset%</param1><param2>10</param2>"
            "<param3>2024-05-01 07:00:00</param3><param4>2099-12-31 23:59:59</param4>"
            "</SelectStampListFromEventBtwTimeRequest>");
  // Date plus time of day is written as zero-padded YYYY-MM-DD hh:mm:ss.
  EXPECT_EQ(WindowStartText(host::DateFromYmd(2024, 5, 1) + host::TimeFromHms(7, 5, 9)),
            "2024-05-01 07:05:09");
  // A value from the settings cannot change the markup.
  EXPECT_EQ(Envelope("n", "a<b>&'\""),
            "<soap:Envelope xmlns='n' xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'>"
            "<soap:Header><SI_Verification><apikey>a&lt;b&gt;&amp;&apos;&quot;</apikey>"
            "</SI_Verification></soap:Header><soap:Body>%SoapRequest%</soap:Body>"
            "</soap:Envelope>");
}

TEST(LiveApiAnswerTest, FailuresOfTheAnswerAreNamed) {
  using F = Answer::Failure;
  struct Case {
    const char* name;
    std::string body;
    F failure;
    std::string text;  // FailureText, or for kLoadXml a part of the parser's reason
  };
  // Only some codes have names, and others give UNDEFINED. Spaces around the code are trimmed, and
  // a non-number is logged as given. An error code wins over a present result. A missing errorCode
  // gives kNoErrorCode even for well-formed HTML, while code 0 without result gives kNoResult.
  const std::vector<Case> cases = {
      {"error 9", Fixture("error_rights.xml"), F::kErrorCode,
       ".ERROR: The API returned ErrorCode 9=Not_Enough_Rights"},
      {"error 2", Answered("<errorCode>2</errorCode>"), F::kErrorCode,
       ".ERROR: The API returned ErrorCode 2=UNDEFINED"},
      {"error 12", Answered("<errorCode>12</errorCode><result/>"), F::kErrorCode,
       ".ERROR: The API returned ErrorCode 12=UNDEFINED"},
      {"error 19", Answered("<errorCode> 19 </errorCode>"), F::kErrorCode,
       ".ERROR: The API returned ErrorCode 19=UNDEFINED"},
      {"error 18", Answered("<errorCode>18</errorCode>"), F::kErrorCode,
       ".ERROR: The API returned ErrorCode 18=Duplicate_Punch"},
      {"error code not a number", Answered("<errorCode>x</errorCode><result/>"), F::kErrorCode,
       ".ERROR: The API returned ErrorCode x=UNDEFINED"},
      {"empty error code", Answered("<errorCode/><result/>"), F::kErrorCode,
       ".ERROR: The API returned ErrorCode =UNDEFINED"},
      {"no error code", Answered("<result/>"), F::kNoErrorCode,
       ".ERROR: The API didn't return a valid result!"},
      {"no result", Answered("<errorCode>0</errorCode>"), F::kNoResult,
       ".ERROR: The API didn't return any data in the result!"},
      {"well-formed page of another kind", "<html><body><p>Not found</p></body></html>",
       F::kNoErrorCode, ".ERROR: The API didn't return a valid result!"},
      {"HTML error page", Fixture("html_error.html"), F::kLoadXml, "at offset"},
      {"truncated document", Fixture("stamps.xml").substr(0, 400), F::kLoadXml, "at offset"},
      {"empty answer", "", F::kLoadXml, "No document element found at offset 0"},
  };
  // Every failure leaves the stamp list empty. Parse failures are matched on part of the parser's
  // text, the others on the whole FailureText.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = ReadAnswer(c.body);
    EXPECT_EQ(answer.failure, c.failure);
    EXPECT_TRUE(answer.stamps.empty());
    if (c.failure == F::kLoadXml) {
      EXPECT_NE(answer.parse_status, 0);
      EXPECT_NE(answer.parse_reason.find(c.text), std::string::npos) << answer.parse_reason;
    } else {
      EXPECT_EQ(answer.FailureText(), c.text);
    }
  }
}

// The second stamp of the fixture lacks its card id. It is still listed, with its id but marked
// invalid, so one broken stamp does not drop the page.
TEST(LiveApiAnswerTest, StampsOfAPageAreReadAndABrokenOneIsNamed) {
  const Answer answer = ReadAnswer(Fixture("stamps.xml"));
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer.stamps.size(), 3u);
  const Stamp& first = answer.stamps[0];
  EXPECT_TRUE(first.valid);
  EXPECT_EQ(first.id, "9001");
  EXPECT_EQ(first.code_nr, 31);
  EXPECT_EQ(first.chip_nr, 8123456);
  EXPECT_EQ(first.mode, 2);
  EXPECT_EQ(host::FormatYmdHms(first.punch_time), "2024-05-01 09:58:12");
  EXPECT_FALSE(answer.stamps[1].valid);  // no card id
  EXPECT_EQ(answer.stamps[1].id, "9002");
  EXPECT_TRUE(answer.stamps[2].valid);
  EXPECT_EQ(answer.stamps[2].ms, 500);
  EXPECT_EQ(answer.stamps[2].sub_sec, 128);

  // An empty result element is a success with no stamps. That differs from kNoResult, which is a
  // missing result element.
  EXPECT_TRUE(ReadAnswer(Fixture("empty_result.xml")).ok());
  EXPECT_TRUE(ReadAnswer(Fixture("empty_result.xml")).stamps.empty());
  // For the event-name answer, result_text holds the text of the result element.
  EXPECT_EQ(ReadAnswer(Fixture("event_name.xml")).result_text, "Club Night Sprint");
}

// The cases fit ms × 256 / 1000 rounded down: 500 gives 128 and 999 gives 255.744, so 255. Values
// of 1000 or more, negatives, non-numbers and empty text give 0.
TEST(LiveApiAnswerTest, MillisecondsGiveTheSubSecondOrZero) {
  struct Case {
    std::string ms;
    int sub_sec;
  };
  const std::vector<Case> cases = {{"500", 128}, {"0", 0},   {"999", 255}, {"1", 0},
                                   {"1000", 0},  {"-5", 0},  {"abc", 0},   {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    // Each case is a page of one stamp that differs from the others only in stamp_punch_ms.
    const Answer answer =
        ReadAnswer(Answered("<errorCode>0</errorCode><result>" + StampElement(c.ms) + "</result>"));
    ASSERT_EQ(answer.stamps.size(), 1u);
    EXPECT_TRUE(answer.stamps[0].valid);  // the stamp is delivered all the same
    EXPECT_EQ(answer.stamps[0].sub_sec, c.sub_sec);
  }
}

TEST(LiveApiAnswerTest, StampsWhoseFieldsCannotBeReadAreSkippedAlone) {
  struct Case {
    const char* name;
    std::string stamp;
    bool valid;
  };
  // Only the first occurrence is replaced, and every from text used below occurs in
  // StampElement("0").
  auto with = [](const std::string& from, const std::string& to) {
    std::string stamp = StampElement("0");
    stamp.replace(stamp.find(from), from.size(), to);
    return stamp;
  };
  // A time with T and a fractional part is accepted, but a time-zone suffix is not. A missing mode
  // still leaves the stamp valid. A child element inside the card id makes it invalid, unlike the
  // comments and CDATA of the next test.
  const std::vector<Case> cases = {
      {"good", StampElement("0"), true},
      {"card id missing", with("<stamp_card_id>123456</stamp_card_id>", ""), false},
      {"code not a number", with(">31<", ">3x1<"), false},
      {"negative card", with(">123456<", ">-1<"), false},
      {"card beyond 32 bits", with(">123456<", ">99999999999<"), false},
      {"time missing", with("2024-05-01 10:07:03", ""), false},
      {"February 30th", with("2024-05-01", "2024-02-30"), false},
      {"hour 24", with("10:07:03", "24:07:03"), false},
      {"T and a fraction", with("2024-05-01 10:07:03", "2024-05-01T10:07:03.250"), true},
      {"time zone", with("10:07:03", "10:07:03+02:00"), false},
      {"mode missing", with("<stamp_control_mode>2</stamp_control_mode>", ""), true},
      {"element inside the card", with(">123456<", ">123<b/>456<"), false},
  };
  // All cases go into one page, so each stamp's validity is checked next to broken neighbours.
  // Every copy keeps id 7, which shows the id is read even when another field fails.
  std::string page;
  for (const Case& c : cases) page += c.stamp;
  const Answer answer = ReadAnswer(Answered("<errorCode>0</errorCode><result>" + page + "</result>"));
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer.stamps.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(answer.stamps[i].valid, cases[i].valid);
    EXPECT_EQ(answer.stamps[i].id, "7");
  }
  // Without id_stamp the failure line names it UNDEFINED.
  const Answer unnamed = ReadAnswer(
      Answered("<errorCode>0</errorCode><result><stamp><x/></stamp></result>"));
  ASSERT_EQ(unnamed.stamps.size(), 1u);
  EXPECT_EQ(unnamed.stamps[0].id, "UNDEFINED");
  EXPECT_FALSE(unnamed.stamps[0].has_id);
}

TEST(LiveApiAnswerTest, ValuesSplitByCommentsOrCdataAreReadWhole) {
  std::string stamp = StampElement("0");
  // 8 is the length of ">123456<" and of "10:07:03". The card and the time are each rebuilt from
  // pieces that must be joined before the number or time is read.
  stamp.replace(stamp.find(">123456<"), 8, "><![CDATA[12]]>34<!-- x -->56<");
  stamp.replace(stamp.find("10:07:03"), 8, "10:<!-- y -->07:03");
  // Even the error code is split by a comment.
  const Answer answer = ReadAnswer(
      Answered("<errorCode><!-- z -->0</errorCode><result>" + stamp + "</result>"));
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer.stamps.size(), 1u);
  ASSERT_TRUE(answer.stamps[0].valid);
  EXPECT_EQ(answer.stamps[0].chip_nr, 123456);
  EXPECT_EQ(host::FormatYmdHms(answer.stamps[0].punch_time), "2024-05-01 10:07:03");
}

TEST(LiveApiAnswerTest, HostileDocumentsStayBounded) {
  // Deep nesting in the result (its text is gathered without recursion) and a long
  // error code (shortened for the log line).
  std::string deep;
  // 100000 nested elements around one character. result_text still comes out as just that
  // character.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "x";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  const Answer nested = ReadAnswer(Answered("<errorCode>0</errorCode><result>" + deep + "</result>"));
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested.result_text, "x");
  const Answer long_code = ReadAnswer(Answered("<errorCode>" + std::string(5000, '7') + "</errorCode>"));
  EXPECT_EQ(long_code.failure, Answer::Failure::kErrorCode);
  // The 5000-digit code is still reported as kErrorCode, but only 203 characters of it are kept.
  EXPECT_EQ(long_code.error_code.size(), 203u);
  // An entity declared in a DOCTYPE is not expanded.
  const Answer entity = ReadAnswer(
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><return><errorCode>0</errorCode>"
      "<result>&e;</result></return>");
  // The entity reference leaves no text of the named file in result_text.
  EXPECT_EQ(entity.result_text.find("root"), std::string::npos);
}

}  // namespace
}  // namespace connectors::live_api

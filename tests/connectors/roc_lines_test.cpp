/*
 * Tests the pure text helpers of the ROC connector. They cover the device setting, the unit and
 * competition lists, request addresses, answer checks and log text, stamps, line parsing, punch
 * keys, and the call-home and offset rules. Each test feeds literal strings and compares the
 * returned values. Parsed lines fall into four kinds (punch, call-home, other, damaged), and most
 * cases check which kind a line gets.
 */
#include "connectors/roc_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "connectors/punches_seen.h"
#include "host/date.h"

namespace connectors::roc {
namespace {

// Builds a date-time the way the parsers do, as the day from DateFromYmd plus the time of day from
// TimeFromHms, so expectations compare with == directly.
double At(int y, int mo, int d, int h, int mi, int s) {
  return host::DateFromYmd(y, mo, d) + host::TimeFromHms(h, mi, s);
}

// A leading ZEB in any case is dropped together with any separator, and surrounding spaces are
// trimmed. Other prefixes such as ROC- are kept, and letters in the number stay. UNDEFINED, a bare
// ZEB or ZEB- all give an empty id.
TEST(RocLinesTest, DeviceSetting) {
  const struct {
    const char* setting;
    const char* id;
  } cases[] = {
      {"ZEB-4711", "4711"}, {"zeb4711", "4711"},  {"Zeb.Duvuv/4711", "4711"}, {"4711", "4711"},
      {" 4711 ", "4711"},   {"UNDEFINED", ""},    {"undefined", ""},          {"", ""},
      {"ZEB", ""},          {"ZEB-", ""},         {"ROC-12", "ROC-12"},       {"ZEB-47a1", "47a1"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceId(c.setting), c.id) << c.setting;
}

// Six lines give four units. The blank line and the line without an id are dropped, and a CRLF
// ending is accepted. Fields beyond the fourth are ignored. A missing or empty name becomes
// Unknown, and a missing call-home time stays empty.
TEST(RocLinesTest, UnitListPadsLinesAndNamesTheUnknown) {
  const Units units = ParseUnitList(
      "4711;Radio north;2;2024-05-01 09:59:00\r\n"
      "4712;;2\n"
      "4713\n"
      "\n"
      ";no id;2;2024-05-01 09:00:00\n"
      "4714;SRR-red;18;2024-05-01 09:58:00;more;fields");
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units.at("4711").name, "Radio north");
  EXPECT_EQ(units.at("4711").mode, "2");
  EXPECT_EQ(units.at("4711").call_home, "2024-05-01 09:59:00");
  EXPECT_EQ(units.at("4712").name, "Unknown");
  EXPECT_EQ(units.at("4712").call_home, "");
  EXPECT_EQ(units.at("4713").name, "Unknown");
  EXPECT_EQ(units.at("4714").name, "SRR-red");
  EXPECT_TRUE(ParseUnitList("").empty());
}

// A unit matches only a whole field after the name, so 471 matches neither 4711 nor 47110. The
// first listing line wins, although Night race also lists 4711.
TEST(RocLinesTest, CompetitionNamingTheUnit) {
  const std::string body =
      "17;Spring cup;4700;4701\n"
      "18;City sprint;4711\n"
      "19;Night race;47110;4711\n";
  EXPECT_EQ(CompetitionOfUnit(body, "4711"), "City sprint");
  EXPECT_EQ(CompetitionOfUnit(body, "4701"), "Spring cup");
  EXPECT_EQ(CompetitionOfUnit(body, "471"), std::nullopt);
  EXPECT_EQ(CompetitionOfUnit("18;City sprint", "18"), std::nullopt);  // its own id is no unit
  EXPECT_EQ(DisplayName("4711", "Radio north", "City sprint"), "[4711] Radio north, City sprint");
  EXPECT_EQ(DisplayName("4711", "Radio north", ""), "[4711] Radio north");
}

// The standard service is a URL whose last path part is getpunches_v4.php in any letter case. A
// longer file name or a bare file name without a path does not count. The list addresses replace
// that file name with dataAPI.php and a query.
TEST(RocLinesTest, RequestAddresses) {
  const std::string standard = "http://127.0.0.1:8080/roc/getpunches_v4.php";
  EXPECT_TRUE(IsStandardService(standard));
  EXPECT_TRUE(IsStandardService("https://x.example/GetPunches_v4.php"));
  EXPECT_FALSE(IsStandardService("http://127.0.0.1/punches.php"));
  EXPECT_FALSE(IsStandardService("http://127.0.0.1/mygetpunches_v4.php"));
  EXPECT_FALSE(IsStandardService("getpunches_v4.php"));
  EXPECT_EQ(UnitListUrl(standard),
            "http://127.0.0.1:8080/roc/dataAPI.php?command=list&function=unit&showcallhome=1");
  EXPECT_EQ(CompetitionListUrl(standard),
            "http://127.0.0.1:8080/roc/dataAPI.php?command=listactive&function=competition");
  // The test request asks above identifier 99999. The poll address ends with an empty lastId for
  // the caller to append.
  EXPECT_EQ(TestUrl("http://h/p.php", "4711"), "http://h/p.php?lastId=99999&unitId=4711");
  EXPECT_EQ(PollUrl("http://h/p.php", "4711"),
            "http://h/p.php?unitId=4711&stationmode=1&showunitid=1&lastId=");
}

// The minutes are subtracted across midnight: 01:30:15 less 180 minutes is 22:30:15 on the
// previous day. Zero minutes keeps the given time.
TEST(RocLinesTest, CatchUpStartsThatManyMinutesBack) {
  EXPECT_EQ(CatchUpQuery(At(2024, 5, 1, 10, 0, 0), 180), "&date=2024-05-01&time=07:00:00");
  EXPECT_EQ(CatchUpQuery(At(2024, 5, 1, 1, 30, 15), 180), "&date=2024-04-30&time=22:30:15");
  EXPECT_EQ(CatchUpQuery(At(2024, 5, 1, 10, 0, 0), 0), "&date=2024-05-01&time=10:00:00");
}

// An answer is a status, a #, then the body. It is usable only with status 200 and a body that
// does not open with HTML markup in either letter case. An empty body after 200 is still usable.
TEST(RocLinesTest, AnswersAndLogText) {
  EXPECT_TRUE(AnswerUsable("200 OK#1;31;123;2024-05-01 10:00:00"));
  EXPECT_TRUE(AnswerUsable("200 OK#"));
  EXPECT_FALSE(AnswerUsable("404 Not Found#"));
  EXPECT_FALSE(AnswerUsable("900 Error#Curl: 0x7=Couldn't connect to server"));
  EXPECT_FALSE(AnswerUsable("200 OK#<html><body>Maintenance</body></html>"));
  EXPECT_FALSE(AnswerUsable("200 OK#<!DOCTYPE x><HTML>"));
  EXPECT_EQ(AnswerBody("200 OK#a\r\nb\r\n"), "a\nb\n");
  // A byte order mark before the first line would make its punch identifier unreadable.
  EXPECT_EQ(AnswerBody("200 OK#\xEF\xBB\xBF" "7;31;123;2024-05-01 10:00:00\r\n"),
            "7;31;123;2024-05-01 10:00:00\n");
  EXPECT_EQ(ParseLine(AnswerBody("200 OK#\xEF\xBB\xBF" "7;31;123;2024-05-01 10:00:00")).kind,
            Line::Kind::kPunch);
  // Each line ending, CRLF or bare LF, becomes a # so the answer fits on one log line.
  EXPECT_EQ(ForLog("200 OK#a\r\nb\n"), "200 OK#a#b#");
  // An answer's escape sequences and other control bytes never reach the terminal.
  EXPECT_EQ(ForLog(std::string("200 OK#\x1b[2J\x00x\ty\x7f", 16)), "200 OK#?[2J?x\ty?");
}

// Digits after the decimal point become 1/256 second, truncated. So 5 gives 0.5 × 256 = 128, 999
// gives 255.7 → 255, 25 gives 64, and 0039 gives 0.998 → 0. Very long digit strings still give
// 255. An empty fraction, a non-digit or a sign gives nullopt.
TEST(RocLinesTest, FractionOfASecond) {
  const struct {
    const char* digits;
    int sub_sec;
  } cases[] = {{"5", 128},   {"500", 128}, {"500000", 128}, {"999", 255},
               {"0", 0},     {"25", 64},   {"9999999999999", 255}, {"0039", 0}};
  for (const auto& c : cases) EXPECT_EQ(SubSecFromFraction(c.digits), c.sub_sec) << c.digits;
  EXPECT_EQ(SubSecFromFraction(""), std::nullopt);
  EXPECT_EQ(SubSecFromFraction("5a"), std::nullopt);
  EXPECT_EQ(SubSecFromFraction("-5"), std::nullopt);
}

// Only YYYY-MM-DD HH:MM:SS with an optional dot and digits is accepted, with two-digit time
// fields. The date must exist on the calendar, the hour must be below 24 and the minute below 60.
TEST(RocLinesTest, Stamps) {
  EXPECT_EQ(ParseStamp("2024-05-01 10:07:03")->date_time, At(2024, 5, 1, 10, 7, 3));
  EXPECT_EQ(ParseStamp("2024-05-01 10:07:03.5")->sub_sec, 128);
  for (const char* bad : {"2024-05-01", "2024-05-01T10:07:03", "2024-13-01 10:00:00",
                          "2024-02-30 10:00:00", "2024-05-01 24:00:00", "2024-05-01 10:60:00",
                          "2024-05-01 10:07:03.", "2024-05-01 10:07:03x", "2024-05-01 1:07:03",
                          "abcd-05-01 10:07:03"})
    EXPECT_EQ(ParseStamp(bad), std::nullopt) << bad;
}

// The field order is id, code, chip, stamp, station mode, then unit.
TEST(RocLinesTest, PunchLines) {
  const Line full = ParseLine("1234;31;123456;2024-05-01 10:07:03.5;2;4711");
  ASSERT_EQ(full.kind, Line::Kind::kPunch);
  EXPECT_EQ(full.id, 1234);
  EXPECT_EQ(full.punch.CodeNr, 31);
  EXPECT_EQ(full.punch.ChipNr, 123456);
  EXPECT_EQ(full.punch.PunchTime, At(2024, 5, 1, 10, 7, 3));
  EXPECT_EQ(full.punch.PunchSubSec, 128);
  EXPECT_EQ(full.punch.StationMode, 2);
  EXPECT_EQ(full.unit, "4711");

  // A trailing CR is tolerated. A missing mode and fraction read as 0, and a missing unit reads as
  // empty.
  const Line bare = ParseLine("7;31;123456;2024-05-01 10:07:03\r");
  ASSERT_EQ(bare.kind, Line::Kind::kPunch);
  EXPECT_EQ(bare.punch.StationMode, 0);
  EXPECT_EQ(bare.punch.PunchSubSec, 0);
  EXPECT_EQ(bare.unit, "");
}

// Identifier 0 followed by a unit is a call-home. A missing or unreadable time leaves call_home
// empty, but the line still counts as a call-home.
TEST(RocLinesTest, CallHomeOtherAndDamagedLines) {
  const Line call_home = ParseLine("0;4711;2024-05-01 09:58:20");
  ASSERT_EQ(call_home.kind, Line::Kind::kCallHome);
  EXPECT_EQ(call_home.unit, "4711");
  EXPECT_EQ(call_home.call_home, At(2024, 5, 1, 9, 58, 20));
  EXPECT_EQ(ParseLine("0;4711").kind, Line::Kind::kCallHome);
  EXPECT_EQ(ParseLine("0;4711").call_home, std::nullopt);
  EXPECT_EQ(ParseLine("0;4711;never").call_home, std::nullopt);

  // A blank line, a lone 0, or 0 followed by punch fields is Other. Any other line that fails to
  // parse is Damaged, including a chip too large for the field and a non-numeric mode. An empty
  // mode field is still a punch.
  const struct {
    const char* line;
    Line::Kind kind;
  } cases[] = {
      {"", Line::Kind::kOther},
      {"   ", Line::Kind::kOther},
      {"0", Line::Kind::kOther},
      {"0;31;123456;2024-05-01 10:07:03", Line::Kind::kOther},
      {"x;31;123456;2024-05-01 10:07:03", Line::Kind::kDamaged},
      {"-3;31;123456;2024-05-01 10:07:03", Line::Kind::kDamaged},
      {"99999999999999999999;31;1;2024-05-01 10:07:03", Line::Kind::kDamaged},
      {"12;31;123456", Line::Kind::kDamaged},
      {"12;x;123456;2024-05-01 10:07:03", Line::Kind::kDamaged},
      {"12;31;;2024-05-01 10:07:03", Line::Kind::kDamaged},
      {"12;31;9999999999;2024-05-01 10:07:03", Line::Kind::kDamaged},
      {"12;31;123456;yesterday", Line::Kind::kDamaged},
      {"12;31;123456;2024-05-01 10:07:03;mode", Line::Kind::kDamaged},
      {"12;31;123456;2024-05-01 10:07:03;;4711", Line::Kind::kPunch},
      {"<html><body>", Line::Kind::kDamaged},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLine(c.line).kind, c.kind) << c.line;
  // A damaged punch line keeps a readable identifier, so that reading goes on past it.
  EXPECT_EQ(ParseLine("12;31;123456;0000-00-00 00:00:00").id, 12);
  EXPECT_EQ(ParseLine("12;31;123456").id, 12);
  // A negative or unreadable identifier is reported as 0.
  EXPECT_EQ(ParseLine("-3;31;123456;2024-05-01 10:07:03").id, 0);
  EXPECT_EQ(ParseLine("x;31;123456;2024-05-01 10:07:03").id, 0);
}

// The key covers code, chip, time, fraction and mode, but not the identifier. A renumbered punch
// therefore keeps its key, while a change in any one of the five fields gives a new key.
TEST(RocLinesTest, PunchKeyIsTheContent) {
  const Line a = ParseLine("1;31;123456;2024-05-01 10:07:03.5;2");
  const Line renumbered = ParseLine("900;31;123456;2024-05-01 10:07:03.5;2");
  EXPECT_EQ(PunchContentKey(a.punch), PunchContentKey(renumbered.punch));
  for (const char* other : {"1;32;123456;2024-05-01 10:07:03.5;2", "1;31;123457;2024-05-01 10:07:03.5;2",
                            "1;31;123456;2024-05-01 10:07:04.5;2", "1;31;123456;2024-05-01 10:07:03;2",
                            "1;31;123456;2024-05-01 10:07:03.5;3"})
    EXPECT_NE(PunchContentKey(a.punch), PunchContentKey(ParseLine(other).punch)) << other;
}

// Only ages from 66 to 300 seconds inclusive count as overdue. Younger ages, older ages and
// negative ages do not.
TEST(RocLinesTest, CallHomeSupervisionWindow) {
  const struct {
    double age;
    bool overdue;
  } cases[] = {{30, false}, {65.9, false}, {66, true}, {200, true}, {300, true}, {301, false}, {-5, false}};
  for (const auto& c : cases) EXPECT_EQ(CallHomeOverdue(c.age), c.overdue) << c.age;
}

// AUTO, AUTOMATIC and their lower-case forms derive the minutes from the host bias as −bias − 60:
// −60 gives 0, 0 gives −60, and −120 gives +60. Numbers are used as given, an empty setting gives
// 0, and a huge number is capped at 10080. OffsetText always writes a sign.
TEST(RocLinesTest, LastSeenOffset) {
  const struct {
    const char* setting;
    int bias;
    int minutes;
    bool automatic;
    const char* text;
  } cases[] = {
      {"AUTO", -60, 0, true, "+0 minutes"},          // the service's own zone
      {"auto", 0, -60, true, "-60 minutes"},         // a host on UTC
      {"AUTOMATIC", -120, 60, true, "+60 minutes"},  // summer time
      {"30", -60, 30, false, "+30 minutes"},
      {"-90", -60, -90, false, "-90 minutes"},
      {"", -60, 0, false, "+0 minutes"},
      {"99999999999", 0, 10080, false, "+10080 minutes"},
  };
  for (const auto& c : cases) {
    const Offset offset = LastSeenOffset(c.setting, c.bias);
    EXPECT_EQ(offset.minutes, c.minutes) << c.setting;
    EXPECT_EQ(offset.automatic, c.automatic) << c.setting;
    EXPECT_EQ(OffsetText(offset.minutes), c.text) << c.setting;
  }
}

}  // namespace
}  // namespace connectors::roc

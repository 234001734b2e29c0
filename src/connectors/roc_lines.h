#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/punch_record.h"

// The rules of the ROC web service's texts, each on its own: the unit identifier setting, the
// unit and competition lists, the request addresses, the punch and call-home lines of a poll's
// answer and the call-home offset. No state and no I/O.
namespace connectors::roc {

// The Device setting as a unit identifier: "UNDEFINED" (any case) gives "", an identifier
// beginning with "ZEB" (any case) loses its leading characters that are not digits
// ("ZEB-4711" -> "4711").
std::string DeviceId(std::string_view setting);

// One unit of the service's unit list ("id;name;mode;call-home time").
struct Unit {
  std::string name;       // "Unknown" when the list gives none
  std::string mode;       // the station mode as the service writes it
  std::string call_home;  // the last call-home time as the service writes it
};
using Units = std::map<std::string, Unit>;

// The unit list: one unit per line, fields separated by ";", missing fields empty. Lines with
// an empty identifier are left out.
Units ParseUnitList(std::string_view body);

// The name of the first competition line ("competitionId;competition name;unitId[;unitId...]")
// that names `unit_id`; nullopt when none does.
std::optional<std::string> CompetitionOfUnit(std::string_view body, std::string_view unit_id);

// "[<id>] <name>", with ", <competition>" when there is one.
std::string DisplayName(std::string_view unit_id, std::string_view name,
                        std::string_view competition);

// The standard service: the poll address ends in the punch script "getpunches_v4.php"; its
// other scripts sit beside it.
inline constexpr std::string_view kPunchScript = "getpunches_v4.php";
bool IsStandardService(std::string_view url);
std::string UnitListUrl(std::string_view url);
std::string CompetitionListUrl(std::string_view url);
// The check of a service that is not the standard one.
std::string TestUrl(std::string_view url, std::string_view unit_id);
// The poll address up to the last identifier.
std::string PollUrl(std::string_view url, std::string_view unit_id);
// "&date=yyyy-mm-dd&time=hh:nn:ss" of `now` (local date-time) minus `minutes`.
std::string CatchUpQuery(double now, long long minutes);

// A result of HttpGet that carries a usable answer: "200 OK#" and no "<html" page.
bool AnswerUsable(std::string_view result);
// The body of a usable answer without carriage returns.
std::string AnswerBody(std::string_view result);
// A text for a log line: line feeds shown as "#", carriage returns removed, other control
// bytes but tabs shown as "?".
std::string ForLog(std::string_view text);

// A date-time "yyyy-mm-dd hh:nn:ss" with an optional "." and fraction of a second.
struct StampParts {
  double date_time = 0;  // to the whole second
  std::int32_t sub_sec = 0;
};
std::optional<StampParts> ParseStamp(std::string_view text);
// A decimal fraction of a second in 1/256 s, rounded down, at most 255 ("5" -> 128,
// "999" -> 255). nullopt when `digits` is empty or holds anything but digits.
std::optional<std::int32_t> SubSecFromFraction(std::string_view digits);

// One line of a poll's answer.
struct Line {
  enum class Kind { kPunch, kCallHome, kOther, kDamaged };
  Kind kind = Kind::kOther;
  // kPunch: the service's identifier (above 0), the punch, the unit that read it ("" when
  // the line does not say). kDamaged: the identifier when it could be read, else 0.
  long long id = 0;
  core::PunchRecord punch;
  std::string unit;
  // kCallHome: the unit and its call-home time (nullopt when the time is not readable).
  std::optional<double> call_home;
  // kDamaged: what is wrong.
  std::string problem;
};
Line ParseLine(std::string_view line);


// A page of this many punches or more means more are waiting: the next poll goes out at once.
inline constexpr int kFullPage = 100;

// Call-home supervision: overdue from 66 up to and including 300 seconds of silence.
bool CallHomeOverdue(double age_seconds);

// LastSeenOffset: "AUTO..." (any case) is -60 minus the host's bias (minutes to add to local
// time to get UTC), the service's times being UTC+1; otherwise the leading number of minutes.
struct Offset {
  int minutes = 0;
  bool automatic = false;
};
Offset LastSeenOffset(std::string_view setting, int utc_bias_minutes);
// "+60 minutes", "-60 minutes", "+0 minutes".
std::string OffsetText(int minutes);

}  // namespace connectors::roc

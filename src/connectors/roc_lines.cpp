/*
 * Reads and builds the plain-text exchange with a punch web service. The addresses of its unit
 * list, competition list, test and poll requests are derived from the configured punch address. An
 * answer is checked for a "200 OK#" prefix and no HTML, then cut to its body, split into lines and
 * semicolon fields. Each poll line becomes a punch, a call-home line or a damaged line, which
 * keeps its identifier when it has a valid one. Time stamps are checked field by field, and the
 * fraction of a second is scaled to 1/256 s.
 */
#include "connectors/roc_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "connectors/web_answer_text.h"
#include "host/date.h"
#include "runtime/text.h"

namespace connectors::roc {
namespace {

constexpr std::string_view kUnitListQuery = "dataAPI.php?command=list&function=unit&showcallhome=1";
constexpr std::string_view kCompetitionQuery = "dataAPI.php?command=listactive&function=competition";

// Every semicolon starts a new field, so "a;;b" gives three fields and an empty line gives one
// empty field.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(';', start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// The lines of a body, carriage returns and the blanks around each line removed.
template <typename Visit>
void ForEachLine(std::string_view body, Visit visit) {
  std::size_t start = 0;
  // The `<=` lets a body without a final newline still give its last line. A final newline gives
  // one more empty line, which the empty check drops.
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    // The view passed to `visit` points into this local string, so it is valid only during that
    // call.
    const std::string line = runtime::TrimControl(body.substr(start, end - start));
    if (!line.empty()) visit(std::string_view(line));
    start = end + 1;
  }
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A whole decimal number (an optional "-" and digits, nothing else).
template <typename Int>
std::optional<Int> WholeNumber(std::string_view text) {
  text = Trim(text);
  Int value{};
  // from_chars takes a leading "-" but not "+". An out-of-range value, for example above the int32
  // range, gives an error and no value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left after the number, as in "12a", makes it not a number.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int DigitsValue(std::string_view text) {
  int value = 0;
  // Called only on text that Digits accepted, at most four characters long, so the value cannot
  // overflow.
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// The poll address without its script name (the folder of the service's scripts).
std::string_view ServiceFolder(std::string_view url) {
  // For example "x/y/z.php" gives "x/y/". An address without any slash gives an empty folder.
  const std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : url.substr(0, slash + 1);
}

Line Damaged(std::string problem) {
  Line line;
  line.kind = Line::Kind::kDamaged;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

// "UNDEFINED" in any case gives an empty id. A value starting with "ZEB" in any case loses
// everything before its first digit, or all of it when it has no digit.
std::string DeviceId(std::string_view setting) {
  std::string id(Trim(setting));
  if (runtime::EqualsNoCase(id, "UNDEFINED")) return {};
  if (runtime::UpperCase(id.substr(0, 3)) == "ZEB") {
    const std::size_t digit = id.find_first_of("0123456789");
    id.erase(0, digit == std::string::npos ? id.size() : digit);
  }
  return id;
}

Units ParseUnitList(std::string_view body) {
  Units units;
  ForEachLine(body, [&units](std::string_view line) {
    std::vector<std::string_view> fields = SplitFields(line);
    // Missing fields are padded with empty views, so a line with only an id still gives a unit. A
    // line with an empty id is skipped, and a later line with the same id replaces an earlier one.
    fields.resize(std::max<std::size_t>(fields.size(), 4));
    const std::string id(Trim(fields[0]));
    if (id.empty()) return;
    Unit unit{std::string(Trim(fields[1])), std::string(Trim(fields[2])),
              std::string(Trim(fields[3]))};
    if (unit.name.empty()) unit.name = "Unknown";
    units[id] = std::move(unit);
  });
  return units;
}

// Fields from the third on are compared with `unit_id`; the second field of the first matching
// line is returned, and later lines are skipped.
std::optional<std::string> CompetitionOfUnit(std::string_view body, std::string_view unit_id) {
  std::optional<std::string> found;
  ForEachLine(body, [&](std::string_view line) {
    if (found) return;
    const std::vector<std::string_view> fields = SplitFields(line);
    for (std::size_t i = 2; i < fields.size(); ++i) {
      if (Trim(fields[i]) == unit_id) {
        found = std::string(Trim(fields[1]));
        return;
      }
    }
  });
  return found;
}

// For example unit "7", name "North" and competition "Cup" give "[7] North, Cup"; without a
// competition, "[7] North".
std::string DisplayName(std::string_view unit_id, std::string_view name,
                        std::string_view competition) {
  std::string shown = fmt::format("[{}] {}", unit_id, name);
  if (!competition.empty()) shown += fmt::format(", {}", competition);
  return shown;
}

// True when the path before any query ends in "/" and then kPunchScript, compared without case.
// The size check keeps the index of that slash in range.
bool IsStandardService(std::string_view url) {
  const std::size_t query = url.find('?');
  const std::string_view path = url.substr(0, query);
  return path.size() > kPunchScript.size() &&
         runtime::EqualsNoCase(path.substr(path.size() - kPunchScript.size()), kPunchScript) &&
         path[path.size() - kPunchScript.size() - 1] == '/';
}

std::string UnitListUrl(std::string_view url) {
  // Any query is cut off first, so a "/" inside the query cannot move the folder.
  return std::string(ServiceFolder(url.substr(0, url.find('?')))) + std::string(kUnitListQuery);
}

std::string CompetitionListUrl(std::string_view url) {
  return std::string(ServiceFolder(url.substr(0, url.find('?')))) + std::string(kCompetitionQuery);
}

std::string TestUrl(std::string_view url, std::string_view unit_id) {
  return fmt::format("{}?lastId=99999&unitId={}", url, unit_id);
}

std::string PollUrl(std::string_view url, std::string_view unit_id) {
  // The address ends in "lastId=" with no value after it.
  return fmt::format("{}?unitId={}&stationmode=1&showunitid=1&lastId=", url, unit_id);
}

std::string CatchUpQuery(double now, long long minutes) {
  // `now` counts days with fractions, so minutes / 1440 is a part of a day. For example, 90
  // minutes before 12:00 gives the date and the time 10:30:00.
  const double since = now - static_cast<double>(minutes) / 1440.0;
  return fmt::format("&date={}&time={}", host::FormatYmd(since), host::FormatHms(since));
}

bool AnswerUsable(std::string_view result) {
  // The "<HTML" search ignores case, so an HTML page behind a 200 answer is not taken as data.
  return result.starts_with("200 OK#") &&
         runtime::UpperCase(result).find("<HTML") == std::string::npos;
}

std::string AnswerBody(std::string_view result) {
  // The min keeps substr in range for an answer shorter than the prefix. The prefix's length is
  // cut whether or not the prefix is there.
  std::string body(result.substr(std::min(result.size(), std::string_view("200 OK#").size())));
  // A byte order mark would stick to the first line's first field.
  if (body.starts_with("\xEF\xBB\xBF")) body.erase(0, 3);
  // Every carriage return is removed, not only those at line ends.
  std::erase(body, '\r');
  return body;
}

std::string ForLog(std::string_view text) { return AnswerForLog(text, "#"); }

// The fraction's digits scaled to 256ths, rounded down: "5" gives 128, "25" gives 64, "999" gives
// 255. Empty or non-digit text gives no value.
std::optional<std::int32_t> SubSecFromFraction(std::string_view digits) {
  if (!Digits(digits)) return std::nullopt;
  // Nine digits are finer than the 1/256 s kept; more cannot change the result.
  digits = digits.substr(0, 9);
  long long value = 0;
  long long scale = 1;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    scale *= 10;
  }
  // The value stays below 10^9, so value * 256 fits in long long, and the result is always 0..255.
  return static_cast<std::int32_t>(value * 256 / scale);
}

std::optional<StampParts> ParseStamp(std::string_view text) {
  text = Trim(text);
  // yyyy-mm-dd hh:nn:ss
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const std::string_view parts[] = {text.substr(0, 4),  text.substr(5, 2),  text.substr(8, 2),
                                    text.substr(11, 2), text.substr(14, 2), text.substr(17, 2)};
  for (std::string_view part : parts)
    if (!Digits(part)) return std::nullopt;
  const int year = DigitsValue(parts[0]), month = DigitsValue(parts[1]), day = DigitsValue(parts[2]);
  const int hour = DigitsValue(parts[3]), minute = DigitsValue(parts[4]), second = DigitsValue(parts[5]);
  // Only ranges are checked here. A day 31 in a shorter month passes this check and is caught
  // after the conversion below.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  StampParts stamp;
  stamp.date_time = host::DateFromYmd(year, month, day) + host::TimeFromHms(hour, minute, second);
  // A day beyond its month's end would roll over into the next month: not a date.
  if (host::SplitDateTime(stamp.date_time).day != day) return std::nullopt;
  // After the first 19 characters, only "." followed by digits may come. Any other character, or a
  // "." with no digits, rejects the stamp.
  const std::string_view rest = text.substr(19);
  if (!rest.empty()) {
    if (rest.front() != '.') return std::nullopt;
    const auto sub_sec = SubSecFromFraction(rest.substr(1));
    if (!sub_sec) return std::nullopt;
    stamp.sub_sec = *sub_sec;
  }
  return stamp;
}

// A blank line gives a default-constructed Line. An identifier that is not a whole number gives a
// damaged line without an identifier.
Line ParseLine(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return {};
  const std::vector<std::string_view> fields = SplitFields(text);
  const auto id = WholeNumber<long long>(fields[0]);
  if (!id) return Damaged("the punch identifier is not a number");
  // Identifier 0 marks a call-home line: the unit is in the second field and an optional stamp is
  // in the third. An unreadable stamp leaves call_home at its default instead of damaging the
  // line. A call-home line with one field, or more than three, gives a default Line.
  if (*id == 0) {
    if (fields.size() < 2 || fields.size() > 3) return {};
    Line line;
    line.kind = Line::Kind::kCallHome;
    line.unit = std::string(Trim(fields[1]));
    if (fields.size() == 3) {
      if (const auto stamp = ParseStamp(fields[2])) line.call_home = stamp->date_time;
    }
    return line;
  }
  if (*id < 0) return Damaged("the punch identifier is negative");
  // From here on the damaged line keeps its identifier, so that the reading can go on past it.
  const auto damaged = [&id](std::string problem) {
    Line line = Damaged(std::move(problem));
    line.id = *id;
    return line;
  };
  // The fields in order: identifier, CodeNr, ChipNr, stamp, then an optional station mode and an
  // optional unit.
  if (fields.size() < 4) return damaged("fewer than four fields");
  const auto code = WholeNumber<std::int32_t>(fields[1]);
  const auto chip = WholeNumber<std::int32_t>(fields[2]);
  // A negative number gets the same message as text that is not a number.
  if (!code || *code < 0) return damaged("CodeNr is not a number");
  if (!chip || *chip < 0) return damaged("ChipNr is not a number");
  const auto stamp = ParseStamp(fields[3]);
  if (!stamp) return damaged("the punch time is not yyyy-mm-dd hh:nn:ss[.fraction]");
  Line line;
  line.kind = Line::Kind::kPunch;
  line.id = *id;
  line.punch.CodeNr = *code;
  line.punch.ChipNr = *chip;
  line.punch.PunchTime = stamp->date_time;
  line.punch.PunchSubSec = stamp->sub_sec;
  // An empty mode field leaves StationMode at the record's default. Otherwise only 0..255 is
  // accepted.
  if (fields.size() > 4 && !Trim(fields[4]).empty()) {
    const auto mode = WholeNumber<std::int32_t>(fields[4]);
    if (!mode || *mode < 0 || *mode > 255) return damaged("the station mode is not a number");
    line.punch.StationMode = *mode;
  }
  if (fields.size() > 5) line.unit = std::string(Trim(fields[5]));
  return line;
}

// Both bounds are inclusive: 66 and 300 seconds count, 65 and 301 do not.
bool CallHomeOverdue(double age_seconds) { return age_seconds >= 66 && age_seconds <= 300; }

Offset LastSeenOffset(std::string_view setting, int utc_bias_minutes) {
  const std::string_view value = Trim(setting);
  // A setting starting with "AUTO" in any case is computed from the bias: a bias of -60 gives 0,
  // and a bias of 0 gives -60. The flag is true here and false on the other path.
  if (runtime::UpperCase(value.substr(0, 4)) == "AUTO") return {-60 - utc_bias_minutes, true};
  // A week either way is more than any time zone needs.
  constexpr long long kMost = 7 * 24 * 60;
  // Otherwise the leading integer of the text is used, clamped to ±10080 minutes, so "20000" gives
  // 10080.
  return {static_cast<int>(std::clamp(runtime::LeadingInteger(value), -kMost, kMost)), false};
}

// For example -60 gives "-60 minutes", 30 gives "+30 minutes" and 0 gives "+0 minutes".
std::string OffsetText(int minutes) { return fmt::format("{:+d} minutes", minutes); }

}  // namespace connectors::roc

// libFuzzer target: the ROC service's answers as the source reads them: the punch and
// call-home lines of a poll, the unit list and the competition list.
//
// Input: the body of an answer (any bytes). Its first line (up to the first line feed, at most
// 16 bytes) also serves as the unit identifier that the competition list is searched for.
//
// Besides the sanitizers' findings, a run fails when
// - a punch line gives an identifier below 1, a negative CodeNr or ChipNr, a sub-second
//   outside 0..255, a station mode outside 0..255, or a time before 1900;
// - a punch written back in the service's layout does not read as the same punch;
// - a unit of the list has an empty identifier or name;
// - a text made for the log still holds a line feed or carriage return.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "connectors/punches_seen.h"
#include "connectors/roc_lines.h"
#include "host/date.h"

namespace {

namespace roc = connectors::roc;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "roc_lines_fuzz: %s\n", what);
  std::abort();
}

// The punch in the service's layout, its fraction in 1/256 s written as enough decimals.
std::string Written(const roc::Line& line) {
  const core::PunchRecord& p = line.punch;
  return fmt::format("{};{};{};{}.{:09};{};{}", line.id, p.CodeNr, p.ChipNr,
                     host::FormatYmdHms(p.PunchTime), p.PunchSubSec * 1000000000LL / 256,
                     p.StationMode, line.unit);
}

void CheckPunch(const roc::Line& line) {
  const core::PunchRecord& p = line.punch;
  Require(line.id >= 1, "punch identifier below 1");
  Require(p.CodeNr >= 0 && p.ChipNr >= 0, "negative CodeNr or ChipNr");
  Require(p.PunchSubSec >= 0 && p.PunchSubSec <= 255, "sub-second outside 0..255");
  Require(p.StationMode >= 0 && p.StationMode <= 255, "station mode outside 0..255");
  Require(p.PunchTime >= host::DateFromYmd(1900, 1, 1), "punch time before 1900");
  if (line.unit.find_first_of(";\n") != std::string::npos) return;  // cannot be written back
  const roc::Line again = roc::ParseLine(Written(line));
  Require(again.kind == roc::Line::Kind::kPunch, "a punch written back is no punch");
  Require(again.id == line.id && again.punch.CodeNr == p.CodeNr && again.punch.ChipNr == p.ChipNr &&
              again.punch.StationMode == p.StationMode && again.punch.PunchSubSec == p.PunchSubSec &&
              connectors::PunchContentKey(again.punch) == connectors::PunchContentKey(p),
          "a punch written back reads differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const roc::Line line = roc::ParseLine(body.substr(start, end - start));
    if (line.kind == roc::Line::Kind::kPunch) CheckPunch(line);
    if (line.kind == roc::Line::Kind::kDamaged) Require(!line.problem.empty(), "damaged without a reason");
    start = end + 1;
  }

  for (const auto& [id, unit] : roc::ParseUnitList(body)) {
    Require(!id.empty() && !unit.name.empty(), "a unit without identifier or name");
  }
  const std::string_view unit_id = body.substr(0, std::min<std::size_t>(body.find('\n'), 16));
  if (auto competition = roc::CompetitionOfUnit(body, unit_id)) {
    Require(competition->find('\n') == std::string::npos, "a competition name over two lines");
  }

  const std::string shown = roc::ForLog(body);
  Require(shown.find_first_of("\r\n") == std::string::npos, "a log text with a line break");
  roc::AnswerUsable(body);
  roc::DeviceId(body.substr(0, 32));
  roc::LastSeenOffset(body.substr(0, 32), 0);
  return 0;
}

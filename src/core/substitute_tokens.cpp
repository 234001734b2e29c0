#include "core/substitute_tokens.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/station_modes.h"
#include "host/clock.h"
#include "host/date.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace core {
namespace {

constexpr std::string_view kUserTokenSection = "SubstitutionTokens";

// Replaces `token` when the text holds it; the value is only computed then.
template <typename MakeValue>
void ReplaceToken(std::string& text, std::string_view token, MakeValue make_value) {
  if (text.find(token) == std::string::npos) return;
  text = runtime::ReplaceAll(text, token, make_value());
}

// Seconds since midnight, rounded to the second as %PunchTime% shows it (so 23:59:59.6
// gives 0, the midnight that %PunchTime% and %PunchDate% show).
long long SecondsSinceMidnight(double punch_time) {
  host::DateTimeParts parts = host::SplitDateTime(punch_time);
  return parts.hour * 3600LL + parts.minute * 60LL + parts.second;
}

long long UnixSeconds(double punch_time, int utc_bias_minutes) {
  double local_seconds = std::round((punch_time - host::kUnixEpochDate) * host::kSecondsPerDay);
  if (!std::isfinite(local_seconds)) local_seconds = 0;
  return static_cast<long long>(local_seconds) + 60LL * utc_bias_minutes;
}

}  // namespace

TokenSubstitution::TokenSubstitution(runtime::Settings& settings, StationModes& modes,
                                     const host::Clock& clock)
    : settings_(settings), modes_(modes), clock_(clock) {}

std::string TokenSubstitution::SubstituteTokens(std::string_view template_text, PunchRecord& record,
                                                int flags) {
  std::string text(template_text);
  if (flags & kBuiltInTokens) text = ReplaceBuiltInTokens(std::move(text), record);
  if ((flags & kUserTokens) && text.find('%') != std::string::npos)
    text = ReplaceUserTokens(std::move(text));
  return text;
}

std::string TokenSubstitution::ReplaceBuiltInTokens(std::string text, PunchRecord& record) {
  ReplaceToken(text, "%CodeNr%", [&] { return std::to_string(record.CodeNr); });
  ReplaceToken(text, "%ChipNr%", [&] { return std::to_string(record.ChipNr); });
  ReplaceToken(text, "%PunchTime%", [&] { return host::FormatHms(record.PunchTime); });
  ReplaceToken(text, "%PunchSec%",
               [&] { return std::to_string(SecondsSinceMidnight(record.PunchTime)); });
  ReplaceToken(text, "%PunchUnix%", [&] {
    return std::to_string(UnixSeconds(record.PunchTime, clock_.UtcBiasMinutes()));
  });
  ReplaceToken(text, "%PunchSubSec%",
               [&] { return fmt::format("{:03}", SubSecToMilliseconds(record.PunchSubSec)); });
  ReplaceToken(text, "%PunchDate%", [&] { return host::FormatYmd(record.PunchTime); });
  ReplaceToken(text, "%StationModeNum%", [&] { return std::to_string(record.StationMode); });
  ReplaceToken(text, "%StationModeHex%", [&] {
    // A negative mode shows its 32-bit pattern, as a station byte dump would.
    return fmt::format("0x{:02X}", static_cast<std::uint32_t>(record.StationMode));
  });
  ReplaceToken(text, "%StationMode%",
               [&] { return modes_.GetStationModeName(record.StationMode, record.CodeNr); });
  return text;
}

std::string TokenSubstitution::ReplaceUserTokens(std::string text) {
  // Lines are separated by NUL; continued lines arrive joined with a line feed.
  std::string section =
      settings_.ReadINI(kUserTokenSection, std::nullopt, "", {.multi_line = true});
  std::string_view rest = section;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.front() == '#') continue;
    std::string_view name = line.substr(0, equals);
    // A line without a name would turn every "%%" of the text into its value.
    if (name.empty()) continue;
    std::string_view value = line.substr(equals + 1);  // used as it stands, "#" included
    text = runtime::ReplaceAll(text, fmt::format("%{}%", name), value);
  }
  return text;
}

}  // namespace core

// libFuzzer target: the reading of a Live API answer (the body after "200 OK#") as the
// SiLive source gets it from the service.
//
// Input: the body, any bytes.
//
// Besides the sanitizers' findings, a run fails when
// - a good answer carries failure details, or a failure other than a parse failure has no
//   line to log or carries a parser status;
// - a text meant for a log line (error code, result text, stamp id, stamp time) holds a
//   control byte or is longer than its bound;
// - a stamp's sub-second is outside 0 to 255 or not its milliseconds × 256 / 1000, or a
//   stamp taken as valid has a negative chip or code or a time before 1900;
// - there are more stamps than the input could hold elements.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connectors/live_api_soap.h"
#include "host/date.h"

namespace {

using connectors::live_api::Answer;
using connectors::live_api::ReadAnswer;
using connectors::live_api::Stamp;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "live_api_response_fuzz: %s\n", what);
  std::abort();
}

// Fit for one log line: no control bytes, at most 200 bytes and the "..." of a cut.
bool Loggable(const std::string& text) {
  if (text.size() > 203) return false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Answer answer = ReadAnswer(body);

  if (answer.ok()) {
    Require(answer.parse_status == 0 && answer.parse_reason.empty() &&
                answer.error_code.empty() && answer.FailureText().empty(),
            "a good answer carries failure details");
  } else if (answer.failure == Answer::Failure::kLoadXml) {
    Require(answer.parse_status != 0 && !answer.parse_reason.empty(),
            "a parse failure without its status and reason");
  } else {
    Require(answer.parse_status == 0 && !answer.FailureText().empty(),
            "a failure without its line");
  }
  if (!answer.ok()) Require(answer.stamps.empty(), "stamps from a failed answer");
  Require(Loggable(answer.error_code) && Loggable(answer.result_text),
          "an error code or result text unfit for the log");
  Require(Loggable(answer.error_name), "an error name unfit for the log");
  // "<a/>" is the smallest element.
  Require(answer.stamps.size() <= size / 4, "more stamps than elements");

  const double earliest = host::DateFromYmd(1900, 1, 1);
  for (const Stamp& stamp : answer.stamps) {
    Require(Loggable(stamp.id) && Loggable(stamp.time_text), "a stamp text unfit for the log");
    Require(stamp.has_id || stamp.id == "UNDEFINED", "a stamp without id not named UNDEFINED");
    Require(stamp.ms >= 0 && stamp.ms <= 999 && stamp.sub_sec == stamp.ms * 256 / 1000 &&
                stamp.sub_sec <= 255,
            "a sub-second out of its range");
    if (stamp.valid) {
      Require(stamp.chip_nr >= 0 && stamp.code_nr >= 0 && stamp.punch_time >= earliest,
              "a valid stamp with an impossible value");
    }
  }
  return 0;
}

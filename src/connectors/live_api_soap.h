#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The SOAP exchange with the SPORTident Live API: the request envelopes the SiLive source
// posts and the reading of the answers. Pure text rules; the source does the requests and
// the logging.
namespace connectors::live_api {

// Stamps asked for per request; a page this full means more are waiting.
inline constexpr int kPageSize = 10;
// Where the stamp request takes the offset of its page.
inline constexpr std::string_view kOffsetPlaceholder = "%PunchOffset%";
// Where the envelope takes its request.
inline constexpr std::string_view kRequestPlaceholder = "%SoapRequest%";

// The envelope around every request (one line), with kRequestPlaceholder for the body.
// Values from the settings are escaped for XML here and in the requests.
std::string Envelope(std::string_view service_namespace, std::string_view api_key);
// The request for the event's name.
std::string EventNameRequest(std::string_view event_id);
// The request for a page of stamps from `window_start` on, with kOffsetPlaceholder for the
// offset of the page.
std::string StampsRequest(std::string_view event_id, std::string_view window_start);
// The window start as the API takes it: "yyyy-mm-dd hh:nn:ss".
std::string WindowStartText(double date_time);

// The name of an API error code ("Not_Enough_Rights"); "UNDEFINED" for a code not listed.
std::string ErrorName(std::string_view code);

// One stamp of a page, read from its elements.
struct Stamp {
  // Its elements could be read; false: `id` names it in the failure line and it is skipped.
  bool valid = false;
  // id_stamp, "UNDEFINED" when missing (shortened to a loggable length).
  std::string id;
  bool has_id = false;
  std::int32_t code_nr = 0;
  std::int32_t chip_nr = 0;
  std::string time_text;
  double punch_time = 0;  // days since 1899-12-30, to the second
  std::int32_t mode = 0;
  std::int32_t ms = 0;    // stamp_punch_ms when 0 to 999, else 0
  std::int32_t sub_sec = 0;  // ms × 256 / 1000, rounded down
};

// What an answer says. `failure` is empty when the call succeeded.
struct Answer {
  enum class Failure { kNone, kLoadXml, kNoErrorCode, kErrorCode, kNoResult };
  Failure failure = Failure::kNone;
  // kLoadXml: the parser's status number and its description with the offset.
  int parse_status = 0;
  std::string parse_reason;
  // kErrorCode: the code as given (shortened) and its name.
  std::string error_code;
  std::string error_name;
  // The text of the result (the event's name), control bytes replaced by blanks, shortened.
  std::string result_text;
  // The element children of the result, in order.
  std::vector<Stamp> stamps;

  bool ok() const { return failure == Failure::kNone; }
  // The line after the context for a failure other than kLoadXml (e.g. ".ERROR: The API
  // returned ErrorCode 9=Not_Enough_Rights"); empty for none.
  std::string FailureText() const;
};

// Reads the body of an answer (the text after "200 OK#"): the "si:" prefixes removed, the
// return element cut out and parsed. Any bytes are safe; the work is linear in their length.
Answer ReadAnswer(std::string_view body);

// "yyyy-mm-dd hh:nn:ss" with "T" allowed for the blank and a fraction of the second allowed
// after it: the date-time; false when it is not such a text or names no real time.
bool ParseStampTime(std::string_view text, double& date_time);

}  // namespace connectors::live_api

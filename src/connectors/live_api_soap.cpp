/*
 * Builds SOAP requests for a service that lists event stamps, and reads its answers into Stamp
 * values. Envelope wraps kRequestPlaceholder in a body with the API key in the header; the caller
 * replaces it with a body from EventNameRequest or StampsRequest, whose offset is itself a
 * placeholder for paging. ReadAnswer drops the "si:" prefixes and cuts out the return element. It
 * parses that element with pugixml, requires errorCode to be zero, and turns each element under
 * result into a Stamp through ReadStamp and ParseStampTime. Every service text that can reach a
 * log line passes through Shown.
 */
#include "connectors/live_api_soap.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <pugixml.hpp>
#include <utility>

#include "host/date.h"
#include "runtime/text.h"

namespace connectors::live_api {
namespace {

constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
// Sent as the window's end (param4) in every StampsRequest, in the same layout as WindowStartText.
constexpr std::string_view kWindowEnd = "2099-12-31 23:59:59";
// What a log line takes of a text from the service.
constexpr std::size_t kShownLength = 200;

// The array size must equal the entry count. With fewer entries, the rest would be
// value-initialised pairs that map code 0 to an empty name.
constexpr std::array<std::pair<int, std::string_view>, 11> kErrorNames{{
    {1, "Invalid_Parameter"},
    {3, "Invalid_EventID"},
    {5, "Offset_Out_Of_Range"},
    {7, "Count_Out_Of_Range"},
    {9, "Not_Enough_Rights"},
    {13, "Invalid_CardID"},
    {14, "Invalid_Control_Code"},
    {15, "Invalid_Stamp_Type"},
    {16, "Invalid_Readout_DateTime"},
    {17, "Invalid_Punch_DateTime"},
    {18, "Duplicate_Punch"},
}};

// Trims only space, tab, CR and LF, and returns a view into `text`. An all-blank text gives an
// empty view.
std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A text from the service made fit for one log line: control bytes become blanks and it
// is cut after kShownLength bytes ("..." marks the cut).
std::string Shown(std::string_view text) {
  std::string shown;
  // A 250-byte text gives 200 bytes plus "...", which is 203 bytes, hence the reservation of
  // length + 3.
  const std::size_t length = std::min(text.size(), kShownLength);
  shown.reserve(length + 3);
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    shown.push_back(byte < 0x20 || byte == 0x7F ? ' ' : text[i]);
  }
  if (text.size() > kShownLength) shown += "...";
  return shown;
}

// The text of a value element: all of its text and CDATA parts joined (a comment or a CDATA
// section splits the text into parts); false when an element stands inside the value.
bool ValueText(pugi::xml_node node, std::string& text) {
  text.clear();
  for (pugi::xml_node part = node.first_child(); part; part = part.next_sibling()) {
    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata)
      text += part.value();
    else if (part.type() == pugi::node_element)
      return false;
  }
  return true;
}

// A whole decimal number in the element's text (blanks around it allowed).
template <typename Int>
bool ReadWhole(pugi::xml_node parent, const char* name, Int& value) {
  // The whole trimmed text must be consumed: " 42 " reads 42, while "42x", "4 2" and "+42" fail. A
  // value out of range for Int also fails.
  const pugi::xml_node node = parent.child(name);
  std::string whole;
  if (!node || !ValueText(node, whole)) return false;
  const std::string_view text = TrimBlanks(whole);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && ptr == end;
}

// The caller must make sure that at + count stays within the text. ParseStampTime checks the
// length of 19 before any call, and four digits cannot overflow an int.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 is not a leap year and gives 28 days for February, while 2000 gives 29. `month` must be 1
  // to 12 because it indexes kDays.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// The text of the node and everything under it, in document order, at most kShownLength
// bytes; walked without recursion, so that any depth of nesting is safe.
std::string TextUnder(pugi::xml_node top) {
  std::string text;
  pugi::xml_node node = top.first_child();
  // The walk stops once more than kShownLength bytes are gathered, which can overshoot by one
  // node's value. Shown then cuts the text and marks the cut.
  while (node && text.size() <= kShownLength) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != top && !node.next_sibling()) node = node.parent();
    if (!node || node == top) break;
    node = node.next_sibling();
  }
  return Shown(TrimBlanks(text));
}

// A missing id gives "UNDEFINED" with has_id false. time_text is kept whenever the element exists,
// even when it cannot be parsed.
Stamp ReadStamp(pugi::xml_node element) {
  Stamp stamp;
  const pugi::xml_node id = element.child("id_stamp");
  stamp.has_id = static_cast<bool>(id);
  stamp.id = stamp.has_id ? Shown(TrimBlanks(id.text().get())) : "UNDEFINED";

  const pugi::xml_node time = element.child("stamp_punch_datetime");
  std::string time_text;
  const bool time_read = time && ValueText(time, time_text);
  if (time) stamp.time_text = Shown(TrimBlanks(time_text));
  // Short-circuits in order, so the chip number is read only after a valid control code. The stamp
  // is valid only with both numbers non-negative and the time parsed.
  stamp.valid = ReadWhole(element, "stamp_control_code", stamp.code_nr) && stamp.code_nr >= 0 &&
                ReadWhole(element, "stamp_card_id", stamp.chip_nr) && stamp.chip_nr >= 0 &&
                time_read && ParseStampTime(TrimBlanks(time_text), stamp.punch_time);
  if (!stamp.valid) return stamp;

  // Neither is needed to place the punch: a mode or milliseconds that cannot be read are 0.
  if (!ReadWhole(element, "stamp_control_mode", stamp.mode)) stamp.mode = 0;
  if (!ReadWhole(element, "stamp_punch_ms", stamp.ms) || stamp.ms < 0 || stamp.ms > 999)
    stamp.ms = 0;
  // Milliseconds scaled to 1/256 s with truncation: 500 ms gives 128 and 999 ms gives 255.
  stamp.sub_sec = stamp.ms * 256 / 1000;
  return stamp;
}

// The body with the "si:" prefixes removed and the return element cut out (the whole text
// when there is none).
std::string ReturnElement(std::string_view body) {
  // The prefix is removed as text, so only "si:" tags change. An opening tag without "</return>"
  // leaves the rest of the body for the parser.
  std::string text = runtime::ReplaceAll(runtime::ReplaceAll(body, "<si:", "<"), "</si:", "</");
  const std::size_t begin = text.find("<return>");
  if (begin == std::string::npos) return text;
  constexpr std::string_view kEnd = "</return>";
  const std::size_t end = text.find(kEnd, begin);
  if (end == std::string::npos) return text.substr(begin);
  return text.substr(begin, end + kEnd.size() - begin);
}

// A value from the settings as element text or attribute value: the characters that
// would end or change the markup become references.
std::string Escaped(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '\'': text += "&apos;"; break;
      case '"': text += "&quot;"; break;
      default: text.push_back(c);
    }
  }
  return text;
}

}  // namespace

// Only the namespace and the key are escaped. The placeholder goes in raw, to be replaced by an
// already built request body.
std::string Envelope(std::string_view service_namespace, std::string_view api_key) {
  return fmt::format(
      "<soap:Envelope xmlns='{}' xmlns:soap='{}'><soap:Header><SI_Verification><apikey>{}"
      "</apikey></SI_Verification></soap:Header><soap:Body>{}</soap:Body></soap:Envelope>",
      Escaped(service_namespace), kSoapEnvelopeNamespace, Escaped(api_key), kRequestPlaceholder);
}

std::string EventNameRequest(std::string_view event_id) {
  return fmt::format(
      "<SelectEventNameByIdRequest><param0>{}</param0></SelectEventNameByIdRequest>",
      Escaped(event_id));
}

// The parameters in order are event id, offset placeholder, page size, window start and window
// end.
std::string StampsRequest(std::string_view event_id, std::string_view window_start) {
  return fmt::format(
      "<SelectStampListFromEventBtwTimeRequest><param0>{}</param0><param1>{}</param1>"
      "<param2>{}</param2><param3>{}</param3><param4>{}</param4>"
      "</SelectStampListFromEventBtwTimeRequest>",
      Escaped(event_id), kOffsetPlaceholder, kPageSize, window_start, kWindowEnd);
}

std::string WindowStartText(double date_time) { return host::FormatYmdHms(date_time); }

// "  18 " gives "Duplicate_Punch". "", "abc" and any number missing from kErrorNames give
// "UNDEFINED".
std::string ErrorName(std::string_view code) {
  int number = 0;
  const std::string_view text = TrimBlanks(code);
  auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc() && ptr == text.data() + text.size() && !text.empty()) {
    for (const auto& [known, name] : kErrorNames)
      if (known == number) return std::string(name);
  }
  return "UNDEFINED";
}

std::string Answer::FailureText() const {
  // kLoadXml and kNone give an empty text; a load failure is described by parse_status and
  // parse_reason instead.
  switch (failure) {
    case Failure::kNoErrorCode:
      return ".ERROR: The API didn't return a valid result!";
    case Failure::kErrorCode:
      return fmt::format(".ERROR: The API returned ErrorCode {}={}", error_code, error_name);
    case Failure::kNoResult:
      return ".ERROR: The API didn't return any data in the result!";
    case Failure::kLoadXml:
    case Failure::kNone:
      break;
  }
  return {};
}

// The checks run in order and the first failure returns: the XML loads, errorCode exists,
// errorCode is zero, result exists.
Answer ReadAnswer(std::string_view body) {
  Answer answer;
  const std::string text = ReturnElement(body);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    answer.failure = Answer::Failure::kLoadXml;
    answer.parse_status = static_cast<int>(parsed.status);
    answer.parse_reason = fmt::format("{} at offset {}", parsed.description(), parsed.offset);
    return answer;
  }
  const pugi::xml_node top = document.child("return");
  const pugi::xml_node code = top.child("errorCode");
  if (!code) {
    answer.failure = Answer::Failure::kNoErrorCode;
    return answer;
  }
  std::string code_whole;
  const bool code_read = ValueText(code, code_whole);
  // An errorCode holding an element reads as "?", which fails to parse, so it is reported as error
  // code "?" with the name "UNDEFINED".
  const std::string_view code_text = code_read ? TrimBlanks(code_whole) : std::string_view("?");
  unsigned long long number = 0;
  auto [ptr, error] =
      std::from_chars(code_text.data(), code_text.data() + code_text.size(), number);
  // "0", " 0 " and "00" pass. "-1" fails as an unsigned value and is reported as an error code.
  if (code_text.empty() || error != std::errc() || ptr != code_text.data() + code_text.size() ||
      number != 0) {
    answer.failure = Answer::Failure::kErrorCode;
    answer.error_code = Shown(code_text);
    answer.error_name = ErrorName(code_text);
    return answer;
  }
  const pugi::xml_node result = top.child("result");
  if (!result) {
    answer.failure = Answer::Failure::kNoResult;
    return answer;
  }
  answer.result_text = TextUnder(result);
  // Only element children become stamps; text between them is ignored. Invalid stamps are kept,
  // with valid set to false.
  for (pugi::xml_node element = result.first_child(); element; element = element.next_sibling())
    if (element.type() == pugi::node_element) answer.stamps.push_back(ReadStamp(element));
  return answer;
}

// Accepts a blank or 'T' between date and time. A fraction after '.' needs at least one digit and
// is checked but not used.
bool ParseStampTime(std::string_view text, double& date_time) {
  // yyyy-mm-dd hh:nn:ss
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':')
    return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, 0, 4, year) || !ReadDigits(text, 5, 2, month) ||
      !ReadDigits(text, 8, 2, day) || !ReadDigits(text, 11, 2, hour) ||
      !ReadDigits(text, 14, 2, minute) || !ReadDigits(text, 17, 2, second))
    return false;
  if (text.size() > 19) {
    // A fraction of the second; the milliseconds come in their own element.
    if (text[19] != '.' || text.size() == 20) return false;
    for (char c : text.substr(20))
      if (c < '0' || c > '9') return false;
  }
  // Month is range-checked before DaysInMonth is called, so its table index stays in range. A day
  // 30 in February fails here.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return false;
  date_time = host::DateFromYmd(year, month, day) + host::TimeFromHms(hour, minute, second);
  return true;
}

}  // namespace connectors::live_api

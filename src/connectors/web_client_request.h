#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts of the WebClient target, without any state: what its settings section holds,
// the three texts of a request, and how an answer is written to the log.
namespace connectors {

// The URL template used when the settings give none.
inline constexpr std::string_view kWebClientUrlDefault =
    "http://localhost/?control=%CodeNr%&chip=%ChipNr%&time=%PunchTime%";
// The most of an answer's body the log shows; the rest is counted.
inline constexpr std::size_t kWebClientLoggedBodyLimit = 4096;

// The request lines of a WebClient section: every "Header=" line adds one header, every
// "Body=" line one body line (each text joined with line feeds). The key is matched without
// regard to case and blanks around it; a header's value loses its leading blanks, a body
// line loses them only when the "=" stands between blanks ("Body = x" is "x").
struct WebClientLines {
  std::string headers;
  std::string body;
  // Header lines that are no "Name: value" (skipped), for the warning at connect.
  std::vector<std::string> bad_headers;
};

// The section's lines as the settings give them whole (separated by NUL characters).
WebClientLines CollectWebClientLines(std::string_view section);

// URL, headers and body are substituted as one text joined by vertical tabs (one read of the
// user's tokens per punch); the split gives them back, or nothing when a token brought in a
// vertical tab of its own (the texts are substituted one by one then).
std::string JoinRequestTexts(std::string_view url, std::string_view headers, std::string_view body);
std::optional<std::array<std::string, 3>> SplitRequestTexts(std::string_view joined);

// The header lines of a headers text: split at line feeds, empty lines left out.
std::vector<std::string> SplitHeaderLines(std::string_view headers);

// A result that counts as delivered: "200 OK#..." or "100 Continue#..." (an asynchronous
// request still running after its wait).
bool IsDeliveredResult(std::string_view result);
bool IsStillRunningResult(std::string_view result);
// A failed result that another try may mend: the request got no answer (a "900 Error#"
// of the transfer, a time-out), or the server said it cannot take it now (5xx, 408 Request
// Timeout, 429 Too Many Requests). Other answers are the request's own fault.
bool IsPassingFailureResult(std::string_view result);

// An answer as the log shows it after "Response: Status=": its first "#" replaced by
// ", Body: ", the body cut at kWebClientLoggedBodyLimit bytes (with the whole size), and an
// XML answer (it holds "<?xml" and "></") spread over one line per tag. The server's line
// breaks become blanks and its other control characters "?".
std::string ResponseLogText(std::string_view result);

}  // namespace connectors

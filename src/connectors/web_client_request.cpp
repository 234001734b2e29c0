/*
 * Parses a WebClient settings section into a headers text and a body text, joins the three request
 * texts around vertical tabs and splits them back, and sorts and formats result strings.
 * CollectWebClientLines builds the line-feed-joined headers text that SplitHeaderLines later cuts
 * into single lines. JoinRequestTexts and SplitRequestTexts form a pair: the split succeeds only
 * when exactly the two joining separators are present. The result checks read the leading status
 * text, and ResponseLogText splits status from body at the first "#".
 */
#include "connectors/web_client_request.h"

#include <fmt/format.h>

#include "runtime/text.h"

namespace connectors {
namespace {

// A joined text can be split back only if none of the three texts holds a vertical tab of its own.
constexpr char kTextSeparator = '\v';

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Only spaces and tabs are removed; other control characters stay at the front.
std::string_view TrimLeadingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

void AppendLine(std::string& text, std::string_view line) {
  // No line feed is added while the text is still empty, so leading empty lines vanish: appending
  // "" and then "x" gives "x".
  if (!text.empty()) text += '\n';
  text += line;
}

// "Name: value" with a name before the colon.
bool IsHeaderLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  // The name counts only if something is left of it after TrimControl, so ": v" is rejected.
  return colon != std::string_view::npos && !runtime::TrimControl(line.substr(0, colon)).empty();
}

}  // namespace

WebClientLines CollectWebClientLines(std::string_view section) {
  WebClientLines lines;
  std::size_t start = 0;
  while (start < section.size()) {
    // A last entry without a closing NUL still counts; an empty entry between two NULs has no "="
    // and is skipped.
    std::size_t end = section.find('\0', start);
    if (end == std::string_view::npos) end = section.size();
    const std::string_view line = section.substr(start, end - start);
    start = end + 1;

    const std::size_t equals = line.find('=');
    // The key ends at the first "=", so a value may hold further "=" characters.
    if (equals == std::string_view::npos) continue;
    const std::string_view key_part = line.substr(0, equals);
    const std::string key = runtime::TrimControl(key_part);
    std::string_view value = line.substr(equals + 1);
    if (runtime::EqualsNoCase(key, "Header")) {
      value = TrimLeadingBlanks(value);
      if (IsHeaderLine(value)) {
        AppendLine(lines.headers, value);
      } else {
        // The whole line, key included, is kept for the warning.
        lines.bad_headers.emplace_back(line);
      }
    } else if (runtime::EqualsNoCase(key, "Body")) {
      // For "Body = x" the key part "Body " ends in a blank, so " x" becomes "x"; "Body= x" keeps
      // " x".
      const bool spaced = !key_part.empty() && IsBlank(key_part.back());
      AppendLine(lines.body, spaced ? TrimLeadingBlanks(value) : value);
    }
  }
  return lines;
}

std::string JoinRequestTexts(std::string_view url, std::string_view headers,
                             std::string_view body) {
  std::string joined;
  // The extra 2 covers the two separators.
  joined.reserve(url.size() + headers.size() + body.size() + 2);
  joined.append(url).append(1, kTextSeparator).append(headers).append(1, kTextSeparator);
  joined.append(body);
  return joined;
}

std::optional<std::array<std::string, 3>> SplitRequestTexts(std::string_view joined) {
  const std::size_t first = joined.find(kTextSeparator);
  const std::size_t last = joined.rfind(kTextSeparator);
  // Exactly two separators are required. For "u\vh\vb", first is 1, last is 3, and the search from
  // 2 finds 3, giving "u", "h" and "b".
  if (first == std::string_view::npos || last == first ||
      joined.find(kTextSeparator, first + 1) != last)
    return std::nullopt;
  return std::array<std::string, 3>{std::string(joined.substr(0, first)),
                                    std::string(joined.substr(first + 1, last - first - 1)),
                                    std::string(joined.substr(last + 1))};
}

std::vector<std::string> SplitHeaderLines(std::string_view headers) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The <= visits the empty segment after a final line feed; an empty headers text is entered once
  // and yields no line.
  while (start <= headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string_view::npos) end = headers.size();
    std::string line = runtime::TrimControl(headers.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool IsDeliveredResult(std::string_view result) {
  // An asynchronous request still running counts as delivered.
  return result.starts_with("200 OK#") || IsStillRunningResult(result);
}

bool IsStillRunningResult(std::string_view result) {
  return result.starts_with("100 Continue#");
}

bool IsPassingFailureResult(std::string_view result) {
  // Three digits and then a space are required: "503 x" gives 503 and passes, "200 OK#" fails the
  // status test, and "50 x" fails the space test.
  if (result.size() < 4 || result[3] != ' ') return false;
  int status = 0;
  for (char c : result.substr(0, 3)) {
    if (c < '0' || c > '9') return false;
    status = status * 10 + (c - '0');
  }
  return status == 900 || (status >= 500 && status <= 599) || status == 408 || status == 429;
}

std::string ResponseLogText(std::string_view result) {
  // Without a "#" the result is returned exactly as given.
  const std::size_t hash = result.find('#');
  if (hash == std::string_view::npos) return std::string(result);
  std::string_view body = result.substr(hash + 1);
  std::string text = std::string(result.substr(0, hash)) + ", Body: ";
  // Over the limit, the first 4096 body bytes are kept and the full size is added, for example
  // "... (5000 bytes)".
  if (body.size() > kWebClientLoggedBodyLimit) {
    text.append(body.substr(0, kWebClientLoggedBodyLimit));
    text += fmt::format("... ({} bytes)", body.size());
  } else {
    text.append(body);
  }
  // The server's bytes stay on this line: a line break would start a log line of the
  // server's making (a "Punch sent!" that never happened), an escape sequence would reach
  // the operator's terminal.
  for (char& c : text) {
    if (c == '\r' || c == '\n')
      c = ' ';
    else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
      c = '?';
  }
  // This runs after the line-break pass, so these inserted line feeds are the only ones in the
  // result.
  if (text.find("<?xml") != std::string::npos && text.find("></") != std::string::npos)
    text = runtime::ReplaceAll(text, "><", ">\n<");
  return text;
}

}  // namespace connectors

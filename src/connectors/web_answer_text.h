#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace connectors {

// What a log line shows of a web service's answer shortened (an error page, a damaged line).
inline constexpr std::size_t kShownAnswer = 200;

// A web service's answer as a log line shows it: carriage returns dropped, line feeds as
// `line_end`, other control bytes but the tab as "?", so that an answer never drives the
// terminal or splits the line. At most `limit` bytes of the answer, then "...".
std::string AnswerForLog(std::string_view text, std::string_view line_end,
                         std::size_t limit = std::string_view::npos);

}  // namespace connectors

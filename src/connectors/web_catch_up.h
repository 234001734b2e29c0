#pragma once

#include <string_view>

namespace connectors {

struct WebSourceServices;

// The longest reach back of a web source's first poll: half a year, more than any event needs.
inline constexpr long long kMostCatchUpMinutes = 183LL * 24 * 60;

// [<section>] CatchUp: how many minutes before the connect the first poll reaches back
// (default 180, written when missing). A value below 0 would start the window after the
// connect and leave the punches before it unread, one beyond kMostCatchUpMinutes (or too large
// for a number) would reach before any calendar: both are bounded with a warning after
// `context`.
long long ReadCatchUpMinutes(WebSourceServices& services, std::string_view section,
                             std::string_view context);

}  // namespace connectors

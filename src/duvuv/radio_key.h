#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace duvuv {

// The four ID bytes of a radio's registry key ("R.4B 04 01 17"); nothing for any other key.
std::optional<std::string> RadioIdFromKey(std::string_view key);

}  // namespace duvuv

#pragma once

#include <string>

#include "duvuv/radio_registry.h"

namespace duvuv {

// The network map: the radios as a tree by their route toward the gateway. The gateway (the
// radio whose status text is "Gateway") stands first; under each radio stand the radios
// whose "$MoreInfo" names it as their next hop, marked "+- " and indented " |  " or "    "
// per level, down to 20 levels. Each line: the radio's panel line, its battery text and the
// "Hops=" item of its status text. Radios with no known route to a gateway follow as trees
// of their own, so that none is left out. "" when no radio is known.
std::string NetworkMapText(const RadioRegistry& registry);

// The gateway's ID text as kept in the registry ("#4100"), "" when no gateway is known.
std::string GatewayIdText(const RadioRegistry& registry);

}  // namespace duvuv

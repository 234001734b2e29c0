/*
 * Reverse-lookup names of peers by dotted address, each stamped with the date-time (in days) of
 * its lookup.
 */
#include "net/peer_name_cache.h"

#include <cmath>

namespace net {
namespace {

bool Fresh(double looked_up, double now) {
  return std::fabs(now - looked_up) < PeerNameCache::kLifetimeDays;
}

}  // namespace

std::string PeerNameCache::Name(const std::string& dotted, double now,
                                const std::function<std::string(const std::string&)>& lookup) {
  if (const auto it = names_.find(dotted); it != names_.end() && Fresh(it->second.looked_up, now)) {
    return it->second.name;
  }
  // Pruning runs only on a miss; a stale entry for `dotted` itself is dropped here and written
  // again below.
  std::erase_if(names_, [now](const auto& item) { return !Fresh(item.second.looked_up, now); });
  std::string name = lookup(dotted);
  // The name is cut at its first NUL; an empty result is cached as "Unknown" too, so a failed
  // lookup is not repeated within the minute.
  if (const auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  if (name.empty()) name = "Unknown";
  names_[dotted] = Entry{name, now};
  return name;
}

}  // namespace net

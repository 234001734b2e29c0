#pragma once

#include <functional>
#include <map>
#include <string>

// The names of peers that connect to a listening source, by dotted address, so that a peer
// that connects again within a minute is not looked up again.
namespace net {

class PeerNameCache {
 public:
  // How long a name stays good, in days (one minute).
  static constexpr double kLifetimeDays = 1.0 / 1440.0;

  // The name of `dotted` at the date-time `now`: the cached one while less than a minute
  // old (either way, so a clock set back does not keep it), otherwise `lookup` (the reverse
  // lookup), "Unknown" when that gives nothing; the answer is cached. Names older than a
  // minute are dropped meanwhile, so the cache holds only the peers of the last minute.
  std::string Name(const std::string& dotted, double now,
                   const std::function<std::string(const std::string&)>& lookup);

  std::size_t size() const { return names_.size(); }

 private:
  struct Entry {
    std::string name;
    double looked_up = 0;
  };
  std::map<std::string, Entry> names_;
};

}  // namespace net

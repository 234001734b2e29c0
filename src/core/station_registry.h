#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace core {

// What the radio registry remembers of a SPORTident station heard since start.
struct StationEntry {
  // The station mode stored with the entry; 0: unknown.
  std::int32_t mode = 0;
  // The entry's display name.
  std::string name;
};

// The station side of the radio registry, as the station mode names need it.
class StationRegistry {
 public:
  virtual ~StationRegistry() = default;
  // The entry of the station with this control code, if one was heard.
  virtual std::optional<StationEntry> FindStation(std::int32_t code_nr) const = 0;
};

// A registry that has heard no station.
class EmptyStationRegistry final : public StationRegistry {
 public:
  std::optional<StationEntry> FindStation(std::int32_t) const override { return std::nullopt; }
};

}  // namespace core

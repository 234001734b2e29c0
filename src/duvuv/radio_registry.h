#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/station_registry.h"
#include "si/station_directory.h"

namespace duvuv {

// The registry of the stations and radios heard since start (DuvuvSeen) and of what is known
// about them (DuvuvInfo). This holds the entries the SI message handler and the station mode
// names need; the panel and the radio network's details build on it.
class RadioRegistry : public core::StationRegistry, public si::StationDirectory {
 public:
  struct Station {
    std::int32_t mode = 0;
    std::string name;
    std::string text;
    unsigned char ms = 0;
  };

  // core::StationRegistry
  std::optional<core::StationEntry> FindStation(std::int32_t code_nr) const override;

  // si::StationDirectory
  int SeenCount() const override { return static_cast<int>(seen_.size()); }
  bool HasInfo(std::string_view key) const override;
  void SetInfo(const std::string& key, const std::string& value) override { info_[key] = value; }
  void SetModeAnswer(std::int32_t code_nr, unsigned char ms) override;
  void StationIdentified(std::int32_t code_nr, std::int32_t mode, const std::string& name,
                         const std::string& text) override;

  std::optional<std::string> Info(std::string_view key) const;
  const std::map<std::string, Station>& seen() const { return seen_; }

  // The key of a station in DuvuvSeen.
  static std::string StationKey(std::int32_t code_nr) { return "#" + std::to_string(code_nr); }

 private:
  std::map<std::string, Station> seen_;
  std::map<std::string, std::string, std::less<>> info_;
};

}  // namespace duvuv

#include "duvuv/radio_registry.h"

namespace duvuv {

std::optional<core::StationEntry> RadioRegistry::FindStation(std::int32_t code_nr) const {
  auto it = seen_.find(StationKey(code_nr));
  if (it == seen_.end()) return std::nullopt;
  return core::StationEntry{it->second.mode, it->second.name};
}

bool RadioRegistry::HasInfo(std::string_view key) const { return info_.find(key) != info_.end(); }

std::optional<std::string> RadioRegistry::Info(std::string_view key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

void RadioRegistry::SetModeAnswer(std::int32_t code_nr, unsigned char ms) {
  seen_[StationKey(code_nr)].ms = ms;
}

void RadioRegistry::StationIdentified(std::int32_t code_nr, std::int32_t mode,
                                      const std::string& name, const std::string& text) {
  Station& station = seen_[StationKey(code_nr)];
  if (mode != 0) station.mode = mode;
  if (!name.empty()) station.name = name;
  station.text = text;
}

}  // namespace duvuv

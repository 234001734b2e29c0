/*
 * Keeps the panel's entries and their facts in two maps. seen_ holds one SeenEntry per key, either
 * a station code as a number or a text key. info_ holds facts under text keys such as "$MoreInfo"
 * plus the entry's key text, and the entry's own key holds its status. The constructor seeds the
 * header under key 0, which Remove refuses. StationHeard maps codes above 1023 through a fact kept
 * under the numeric code, and the callbacks are called only when set.
 */
#include "duvuv/radio_registry.h"

#include <fmt/format.h>

#include "host/clock.h"
#include "host/date.h"

namespace duvuv {
namespace {

constexpr std::int64_t kHeaderKey = 0;
constexpr std::int32_t kNetworkMode = 15;
constexpr std::int32_t kHighestPlainCode = 1023;
constexpr char kHeaderLine[] = "   Nr.  Function\t| LastSeen";

// The panel's last-seen column: "| hh:nn:ss".
std::string LastSeenColumn(double last_seen) { return "| " + host::FormatHms(last_seen); }

// A station's panel line: its code right-aligned in four places with every blank doubled and
// its name; an SRR dongle shows its name first and the code modulo 10000.
std::string StationLine(std::int32_t code_nr, const std::string& name, double last_seen) {
  std::string text;
  if (name.starts_with("SRR-")) {
    // An SRR name shorter than 8 characters gets two blanks; "SRR-1" with code 123456 reads "SRR-1
    // 3456".
    text = name + (name.size() < 8 ? "  " : " ") + std::to_string(code_nr % 10000);
  } else {
    // Code 31 formats as "  31 " and, with each blank doubled, becomes "    31  " before the name.
    for (char c : fmt::format("{:>4} ", code_nr)) {
      text += c;
      if (c == ' ') text += c;
    }
    text += name;
  }
  return text + "\t" + LastSeenColumn(last_seen);
}

constexpr double kSrrCountSeconds = 60;

}  // namespace

std::string KeyText(const RegistryKey& key) {
  if (const auto* number = std::get_if<std::int64_t>(&key)) return std::to_string(*number);
  return std::get<std::string>(key);
}

RadioRegistry::RadioRegistry(const host::Clock& clock) : clock_(clock) { Initialise(); }

void RadioRegistry::Initialise() {
  seen_[kHeaderKey] = {"", kHeaderLine, clock_.Now(), kNetworkMode};
}

RegistryKey RadioRegistry::StationKey(std::int32_t code_nr, bool& mapped) const {
  mapped = false;
  // Codes up to 1023 are their own keys. A higher code that has a numeric fact uses that fact's
  // text as key and is marked mapped, so its line starts with "} ".
  if (code_nr > kHighestPlainCode) {
    if (auto radio = Info(RegistryKey{std::int64_t{code_nr}})) {
      mapped = true;
      return *radio;
    }
  }
  return std::int64_t{code_nr};
}

void RadioRegistry::StationHeard(std::int32_t code_nr, std::int32_t mode, const std::string& name,
                                 const std::string& more_info) {
  if (code_nr < 1) return;
  bool mapped = false;
  const RegistryKey key = StationKey(code_nr, mapped);
  const double now = clock_.Now();
  // The fact is stored before the early return, so even an unchanged sighting updates "$MoreInfo".
  if (!more_info.empty()) info_["$MoreInfo" + KeyText(key)] = more_info;
  auto it = seen_.find(key);
  // Returns when the entry would come out the same: same mode, same clock reading and no name
  // given.
  if (it != seen_.end() && it->second.mode == mode && it->second.last_seen == now && name.empty())
    return;
  SeenEntry entry = it != seen_.end() ? it->second : SeenEntry{};
  // Mode 0 and an empty name keep what the entry had; a name still empty is asked of mode_namer_
  // when one is set.
  if (mode != 0) entry.mode = mode;
  if (!name.empty()) entry.name = name;
  if (entry.name.empty() && mode_namer_) entry.name = mode_namer_(entry.mode, code_nr);
  entry.last_seen = now;
  entry.line = (mapped ? "} " : "") + StationLine(code_nr, entry.name, now);
  // Only an entry first seen with an SRR name triggers the note. It is stored before the count, so
  // the count includes it.
  const bool new_srr = it == seen_.end() && entry.name.starts_with("SRR-");
  seen_[key] = std::move(entry);
  if (new_srr && note_sink_)
    note_sink_(fmt::format("Source: SRR-modules seen in the last 60 seconds: {}",
                           SrrSeenWithin(kSrrCountSeconds)));
}

int RadioRegistry::SrrSeenWithin(double seconds) const {
  // The clock counts in days, so the seconds are divided by kSecondsPerDay.
  const double since = clock_.Now() - seconds / host::kSecondsPerDay;
  int count = 0;
  for (const auto& [key, entry] : seen_)
    if (entry.name.starts_with("SRR-") && entry.last_seen >= since) ++count;
  return count;
}

void RadioRegistry::Special(const std::string& key, const std::string& name, double last_seen,
                            const std::string& info) {
  // Replaces the whole entry with mode kNetworkMode; an empty info leaves any older status fact in
  // place.
  seen_[key] = {name, name + "\t" + LastSeenColumn(last_seen), last_seen, kNetworkMode};
  if (!info.empty()) info_[key] = info;
}

std::optional<core::StationEntry> RadioRegistry::FindStation(std::int32_t code_nr) const {
  bool mapped = false;
  auto it = seen_.find(StationKey(code_nr, mapped));
  // The lookup runs first, but a code below 1 still gives nothing.
  if (code_nr < 1 || it == seen_.end()) return std::nullopt;
  return core::StationEntry{it->second.mode, it->second.name};
}

bool RadioRegistry::HasInfo(std::string_view key) const {
  return info_.find(RegistryKey{std::string(key)}) != info_.end();
}

void RadioRegistry::SetInfo(const std::string& key, const std::string& value) {
  info_[key] = value;
}

// Drops only the panel entry; unlike Remove, its facts stay.
void RadioRegistry::Forget(const RegistryKey& key) { seen_.erase(key); }

void RadioRegistry::ForgetSocket(int socket) {
  const std::string number = std::to_string(socket);
  std::erase_if(info_, [&number](const auto& fact) {
    const auto* key = std::get_if<std::string>(&fact.first);
    // Compares the value's exact text: socket 7 removes facts "7" but not "07".
    return key != nullptr && key->starts_with("$Socket") && fact.second == number;
  });
}

bool RadioRegistry::Remove(const RegistryKey& key) {
  auto it = seen_.find(key);
  if (it == seen_.end() || key == RegistryKey{kHeaderKey}) return false;
  const std::string text = KeyText(key);
  // The name key leads to this entry only when it holds this entry's key (a station's name
  // is a mode name that no fact is kept under).
  auto name = info_.find(RegistryKey{it->second.name});
  if (name != info_.end() && name->second == text) info_.erase(name);
  info_.erase(key);
  for (const char* prefix : kFactPrefixes) info_.erase(RegistryKey{prefix + text});
  seen_.erase(it);
  return true;
}

std::optional<std::string> RadioRegistry::Info(const RegistryKey& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

void RadioRegistry::PingRecord(std::string_view record, int socket) {
  if (ping_record_) ping_record_(record, socket);
}

void RadioRegistry::SetModeAnswer(std::int32_t code_nr, unsigned char ms) {
  // Refreshes the station's last-seen time and keeps its mode and name.
  StationHeard(code_nr, 0);
}

void RadioRegistry::StationIdentified(std::int32_t code_nr, std::int32_t mode,
                                      const std::string& name, const std::string& text) {
  // The text given is stored as the station's "$MoreInfo" fact.
  StationHeard(code_nr, mode, name, text);
}

}  // namespace duvuv

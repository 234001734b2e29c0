#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/station_registry.h"
#include "si/station_directory.h"

namespace host {
class Clock;
}

namespace duvuv {

// A key of the registry: a number (a station's code; 0 is the header line) or a text (a
// radio's key, "Microgate", an information entry). A number is never the same key as its
// digits as text.
using RegistryKey = std::variant<std::int64_t, std::string>;

// A key as the registry's fact keys write it: a number in decimal, a text as it is.
std::string KeyText(const RegistryKey& key);

// The prefixes of the facts kept per entry ("$Battery" + key, ...); an entry is removed with
// all of them.
inline constexpr const char* kFactPrefixes[] = {"$MoreInfo", "$Latency", "$Battery",
                                                "$Socket",   "$ComBase", "$MsgCount"};

// One line of the panel of stations and radios heard (DuvuvSeen).
struct SeenEntry {
  std::string name;
  // The panel line: the name (a station's code first), a TAB, "| " and the last-seen time.
  std::string line;
  double last_seen = 0;
  // The station mode of a SPORTident station; 15 (Network) for radios and other devices.
  std::int32_t mode = 0;
};

// The registry of the stations and radios heard since start (DuvuvSeen, the panel's lines)
// and of what is known about them (DuvuvInfo).
class RadioRegistry : public core::StationRegistry, public si::StationDirectory {
 public:
  // The name of a station's mode (the station mode names), for a station heard without one.
  using ModeNamer = std::function<std::string(std::int32_t mode, std::int32_t code_nr)>;

  // Where the registry's own notes go (the count of SRR modules heard lately): the log.
  using NoteSink = std::function<void(const std::string& text)>;
  // The decoder of the SRR ping records (0xA7) that the SI message handler hands on.
  using PingRecordHandler = std::function<void(std::string_view record, int socket)>;

  explicit RadioRegistry(const host::Clock& clock);
  void SetModeNamer(ModeNamer namer) { mode_namer_ = std::move(namer); }
  void SetNoteSink(NoteSink sink) { note_sink_ = std::move(sink); }
  void SetPingRecordHandler(PingRecordHandler handler) { ping_record_ = std::move(handler); }

  // guiPictControls_Update(0): the header line, refreshed to now (created when missing).
  void Initialise();
  // guiPictControls_Update(code >= 1): a SPORTident station with this code was heard. A mode
  // of 0 and an empty name keep what the entry has; `more_info` is kept as its "$MoreInfo".
  void StationHeard(std::int32_t code_nr, std::int32_t mode, const std::string& name = {},
                    const std::string& more_info = {});
  // guiPictControls_Special: registers or refreshes a radio or device (mode 15).
  void Special(const std::string& key, const std::string& name, double last_seen,
               const std::string& info = {});
  // A fact kept under a number (a station code above 1023: the radio that relayed it).
  void SetNumberInfo(std::int64_t number, const std::string& value) { info_[number] = value; }

  // core::StationRegistry
  std::optional<core::StationEntry> FindStation(std::int32_t code_nr) const override;

  // si::StationDirectory
  int SeenCount() const override { return static_cast<int>(seen_.size()); }
  bool HasInfo(std::string_view key) const override;
  void SetInfo(const std::string& key, const std::string& value) override;
  void SetModeAnswer(std::int32_t code_nr, unsigned char ms) override;
  void StationIdentified(std::int32_t code_nr, std::int32_t mode, const std::string& name,
                         const std::string& text) override;
  void PingRecord(std::string_view record, int socket) override;

  // Removes an entry (a connection that has closed, say); nothing when there is none.
  void Forget(const RegistryKey& key);
  // A connection of the source has closed: the "$Socket" facts that name it go (its number
  // may be given to the next connection).
  void ForgetSocket(int socket);
  // The operator's delete: the entry's line, its status text, the name key that leads to it
  // and its six "$" facts. False for the header line (it stays) and for a key not shown.
  bool Remove(const RegistryKey& key);

  // The SRR modules (entries named "SRR-...") last seen within `seconds` of now.
  int SrrSeenWithin(double seconds) const;

  std::optional<std::string> Info(const RegistryKey& key) const;
  const std::map<RegistryKey, SeenEntry>& seen() const { return seen_; }
  const std::map<RegistryKey, std::string>& info() const { return info_; }
  const host::Clock& clock() const { return clock_; }

 private:
  // The entry key of a station: its code, or the radio text that a code above 1023 maps to.
  RegistryKey StationKey(std::int32_t code_nr, bool& mapped) const;

  const host::Clock& clock_;
  ModeNamer mode_namer_;
  NoteSink note_sink_;
  PingRecordHandler ping_record_;
  std::map<RegistryKey, SeenEntry> seen_;
  std::map<RegistryKey, std::string> info_;
};

}  // namespace duvuv

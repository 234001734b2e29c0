/*
 * Turns one SRR ping record into facts about the radio that sent it, kept in the registry, plus a
 * debug log line. Decode first brings a first-version record into the common layout, then drops
 * records that are too short or of an unknown version. It builds the radio's ID from the module
 * number and byte 7 and registers its name and key. It then stores the statistics, message
 * counter, socket and battery, and refreshes the radio's seen entry. The stored counter is read
 * before it is overwritten, so that order of calls matters.
 */
#include "duvuv/srr_ping_record.h"

#include <string>

#include <fmt/format.h>

#include "duvuv/battery_text.h"
#include "duvuv/radio_registry.h"
#include "host/clock.h"
#include "runtime/log.h"
#include "runtime/message_list.h"
#include "runtime/run_flags.h"
#include "runtime/text.h"
#include "si/duvuv_id.h"

namespace duvuv {
namespace {

// The bytes every record carries: up to the fifth statistics value at 16.
constexpr std::size_t kMinimumLength = 17;
constexpr unsigned kHighestVersion = 2;
// The first byte of the own radios' IDs (75).
constexpr char kOwnNetwork = 0x4B;

unsigned Byte(std::string_view record, std::size_t at) {
  return static_cast<unsigned char>(record[at]);
}

unsigned Word(std::string_view record, std::size_t low_at) {
  return Byte(record, low_at) + 256 * Byte(record, low_at + 1);
}

// Records of the first version keep the version at byte 6 and one byte less before the
// counters: brought into the common layout.
std::string CommonLayout(std::string_view record) {
  // Byte 6 equal to 1 marks the first layout: byte 0 is kept, bytes 4 to 7 move to 1 to 4 (the
  // version lands at 3), a zero byte fills 5, and bytes from 8 on follow.
  if (Byte(record, 6) != 1) return std::string(record);
  return std::string(record.substr(0, 1)) + std::string(record.substr(4, 4)) + '\0' +
         std::string(record.substr(8));
}

}  // namespace

void SrrPingRecords::Decode(std::string_view received, int socket) {
  // Too-short input becomes empty so CommonLayout never reads byte 6 out of range; the converted
  // record is shorter, so the length is checked again on the result.
  const std::string record =
      received.size() < kMinimumLength ? std::string() : CommonLayout(received);
  if (record.size() < kMinimumLength) {
    s_.log.LogMessage("Source.EC_SRR_Ping.AutoSend: Ignored!", s_.flags.debug,
                      runtime::colour::kNormal);
    return;
  }
  const unsigned version = Byte(record, 3);
  const std::string prefix = fmt::format("Source.Ping_v{}", version);
  if (version > kHighestVersion) {
    s_.log.LogMessage(prefix + ": Unknown MsgVersion!", true, runtime::colour::kWarning);
    return;
  }

  const unsigned module = Byte(record, 6);
  // The module number is split into its tens and units: module 37 gives bytes 3 and 7.
  const std::string id{kOwnNetwork, static_cast<char>(module / 10), static_cast<char>(module % 10),
                       static_cast<char>(Byte(record, 7))};
  const std::string key = si::DuvuvKey(id);
  const std::string name = si::DuvuvName(id);
  RadioRegistry& registry = s_.registry;
  if (!registry.HasInfo(name)) registry.SetInfo(name, key);

  const unsigned counter = Word(record, 8);
  const std::string stats =
      fmt::format("ComBase.Stats={}.{}.{}.{}.{}, Firmware={}.{}", counter, Word(record, 10),
                  Byte(record, 12), Byte(record, 13), Byte(record, 16), Byte(record, 5),
                  Byte(record, 4));
  registry.SetInfo("$ComBase" + key, stats);

  const std::string counter_key = "$MsgCount" + key;
  // A kept counter above the new one means the counter went backwards (kept 120, new 5); it must
  // be read here, before the new value replaces it.
  if (auto kept = registry.Info(RegistryKey{counter_key});
      kept && runtime::LeadingInteger(*kept) > counter)
    s_.log.LogMessage(prefix + ".WARNING: Possibly unexpected reset during operation?", true,
                      runtime::colour::kWarning);
  registry.SetInfo(counter_key, std::to_string(counter));
  if (socket >= 0) registry.SetInfo("$Socket" + key, std::to_string(socket));

  registry.Special(key, name, s_.clock.Now());

  // The 12-bit reading is scaled to 0..625 with integer division: 4095 gives 625, 2048 gives 312.
  const int battery = static_cast<int>(Word(record, 14) * 625 / 4095);
  const std::string battery_text = BatteryText(battery, key, name, registry, s_.log);

  std::string next_hop;
  if (auto more = registry.Info(RegistryKey{"$MoreInfo" + key})) {
    const std::size_t at = more->find("NextHop=");
    // Takes the text from "NextHop=" up to the next comma; with no comma, substr takes the rest.
    if (at != std::string::npos) next_hop = ", " + more->substr(at, more->find(',', at) - at);
  }
  s_.log.LogMessage(prefix + ": " + stats + next_hop + battery_text, s_.flags.debug,
                    runtime::colour::kNormal);
}

}  // namespace duvuv

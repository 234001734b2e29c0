// libFuzzer target: the SRR ping records (0xA7) into the radio registry, and the panel's
// texts built from what they leave there.
//
// Input: one mode byte, then records, each a length byte and that many bytes (the message as
// the SI handler hands it on: 0xA7 and its parameters). A record whose first byte is not 0xA7
// is the name of an entry from outside instead: a station (code from its first byte) and the
// connection it came through are registered under that name. Mode bit 0: debug output;
// bit 1: the registry holds facts already (a counter, a next hop, a battery, a gateway);
// bits 2-7: the seconds that pass between records.
//
// Besides the sanitizers' findings, a run fails when
// - a record of 17 bytes or more with version 1 or 2 (after the version 1 rebuild) leaves its
//   radio without a panel line or without its name key, or any other record changes the
//   registry;
// - the panel line, tool tip, list of radios or network map holds a control byte other than
//   the line feeds and TABs they are made of.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "../tests/support/fake_serial_device.h"
#include "duvuv/network_map.h"
#include "duvuv/panel_colours.h"
#include "duvuv/panel_text.h"
#include "duvuv/panel_tooltip.h"
#include "duvuv/radio_list_text.h"
#include "duvuv/radio_registry.h"
#include "duvuv/srr_ping_record.h"
#include "host/fake_clock.h"
#include "runtime/app_paths.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "si/duvuv_id.h"
#include "ui/scripted_window.h"

namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "srr_ping_fuzz: %s\n", what);
  std::abort();
}

bool Safe(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// The record in the common layout, as the decoder reads it ("" when it is dropped).
std::string Accepted(const std::string& record) {
  if (record.size() < 17) return {};
  std::string common = record;
  if (static_cast<unsigned char>(record[6]) == 1)
    common = record.substr(0, 1) + record.substr(4, 4) + '\0' + record.substr(8);
  if (common.size() < 17 || static_cast<unsigned char>(common[3]) > 2) return {};
  return common;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  host::FakeClock clock;
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  runtime::Log log{clock, window, paths};
  log.KeepInMemory();  // nothing is written per run
  runtime::RunFlags flags;
  flags.debug = (mode & 1) != 0;
  duvuv::RadioRegistry registry{clock};
  duvuv::SrrPingRecords records{{registry, log, flags, clock}};
  if (mode & 2) {
    const std::string key = "R.4B 04 01 17";
    registry.Special("R.4B 04 01 00", "Duvuv #4100", clock.Now());
    registry.SetInfo("R.4B 04 01 00", "Gateway");
    registry.SetInfo("$MsgCount" + key, "500");
    registry.SetInfo("$MoreInfo" + key, ", NextHop=#4100");
    registry.SetInfo("$Battery" + key, ", Battery=3.55 V:Low!");
    registry.SetInfo("$Socket" + key, "x");
  }

  std::size_t at = 1;
  while (at < size) {
    const std::size_t length = data[at++];
    const std::size_t take = std::min(length, size - at);
    const std::string record(reinterpret_cast<const char*>(data + at), take);
    at += take;
    if (!record.empty() && static_cast<unsigned char>(record[0]) != 0xA7) {
      const int code = 1 + static_cast<unsigned char>(record[0]);
      const std::string name = record.substr(1);
      registry.Special("Socket$00000" + std::to_string(code % 10), name, clock.Now());
      registry.SetInfo("$Socket" + std::to_string(code), std::to_string(code % 10));
      registry.StationHeard(code, static_cast<std::int32_t>(code % 8), name, name);
      continue;
    }
    const std::string common = Accepted(record);
    // The registry as it was, kept only for a record that is to be dropped (a copy per
    // record would cost more than the decoding).
    std::optional<std::map<duvuv::RegistryKey, std::string>> info_before;
    if (common.empty()) info_before = registry.info();
    const auto seen_before = registry.seen().size();
    records.Decode(record, -1);
    if (common.empty()) {
      Require(registry.info() == *info_before && registry.seen().size() == seen_before,
              "a dropped record changed the registry");
    } else {
      const unsigned module = static_cast<unsigned char>(common[6]);
      const std::string id{0x4B, static_cast<char>(module / 10), static_cast<char>(module % 10),
                           common[7]};
      Require(registry.seen().contains(duvuv::RegistryKey{si::DuvuvKey(id)}),
              "an accepted record left no panel line");
      Require(registry.HasInfo(si::DuvuvName(id)), "an accepted record left no name key");
    }
    clock.Advance(static_cast<double>(mode >> 2) * 7);
  }

  for (const auto& [key, entry] : registry.seen()) {
    Require(Safe(duvuv::ShownLine(entry, false, duvuv::BatteryWarns(registry, key), clock.Now())),
            "a control byte in a panel line");
    Require(Safe(duvuv::PanelTooltip(registry, key)), "a control byte in a tool tip");
    (void)duvuv::PanelColour(
        duvuv::PanelAge({entry.name, entry.line, true, "", entry.last_seen}, clock.Now()));
  }
  Require(Safe(duvuv::RadioListText(registry)), "a control byte in the list of radios");
  Require(Safe(duvuv::NetworkMapText(registry)), "a control byte in the network map");
  return 0;
}

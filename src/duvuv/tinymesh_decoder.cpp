/*
 * Splits a source's bytes into TinyMesh gateway packets, one per DecodeOne call. A packet whose
 * rest has not come is put back in the slot's source buffer until a wait derived from the polling
 * interval runs out; after that it is dropped or cut. Each header updates the radio registry and
 * is logged. A serial-data packet leaves its SI frame in `work` for the caller. An event is turned
 * into text, may carry temperature and battery and be uploaded, and may trigger configuration
 * changes or pings. State kept between calls: the waiting packet and when it began, the TcpIp
 * connections and system IDs that spoke TinyMesh, the query last sent, and whether the last packet
 * came from a new radio.
 */
#include "duvuv/tinymesh_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "duvuv/battery_text.h"
#include "duvuv/radio_registry.h"
#include "duvuv/stream_recogniser.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/connection.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/app_paths.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/message_list.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "si/duvuv_id.h"
#include "si/serial_line.h"
#include "si/si_messages.h"
#include "ui/window.h"

namespace duvuv {
namespace {

namespace colour = runtime::colour;
namespace tm = tinymesh;

constexpr char kPrefix[] = "Source.TinyMesh";
constexpr int kPingBytes = 53;
// Punches since connect from which a new radio is pinged instead of queried, and below which
// a reset radio or a checked radio is pinged.
constexpr int kPunchesForPing = 10;
// The pauses below are taken with clock Sleep. They follow a gateway configuration request from
// FirstSeen, a configuration sent to a gateway, and come before a radio ping when nothing needs
// changing.
constexpr int kAfterGatewayCommandMs = 150;
constexpr int kAfterGatewayConfigMs = 1500;
constexpr int kBeforeRadioPingMs = 1000;
constexpr int kRfPowerQuestionSeconds = 10;
constexpr long long kHeartbeatOverdueMs = 60000;
// The most packets one call takes out of one buffer (a guard; a read holds a few).
constexpr int kMostPacketsPerCall = 64;
// Written to the settings when missing; strip_comment drops the text after '#' on reading, and
// StatusUploadUrl appends "status/".
constexpr char kUploadDefaultBase[] =
    "http://localhost/ # Base address of the radio status web service (status/ is added)";

// "Duvuv 12" becomes "12"; a name without the prefix is returned unchanged.
std::string ShortName(const std::string& name) {
  constexpr std::string_view kNamePrefix = "Duvuv ";
  return name.starts_with(kNamePrefix) ? name.substr(kNamePrefix.size()) : name;
}

}  // namespace

// The connect query is parsed once from its hex image. query_ starts equal to it and is later
// readdressed by FirstSeen; UartLoop compares work against both.
TinyMeshDecoder::TinyMeshDecoder(Services services)
    : s_(std::move(services)),
      connect_query_(runtime::ParseHexImage(tm::kQueryCommandHex)),
      query_(connect_query_) {}

bool TinyMeshDecoder::Tcpip() const { return s_.slots.slot(0).kind == ports::kind::kTcpIp; }

// The bytes after a start's length byte begin the system ID of a network heard on this source
// (a new connection of a gateway heard before).
bool TinyMeshDecoder::OfKnownNetwork(std::string_view start) const {
  if (start.size() < 2) return false;
  // Takes up to four ID bytes after the length byte. A start of 3 bytes gives a 2-byte part, which
  // matches any remembered ID by prefix.
  const std::string_view id_part = start.substr(1, std::min<std::size_t>(start.size() - 1, 4));
  return std::any_of(networks_.begin(), networks_.end(),
                     [&](const std::string& id) { return id.starts_with(id_part); });
}

int TinyMeshDecoder::Received() const { return s_.slots.received_count; }

// At most kMostPacketsPerCall packets per call. kPayload returns at once so the caller handles the
// SI frame left in `work`, and kWaiting returns at once because `work` is then empty. kNone
// reports whether an earlier packet was consumed.
bool TinyMeshDecoder::DecodeTinyMesh(std::string& work, int socket) {
  bool any = false;
  for (int packets = 0; packets < kMostPacketsPerCall && !work.empty(); ++packets) {
    switch (DecodeOne(work, socket)) {
      case Outcome::kNone:
        return any;
      case Outcome::kPayload:
      case Outcome::kWaiting:
        return true;
      case Outcome::kConsumed:
        any = true;
        break;
    }
  }
  return any;
}

bool TinyMeshDecoder::UartLoop(std::string& work) {
  // Only a short buffer exactly equal to a query this decoder sent counts as an echo; anything at
  // least kShortestPacket long goes on to packet decoding.
  if (work.size() >= tm::kShortestPacket || (work != query_ && work != connect_query_))
    return false;
  work.clear();
  s_.slots.source_buffer.clear();
  s_.log.LogMessage("Source.WARNING: UART-loop detected - is the Gateway switched on?", true,
                    colour::kWarning);
  // The forced disconnect happens only on a serial source that has received nothing yet.
  if (Received() == 0 && !Tcpip()) s_.connection.ForceDisconnect(0);
  return true;
}

TinyMeshDecoder::Outcome TinyMeshDecoder::DecodeOne(std::string& work, int socket) {
  // Checked first, so an echoed query is never read as the start of a packet.
  if (UartLoop(work)) return Outcome::kConsumed;
  ports::PortSlot& source = s_.slots.slot(0);
  const bool tcpip = Tcpip();
  const std::optional<tm::Header> header = tm::ReadHeader(work);
  // A TcpIp source keeps its kind: which of its connections speak TinyMesh is kept here, so
  // that a TCP segment ending inside a header waits for its rest there too.
  const bool speaks_tinymesh = source.kind == ports::kind::kTinyMesh ||
                               (tcpip && (packet_sockets_.contains(socket) || OfKnownNetwork(work)));
  // A start too short even for its header waits for its rest as a longer one does.
  if (!header && !tm::AnnouncesPacket(work, speaks_tinymesh)) {
    // Not a packet: a source that spoke TinyMesh speaks plain SPORTident again.
    if (source.kind == ports::kind::kTinyMesh && !tcpip) source.kind = ports::kind::kComSiEP;
    // A connection whose bytes stop being packets must announce itself again by header or known
    // system ID.
    if (tcpip) packet_sockets_.erase(socket);
    // Clearing here lets a later incomplete packet start its own timer.
    waiting_.clear();
    return Outcome::kNone;
  }

  // A packet whose rest is still to come waits in SourceBuffer, for a bounded time.
  tm::Extent extent;
  // FindExtent can end the packet before its length byte, where a next packet or SI frame
  // demonstrably begins inside it.
  if (header) extent = tm::FindExtent(work, *header);
  if (!header || !extent.complete) {
    const double now = s_.clock.Now() * host::kSecondsPerDay;
    // The timer is kept while new work begins with the bytes already waiting. For example, 10
    // waiting bytes followed by 20 whose first 10 match keep their start time; any other bytes
    // restart it.
    if (waiting_.empty() || work.compare(0, waiting_.size(), waiting_) != 0)
      waiting_since_ = now;
    waiting_ = work;
    const bool over =
        (now - waiting_since_) * 1000 >= IncompleteFrameWaitMs(s_.slots.PollingIntervalMs()) - 0.5;
    if (!over) {
      // The bytes go back to the front of the source buffer and `work` is emptied, so the next
      // read appends the rest behind them.
      s_.slots.source_buffer.insert(0, work);
      work.clear();
      return Outcome::kWaiting;
    }
    waiting_.clear();
    // After the wait, bytes that give no header, or only a header with no payload byte, cannot be
    // decoded.
    if (!header || work.size() < tm::kHeaderLength + 1) {
      // Too little for a header: dropped, up to an SI frame that may stand behind it.
      const std::size_t cut = tm::CutStartLength(work);
      s_.log.LogMessage(fmt::format("{}.WARNING: Incomplete packet dropped! ({} of {} bytes: {})",
                                    kPrefix, cut, static_cast<unsigned char>(work[0]),
                                    runtime::HexDump(work.substr(0, cut), false, kDumpLimit)),
                        true, colour::kWarning);
      work.erase(0, cut);
      return Outcome::kConsumed;
    }
    // All its bytes came, and what looked like the start of a packet inside it never came
    // whole: it is taken as it is.
    if (work.size() >= header->length) extent = {header->length, true, true};
    else extent = {work.size(), false, false};
  }
  // A packet is being taken now, so no wait stays pending.
  waiting_.clear();

  std::string packet = work.substr(0, extent.length);
  std::string rest = work.substr(extent.length);
  // A damaged packet is still decoded after the warning.
  if (!extent.whole) {
    s_.log.LogMessage(fmt::format("{}.WARNING: Damaged packet! (length byte {}, {} bytes used: {})",
                                  kPrefix, header->length, packet.size(),
                                  runtime::HexDump(packet, false, kDumpLimit)),
                      true, colour::kWarning);
  }
  // An event cut short is dropped whole: what its bytes would say is not to be trusted.
  const std::size_t event_length =
      header->detail == tm::kConfigMemory ? tm::kShortestConfigEvent : tm::kShortestEvent;
  // An event shorter than kShortestEvent is always dropped. A cut one is also dropped when it is
  // shorter than its kind needs; a configuration memory needs kShortestConfigEvent.
  if (header->type == tm::kEvent &&
      (packet.size() < tm::kShortestEvent || (!extent.whole && packet.size() < event_length))) {
    s_.log.LogMessage(fmt::format("{}.WARNING: Damaged event packet dropped!", kPrefix), true,
                      colour::kWarning);
    work = std::move(rest);
    return Outcome::kConsumed;
  }

  // The header of every packet.
  // A damaged packet too: its header says the gateway speaks in packets.
  if (!tcpip) source.kind = ports::kind::kTinyMesh;
  // Remembering the socket and system ID lets OfKnownNetwork recognise a later connection of the
  // same gateway from its first bytes.
  if (tcpip) {
    packet_sockets_.insert(socket);
    networks_.insert(header->system_id);
  }
  const std::string name = si::DuvuvName(header->origin_id);
  const std::string key = si::DuvuvKey(header->origin_id);
  // This is read before Special registers the key, so only the first packet of a radio counts as
  // new. last_new_ is what LastPacketFromNewRadio reports.
  const bool first_seen = s_.registry.seen().count(RegistryKey{key}) == 0;
  last_new_ = first_seen;
  std::optional<int> kept_latency;
  // The stored latency feeds DescribeHeader's average. For example, kept 40 and new 20 give
  // (40+20)/2 = 30, which is stored next; a gateway always stores 0.
  if (auto kept = s_.registry.Info(RegistryKey{"$Latency" + key}))
    kept_latency = static_cast<int>(runtime::LeadingInteger(*kept));
  const tm::HeaderText text = tm::DescribeHeader(*header, kept_latency);
  s_.registry.SetInfo("$Latency" + key, std::to_string(text.latency));
  // Shown for a new radio or with debug. A known radio with latency of 50 or more is coloured as a
  // warning.
  s_.log.LogMessage(std::string(kPrefix) + ": DuvuvID=" + ShortName(name) + text.message,
                    first_seen || s_.flags.debug,
                    first_seen || text.latency < 50 ? colour::kNormal : colour::kWarning);
  s_.registry.Special(key, name, s_.clock.Now());
  s_.registry.SetInfo(key, text.status);
  if (first_seen) s_.registry.SetInfo(name, key);
  // The socket is -1 when the bytes came from no TcpIp connection.
  if (socket != -1) s_.registry.SetInfo("$Socket" + key, std::to_string(socket));

  if (header->type == tm::kSerialData) {
    // SerialData may rewrite the station code inside `packet`, so it runs before the payload is
    // copied out.
    SerialData(packet, key, name);
    std::string payload = packet.substr(tm::kHeaderLength);
    if (!extent.whole && tm::MissingFrameBytes(payload)) {
      // The SI frame of a cut packet: its rest is not coming. A punch frame with its code,
      // chip and time is completed; anything less is dropped here, so that it does not wait
      // for bytes that belong to the packets behind it.
      StreamNotes notes;
      // A leading 0xFF wake-up byte is left off the frame that is checked and passed on.
      std::string frame = payload.substr(static_cast<unsigned char>(payload[0]) == 0xFF ? 1 : 0);
      const bool completed = CompleteShortPunch(frame, "Source", notes);
      for (const StreamNote& note : notes) s_.log.LogMessage(note.text, true, note.colour);
      if (!completed) {
        s_.log.LogMessage(fmt::format("{}.WARNING: Incomplete SI frame dropped! ({})", kPrefix,
                                      runtime::HexDump(frame, false, kDumpLimit)),
                          true, colour::kWarning);
        work = std::move(rest);
        return Outcome::kConsumed;
      }
      payload = std::move(frame);
    }
    // The SI frame replaces `work`, and DecodeTinyMesh returns so the caller can read it.
    work = std::move(payload);
    // The packets after it come next, before anything newer.
    if (!rest.empty()) s_.slots.source_buffer.insert(0, rest);
    return Outcome::kPayload;
  }

  // Event sets `tail` for reset, status and command events. Configuration memory and unknown
  // details get no temperature, battery or upload.
  bool tail = false;
  std::string event = Event(packet, *header, key, name, first_seen, tail);
  if (tail) {
    // Temperature is read only for a radio seen for the first time or for a gateway; only a
    // gateway adds it to the event and registry.
    if (first_seen || header->gateway()) {
      const std::string temperature = tm::TemperatureText(packet);
      if (header->gateway()) {
        s_.registry.SetInfo("$MoreInfo" + key, temperature);
        event += temperature;
      }
      if (first_seen) {
        // substr(1) drops the leading comma of ", Temperature=…", and the line is shown only with
        // debug.
        s_.log.LogMessage(std::string(kPrefix) + ":" + temperature.substr(1) +
                              tm::ModuleText(packet),
                          s_.flags.debug, colour::kNormal);
      }
    }
    int battery = tm::BatteryReading(packet);
    // Below kNoBatteryBelow the reading is replaced by SupplyValue, which is -3 times packet byte
    // 25.
    if (battery < tm::kNoBatteryBelow) {
      if (first_seen && battery > 50 && header->system_id == tm::kOwnSystemId) {
        s_.log.LogMessage("Source.WARNING: Voltage devider for " + name + " is missing!", true,
                          colour::kWarning);
      }
      battery = tm::SupplyValue(packet);
    }
    const std::string battery_text = BatteryText(battery, key, name, s_.registry, s_.log);
    // Text ending in '!' is an error, and no battery text is appended to it.
    if (!event.ends_with('!')) event += battery_text;
    UploadStatus(*header, key, name, event, first_seen);
  }
  if (event.ends_with('!')) {
    s_.log.LogMessage(std::string(kPrefix) + ".ERROR: Event=" + event, s_.flags.debug,
                      colour::kError);
  } else {
    s_.log.LogMessage(std::string(kPrefix) + ": Event=" + event, s_.flags.debug, colour::kInfo);
  }
  // FirstSeen runs only on a serial source, after the packet is logged.
  if (first_seen && !tcpip) FirstSeen(*header);
  work = std::move(rest);
  return Outcome::kConsumed;
}

void TinyMeshDecoder::SerialData(std::string& packet, const std::string& key,
                                 const std::string& name) {
  constexpr std::size_t kShortestSerialData = 25;
  // Packets under 25 bytes are ignored, as are frames StationCode rejects (no STX, or an
  // instruction other than 0xD3/0x83).
  if (packet.size() < kShortestSerialData) return;
  const std::size_t payload =
      static_cast<unsigned char>(packet[tm::kHeaderLength]) == 0xFF ? tm::kHeaderLength + 1
                                                                   : tm::kHeaderLength;
  std::optional<int> code = tm::StationCode(packet, payload);
  if (!code) return;
  // Codes up to 1023 are recorded under the code's own number.
  if (*code <= 1023) {
    s_.registry.SetInfo(std::to_string(*code), "Received from " + name);
    return;
  }
  if (*code == tm::kNoStationCode) {
    // When the rewrite fails, kNoStationCode itself is used for the relay key.
    if (auto given = tm::RewriteStationCode(packet, payload)) code = given;
  }
  // Radio key plus "$" and the code padded to five digits. Code 1500 gives key + "$01500".
  const std::string relay = key + fmt::format("${:05}", *code);
  s_.registry.SetNumberInfo(*code, relay);
  s_.registry.SetInfo(relay, "Received from " + name);
}

std::string TinyMeshDecoder::Event(const std::string& packet, const tm::Header& header,
                                   const std::string& key, const std::string& name,
                                   bool first_seen, bool& tail) {
  // The index is not checked. Events reach here with at least kShortestEvent bytes, because
  // DecodeOne drops shorter ones.
  const auto byte = [&packet](std::size_t at) { return static_cast<unsigned char>(packet[at]); };
  tail = true;
  switch (header.detail) {
    case tm::kReset: {
      // A reset from a known radio resets "$MsgCount" to "0" only where it exists. The radio is
      // pinged only while fewer than kPunchesForPing punches were received.
      if (!first_seen) {
        s_.log.LogMessage(std::string(kPrefix) + ".WARNING: Possibly unexpected reset during operation?",
                          true, colour::kWarning);
        if (s_.registry.HasInfo("$MsgCount" + key)) s_.registry.SetInfo("$MsgCount" + key, "0");
        if (Received() < kPunchesForPing) s_.messages.SendPing(kPingBytes, header.origin_id, -1);
      }
      return tm::ResetText(byte(19));
    }
    case tm::kStatus: {
      // StatusText picks the node kind from the hop count when byte 18 is 0.
      std::string text = tm::StatusText(byte(18), header.hops);
      const std::string hop = tm::NextHop(packet);
      if (!hop.empty()) {
        s_.registry.SetInfo("$MoreInfo" + key, ", NextHop=" + hop);
        if (!text.ends_with('!')) text += ", NextHop=" + hop;
      }
      return text;
    }
    case tm::kCommandSucceeded:
    case tm::kCommandFailed:
      return tm::CommandText(header.detail);
    case tm::kConfigMemory:
      tail = false;
      // The check runs only on a configuration memory long enough to hold every address it reads.
      if (packet.size() >= tm::kShortestConfigEvent) CheckConfiguration(packet, header, name);
      return "GetConfigMemory";
    default:
      tail = false;
      return tm::UnknownText(header.detail);
  }
}

void TinyMeshDecoder::CheckConfiguration(const std::string& packet, const tm::Header& header,
                                         const std::string& name) {
  const tm::ConfigCheck check = tm::CheckConfiguration(packet, header);
  std::string pairs;
  if (check.ask_rf_power) {
    ui::Dialog question;
    question.title = runtime::kProductName;
    question.text = fmt::format(
        "NOTE: {} output power\nis currently set to {}, not 5=maximum!\n\nDo you wish to set "
        "maximum RF power?",
        name, check.rf_power);
    question.buttons = ui::DialogButtons::kYesNo;
    question.icon = ui::DialogIcon::kQuestion;
    question.default_result = ui::DialogResult::kNo;
    question.timeout_seconds = kRfPowerQuestionSeconds;
    // The dialog times out to No. On Yes the RF power pair goes first in the packet.
    if (s_.window.ShowDialog(question) == ui::DialogResult::kYes) {
      pairs += static_cast<char>(tm::kRfPowerAddress);
      pairs += static_cast<char>(tm::kMaxRfPower);
    }
  }
  // Each change becomes an address byte and a value byte. ConfigPacket keeps the first 32 bytes,
  // that is 16 pairs.
  for (const auto& [address, value] : check.changes) {
    pairs += static_cast<char>(address);
    pairs += static_cast<char>(value);
  }
  if (check.odd_channel) {
    s_.log.LogMessage(fmt::format("{}.WARNING: Non-standard RF-channel {} configured for this {}",
                                  kPrefix, *check.odd_channel,
                                  header.gateway() ? "Gateway!" : "Duvuv!"),
                      true, check.known_model ? colour::kWarning : colour::kError);
  }
  if (!pairs.empty()) {
    SendTinyMeshConfig(header.origin_id, pairs);
    if (header.gateway()) s_.clock.Sleep(kAfterGatewayConfigMs);
  } else if (!header.gateway() && Received() < kPunchesForPing) {
    s_.clock.Sleep(kBeforeRadioPingMs);
    s_.messages.SendPing(kPingBytes, header.origin_id, -1);
  }
}

void TinyMeshDecoder::UploadStatus(const tm::Header& header, const std::string& key,
                                   const std::string& name, const std::string& text,
                                   bool first_seen) {
  const std::string setting =
      s_.settings.ReadINI("TinyMesh", "UploadStatus", "", {.strip_comment = true});
  const std::string base = s_.settings.ReadINI(
      "TinyMesh", "WebServiceURL", kUploadDefaultBase,
      {.write_if_missing = true, .strip_comment = true});
  // An empty setting is written as "NO" with an explanatory comment so the option appears in the
  // settings, and nothing is uploaded.
  if (setting.empty()) {
    s_.settings.WriteSetting("TinyMesh", "UploadStatus",
                             "NO # Upload radio status to " + base + "status/");
    return;
  }
  if (!runtime::IsTrueKeyword(setting)) return;
  // Falls back to now when the key is not among the seen radios.
  double last_seen = s_.clock.Now();
  if (auto it = s_.registry.seen().find(RegistryKey{key}); it != s_.registry.seen().end())
    last_seen = it->second.last_seen;
  const std::string url = tm::StatusUploadUrl(
      base, header.system_id, ShortName(name), host::FormatYmdHms(last_seen), text,
      s_.registry.Info(RegistryKey{key}).value_or(""));
  s_.log.LogMessage(std::string(kPrefix) + ": UploadStatus=" + url, s_.flags.debug,
                    colour::kNormal);
  if (!s_.upload) return;
  // refresh is set for a gateway. async is set for a radio that is neither new nor a gateway.
  s_.upload(url, header.gateway(), !first_seen && !header.gateway(),
            [this](const std::string& result) {
              // Results starting with "100 Continue#" or "200 OK#" count as success; anything else
              // is logged.
              if (result.starts_with("100 Continue#") || result.starts_with("200 OK#")) return;
              s_.log.LogMessage(std::string(kPrefix) +
                                    ".WARNING: A problem occurred while sending the status to the web!",
                                true, colour::kWarning);
              s_.log.LogMessage(result, s_.flags.debug, colour::kNormal);
            });
}

void TinyMeshDecoder::FirstSeen(const tm::Header& header) {
  // A new gateway is asked for its configuration. A new radio is pinged once punches reach
  // kPunchesForPing; before that it is sent the query instead.
  if (header.gateway()) {
    SendGatewayCommand();
    s_.clock.Sleep(kAfterGatewayCommandMs);
  } else if (Received() >= kPunchesForPing) {
    s_.messages.SendPing(kPingBytes, header.origin_id, -1);
  } else {
    // query_ is rebuilt from its own hex dump with bytes 1–4 set to the radio ID. GatewayQuery and
    // UartLoop then use this readdressed form.
    query_ = tm::AddressedCommand(runtime::HexDump(query_, false), header.origin_id);
    s_.line.ComWrite(0, query_, false);
  }
}

void TinyMeshDecoder::SendTinyMeshConfig(std::string_view radio_id, std::string_view pairs) {
  // ConfigPacket pads the radio ID to 4 bytes and the pairs to 32 bytes with zeros.
  s_.line.ComWrite(0, tm::ConfigPacket(radio_id, pairs), false);
}

void TinyMeshDecoder::SendGatewayCommand(int socket) {
  std::string address;
  s_.line.ComWrite(0, runtime::ParseHexImage(tm::kConfigRequestHex), false, address, socket);
}

void TinyMeshDecoder::CheckGatewayHeartbeat() {
  std::optional<double> last;
  // Takes the latest last_seen among registry entries whose info is "Gateway"; with none, nothing
  // is sent.
  for (const auto& [key, entry] : s_.registry.seen()) {
    if (s_.registry.Info(key).value_or("") != "Gateway") continue;
    last = std::max(last.value_or(entry.last_seen), entry.last_seen);
  }
  // Counted in whole milliseconds: a minute to the millisecond is not overdue yet.
  if (!last || std::llround((s_.clock.Now() - *last) * host::kSecondsPerDay * 1000) <=
                   kHeartbeatOverdueMs)
    return;
  // Only a serial TinyMesh source is pinged; a TcpIp source keeps its kind and is skipped.
  if (s_.slots.slot(0).kind != ports::kind::kTinyMesh) return;
  s_.log.LogMessage(std::string(kPrefix) + ": Heartbeat from Gateway is overdue! Sending ping...");
  SendGatewayCommand();
}

}  // namespace duvuv

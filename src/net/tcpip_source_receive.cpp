#include "net/tcpip_source_receive.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "duvuv/radio_registry.h"
#include "duvuv/stream_recogniser.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/slot_table.h"
#include "runtime/log.h"
#include "runtime/message_list.h"
#include "runtime/run_flags.h"
#include "si/si_frame.h"

namespace net {
namespace {

// The registry entry of the converters' heartbeats, and what it is.
const std::string kHeartbeatKey = "Socket$";
const std::string kHeartbeatName = "Serial2Ethernet";
// A heartbeat alone after this long without one asks for a ping of the station behind it.
constexpr double kHeartbeatSilenceDays = 1.0 / 288;  // 5 minutes

// The bytes are the beginning of a heartbeat whose rest has not come yet.
bool BeginsHeartbeat(std::string_view bytes) {
  return bytes.size() < kHeartbeat.size() && kHeartbeat.substr(0, bytes.size()) == bytes;
}

// Where a heartbeat (or the beginning of one, at the end) stands right behind an ETX (at
// `from` or later), the end of a record: its position, or npos. A converter sends its
// heartbeat between records, so one that came in the same read as a record is taken out there
// instead of being read as unknown bytes (or, cut short, thrown away before its rest comes).
std::size_t HeartbeatBehindRecord(std::string_view bytes, std::size_t from) {
  for (std::size_t etx = bytes.find(static_cast<char>(si::kETX), from);
       etx != std::string_view::npos && etx + 1 < bytes.size();
       etx = bytes.find(static_cast<char>(si::kETX), etx + 1)) {
    const std::string_view after = bytes.substr(etx + 1);
    if (after.substr(0, kHeartbeat.size()) == kHeartbeat || BeginsHeartbeat(after)) return etx + 1;
  }
  return std::string_view::npos;
}

}  // namespace

TcpIpSourceReceive::TcpIpSourceReceive(Services services) : s_(std::move(services)) {}

int TcpIpSourceReceive::WaitLimitMs() const {
  const int polling_ms = s_.slots.PollingIntervalMs();
  return std::max(duvuv::IncompleteFrameWaitMs(polling_ms), 2 * polling_ms);
}

void TcpIpSourceReceive::Receive(int socket, ConnectionBuffer& buffer, std::string_view arrived) {
  // The source buffer holds one connection's bytes at a time; anything found there is not
  // this connection's and is put back afterwards.
  std::string other = std::exchange(s_.slots.source_buffer, {});
  // Nothing came that might complete what waits: once it has waited its time it is
  // discarded here, with its warning, before the reader would end it as a damaged frame.
  if (arrived.empty() && WaitedTooLong(buffer)) Discard(buffer);
  const std::string before = buffer.bytes;
  std::size_t taken = 0;
  do {
    // What arrived is taken as far as the buffer has room, and worked off before more is
    // taken: a burst larger than the buffer passes whole.
    const std::size_t left = arrived.size() - taken;
    if (buffer.bytes.size() >= kConnectionBufferLimit && left > 0) {
      MakeRoom(
          socket, buffer,
          buffer.bytes.size() - kConnectionBufferLimit + std::min(left, kConnectionBufferLimit));
    }
    const std::size_t room =
        kConnectionBufferLimit - std::min(buffer.bytes.size(), kConnectionBufferLimit);
    const std::size_t count = std::min(room, left);
    const std::size_t waited = buffer.bytes.size();
    buffer.bytes.append(arrived.substr(taken, count));
    taken += count;
    Work(socket, buffer.bytes, waited);
  } while (taken < arrived.size());
  WatchRest(buffer, before);
  s_.slots.source_buffer = std::move(other);
}

// Heartbeats at the front are taken out; the rest goes to the SI message reader. A heartbeat
// behind a record is reached by handing over the bytes up to it first. `waited`: the bytes at
// the front that waited from earlier reads (the reader has seen them: they are no record by
// themselves, so a heartbeat is looked for behind them only).
void TcpIpSourceReceive::Work(int socket, std::string& bytes, std::size_t waited) {
  while (true) {
    waited -= std::min(waited, TakeHeartbeats(bytes));
    if (bytes.empty() || BeginsHeartbeat(bytes)) return;
    if (const std::size_t at = HeartbeatBehindRecord(bytes, waited); at != std::string::npos) {
      std::string behind = bytes.substr(at);
      std::string rest = HandOver(socket, bytes.substr(0, at));
      if (rest.empty()) {
        bytes = std::move(behind);
        waited = 0;
        continue;
      }
      // The ETX was inside a record that is not complete yet: its bytes go on together.
      bytes = std::move(rest) + behind;
    }
    bytes = HandOver(socket, std::move(bytes));
    return;
  }
}

std::size_t TcpIpSourceReceive::TakeHeartbeats(std::string& bytes) {
  std::size_t taken = 0;
  while (bytes.compare(0, kHeartbeat.size(), kHeartbeat) == 0) {
    const double now = s_.clock.Now();
    const auto& seen = s_.registry.seen();
    const auto entry = seen.find(duvuv::RegistryKey{kHeartbeatKey});
    // Heartbeats alone, after a silence: the station behind the converter is asked whether it
    // is still there.
    if (bytes.size() == kHeartbeat.size() &&
        (entry == seen.end() || now - entry->second.last_seen > kHeartbeatSilenceDays))
      s_.slots.ping_due = true;
    s_.registry.Special(kHeartbeatKey, kHeartbeatName, now);
    s_.log.LogMessage("Source.SocketCheck: Received heartbeat ping from " + kHeartbeatName,
                      s_.flags.debug, runtime::colour::kNormal);
    bytes.erase(0, kHeartbeat.size());
    taken += kHeartbeat.size();
  }
  return taken;
}

// Puts the bytes into the source buffer, lets the SI message reader take every complete
// message out of them and returns what it left.
std::string TcpIpSourceReceive::HandOver(int socket, std::string bytes) {
  std::string& source = s_.slots.source_buffer;
  source = std::move(bytes);
  // The reader takes a bounded number of messages per call: it is called again as long as it
  // takes something (every call either consumes bytes or leaves the buffer as it was).
  const std::size_t calls = source.size() + 1;
  for (std::size_t call = 0; call < calls && !source.empty(); ++call) {
    const std::string given = source;
    s_.handle_messages(socket);
    if (source == given) break;
  }
  return std::exchange(source, {});
}

void TcpIpSourceReceive::MakeRoom(int socket, ConnectionBuffer& buffer, std::size_t wanted) {
  const std::size_t dropped = std::min(wanted, buffer.bytes.size());
  buffer.bytes.erase(0, dropped);
  s_.log.LogMessage(fmt::format("Source.WARNING: Receive buffer of connection {} full! "
                                "(discarded the {} oldest bytes)",
                                socket, dropped),
                    true, runtime::colour::kWarning);
}

// Bytes left over wait for what completes them, counted from the last time they changed.
void TcpIpSourceReceive::WatchRest(ConnectionBuffer& buffer, const std::string& before) {
  const double now = s_.clock.Now();
  if (buffer.bytes.empty()) {
    buffer.waiting_since = 0;
  } else if (buffer.bytes != before || buffer.waiting_since == 0 || now < buffer.waiting_since) {
    buffer.waiting_since = now;
  } else if (WaitedTooLong(buffer)) {
    Discard(buffer);
  }
}

bool TcpIpSourceReceive::WaitedTooLong(const ConnectionBuffer& buffer) const {
  if (buffer.bytes.empty() || buffer.waiting_since == 0) return false;
  const double waited_ms = (s_.clock.Now() - buffer.waiting_since) * host::kSecondsPerDay * 1000;
  // The same rounding allowance as the source stream's wait for an incomplete frame.
  return waited_ms >= WaitLimitMs() - 0.5;
}

void TcpIpSourceReceive::Discard(ConnectionBuffer& buffer) {
  s_.log.LogMessage(
      "Source.WARNING: Discarding remaining buffer! " + duvuv::BufferDump(buffer.bytes), true,
      runtime::colour::kWarning);
  buffer.bytes.clear();
  buffer.waiting_since = 0;
}

}  // namespace net

/*
 * Runs the TCP sockets of the socket slots. Slot 0 is the source, which either listens and accepts
 * inbound peers or reads its own client connection like one; every other slot is a target that
 * sends queued items. SocketConnect reads the address setting, resolves it, opens the socket and
 * stores a SocketRecord in the slot, and SocketDisconnect closes every socket and reports what was
 * left unsent. Pump writes a target's outbox over as many calls as needed and awaits answers; a
 * failed send reconnects with reconnecting_ marking the slot. Callbacks may disconnect the source
 * at any point, so the record is fetched again after each one.
 */
#include "net/socket_layer.h"

#include <fmt/format.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "duvuv/radio_registry.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/connection.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/error_reporting.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"

namespace net {
namespace {

// The listening socket's backlog: the most the system allows.
constexpr int kListenBacklog = 0x7fffffff;
// The most of a peer's unasked bytes taken in one tick.
constexpr std::size_t kDrainPerTick = 4096;
// A TcpIp source reads at most this much per read, so that what a peer sent stays within
// what its connection's buffer keeps.
constexpr std::size_t kTextChunk = 2048;
// The most bytes of received traffic shown in one log line.
constexpr std::size_t kDumpLimit = 128;

// Now() is a count of days, so 0.5 gives 43200 seconds; the stall and answer timeouts are compared
// in seconds.
double NowSeconds(const host::Clock& clock) {
  return clock.Now() * host::kSecondsPerDay;
}

}  // namespace

// ---- connecting ---------------------------------------------------------------------------

void SocketLayer::SocketConnect(int slot) {
  ports::PortSlot& port = s_.slots.slot(slot);
  // Slot 0 is the source; every other slot is a target.
  const bool source = slot == 0;
  std::optional<std::string_view> default_text = DefaultAddressText(port.kind, source);
  // A kind with no default for this direction is not handled here, for example a SIRAPv1 source.
  if (!default_text) {
    s_.slots.ReportInvalidProtocol(slot, ".SocketConnect");
    return;
  }
  runtime::ReadOptions options;
  // A missing setting is written back with its default, and a trailing comment is stripped from
  // the value.
  options.write_if_missing = true;
  options.strip_comment = true;
  options.slot = slot;
  std::string text =
      s_.settings.ReadINI(ports::KindName(port.kind), port.name, *default_text, options);

  auto record = std::make_unique<SocketRecord>();
  record->address = ParseAddressText(text, source);
  host::Ipv4Address resolved{};
  // Resolve logs its own failure; this step adds the port-number hint and tears the slot down,
  // which also reports a target's waiting punches.
  if (!Resolve(slot, record->address, resolved)) {
    s_.log.LogMessage(PortNumberNoteText(port.kind), true, runtime::colour::kWarning);
    SocketDisconnect(slot);
    return;
  }
  s_.log.LogMessage(SocketCreateText(port.name, record->address, host::Ipv4Text(resolved)),
                    s_.flags.debug, runtime::colour::kNormal);

  const bool ok =
      record->address.server ? Listen(slot, *record) : ConnectClient(slot, *record, resolved);
  if (!ok) {
    s_.log.LogMessage(PortNumberNoteText(port.kind), true, runtime::colour::kWarning);
    // The new record never reached the slot, so SocketDisconnect acts only on what the slot
    // already holds.
    record.reset();
    SocketDisconnect(slot);
    return;
  }
  const int id = record->socket.Id();
  if (source && record->address.client_source) {
    // The receive loop reads the source's own connection like an inbound one.
    record->inbound.Add(id);
    // The peer entry gives the read loop the address text. The socket itself stays in
    // record->socket, which ReadPeer picks for the source's own id.
    record->peers[id].dotted = host::Ipv4Text(resolved);
  }
  record->display_text = DisplayText(record->address);
  // The socket id becomes the slot's handle and the record moves into the slot, so the display
  // text is copied out before the move.
  port.handle = id;
  const std::string display = record->display_text;
  port.resource = std::move(record);
  s_.slots.SetChooserText(slot, display);
}

// Fixed addresses skip the lookup. Otherwise ResolveIpv4 returns 0 or an errno-style code, which
// is reported and followed by a line that names the host.
bool SocketLayer::Resolve(int slot, const SocketAddress& address, host::Ipv4Address& resolved) {
  if (std::optional<host::Ipv4Address> fixed = FixedAddress(address)) {
    resolved = *fixed;
    return true;
  }
  const int error = host::ResolveIpv4(address.host, resolved);
  if (error == 0) return true;
  const std::string& name = s_.slots.slot(slot).name;
  s_.errors.CheckError(name + ".GetHostByName", error);
  // EAFNOSUPPORT is reported as a host that resolved to IPv6 addresses only.
  if (error == EAFNOSUPPORT) {
    s_.log.LogMessage("+, '" + address.host +
                          "' has IPv6 addresses only: give an IPv4 address or a name that has one",
                      true, runtime::colour::kError);
  } else {
    s_.log.LogMessage("+, host '" + address.host + "'", true, runtime::colour::kError);
  }
  return false;
}

bool SocketLayer::Listen(int slot, SocketRecord& record) {
  const int error = record.socket.Listen(
      host::kIpv4Any, static_cast<std::uint16_t>(record.address.port), kListenBacklog);
  if (record.socket.IsOpen()) {
    s_.log.LogMessage(fmt::format("+, SID={}", record.socket.Id()), s_.flags.debug,
                      runtime::colour::kNormal);
  }
  if (error == 0) return true;
  // Address-in-use, permission and unavailable-address errors are reported as bind failures; any
  // other error counts as a listen failure.
  const bool bind = error == EADDRINUSE || error == EACCES || error == EADDRNOTAVAIL;
  s_.errors.CheckError(bind ? "Source.SocketBind" : "Source.SocketListen", error);
  (void)slot;
  return false;
}

bool SocketLayer::ConnectClient(int slot, SocketRecord& record, const host::Ipv4Address& resolved) {
  ports::PortSlot& port = s_.slots.slot(slot);
  bool retried = false;
  for (;;) {
    const auto port_number = static_cast<std::uint16_t>(record.address.port);
    int error = record.socket.StartConnect(resolved, port_number);
    if (record.socket.IsOpen()) {
      s_.log.LogMessage(fmt::format("+, SID={}", record.socket.Id()), s_.flags.debug,
                        runtime::colour::kNormal);
    }
    // A started connect is waited on for up to kConnectTimeoutMs, and one still in progress after
    // that counts as a timeout.
    if (error == 0) error = record.socket.FinishConnect(kConnectTimeoutMs);
    if (error == EINPROGRESS) error = ETIMEDOUT;
    if (error == 0) return true;
    // Only a refused connection may retry. RefusedPortRetry allows one switch between 10000 and
    // 10001, so the loop runs at most twice.
    std::optional<int> retry = error == ECONNREFUSED
                                   ? RefusedPortRetry(port.kind, record.address.port, retried)
                                   : std::nullopt;
    if (!retry) {
      // The failed socket is closed before the error is reported, and the caller then disconnects
      // the slot.
      record.socket.Close();
      s_.errors.CheckError(port.name + ".SocketConnect", error);
      return false;
    }
    s_.log.LogMessage(RefusedPortRetryText(port.name, record.address.port, *retry), true,
                      runtime::colour::kWarning);
    // The retry port is kept in the record, so the display text later shows the port that actually
    // connected.
    record.address.port = *retry;
    retried = true;
  }
}

// ---- closing ------------------------------------------------------------------------------

void SocketLayer::SocketClose(int slot, int socket) {
  // Closes one socket of a slot, either an inbound peer or the slot's own, by id; an id the record
  // does not know is reported as EBADF.
  SocketRecord* record = SocketRecordOf(s_.slots, slot);
  if (record == nullptr) return;
  const std::string& name = s_.slots.slot(slot).name;
  host::TcpSocket* target = record->SocketOf(socket);
  const int error = target != nullptr ? target->Close() : EBADF;
  if (error != 0) {
    s_.errors.CheckError(fmt::format("{}.SocketClose({})", name, socket), error);
  } else {
    s_.log.LogMessage(fmt::format("{}.SocketClose: SID={}", name, socket), false,
                      runtime::colour::kNormal);
  }
  // Only the source keeps per-peer state, so a target stops here.
  if (slot != 0) return;
  // The peer's registry entries go with it. When the last inbound peer is gone, a source of a
  // valid kind returns to the ready colour.
  s_.registry.Forget(RegistryKey(socket));
  s_.registry.ForgetSocket(socket);
  record->inbound.Remove(socket);
  record->peers.erase(socket);
  if (record->inbound.Count() == 0 && s_.slots.Kind(0) != ports::kind::kInvalid)
    s_.slots.SetColor(0, ports::toggle_colour::kReady, "initialised, listening...");
  RefreshInboundCount();
}

void SocketLayer::SocketDisconnect(int slot) {
  // Each SocketClose removes that peer from inbound, so First() moves on until no peer is left;
  // then the slot's own socket is closed and the slot is emptied.
  ports::PortSlot& port = s_.slots.slot(slot);
  if (SocketRecord* record = SocketRecordOf(s_.slots, slot)) {
    while (std::optional<int> first = record->inbound.First()) SocketClose(slot, *first);
    if (record->socket.IsOpen()) SocketClose(slot, record->socket.Id());
  }
  port.resource.reset();
  port.handle = ports::kNoHandle;
  // A target's waiting items are handed back or reported, except while SendFailed is reconnecting
  // this slot, because its send loop keeps the outbox for the new connection.
  if (slot != 0 && reconnecting_ != slot) ReportUndelivered(slot);
}

void SocketLayer::RefreshInboundCount() {
  // Only a listening source shows a peer count: its chooser text and tooltip are rebuilt from the
  // display text and the inbound count.
  SocketRecord* record = SocketRecordOf(s_.slots, 0);
  if (record == nullptr || !record->address.server) return;
  ports::PortSlot& port = s_.slots.slot(0);
  s_.slots.SetChooserText(0, CountChooserText(record->display_text, record->inbound.Count()));
  port.view.chooser_tooltip =
      CountToolTip(port.kind, record->display_text, record->inbound.Count());
  s_.slots.Refresh(0);
}

// ---- the source ---------------------------------------------------------------------------

void SocketLayer::CheckSource(const Parse& parse) {
  SocketRecord* record = SocketRecordOf(s_.slots, 0);
  if (record == nullptr) return;
  // A burst of short connections (event software that connects for each message) may be
  // more than the cap at once: those that have ended make room, and the ones still waiting
  // are taken and read in turn. Connections beyond the cap are refused only when every
  // place was taken already at the last tick and reading them has made no room; otherwise
  // what still waits is taken at the next tick.
  const bool taken_before = record->inbound.Full();
  bool full = false;
  if (record->address.server) Accept(*record, false, full);
  // A copy: reading closes connections, and may disconnect the source.
  const std::vector<int> ids = record->inbound.Ids();
  if (!ReadPeers(ids, parse)) return;
  // A further round runs only when the last Accept stopped at the cap. In round 0, with the cap
  // already full at the previous tick and no room made, Accept runs in refuse mode, closing every
  // waiting connection, and the check ends.
  for (int round = 0; full && round < kAcceptRounds; ++round) {
    // Fetched again because reading may have disconnected the source.
    record = SocketRecordOf(s_.slots, 0);
    if (record == nullptr) return;
    const bool room = !record->inbound.Full();
    const bool refuse = !room && round == 0 && taken_before;
    // With no room and no refusal, the remaining connections wait in the listen queue for the next
    // tick.
    if (!room && !refuse) return;
    full = false;
    const std::vector<int> fresh = Accept(*record, refuse, full);
    if (refuse || !ReadPeers(fresh, parse)) return;
  }
}

// Reads each listed peer; returns false as soon as the source has been disconnected, so that
// callers drop their record pointer.
bool SocketLayer::ReadPeers(const std::vector<int>& ids, const Parse& parse) {
  for (int id : ids) {
    SocketRecord* record = SocketRecordOf(s_.slots, 0);
    if (record == nullptr) return false;  // the source was disconnected meanwhile
    // An id that was closed while an earlier peer was being read is skipped.
    if (!record->inbound.Contains(id)) continue;
    ReadPeer(*record, id, parse);
  }
  return SocketRecordOf(s_.slots, 0) != nullptr;
}

// Accepts until the listen queue is empty (EAGAIN), an error occurs or, when not refusing, the cap
// is reached, and returns the ids accepted. A connection that inbound.Add rejects is logged and
// closed, which is how refuse mode turns away everything waiting.
std::vector<int> SocketLayer::Accept(SocketRecord& record, bool refuse, bool& full) {
  std::vector<int> accepted;
  for (;;) {
    if (!refuse && record.inbound.Full()) {
      full = true;  // the rest wait in the listen queue
      return accepted;
    }
    host::TcpSocket peer;
    host::Ipv4Address address{};
    std::uint16_t peer_port = 0;
    const int error = record.socket.Accept(peer, address, peer_port);
    if (error == EAGAIN) return accepted;
    if (error != 0) {
      s_.errors.CheckError("Source.SocketAccept", error);
      return accepted;
    }
    const std::string dotted = host::Ipv4Text(address);
    const int id = peer.Id();
    if (!record.inbound.Add(id)) {
      s_.log.LogMessage(RefusedConnectionText("Source", dotted, peer_port), true,
                        runtime::colour::kWarning);
      peer.Close();
      continue;
    }
    const double now = s_.clock.Now();
    // names_ is given the dotted address, the time and a reverse-lookup callback to produce the
    // name shown and registered for the peer.
    const std::string name = names_.Name(
        dotted, now, [&address](const std::string&) { return host::ReverseLookup(address); });
    s_.registry.Special(RegistryKey(id), name, now);
    s_.log.LogMessage(fmt::format("Source.SocketAccept: Host={}, IP={}, Port={}, SID={}", name,
                                  dotted, peer_port, id),
                      true, runtime::colour::kInfo);
    // The accepted socket moves into the peer entry, which keeps it for ReadPeer and SocketClose.
    InboundPeer& entry = record.peers[id];
    entry.socket = std::move(peer);
    entry.dotted = dotted;
    accepted.push_back(id);
    RefreshInboundCount();
    s_.slots.SetColor(0, ports::toggle_colour::kActive, "connected, listening...");
  }
}

// Reads one peer, up to kReadPerTick bytes per call, and hands each chunk to parse. Parse also
// gets an ended call when the peer closes, and an empty call when nothing arrived.
void SocketLayer::ReadPeer(SocketRecord& record, int id, const Parse& parse) {
  const std::string name = s_.slots.slot(0).name;
  // The source's own client connection is read through record.socket, not through a peer entry.
  const bool own = id == record.socket.Id();
  std::size_t total = 0;
  while (total < kReadPerTick) {
    // Looked up again on each pass, because parse runs between passes.
    InboundPeer& peer = record.peers[id];
    host::TcpSocket& socket = own ? record.socket : peer.socket;
    // No more than the connection's buffer can keep, so that nothing read is dropped.
    const std::size_t chunk = peer.sirap ? peer.sirap->Space() : kTextChunk;
    std::string bytes;
    bool closed = false;
    // With chunk 0 (a full SIRAP buffer) nothing is read; the loop then breaks, and the empty
    // parse call below lets the buffer be worked off.
    const int error = chunk == 0 ? 0 : socket.Receive(bytes, chunk, closed);
    if (error != 0) {
      s_.errors.CheckError(fmt::format("{}.SocketRecv({})", name, id), error);
      // A receive error ends the peer just as a close does.
      closed = true;
    }
    if (!bytes.empty()) {
      LogTraffic(0, bytes, record.binary, 0);
      s_.slots.SetColor(0, ports::toggle_colour::kActive, "connected, active");
      parse(id, peer, bytes, false);
      // parse may have disconnected the source; in that case the record must not be touched again.
      if (SocketRecordOf(s_.slots, 0) != &record) return;  // disconnected meanwhile
    }
    if (closed) {
      parse(id, record.peers[id], {}, true);
      if (SocketRecordOf(s_.slots, 0) != &record) return;
      // An inbound peer is closed, while the source's own connection is handed to the reconnect
      // logic instead.
      if (!own) {
        SocketClose(0, id);
      } else {
        bool retrying = false;
        s_.connection.AttemptReconnect(0, retrying);
      }
      return;
    }
    total += bytes.size();
    // Read on until nothing waits, so that a peer's end behind its last bytes is seen now.
    if (bytes.empty() || chunk == 0) break;
  }
  // When nothing arrived during this call, parse still gets an empty call that has not ended.
  if (total == 0) parse(id, record.peers[id], {}, false);
}

void SocketLayer::WriteToSourcePeers(std::string_view bytes, int socket) {
  SocketRecord* record = SocketRecordOf(s_.slots, 0);
  if (record == nullptr) return;
  std::vector<int> ids;
  // Socket -1 sends to every inbound peer in the reverse of inbound's order; any other value sends
  // to that one id. A short send is reported as EAGAIN, and nothing is kept for later.
  if (socket == -1) {
    ids.assign(record->inbound.Ids().rbegin(), record->inbound.Ids().rend());
  } else {
    ids.push_back(socket);
  }
  for (int id : ids) {
    host::TcpSocket* target = record->SocketOf(id);
    std::size_t sent = 0;
    int error = target != nullptr ? target->Send(bytes, sent) : EBADF;
    if (error == 0 && sent < bytes.size()) error = EAGAIN;
    if (error != 0) s_.errors.CheckError(fmt::format("Source.SocketSend({})", id), error);
  }
}

// ---- targets ------------------------------------------------------------------------------

bool SocketLayer::SocketSend(int slot, std::string data, std::string expected, std::string what,
                             std::optional<core::PunchRecord> punch) {
  // Without a connection nothing is queued and the caller gets false.
  if (SocketRecordOf(s_.slots, slot) == nullptr) {
    s_.errors.CheckError(s_.slots.slot(slot).name + ".SocketSend", ENOTCONN);
    return false;
  }
  TargetOutbox& box = outboxes_.at(static_cast<std::size_t>(slot));
  if (box.items.size() >= kMaxWaiting) {
    // The oldest waiting punch that is not on the wire yet makes room.
    auto oldest = box.items.begin() + (box.head_sent > 0 || box.awaiting_answer ? 1 : 0);
    s_.log.LogMessage(
        s_.slots.slot(slot).name + ".SocketSend.ERROR: Punch not delivered! (" + oldest->what + ")",
        true, runtime::colour::kError);
    box.items.erase(oldest);
  }
  // Each item gets a serial, so ReportUndelivered can tell whether the item this call is sending
  // was the one given up.
  const std::uint64_t serial = next_serial_++;
  box.items.push_back(
      {std::move(data), std::move(expected), std::move(what), std::move(punch), serial});
  // Sent to a slot being reconnected (from inside its connect): the send loop that is
  // reconnecting it goes on with this item too.
  if (reconnecting_ == slot) return true;
  // Saved and restored around Pump, so a nested SocketSend cannot overwrite this call's state. The
  // result is false only when ReportUndelivered reported this very item.
  const std::uint64_t outer_serial = std::exchange(sending_serial_, serial);
  const bool outer_refused = std::exchange(sending_refused_, false);
  Pump(slot);
  const bool refused = sending_refused_;
  sending_serial_ = outer_serial;
  sending_refused_ = outer_refused;
  return !refused;
}

void SocketLayer::SendFirst(int slot, std::string data, std::string expected) {
  TargetOutbox& box = outboxes_.at(static_cast<std::size_t>(slot));
  // The item has no description and no punch, so it is never logged as undelivered. It goes ahead
  // of everything queued, and RestartHead then applies to it.
  box.items.push_front({std::move(data), std::move(expected), {}, std::nullopt, next_serial_++});
  box.RestartHead();
}

void SocketLayer::ServeTarget(int slot) {
  SocketRecord* record = SocketRecordOf(s_.slots, slot);
  if (record == nullptr) return;
  // With nothing waiting, unasked bytes are read and logged; otherwise Pump carries on with the
  // queue.
  if (outboxes_.at(static_cast<std::size_t>(slot)).Empty()) {
    DrainUnasked(slot, *record);
  } else {
    Pump(slot);
  }
}

// Works through the outbox from the front. It writes the head item's data, using head_sent across
// calls, then reads an expected answer until it is long enough, the peer closes or
// kAnswerTimeoutSeconds pass. Returns false only when the slot disconnected or a failed send could
// not reconnect.
bool SocketLayer::Pump(int slot) {
  TargetOutbox& box = outboxes_.at(static_cast<std::size_t>(slot));
  const std::string name = s_.slots.slot(slot).name;
  while (!box.Empty()) {
    // Fetched again on each pass, because SendFailed may have replaced the record through a
    // reconnect.
    SocketRecord* record = SocketRecordOf(s_.slots, slot);
    if (record == nullptr) return false;
    const OutgoingItem& item = box.items.front();
    if (!box.awaiting_answer) {
      // A peer that has gone would swallow what is written to it: reconnect first.
      if (box.head_sent == 0 && record->socket.PeerClosed()) {
        DrainUnasked(slot, *record);
        // ECONNRESET stands for the closed peer both in the report and as the cause of the
        // reconnect.
        if (!SendFailed(slot, ECONNRESET)) return false;
        continue;
      }
      // What came before a request cannot be its answer (a late answer to an earlier punch,
      // a greeting): it is taken now (logged), so that the answers stay in step.
      if (box.head_sent == 0 && !item.data.empty() && !item.expected.empty())
        DrainUnasked(slot, *record);
      if (!item.data.empty()) {
        std::size_t sent = 0;
        const int error =
            record->socket.Send(std::string_view(item.data).substr(box.head_sent), sent);
        if (error != 0) {
          if (!SendFailed(slot, error)) return false;
          continue;
        }
        box.head_sent += sent;
        if (box.head_sent < item.data.size()) {
          // The rest when the socket takes it; a peer that takes nothing for long is named.
          const double now = NowSeconds(s_.clock);
          // stalled_since restarts whenever some bytes went out, so the warning comes only after
          // kStallWarningSeconds with nothing taken, and at most once while stall_warned stays
          // set.
          if (sent > 0 || box.stalled_since == 0) {
            box.stalled_since = now;
          } else if (!box.stall_warned && now - box.stalled_since >= kStallWarningSeconds) {
            box.stall_warned = true;
            s_.log.LogMessage(fmt::format("{}.SocketSend.WARNING: The peer takes no data, {} "
                                          "punch(es) waiting!",
                                          name, box.items.size()),
                              true, runtime::colour::kWarning);
          }
          return true;
        }
        s_.slots.SetColor(slot, ports::toggle_colour::kActive, "connected, active");
        if (record->binary) {
          s_.log.LogMessage(fmt::format("{}.SocketSend({}): {}", name, item.data.size(),
                                        runtime::HexDump(item.data, false)),
                            s_.flags.debug, runtime::colour::kNormal);
        }
      }
      // An item without an expected answer is done once written, and an item without data only
      // waits for an answer.
      if (item.expected.empty()) {
        box.PopHead();
        continue;
      }
      box.awaiting_answer = true;
      box.answer_since = NowSeconds(s_.clock);
      box.answer.clear();
    }
    bool closed = false;
    // Answer bytes accumulate in box.answer across calls until one of the ending conditions below
    // holds.
    const int error = record->socket.Receive(box.answer, kDrainPerTick, closed);
    if (error != 0)
      s_.errors.CheckError(fmt::format("{}.SocketRecv({})", name, record->socket.Id()), error);
    const double elapsed = NowSeconds(s_.clock) - box.answer_since;
    // A negative elapsed time means the clock went back, and it ends the wait rather than timing
    // against a wrong base. For example, with 4 bytes expected and 3 received, the wait goes on;
    // the fourth byte finishes it.
    if (error != 0 || closed || box.answer.size() >= item.expected.size() ||
        elapsed >= kAnswerTimeoutSeconds || elapsed < 0) {
      FinishAnswer(slot, box, elapsed);
      continue;
    }
    return true;  // the answer is awaited at the next ticks
  }
  return true;
}

void SocketLayer::FinishAnswer(int slot, TargetOutbox& box, double elapsed) {
  const std::string& name = s_.slots.slot(slot).name;
  if (!box.answer.empty()) LogTraffic(slot, box.answer, false, elapsed);
  const std::string& expected = box.items.front().expected;
  // An answer only has to begin with the expected bytes: extra bytes after them pass, while a
  // timeout with nothing received warns.
  if (!box.answer.starts_with(expected)) {
    s_.log.LogMessage(
        name + ".SocketRecv.WARNING: Received response did not match the expected message!", true,
        runtime::colour::kWarning);
  }
  box.PopHead();
}

// Reports the error and asks the connection service to reconnect while reconnecting_ is set, so
// SocketDisconnect keeps the outbox and a SocketSend during the connect only queues. On success
// the head item starts over on the new socket; otherwise every waiting item is handed back or
// reported, and the caller stops.
bool SocketLayer::SendFailed(int slot, int error) {
  s_.errors.CheckError(s_.slots.slot(slot).name + ".SocketSend", error);
  bool retrying = false;
  reconnecting_ = slot;
  const bool connected = s_.connection.AttemptReconnect(slot, retrying);
  reconnecting_ = -1;
  if (connected) {
    outboxes_.at(static_cast<std::size_t>(slot)).RestartHead();
    return true;
  }
  ReportUndelivered(slot);
  return false;
}

void SocketLayer::DrainUnasked(int slot, SocketRecord& record) {
  std::string bytes;
  bool closed = false;
  // Takes at most kDrainPerTick waiting bytes and logs them. A receive error or an empty read is
  // silent, and a close seen here is not acted on.
  if (record.socket.Receive(bytes, kDrainPerTick, closed) != 0 || bytes.empty()) return;
  LogTraffic(slot, bytes, record.binary, 0);
}

void SocketLayer::ReportUndelivered(int slot) {
  // Taken out first: a slot keeping a punch handed back may send to this target again.
  TargetOutbox box = std::exchange(outboxes_.at(static_cast<std::size_t>(slot)), TargetOutbox{});
  const std::string name = s_.slots.slot(slot).name;
  for (const OutgoingItem& item : box.items) {
    // An item whose punch the slot table takes back is not reported, and an item without `what`,
    // such as SendFirst's, is dropped silently.
    if (item.punch && s_.slots.GiveBackPunch(slot, *item.punch)) continue;
    if (item.what.empty()) continue;
    // Marks the SocketSend call currently sending this item, so that it returns false.
    if (item.serial == sending_serial_) sending_refused_ = true;
    s_.log.LogMessage(name + ".SocketSend.ERROR: Punch not delivered! (" + item.what + ")", true,
                      runtime::colour::kError);
  }
}

// Binary slots get a hex dump with the byte count; text slots get the printable bytes with the
// answer wait in seconds, which callers pass as 0 for unasked bytes.
void SocketLayer::LogTraffic(int slot, std::string_view bytes, bool binary, double elapsed) {
  const std::string& name = s_.slots.slot(slot).name;
  // A flood of bytes must not flood the log file: each dump shows the first bytes only.
  const std::string text = binary ? fmt::format("{}.SocketRecv({}): {}", name, bytes.size(),
                                                runtime::HexDump(bytes, false, kDumpLimit))
                                  : fmt::format("{}.SocketRecv({:.2f}s): {}", name, elapsed,
                                                runtime::PrintableBytes(bytes, kDumpLimit));
  // Traffic is written only as a debug line.
  s_.log.LogMessage(text, s_.flags.debug, runtime::colour::kNormal);
}

}  // namespace net

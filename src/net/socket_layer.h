#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/peer_name_cache.h"
#include "net/socket_record.h"
#include "net/target_outbox.h"

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
class ErrorReporting;
struct RunFlags;
}  // namespace runtime
namespace ports {
class SlotTable;
class Connection;
}  // namespace ports
namespace duvuv {
class RadioRegistry;
}

namespace net {

// The socket layer: every TCP connection of the program. It turns a slot's address text
// into a connected client or a listening source, accepts and reads a source's inbound
// connections, sends a target's bytes (waiting for an answer where one is expected) and
// closes everything again. Nothing here ever blocks a polling tick for an answer: a target's
// bytes wait in its outbox and go out, and its answers come in, at the following ticks.
class SocketLayer {
 public:
  struct Services {
    runtime::Settings& settings;
    runtime::Log& log;
    runtime::ErrorReporting& errors;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    ports::SlotTable& slots;
    ports::Connection& connection;
    duvuv::RadioRegistry& registry;
  };
  // The longest a connect may take before it counts as failed.
  static constexpr int kConnectTimeoutMs = 5000;
  // The longest a target waits for an expected answer.
  static constexpr double kAnswerTimeoutSeconds = 5.0;
  // How long a target's peer may take none of its bytes before a warning says so.
  static constexpr double kStallWarningSeconds = 5.0;
  // The most punches a target keeps waiting; beyond it the oldest is reported undelivered.
  static constexpr std::size_t kMaxWaiting = 10000;
  // The most read from one connection in one polling tick.
  static constexpr std::size_t kReadPerTick = 64 * 1024;
  // How often in one polling tick a source whose places are all taken reads and accepts
  // again as ended connections make room (what still waits comes at the next tick).
  static constexpr int kAcceptRounds = 16;

  explicit SocketLayer(Services services) : s_(services) {}

  // Connects the slot as a client or, for a source, listens; success is a handle other than
  // -1 and the slot's SocketRecord.
  void SocketConnect(int slot);
  // Closes every socket of the slot (inbound connections first); the handle is -1 after.
  // A target's unsent items are reported as not delivered, unless a reconnect is under way.
  void SocketDisconnect(int slot);
  // Closes one inbound connection of the source (its complete messages are taken first by
  // `finish`, when given).
  void SocketClose(int slot, int socket);

  // What a source does with the bytes one connection has sent (and, with `closed`, that the
  // connection has ended).
  using Parse =
      std::function<void(int socket, InboundPeer& peer, std::string_view bytes, bool closed)>;
  // One socket check of the source: accepts waiting connections (listening source), reads
  // every connection and hands the bytes to `parse` (each connection once per tick at
  // least, with no bytes when none came, so that what waits in it can time out);
  // connections whose peer has gone are closed (a client-mode source reconnects).
  void CheckSource(const Parse& parse);

  // Queues bytes for a target, and the answer expected to them (empty: none awaited), then
  // sends what the socket takes now. `what` names the punch for a report of non-delivery;
  // `punch` is handed back to the slot (core::PortSlots::GiveBackPunch) when the bytes cannot
  // be delivered. True when the layer took the punch: sent, waiting in the outbox, or handed
  // back; false when nothing is connected or the punch was reported as not delivered.
  bool SocketSend(int slot, std::string data, std::string expected, std::string what,
                  std::optional<core::PunchRecord> punch = std::nullopt);
  // Queues the connect exchange of a text target ahead of everything waiting.
  void SendFirst(int slot, std::string data, std::string expected);
  // One polling tick of a target: sends what waits, takes answers, drops what a peer sends
  // unasked (logged), notices a peer that has gone.
  void ServeTarget(int slot);
  // Items a target still has to send (the writer's backlog, and for tests).
  std::size_t Waiting(int slot) const {
    return outboxes_.at(static_cast<std::size_t>(slot)).items.size();
  }

  // Writes to the clients of a TcpIp source: to one (socket) or to all (-1), last first.
  void WriteToSourcePeers(std::string_view bytes, int socket);

  // "USC": the source's chooser shows its inbound connection count.
  void RefreshInboundCount();

 private:
  bool Resolve(int slot, const SocketAddress& address, host::Ipv4Address& resolved);
  bool Listen(int slot, SocketRecord& record);
  bool ConnectClient(int slot, SocketRecord& record, const host::Ipv4Address& resolved);
  // Accepts the waiting connections. Up to the cap only, when not `refuse` (`full` then
  // tells that the cap stopped it); with `refuse`, those beyond the cap are closed with a
  // warning. Returns the connections taken.
  std::vector<int> Accept(SocketRecord& record, bool refuse, bool& full);
  // Reads the connections named that are still open; false when the source was disconnected.
  bool ReadPeers(const std::vector<int>& ids, const Parse& parse);
  void ReadPeer(SocketRecord& record, int id, const Parse& parse);
  // Sends, and takes answers, until the outbox is empty or must wait for the socket or an
  // answer. False when the target was lost (and could not be reconnected).
  bool Pump(int slot);
  // The peer of a target has gone or a send failed: reports it and reconnects once. True
  // when the target is connected again.
  bool SendFailed(int slot, int error);
  void FinishAnswer(int slot, TargetOutbox& box, double elapsed);
  void DrainUnasked(int slot, SocketRecord& record);
  // Hands the punches of a target's outbox back to the slot, in order; those it does not
  // keep are reported as not delivered. The outbox is empty afterwards.
  void ReportUndelivered(int slot);
  // The debug line of received bytes: in hex for binary slots, else as text with the
  // seconds an answer took.
  void LogTraffic(int slot, std::string_view bytes, bool binary, double elapsed);

  Services s_;
  PeerNameCache names_;
  std::array<TargetOutbox, 10> outboxes_;
  // The slot being reconnected after a failed send: its outbox stays, and what is sent to
  // it meanwhile (a delivery queue going on at the connect) waits there for the send loop.
  int reconnecting_ = -1;
  // The serial of the next item, and of the punch item SocketSend is sending now with
  // whether it was reported as not delivered.
  std::uint64_t next_serial_ = 1;
  std::uint64_t sending_serial_ = 0;
  bool sending_refused_ = false;
};

}  // namespace net

#include "net/socket_layer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "duvuv/radio_registry.h"
#include "runtime/message_list.h"
#include "support/ports_world.h"

namespace {

using host::kIpv4Loopback;
using host::TcpSocket;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Accepts one connection within 2 s.
bool AcceptWithin(TcpSocket& listener, TcpSocket& peer) {
  host::Ipv4Address address{};
  std::uint16_t port = 0;
  const auto end = steady_clock::now() + std::chrono::seconds(2);
  while (steady_clock::now() < end) {
    if (listener.Accept(peer, address, port) == 0) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return false;
}

// Receives until `want` bytes have come or 2 s passed.
std::string ReceiveSome(TcpSocket& socket, std::size_t want) {
  std::string got;
  bool closed = false;
  const auto end = steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < want && !closed && steady_clock::now() < end) {
    socket.Receive(got, 4096, closed);
    if (got.size() < want) std::this_thread::sleep_for(milliseconds(2));
  }
  return got;
}

// The socket layer on a slot table whose TcpIp kind is served by it alone: open connects,
// close disconnects, a punch is the text of its chip number, answered where the slot's
// `expected` says so; the source hands each connection's bytes to `received`.
struct SocketWorld : testing_support::PortsWorld {
  SocketWorld() {
    ports::KindHandlers handlers;
    handlers.open = [this](int slot) {
      layer.SocketConnect(slot);
      if (slot == 0) layer.RefreshInboundCount();
    };
    handlers.close = [this](int slot) { layer.SocketDisconnect(slot); };
    handlers.write_punch = [this](int slot, core::PunchRecord& record, std::string&) {
      const std::string chip = std::to_string(record.ChipNr);
      return layer.SocketSend(slot, chip + ";", expected.empty() ? "" : expected + chip,
                              "ChipNr=" + chip, record);
    };
    handlers.serve_target = [this](int slot) { layer.ServeTarget(slot); };
    handlers.poll_source = [this] {
      layer.CheckSource([this](int socket, net::InboundPeer&, std::string_view bytes, bool closed) {
        received[socket] += bytes;
        if (closed) ended.push_back(socket);
      });
    };
    kinds.Register(ports::kind::kTcpIp, handlers);
    slots.SetPollingInterval(75);
  }

  ports::SlotTable::WriteResult Punch(int slot, int chip) {
    core::PunchRecord record;
    record.ChipNr = chip;
    std::string label;
    return slots.WritePunch(slot, record, label);
  }
  // Serves the target until `done` or 2 s of real time passed.
  template <typename Done>
  bool ServeUntil(int slot, Done done) {
    const auto end = steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      if (steady_clock::now() > end) return false;
      layer.ServeTarget(slot);
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }
  // Serves the target while the peer receives, until `want` bytes have come or 2 s passed.
  std::string ServeAndReceive(int slot, TcpSocket& peer, std::size_t want) {
    std::string got;
    bool closed = false;
    const auto end = steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < want && !closed && steady_clock::now() < end) {
      layer.ServeTarget(slot);
      peer.Receive(got, 4096, closed);
      std::this_thread::sleep_for(milliseconds(2));
    }
    return got;
  }
  bool PollUntil(const std::function<bool()>& done) {
    const auto end = steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      if (steady_clock::now() > end) return false;
      kinds.Handlers(ports::kind::kTcpIp).poll_source();
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }
  std::vector<std::string> Lines(std::uint32_t colour) const {
    std::vector<std::string> texts;
    for (const auto& entry : log.messages().entries())
      if (entry.colour == colour) texts.push_back(entry.text.substr(11));
    return texts;
  }
  // The registry's entries of inbound connections.
  std::size_t SocketEntries() const {
    std::size_t count = 0;
    for (const auto& [key, entry] : registry.seen())
      if (const auto* text = std::get_if<std::string>(&key); text && text->starts_with("Socket$"))
        ++count;
    return count;
  }
  bool Logged(const std::string& part) const { return LogText().find(part) != std::string::npos; }

  duvuv::RadioRegistry registry{clock};
  net::SocketLayer layer{{settings, log, errors, flags, clock, slots, connection, registry}};
  std::string expected;
  std::map<int, std::string> received;
  std::vector<int> ended;
};

struct TargetPeer {
  TargetPeer() { EXPECT_EQ(listener.Listen(kIpv4Loopback, 0, 8), 0); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(listener.LocalPort()); }
  TcpSocket listener;
  TcpSocket peer;
};

TEST(SocketLayerTarget, AnswersAreAwaitedAcrossTicksAndLaterPunchesWaitInOrder) {
  SocketWorld world;
  TargetPeer server;
  world.WriteIni("[TcpIp]\nTarget=" + server.Address() + "\n");
  world.Connect(1, "TcpIp: test");
  ASSERT_NE(world.slots.slot(1).handle, ports::kNoHandle) << world.LogText();
  ASSERT_TRUE(AcceptWithin(server.listener, server.peer));

  world.expected = "OK ";
  world.Punch(1, 101);
  world.Punch(1, 102);
  world.Punch(1, 103);
  // Only the first is on the wire; the others wait behind its answer without holding the caller.
  EXPECT_EQ(ReceiveSome(server.peer, 4), "101;");
  EXPECT_EQ(world.layer.Waiting(1), 3u);

  std::size_t sent = 0;
  server.peer.Send("OK 101", sent);
  EXPECT_EQ(world.ServeAndReceive(1, server.peer, 4), "102;") << world.LogText();
  // A wrong answer: warned about, and the next punch goes on.
  server.peer.Send("NO 102", sent);
  EXPECT_EQ(world.ServeAndReceive(1, server.peer, 4), "103;");
  EXPECT_EQ(world.layer.Waiting(1), 1u);
  EXPECT_EQ(
      world.Lines(runtime::colour::kWarning),
      std::vector<std::string>{
          "Target.SocketRecv.WARNING: Received response did not match the expected message!"});

  // A silent peer: the answer is given up after 5 s of the clock, with the warning.
  world.layer.ServeTarget(1);
  EXPECT_EQ(world.layer.Waiting(1), 1u);
  world.clock.Advance(5.1);
  world.layer.ServeTarget(1);
  EXPECT_EQ(world.layer.Waiting(1), 0u);
  EXPECT_EQ(world.Lines(runtime::colour::kWarning).size(), 2u);
}

TEST(SocketLayerTarget, APeerThatHasGoneIsReconnectedBeforeTheNextPunch) {
  SocketWorld world;
  TargetPeer server;
  world.WriteIni("[TcpIp]\nTarget=" + server.Address() + "\n");
  world.Connect(1, "TcpIp: test");
  ASSERT_TRUE(AcceptWithin(server.listener, server.peer));
  world.Punch(1, 201);
  EXPECT_EQ(ReceiveSome(server.peer, 4), "201;");

  // The peer restarts: its old connection closes, it listens again.
  server.peer.Close();
  std::this_thread::sleep_for(milliseconds(20));
  world.Punch(1, 202);
  EXPECT_TRUE(world.Logged("attempting auto-reconnect")) << world.LogText();
  TcpSocket again;
  ASSERT_TRUE(AcceptWithin(server.listener, again));
  EXPECT_EQ(ReceiveSome(again, 4), "202;") << world.LogText();
  EXPECT_NE(world.slots.slot(1).handle, ports::kNoHandle);
}

TEST(SocketLayerTarget, WhatCannotBeDeliveredIsReportedPunchByPunch) {
  SocketWorld world;
  TargetPeer server;
  world.WriteIni("[TcpIp]\nTarget=" + server.Address() + "\n");
  world.Connect(1, "TcpIp: test");
  ASSERT_TRUE(AcceptWithin(server.listener, server.peer));
  world.expected = "OK ";
  world.Punch(1, 301);
  world.Punch(1, 302);
  ASSERT_EQ(ReceiveSome(server.peer, 4), "301;");

  // The peer goes away for good while 302 waits behind the answer to 301.
  server.peer.Close();
  server.listener.Close();
  ASSERT_TRUE(world.ServeUntil(1, [&] { return world.slots.slot(1).kind == 0; }))
      << world.LogText();
  const std::vector<std::string> errors = world.Lines(runtime::colour::kError);
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "Target.SocketSend.ERROR: Punch not delivered! (ChipNr=302)"),
            errors.end())
      << world.LogText();
  EXPECT_EQ(world.layer.Waiting(1), 0u);
}

TEST(SocketLayerTarget, APeerThatClosedItsSendingSideGetsNoMorePunchesOnThatConnection) {
  // A peer on its way out shuts its sending side and reads what is still on the way: a
  // punch written into that connection now would be read by nobody.
  SocketWorld world;
  TargetPeer server;
  world.WriteIni("[TcpIp]\nTarget=" + server.Address() + "\n");
  world.Connect(1, "TcpIp: test");
  ASSERT_TRUE(AcceptWithin(server.listener, server.peer));
  world.Punch(1, 201);
  ASSERT_EQ(ReceiveSome(server.peer, 4), "201;");

  ASSERT_EQ(::shutdown(server.peer.Id(), SHUT_WR), 0);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(world.Punch(1, 202), ports::SlotTable::WriteResult::kTaken);
  TcpSocket again;
  ASSERT_TRUE(AcceptWithin(server.listener, again)) << world.LogText();
  EXPECT_EQ(ReceiveSome(again, 4), "202;") << world.LogText();
  // The old connection ends with nothing more in it.
  std::string rest;
  bool closed = false;
  const auto end = steady_clock::now() + std::chrono::seconds(2);
  while (!closed && steady_clock::now() < end) server.peer.Receive(rest, 4096, closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(rest, "");
}

TEST(SocketLayerTarget, WhatCannotBeDeliveredIsHandedBackToTheSlotInOrder) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "the slot keeps them" : "nothing keeps them");
    SocketWorld world;
    TargetPeer server;
    std::vector<std::int32_t> handed;
    world.slots.give_back = [&handed, keep](int slot, const core::PunchRecord& record) {
      EXPECT_EQ(slot, 1);
      handed.push_back(record.ChipNr);
      return keep;
    };
    world.WriteIni("[TcpIp]\nTarget=" + server.Address() + "\n");
    world.Connect(1, "TcpIp: test");
    ASSERT_TRUE(AcceptWithin(server.listener, server.peer));
    world.expected = "OK ";
    world.Punch(1, 301);
    world.Punch(1, 302);
    ASSERT_EQ(ReceiveSome(server.peer, 4), "301;");
    EXPECT_EQ(world.layer.Waiting(1), 2u);

    // The peer goes away for good while 302 waits behind the answer to 301; the next punch
    // finds it gone, and nothing to reconnect to.
    server.peer.Close();
    server.listener.Close();
    std::this_thread::sleep_for(milliseconds(20));
    const ports::SlotTable::WriteResult result = world.Punch(1, 303);
    EXPECT_EQ(world.slots.slot(1).kind, 0) << world.LogText();
    EXPECT_EQ(world.layer.Waiting(1), 0u);
    // 301 was on the wire: only the ones that never left come back, each once.
    EXPECT_EQ(handed, (std::vector<std::int32_t>{302, 303}));
    std::vector<std::string> lost;
    for (const std::string& line : world.Lines(runtime::colour::kError))
      if (line.find("Punch not delivered!") != std::string::npos) lost.push_back(line);
    if (keep) {
      EXPECT_EQ(result, ports::SlotTable::WriteResult::kTaken);
      EXPECT_TRUE(lost.empty());
    } else {
      EXPECT_EQ(result, ports::SlotTable::WriteResult::kNotTaken);
      EXPECT_EQ(lost, (std::vector<std::string>{
                          "Target.SocketSend.ERROR: Punch not delivered! (ChipNr=302)",
                          "Target.SocketSend.ERROR: Punch not delivered! (ChipNr=303)"}));
    }
  }
}

TEST(SocketLayerTarget, BytesThatCameBeforeARequestAreNotTakenForItsAnswer) {
  // A late answer to a punch given up on, or a peer's greeting: it came before the next
  // punch went out, so it cannot be that punch's answer.
  SocketWorld world;
  TargetPeer server;
  world.WriteIni("[TcpIp]\nTarget=" + server.Address() + "\n");
  world.Connect(1, "TcpIp: test");
  ASSERT_TRUE(AcceptWithin(server.listener, server.peer));
  world.expected = "OK ";
  std::size_t sent = 0;
  server.peer.Send("OK 100\r\n", sent);
  std::this_thread::sleep_for(milliseconds(20));
  world.Punch(1, 101);
  EXPECT_EQ(ReceiveSome(server.peer, 4), "101;");
  server.peer.Send("OK 101", sent);
  ASSERT_TRUE(world.ServeUntil(1, [&] { return world.layer.Waiting(1) == 0; }));
  EXPECT_TRUE(world.Lines(runtime::colour::kWarning).empty()) << world.LogText();
}

TEST(SocketLayerTarget, ARefusedConnectReportsThePortNote) {
  SocketWorld world;
  TcpSocket probe;
  ASSERT_EQ(probe.Listen(kIpv4Loopback, 0, 1), 0);
  const std::string address = "127.0.0.1:" + std::to_string(probe.LocalPort());
  probe.Close();
  world.WriteIni("[TcpIp]\nTarget=" + address + "\n");
  world.Connect(1, "TcpIp: test");
  EXPECT_EQ(world.slots.slot(1).handle, ports::kNoHandle);
  EXPECT_TRUE(world.Logged("Target.SocketConnect.ERROR")) << world.LogText();
  EXPECT_TRUE(world.Logged("NOTE: Possibly you need to define the correct port-number"));
  EXPECT_TRUE(world.Logged("section [TcpIp]"));
}

TEST(SocketLayerSource, EachConnectionIsReadOnItsOwnAndForgottenWhenItCloses) {
  SocketWorld world;
  TcpSocket probe;
  ASSERT_EQ(probe.Listen(kIpv4Loopback, 0, 1), 0);
  const std::uint16_t port = probe.LocalPort();
  probe.Close();
  world.WriteIni("[TcpIp]\nSource=anyhost:" + std::to_string(port) + "\n");
  world.Connect(0, "TcpIp: test");
  ASSERT_NE(world.slots.slot(0).handle, ports::kNoHandle) << world.LogText();
  EXPECT_EQ(world.slots.slot(0).view.chooser_text,
            "TcpIp: localhost:" + std::to_string(port) + ":SERVER (0)");

  TcpSocket a, b;
  ASSERT_EQ(a.StartConnect(kIpv4Loopback, port), 0);
  ASSERT_EQ(b.StartConnect(kIpv4Loopback, port), 0);
  ASSERT_EQ(a.FinishConnect(2000), 0);
  ASSERT_EQ(b.FinishConnect(2000), 0);
  ASSERT_TRUE(
      world.PollUntil([&] { return world.slots.slot(0).view.chooser_text.ends_with("(2)"); }));
  EXPECT_EQ(
      world.slots.slot(0).view.chooser_tooltip,
      "TcpIp: localhost:" + std::to_string(port) + ":SERVER (currently 2 inbound connections)");
  EXPECT_TRUE(world.Logged("Source.SocketAccept: Host="));

  std::size_t sent = 0;
  a.Send("from-a", sent);
  b.Send("from-b", sent);
  a.Send("+more", sent);
  ASSERT_TRUE(world.PollUntil([&] {
    std::size_t total = 0;
    for (auto& [id, bytes] : world.received) total += bytes.size();
    return total == 17;
  }));
  ASSERT_EQ(world.received.size(), 2u);
  std::vector<std::string> texts;
  for (auto& [id, bytes] : world.received) texts.push_back(bytes);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"from-a+more", "from-b"}));
  EXPECT_EQ(world.SocketEntries(), 2u);
  // Radios heard through each connection.
  int id_a = -1, id_b = -1;
  for (auto& [id, bytes] : world.received) (bytes == "from-b" ? id_b : id_a) = id;
  world.registry.SetInfo("$SocketR.4B 04 01 17", std::to_string(id_a));
  world.registry.SetInfo("$SocketR.4B 04 01 18", std::to_string(id_b));

  a.Close();
  ASSERT_TRUE(world.PollUntil([&] { return world.ended.size() == 1; }));
  EXPECT_TRUE(world.slots.slot(0).view.chooser_text.ends_with("(1)"));
  EXPECT_EQ(world.SocketEntries(), 1u);
  // The closed connection's number may go to the next one: no radio is left pointing at it.
  EXPECT_FALSE(world.registry.HasInfo("$SocketR.4B 04 01 17"));
  EXPECT_EQ(world.registry.Info(duvuv::RegistryKey{std::string("$SocketR.4B 04 01 18")}),
            std::to_string(id_b));
}

TEST(SocketLayerSource, ConnectionsBeyondTheCapAreRefusedAndLogged) {
  SocketWorld world;
  TcpSocket probe;
  ASSERT_EQ(probe.Listen(kIpv4Loopback, 0, 1), 0);
  const std::uint16_t port = probe.LocalPort();
  probe.Close();
  world.WriteIni("[TcpIp]\nSource=localhost:" + std::to_string(port) + "\n");
  world.Connect(0, "TcpIp: test");
  std::vector<TcpSocket> clients(net::InboundConnections::kMaxConnections + 1);
  for (TcpSocket& client : clients) {
    ASSERT_EQ(client.StartConnect(kIpv4Loopback, port), 0);
    ASSERT_EQ(client.FinishConnect(2000), 0);
  }
  ASSERT_TRUE(world.PollUntil([&] { return world.Logged("SocketAccept.WARNING: Refused"); }));
  EXPECT_TRUE(world.slots.slot(0).view.chooser_text.ends_with("(64)"));
}

TEST(SocketLayerSource, ABurstOfShortConnectionsBeyondTheCapIsReadWhole) {
  // Event software that connects for each message: more connections than the cap have sent
  // their bytes and closed before the source looks. Those that have ended make room for the
  // next; none is refused and every message is read.
  SocketWorld world;
  TcpSocket probe;
  ASSERT_EQ(probe.Listen(kIpv4Loopback, 0, 1), 0);
  const std::uint16_t port = probe.LocalPort();
  probe.Close();
  world.WriteIni("[TcpIp]\nSource=localhost:" + std::to_string(port) + "\n");
  world.Connect(0, "TcpIp: test");
  const std::size_t count = net::InboundConnections::kMaxConnections + 20;
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < count; ++i) {
    TcpSocket client;
    ASSERT_EQ(client.StartConnect(kIpv4Loopback, port), 0);
    ASSERT_EQ(client.FinishConnect(2000), 0);
    messages.push_back("m" + std::to_string(i) + ";");
    std::size_t sent = 0;
    ASSERT_EQ(client.Send(messages.back(), sent), 0);
    client.Close();
  }
  std::this_thread::sleep_for(milliseconds(50));
  // Identifiers are reused as connections close: collect the bytes by message, not by socket.
  std::vector<std::string> got;
  ASSERT_TRUE(world.PollUntil([&] {
    for (auto& [id, bytes] : world.received) {
      for (std::size_t end; (end = bytes.find(';')) != std::string::npos; bytes.erase(0, end + 1))
        got.push_back(bytes.substr(0, end + 1));
    }
    return got.size() >= count;
  })) << got.size()
      << " of " << count << "\n"
      << world.LogText();
  std::sort(got.begin(), got.end());
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(got, messages);
  EXPECT_FALSE(world.Logged("Refused")) << world.LogText();
}

}  // namespace

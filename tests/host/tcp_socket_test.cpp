#include "host/tcp_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/error_reporting.h"

namespace {

using host::Ipv4Address;
using host::kIpv4Loopback;
using host::TcpSocket;

// A listener on a free loopback port with one connected client and its accepted peer.
struct LoopbackPair {
  TcpSocket listener;
  TcpSocket client;
  TcpSocket server;
  Ipv4Address peer_address{};
  std::uint16_t peer_port = 0;

  LoopbackPair() {
    EXPECT_EQ(listener.Listen(kIpv4Loopback, 0, 16), 0);
    EXPECT_EQ(client.StartConnect(kIpv4Loopback, listener.LocalPort()), 0);
    EXPECT_EQ(client.FinishConnect(2000), 0);
    EXPECT_EQ(AcceptWithin(2000), 0);
  }

  int AcceptWithin(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int error;
    while ((error = listener.Accept(server, peer_address, peer_port)) == EAGAIN &&
           std::chrono::steady_clock::now() < end) {
    }
    return error;
  }
};

// Receives until `want` bytes have come, the peer closed or 2 s passed.
std::string ReceiveAll(TcpSocket& socket, std::size_t want, bool& closed) {
  std::string got;
  closed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < want && !closed && std::chrono::steady_clock::now() < end) {
    EXPECT_EQ(socket.Receive(got, 4096, closed), 0);
  }
  return got;
}

// A port on which nothing listens: bound once, then closed.
std::uint16_t ClosedPort() {
  TcpSocket probe;
  EXPECT_EQ(probe.Listen(kIpv4Loopback, 0, 1), 0);
  const std::uint16_t port = probe.LocalPort();
  probe.Close();
  return port;
}

TEST(Ipv4ResolveTest, DottedAddressesNamesAndTheirErrors) {
  Ipv4Address address{};
  EXPECT_EQ(host::ResolveIpv4("192.168.10.200", address), 0);
  EXPECT_EQ(host::Ipv4Text(address), "192.168.10.200");
  address = {};
  EXPECT_EQ(host::ResolveIpv4("localhost", address), 0);
  EXPECT_EQ(address[0], 127);
  // An IPv6 address resolves to IPv6 only: the clear error, not a wrong or empty address.
  EXPECT_EQ(host::ResolveIpv4("::1", address), EAFNOSUPPORT);
  EXPECT_NE(runtime::SystemErrorText(EAFNOSUPPORT), "Unknown error!");
  EXPECT_EQ(host::ResolveIpv4("", address), ENXIO);
  // ".invalid" is reserved never to resolve; without a name service the answer is EAGAIN.
  const int unknown = host::ResolveIpv4("no-such-host.invalid", address);
  EXPECT_TRUE(unknown == ENXIO || unknown == EAGAIN) << unknown;
}

TEST(Ipv4ResolveTest, ReverseLookupOfLoopbackNamesIt) {
  EXPECT_FALSE(host::ReverseLookup(kIpv4Loopback).empty());
}

TEST(TcpSocketTest, ConnectAcceptAndTrafficBothWays) {
  LoopbackPair pair;
  EXPECT_EQ(pair.peer_address, kIpv4Loopback);
  EXPECT_NE(pair.peer_port, 0);
  EXPECT_GE(pair.server.Id(), 0);

  // Every byte value, a NUL among them, arrives unchanged.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  std::size_t sent = 0;
  ASSERT_EQ(pair.client.Send(bytes, sent), 0);
  EXPECT_EQ(sent, bytes.size());
  bool closed = false;
  EXPECT_EQ(ReceiveAll(pair.server, bytes.size(), closed), bytes);
  EXPECT_FALSE(closed);

  ASSERT_EQ(pair.server.Send("ack", sent), 0);
  ASSERT_EQ(sent, 3u);
  EXPECT_EQ(ReceiveAll(pair.client, 3, closed), "ack");
}

TEST(TcpSocketTest, NothingWaitingNeitherBlocksNorCountsAsClosed) {
  LoopbackPair pair;
  std::string got;
  bool closed = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pair.server.Receive(got, 100, closed), 0);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(closed);
  EXPECT_FALSE(pair.server.PeerClosed());
  std::size_t waiting = 99;
  EXPECT_EQ(pair.server.Waiting(waiting), 0);
  EXPECT_EQ(waiting, 0u);
  TcpSocket none;
  Ipv4Address address{};
  std::uint16_t port = 0;
  EXPECT_EQ(pair.listener.Accept(none, address, port), EAGAIN);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(TcpSocketTest, APeerThatShutItsSendingSideIsSeenWithoutTakingItsLastBytes) {
  LoopbackPair pair;
  std::size_t sent = 0;
  ASSERT_EQ(pair.client.Send("OK 1", sent), 0);
  std::size_t waiting = 0;
  for (int i = 0; i < 200 && waiting < 4; ++i) {
    pair.server.Waiting(waiting);
    if (waiting < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(waiting, 4u);
  EXPECT_FALSE(pair.server.PeerClosed());  // bytes waiting are no end

  ASSERT_EQ(::shutdown(pair.client.Id(), SHUT_WR), 0);
  bool seen = false;
  for (int i = 0; i < 200 && !(seen = pair.server.PeerClosed()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(seen);
  EXPECT_TRUE(pair.server.PeerClosed());  // asking again takes nothing either
  bool closed = false;
  EXPECT_EQ(ReceiveAll(pair.server, 100, closed), "OK 1");
  EXPECT_TRUE(closed);
}

TEST(TcpSocketTest, PeerCloseIsSeenAfterTheLastBytes) {
  LoopbackPair pair;
  std::size_t sent = 0;
  ASSERT_EQ(pair.client.Send("last", sent), 0);
  ASSERT_EQ(pair.client.Close(), 0);
  EXPECT_FALSE(pair.client.IsOpen());
  EXPECT_EQ(pair.client.Close(), 0);  // closing twice is harmless

  bool closed = false;
  // The bytes sent before the close are read first, then the end of stream.
  EXPECT_EQ(ReceiveAll(pair.server, 4, closed), "last");
  EXPECT_TRUE(pair.server.PeerClosed());
  std::string rest;
  EXPECT_EQ(pair.server.Receive(rest, 100, closed), 0);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(rest.empty());
}

TEST(TcpSocketTest, SendingToAClosedPeerFailsWithoutASignal) {
  LoopbackPair pair;
  pair.server.Close();
  std::size_t sent = 0;
  int error = 0;
  // The first send may still be taken; the peer's reset makes a later one fail.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (error == 0 && std::chrono::steady_clock::now() < end) {
    error = pair.client.Send("punch", sent);
  }
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST(TcpSocketTest, AFullSendBufferTakesPartAndThenNothingWithoutBlocking) {
  LoopbackPair pair;
  const std::string block(1 << 16, 'x');
  std::size_t total = 0;
  std::size_t sent = 1;
  // The peer reads nothing: the buffers fill up and Send reports 0 taken instead of waiting.
  for (int i = 0; i < 10000 && sent != 0; ++i) {
    ASSERT_EQ(pair.client.Send(block, sent), 0);
    total += sent;
  }
  EXPECT_EQ(sent, 0u);
  EXPECT_GT(total, 0u);
  bool closed = false;
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < total && std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(pair.server.Receive(got, 1 << 16, closed), 0);
  }
  EXPECT_EQ(got.size(), total);  // everything reported as taken arrives
}

TEST(TcpSocketTest, RefusedPortIsReportedAsRefused) {
  const std::uint16_t port = ClosedPort();
  TcpSocket client;
  int error = client.StartConnect(kIpv4Loopback, port);
  if (error == 0) error = client.FinishConnect(2000);
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_FALSE(runtime::SystemErrorText(ECONNREFUSED).empty());
}

TEST(TcpSocketTest, AConnectThatCannotCompleteDoesNotHoldTheCaller) {
  // A listener with a full backlog that never accepts: the kernel lets a further connect
  // hang unanswered. The connect returns at once and the check gives up at its time limit.
  TcpSocket listener;
  ASSERT_EQ(listener.Listen(kIpv4Loopback, 0, 0), 0);
  std::vector<TcpSocket> filling(8);
  for (auto& socket : filling) {
    ASSERT_EQ(socket.StartConnect(kIpv4Loopback, listener.LocalPort()), 0);
    socket.FinishConnect(50);
  }
  TcpSocket client;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(client.StartConnect(kIpv4Loopback, listener.LocalPort()), 0);
  const int error = client.FinishConnect(100);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, EINPROGRESS);
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  EXPECT_EQ(client.FinishConnect(0), EINPROGRESS);  // only looks
}

TEST(TcpSocketTest, ListeningOnAPortInUseFailsAndAClosedListenersPortIsFreeAgain) {
  TcpSocket first;
  ASSERT_EQ(first.Listen(host::kIpv4Any, 0, 4), 0);
  const std::uint16_t port = first.LocalPort();
  TcpSocket second;
  EXPECT_EQ(second.Listen(host::kIpv4Any, port, 4), EADDRINUSE);
  // A connection the listener's side closed first leaves the port in TIME_WAIT; a new
  // listener (a source connected again at once) still takes it.
  {
    TcpSocket client;
    ASSERT_EQ(client.StartConnect(kIpv4Loopback, port), 0);
    ASSERT_EQ(client.FinishConnect(2000), 0);
    TcpSocket served;
    Ipv4Address address{};
    std::uint16_t peer_port = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (first.Accept(served, address, peer_port) == EAGAIN &&
           std::chrono::steady_clock::now() < end) {
    }
    ASSERT_TRUE(served.IsOpen());
    served.Close();
  }
  first.Close();
  EXPECT_EQ(second.Listen(host::kIpv4Any, port, 4), 0);
}

TEST(TcpSocketTest, ShutDownReceiveStillSends) {
  LoopbackPair pair;
  ASSERT_EQ(pair.client.ShutdownReceive(), 0);
  std::size_t sent = 0;
  ASSERT_EQ(pair.client.Send("one way", sent), 0);
  bool closed = false;
  EXPECT_EQ(ReceiveAll(pair.server, 7, closed), "one way");
  EXPECT_FALSE(closed);
}

TEST(TcpSocketTest, MovedSocketKeepsItsConnection) {
  LoopbackPair pair;
  TcpSocket moved = std::move(pair.client);
  EXPECT_FALSE(pair.client.IsOpen());
  std::size_t sent = 0;
  ASSERT_EQ(moved.Send("x", sent), 0);
  bool closed = false;
  EXPECT_EQ(ReceiveAll(pair.server, 1, closed), "x");
}

}  // namespace

#include "net/inbound_connections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/peer_name_cache.h"
#include "ports/port_kind.h"

namespace {

using net::InboundConnections;

TEST(InboundConnectionsTest, KeepsArrivalOrderAndForgetsClosedOnes) {
  InboundConnections inbound;
  EXPECT_FALSE(inbound.First());
  EXPECT_TRUE(inbound.Add(12));
  EXPECT_TRUE(inbound.Add(7));
  EXPECT_TRUE(inbound.Add(30));
  EXPECT_FALSE(inbound.Add(7));  // already there: not counted twice
  EXPECT_EQ(inbound.Ids(), (std::vector<int>{12, 7, 30}));
  EXPECT_TRUE(inbound.Remove(7));
  EXPECT_FALSE(inbound.Remove(7));
  EXPECT_FALSE(inbound.Contains(7));
  EXPECT_EQ(inbound.First(), 12);
  EXPECT_EQ(inbound.Count(), 2u);
  // Closing all: the first each time until none is left.
  while (const auto first = inbound.First()) inbound.Remove(*first);
  EXPECT_EQ(inbound.Count(), 0u);
}

TEST(InboundConnectionsTest, RefusesBeyondTheCapUntilOneCloses) {
  InboundConnections inbound;
  for (int id = 100; id < 100 + 64; ++id) ASSERT_TRUE(inbound.Add(id));
  EXPECT_TRUE(inbound.Full());
  EXPECT_FALSE(inbound.Add(500));
  EXPECT_EQ(inbound.Count(), 64u);
  EXPECT_FALSE(inbound.Contains(500));
  inbound.Remove(130);
  EXPECT_TRUE(inbound.Add(500));
  EXPECT_EQ(inbound.Ids().back(), 500);
  EXPECT_EQ(net::RefusedConnectionText("Source", "10.0.0.9", 50123),
            "Source.SocketAccept.WARNING: Refused the connection of IP=10.0.0.9, Port=50123: "
            "already 64 inbound connections!");
}

TEST(InboundConnectionsTest, RegistryKeysAndCountTexts) {
  EXPECT_EQ(net::RegistryKey(123), "Socket$000123");
  EXPECT_EQ(net::RegistryKey(0), "Socket$000000");
  EXPECT_EQ(net::RegistryKey(1234567), "Socket$1234567");
  EXPECT_EQ(net::CountChooserText("localhost:10000:SERVER", 0), "localhost:10000:SERVER (0)");
  EXPECT_EQ(net::CountChooserText("localhost:10000:SERVER", 12), "localhost:10000:SERVER (12)");
  const auto kind = ports::kind::kSIRAPv2;
  EXPECT_EQ(net::CountToolTip(kind, "localhost:10000:SERVER", 1),
            "SIRAPv2: localhost:10000:SERVER (currently 1 inbound connection)");
  EXPECT_EQ(net::CountToolTip(kind, "localhost:10000:SERVER", 0),
            "SIRAPv2: localhost:10000:SERVER (currently 0 inbound connections)");
  EXPECT_EQ(net::CountToolTip(ports::kind::kTcpIp, "localhost:12345:SERVER", 3),
            "TcpIp: localhost:12345:SERVER (currently 3 inbound connections)");
}

TEST(PeerNameCacheTest, LooksUpAgainOnlyAfterAMinute) {
  net::PeerNameCache cache;
  std::vector<std::string> lookups;
  const auto lookup = [&lookups](const std::string& dotted) {
    lookups.push_back(dotted);
    return dotted == "10.0.0.1" ? std::string("timing-pc") : std::string();
  };
  const double minute = 1.0 / 1440.0;
  const double t0 = 46000.5;
  EXPECT_EQ(cache.Name("10.0.0.1", t0, lookup), "timing-pc");
  EXPECT_EQ(cache.Name("10.0.0.1", t0 + 0.9 * minute, lookup), "timing-pc");
  EXPECT_EQ(lookups.size(), 1u);  // from the cache
  EXPECT_EQ(cache.Name("10.0.0.1", t0 + 1.1 * minute, lookup), "timing-pc");
  EXPECT_EQ(lookups.size(), 2u);  // a minute old: looked up again
  // A clock set back by more than a minute does not keep a name for ever.
  EXPECT_EQ(cache.Name("10.0.0.1", t0 - 2 * minute, lookup), "timing-pc");
  EXPECT_EQ(lookups.size(), 3u);
  // No name: "Unknown", cached like a name.
  EXPECT_EQ(cache.Name("10.0.0.2", t0 - 2 * minute, lookup), "Unknown");
  EXPECT_EQ(cache.Name("10.0.0.2", t0 - 2 * minute, lookup), "Unknown");
  EXPECT_EQ(lookups.size(), 4u);
}

TEST(PeerNameCacheTest, HoldsOnlyThePeersOfTheLastMinute) {
  net::PeerNameCache cache;
  const auto lookup = [](const std::string&) { return std::string("peer\0junk", 9); };
  const double minute = 1.0 / 1440.0;
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(cache.Name("10.0.1." + std::to_string(i), 46000.0 + 2 * i * minute, lookup), "peer");
  }
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace

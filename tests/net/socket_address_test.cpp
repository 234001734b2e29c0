/*
 * Tests how an address text of host, port and optional third part becomes a SocketAddress for a
 * target or a source, and how it reads back through DisplayText. It also covers which default text
 * each port kind gets and which hosts map to a fixed IPv4 address without lookup. The last tests
 * cover when a refused SIRAPv1 connect is retried on the other port, and the exact wording of the
 * socket log lines.
 */
#include "net/socket_address.h"

#include <gtest/gtest.h>

#include <vector>

#include "ports/port_kind.h"

namespace {

using net::ParseAddressText;
namespace kind = ports::kind;

TEST(SocketAddressTest, AddressTextsGiveHostPortAndMode) {
  struct Case {
    const char* text;
    // True parses for a source, which listens on every interface unless its third part is CLIENT.
    bool source;
    const char* host;
    int port;
    bool server;
    // Set only for a source whose third part is CLIENT, in any letter case and with blanks around
    // it.
    bool client_source;
    // What DisplayText gives: host, the port actually used, and CLIENT or SERVER.
    const char* display;
  };
  // A port that overflows, as in the twenty-digit case, falls back to 10000 like any other
  // out-of-range value, and parts after the third are ignored.
  const Case cases[] = {
      // Targets are clients of the host given.
      {"localhost:10001:0", false, "localhost", 10001, false, false, "localhost:10001:CLIENT"},
      {"timing-pc:10000", false, "timing-pc", 10000, false, false, "timing-pc:10000:CLIENT"},
      {"192.168.1.20:65535", false, "192.168.1.20", 65535, false, false,
       "192.168.1.20:65535:CLIENT"},
      {"host:1", false, "host", 1, false, false, "host:1:CLIENT"},
      // Blanks anywhere are removed before splitting.
      {" 10.0.0.5 : 4 000 : 0 ", false, "10.0.0.5", 4000, false, false, "10.0.0.5:4000:CLIENT"},
      {"\tmy host:12345", false, "myhost", 12345, false, false, "myhost:12345:CLIENT"},
      // Ports outside 1 to 65535, missing, empty or not a number: 10000.
      {"localhost:0", false, "localhost", 10000, false, false, "localhost:10000:CLIENT"},
      {"localhost:70000", false, "localhost", 10000, false, false, "localhost:10000:CLIENT"},
      {"localhost:65536", false, "localhost", 10000, false, false, "localhost:10000:CLIENT"},
      {"localhost:-5", false, "localhost", 10000, false, false, "localhost:10000:CLIENT"},
      {"localhost:99999999999999999999", false, "localhost", 10000, false, false,
       "localhost:10000:CLIENT"},
      {"localhost", false, "localhost", 10000, false, false, "localhost:10000:CLIENT"},
      {"localhost:", false, "localhost", 10000, false, false, "localhost:10000:CLIENT"},
      {"localhost:port", false, "localhost", 10000, false, false, "localhost:10000:CLIENT"},
      // The leading-number rule: a comment after the number is ignored.
      {"localhost:5000#x", false, "localhost", 5000, false, false, "localhost:5000:CLIENT"},
      {"", false, "", 10000, false, false, ":10000:CLIENT"},
      // A target's third part never makes it anything but a client.
      {"localhost:5000:SERVER", false, "localhost", 5000, false, false, "localhost:5000:CLIENT"},
      // A source listens on every interface whatever host is given ...
      {"myhost:5000", true, "localhost", 5000, true, false, "localhost:5000:SERVER"},
      {"myhost:5000:server", true, "localhost", 5000, true, false, "localhost:5000:SERVER"},
      {"myhost:5000:anything", true, "localhost", 5000, true, false, "localhost:5000:SERVER"},
      {"myhost", true, "localhost", 10000, true, false, "localhost:10000:SERVER"},
      // ... unless its third part is CLIENT, in any case.
      {"myhost:5000:client", true, "myhost", 5000, false, true, "myhost:5000:CLIENT"},
      {"myhost:5000: Client ", true, "myhost", 5000, false, true, "myhost:5000:CLIENT"},
      {"myhost:21968:CLIENT:extra", true, "myhost", 21968, false, true, "myhost:21968:CLIENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const net::SocketAddress address = ParseAddressText(c.text, c.source);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.server, c.server);
    EXPECT_EQ(address.client_source, c.client_source);
    EXPECT_EQ(net::DisplayText(address), c.display);
  }
}

// parts holds the blank-stripped text split at every colon, so a time written as 08:30 arrives as
// two parts and empty fields stay as empty strings.
TEST(SocketAddressTest, PartsKeepEveryFieldForTheKindsThatReadThem) {
  // A SIRAPv1 target reads its zero time from the third part.
  EXPECT_EQ(ParseAddressText("localhost : 10001 : 08:30", false).parts,
            (std::vector<std::string>{"localhost", "10001", "08", "30"}));
  EXPECT_EQ(ParseAddressText("a::", false).parts, (std::vector<std::string>{"a", "", ""}));
  // An empty text still gives one empty part, never an empty list.
  EXPECT_EQ(ParseAddressText("", false).parts, (std::vector<std::string>{""}));
}

// DefaultAddressText returns an optional: the FILE and ComSiEP kinds and the SIRAPv1 source get
// none.
TEST(SocketAddressTest, DefaultsByKindAndSide) {
  EXPECT_EQ(net::DefaultAddressText(kind::kSIRAPv1, false), "localhost:10001:0");
  EXPECT_EQ(net::DefaultAddressText(kind::kSIRAPv2, false), "localhost:10000");
  EXPECT_EQ(net::DefaultAddressText(kind::kSIRAPv2, true), "localhost:10000");
  EXPECT_EQ(net::DefaultAddressText(kind::kTcpIp, false), "localhost:12345");
  EXPECT_EQ(net::DefaultAddressText(kind::kTcpIp, true), "localhost:12345:SERVER");
  EXPECT_FALSE(net::DefaultAddressText(kind::kSIRAPv1, true));
  EXPECT_FALSE(net::DefaultAddressText(kind::kFILE, false));
  EXPECT_FALSE(net::DefaultAddressText(kind::kComSiEP, true));
  // Each default reads back as what it stands for.
  const auto tcp_source = ParseAddressText(*net::DefaultAddressText(kind::kTcpIp, true), true);
  // The TcpIp source default, with its SERVER part, parses back as listening on 12345.
  EXPECT_TRUE(tcp_source.server);
  EXPECT_EQ(tcp_source.port, 12345);
  EXPECT_EQ(ParseAddressText(*net::DefaultAddressText(kind::kSIRAPv1, false), false).port, 10001);
}

// FixedAddress maps a listening source to any interface and the name localhost, in any letter
// case, to loopback. Other names, and even a dotted loopback address, return nothing and go
// through name lookup.
TEST(SocketAddressTest, FixedAddressesNeedNoLookup) {
  EXPECT_EQ(net::FixedAddress(ParseAddressText("anyhost:5000", true)), host::kIpv4Any);
  EXPECT_EQ(net::FixedAddress(ParseAddressText("localhost:5000", false)), host::kIpv4Loopback);
  EXPECT_EQ(net::FixedAddress(ParseAddressText("LocalHost:5000:client", true)),
            host::kIpv4Loopback);
  EXPECT_FALSE(net::FixedAddress(ParseAddressText("timing-pc:5000", false)));
  EXPECT_FALSE(net::FixedAddress(ParseAddressText("127.0.0.1:5000", false)));  // resolved
}

// RefusedPortRetry offers the other of 10000 and 10001 only for a SIRAPv1 target on one of those
// two ports, and only while the third argument is false.
TEST(SocketAddressTest, RefusedSirapV1PortsAreRetriedOnceOnTheOtherSirapPort) {
  EXPECT_EQ(net::RefusedPortRetry(kind::kSIRAPv1, 10000, false), 10001);
  EXPECT_EQ(net::RefusedPortRetry(kind::kSIRAPv1, 10001, false), 10000);
  EXPECT_FALSE(net::RefusedPortRetry(kind::kSIRAPv1, 10002, false));
  EXPECT_FALSE(net::RefusedPortRetry(kind::kSIRAPv1, 9999, false));
  EXPECT_FALSE(net::RefusedPortRetry(kind::kSIRAPv1, 10001, true));  // one retry only
  EXPECT_FALSE(net::RefusedPortRetry(kind::kSIRAPv2, 10000, false));
  EXPECT_FALSE(net::RefusedPortRetry(kind::kTcpIp, 10001, false));
}

// Each log text starts with the slot name; a source given just a port shows host localhost with
// Mode SERVER.
TEST(SocketAddressTest, LogTexts) {
  EXPECT_EQ(net::SocketCreateText("Target2", ParseAddressText("timing-pc:10000", false),
                                  "192.168.1.20"),
            "Target2.SocketCreate: Host=timing-pc, IP=192.168.1.20, Port=10000, Mode=CLIENT");
  EXPECT_EQ(net::SocketCreateText("Source", ParseAddressText(":10000", true), "0.0.0.0"),
            "Source.SocketCreate: Host=localhost, IP=0.0.0.0, Port=10000, Mode=SERVER");
  EXPECT_EQ(net::RefusedPortRetryText("Target", 10000, 10001),
            "Target.SocketConnect: Failed to connect on port 10000, retrying on 10001...");
  // The port note names the INI section of the kind it is given.
  EXPECT_EQ(net::PortNumberNoteText(kind::kSIRAPv1),
            "NOTE: Possibly you need to define the correct port-number for the socket?\n"
            "Please read the comments in the INI-file (section [SIRAPv1]) for details!");
}

}  // namespace

#include "ports/port_chooser.h"

#include <gtest/gtest.h>

#include "ports/connection.h"
#include "ports/port_kind.h"

namespace {

using ports::SerialPortEntry;

const std::vector<SerialPortEntry> kPorts = {{"ttyS0", "Communications Port"},
                                              {"ttyUSB0", "SPORTident USB device #1234"},
                                              {"ttyUSB10", "Zeb.Duvuv / Gateway #4100"}};

bool AllKinds(std::int32_t) { return true; }

TEST(PortChooserTest, SourceListsThePortsThenTheSourceKinds) {
  ui::ChooserList list = ports::BuildChooserList(0, kPorts, "", AllKinds);
  const std::vector<std::string> expected = {
      "ttyS0: Communications Port",
      "ttyUSB0: SPORTident USB device #1234",
      "ttyUSB10: Zeb.Duvuv / Gateway #4100",
      "ROCread: WebClient for Zeb.Duvuv/Mobile",
      "SiLive: WebClient for SPORTident Live API",
      "SIRAPv2: Server to receive SIRAP punches",
      "TcpIp: Server to receive TCP/IP punches",
  };
  EXPECT_EQ(list.entries, expected);
  EXPECT_EQ(list.selected, -1);
  // Choosing an entry connects the kind it names: a port's entry is a serial line.
  for (const std::string& entry : list.entries) {
    const std::int32_t kind = ports::Connection::KindFromChooserText(0, entry);
    EXPECT_EQ(kind == ports::kind::kComSiEP, entry.rfind("tty", 0) == 0) << entry;
    EXPECT_NE(kind, ports::kind::kInvalid) << entry;
  }
}

TEST(PortChooserTest, RememberedEntryIsSelected) {
  struct Case {
    const char* why;
    int slot;
    const char* remembered;
    std::vector<std::string> entries;  // the serial part and the remembered kind's place
    int selected;
  };
  const std::string s0 = "ttyS0: Communications Port";
  const std::string u0 = "ttyUSB0: SPORTident USB device #1234";
  const std::string u10 = "ttyUSB10: Zeb.Duvuv / Gateway #4100";
  const Case cases[] = {
      {"a present port", 1, "ttyUSB0: SPORTident USB device #1234", {s0, u0, u10}, 1},
      {"an absent port keeps its place", 1, "ttyUSB2: SPORTident USB device #77",
       {s0, u0, "ttyUSB2: SPORTident USB device #77", u10}, 2},
      {"another device on a present port", 1, "ttyUSB0: FTDI cable",
       {s0, u0, "ttyUSB0: FTDI cable", u10}, 2},
      {"a full path (a pseudo-terminal)", 0, "/dev/pts/3", {"/dev/pts/3", s0, u0, u10}, 0},
      {"a port without a number", 0, "ttyGPS: receiver", {s0, u0, u10, "ttyGPS: receiver"}, 3},
  };
  for (const Case& c : cases) {
    ui::ChooserList list = ports::BuildChooserList(c.slot, kPorts, c.remembered, AllKinds);
    std::vector<std::string> serial(list.entries.begin(), list.entries.begin() + c.entries.size());
    EXPECT_EQ(serial, c.entries) << c.why;
    EXPECT_EQ(list.selected, c.selected) << c.why;
    EXPECT_EQ(list.entries.at(list.selected), c.remembered) << c.why;
  }
}

TEST(PortChooserTest, RememberedAddressReplacesItsKindsLabel) {
  ui::ChooserList list = ports::BuildChooserList(2, {}, "tcpip: timing-pc:12345", AllKinds);
  const std::vector<std::string> expected = {
      "SIRAPv1: Client for OE/OS2003, OLA, MeOS",
      "SIRAPv2: Client for OE2010/OS2010",
      "tcpip: timing-pc:12345",
      "FILE: Write punches to a file",
      "SendKeys: Send punches as keyboard input",
      "ShellExec: Execute shell commands",
      "ODBC: Execute SQL database commands",
      "WebClient: Execute http-requests",
  };
  EXPECT_EQ(list.entries, expected);
  EXPECT_EQ(list.selected, 2);
  // A source kind remembered for a target names no port and no target kind.
  list = ports::BuildChooserList(1, {}, "ROCread: WebClient for Zeb.Duvuv/Mobile", AllKinds);
  EXPECT_EQ(list.selected, -1);
  EXPECT_EQ(list.entries.size(), expected.size());
}

TEST(PortChooserTest, OnlyOfferedKindsAreListed) {
  auto offered = [](std::int32_t code) {
    return code == ports::kind::kFILE || code == ports::kind::kTcpIp;
  };
  ui::ChooserList list = ports::BuildChooserList(1, kPorts, "ShellExec: echo %ChipNr%", offered);
  const std::vector<std::string> expected = {
      "ttyS0: Communications Port", "ttyUSB0: SPORTident USB device #1234",
      "ttyUSB10: Zeb.Duvuv / Gateway #4100", "TcpIp: Send punches over a TCP/IP socket",
      "FILE: Write punches to a file"};
  EXPECT_EQ(list.entries, expected);
  EXPECT_EQ(list.selected, -1);
  EXPECT_EQ(ports::PortListText(kPorts),
            "ttyS0: Communications Port; ttyUSB0: SPORTident USB device #1234; "
            "ttyUSB10: Zeb.Duvuv / Gateway #4100");
}

}  // namespace

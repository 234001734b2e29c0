// Socket targets of the real program under faults an operator meets at an event: the peer on
// loopback is a test socket, the settings file is changed while the target is connected.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/tcp_socket.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using host::TcpSocket;
using testing_support::ProgramDriver;
using testing_support::TempFolder;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A peer listening on a free loopback port that takes one connection.
struct Peer {
  Peer() { EXPECT_EQ(listener.Listen(host::kIpv4Loopback, 0, 4), 0); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(listener.LocalPort()); }
  bool Accept() {
    host::Ipv4Address address{};
    std::uint16_t port = 0;
    const auto end = steady_clock::now() + std::chrono::seconds(5);
    while (steady_clock::now() < end) {
      if (listener.Accept(connection, address, port) == 0) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
  // What comes within `ms` up to the first line feed.
  std::string Line(int ms = 3000) {
    std::string got;
    bool closed = false;
    const auto end = steady_clock::now() + milliseconds(ms);
    while (got.find('\n') == std::string::npos && !closed && steady_clock::now() < end) {
      connection.Receive(got, 4096, closed);
      std::this_thread::sleep_for(milliseconds(5));
    }
    return got;
  }
  TcpSocket listener;
  TcpSocket connection;
};

std::string TextTargetIni(const std::string& address, const std::string& punch_output) {
  return "[TcpIp]\nTarget=" + address + "\nBinMode=NO\n" + punch_output +
         "[TestPunch]\nChipNr=1234\nCodeNr=31\nTimeStamp=2024-05-01 10:00:00\n"
         "[GetModeFromCodeNr]\n31=CONTROL\n";
}

TEST(AppSocketFaults, ATextTargetWhosePunchOutputIsRemovedWhileConnectedSendsTheDefaultLine) {
  TempFolder folder;
  Peer peer;
  folder.Write("Zeb_Duvuv.ini", TextTargetIni(peer.Address(), "PunchOutput=P;%ChipNr%%NewLine%\n"));
  ProgramDriver p(ZEB_PROGRAM, {"--headless", "--dir", folder.path()});
  ASSERT_TRUE(p.WaitFor("READY")) << p.output();
  p.SendLine(":connect 1 TcpIp: Send punches over a TCP/IP socket");
  ASSERT_TRUE(peer.Accept()) << p.output();
  ASSERT_TRUE(p.WaitFor("Target.TcpIp: Connected to")) << p.output();
  p.SendLine(":test 1");
  EXPECT_EQ(peer.Line(), "P;1234\r\n") << p.output();

  // The operator rewrites the settings file without the key: the punch still goes out, in
  // the line the key stands for when it is missing (never as nothing, counted as sent).
  folder.Write("Zeb_Duvuv.ini", TextTargetIni(peer.Address(), ""));
  p.SendLine(":test 1");
  EXPECT_TRUE(peer.Line().starts_with("1;1234;31; CN;ONL;0; ")) << p.output();
}

}  // namespace

// Faults of the socket targets with the real program on loopback: the peer of each target
// kind stops and starts again while punches flow, and a text-mode peer that never answers
// does not hold up a FILE target of the same program.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/hex.h"
#include "support/ini_edit.h"
#include "support/loopback.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::CountOf;
using runtime::HexDump;
using testing_support::FreePort;
using testing_support::LoopbackConnection;
using testing_support::LoopbackListener;
using testing_support::ProgramDriver;
using testing_support::SetIniValue;
using testing_support::TempFolder;

std::unique_ptr<ProgramDriver> StartProgram(const TempFolder& folder) {
  return std::make_unique<ProgramDriver>(
      ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
}

// The chip number in what a peer of each kind receives per punch.
int SirapChip(const std::string& m) {
  const std::size_t at = m.size() - 15 + 3;
  return static_cast<unsigned char>(m[at]) | static_cast<unsigned char>(m[at + 1]) << 8 |
         static_cast<unsigned char>(m[at + 2]) << 16;
}
int D3modChip(const std::string& m) {
  // WAKEUP STX D3 0D CN1 CN0 SI3 SI2 SI1 SI0 ...: chips above 499999 are plain 24-bit numbers.
  if (m.size() != 20) return -1;
  return static_cast<unsigned char>(m[7]) << 16 | static_cast<unsigned char>(m[8]) << 8 |
         static_cast<unsigned char>(m[9]);
}
int TextChip(const std::string& line) { return std::atoi(line.c_str()); }

// A peer of one target kind: what it reads per punch, the chip in it, and its answer.
struct PeerKind {
  const char* name;
  const char* chooser;
  const char* settings;  // {port} is the peer's port
  std::function<std::string(LoopbackConnection&)> read_punch;
  std::function<int(const std::string&)> chip;
  bool answers;  // text mode with PunchExpect: answers "OK <chip>"
};

TEST(SocketFaults, EachTargetKindReconnectsToItsPeerAndDeliversEveryPunchAfterItIsBack) {
  const PeerKind kinds[] = {
      {"SIRAPv1", "SIRAPv1: Client for OE/OS2003, OLA, MeOS", "[SIRAPv1]\nTarget=127.0.0.1:{}:0\n",
       [](LoopbackConnection& c) { return c.Read(15); }, SirapChip, false},
      {"SIRAPv2", "SIRAPv2: Client for OE2010/OS2010", "[SIRAPv2]\nTarget=127.0.0.1:{}\n",
       [](LoopbackConnection& c) { return c.Read(36); }, SirapChip, false},
      {"TcpIp text", "TcpIp: Send punches over a TCP/IP socket",
       "[TcpIp]\nTarget=127.0.0.1:{}\nBinMode=NO\nPunchOutput=%ChipNr%;%CodeNr%%NewLine%\n"
       "PunchExpect=OK %ChipNr%\n",
       [](LoopbackConnection& c) { return c.ReadUntil("\r\n"); }, TextChip, true},
      {"TcpIp binary", "TcpIp: Send punches over a TCP/IP socket",
       "[TcpIp]\nTarget=127.0.0.1:{}\nBinMode=YES\n",
       [](LoopbackConnection& c) { return c.Read(20); }, D3modChip, false},
  };
  for (const PeerKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const int port = FreePort();
    auto server = std::make_unique<LoopbackListener>(port);
    ASSERT_TRUE(server->ok());
    TempFolder folder;
    folder.Write("Zeb_Duvuv.ini",
                 fmt::format("[LastUsed]\nTarget={}\n", kind.chooser) +
                     fmt::format(fmt::runtime(kind.settings), port) +
                     "[TestPunch]\nChipNr=1\nCodeNr=31\nTimeStamp=2024-05-04 10:00:00\n");
    auto program = StartProgram(folder);
    LoopbackConnection peer = server->Accept();
    ASSERT_TRUE(peer.ok()) << program->output();
    ASSERT_TRUE(program->WaitFor("READY")) << program->output();

    // Chips from 600000 on: plain 24-bit numbers in a D3mod record too.
    int next_chip = 600001;
    auto punch = [&](LoopbackConnection& to) {
      const int chip = next_chip++;
      SetIniValue(folder.File("Zeb_Duvuv.ini"), "TestPunch", "ChipNr", std::to_string(chip));
      program->SendLine(":test 1");
      const std::string got = kind.read_punch(to);
      EXPECT_EQ(kind.chip(got), chip) << HexDump(got, true) << "\n" << program->output();
      if (kind.answers) to.Write(fmt::format("OK {}\r\n", chip));
    };
    for (int i = 0; i < 3; ++i) punch(peer);

    // The peer stops and starts again on the same port, between two punches.
    peer.Close();
    server.reset();
    server = std::make_unique<LoopbackListener>(port);
    ASSERT_TRUE(server->ok());
    // The next punches reach the new peer: the first one through the reconnect.
    SetIniValue(folder.File("Zeb_Duvuv.ini"), "TestPunch", "ChipNr", std::to_string(next_chip));
    program->SendLine(":test 1");
    LoopbackConnection back = server->Accept();
    ASSERT_TRUE(back.ok()) << program->output();
    const std::string first = kind.read_punch(back);
    EXPECT_EQ(kind.chip(first), next_chip) << HexDump(first, true) << "\n" << program->output();
    if (kind.answers) back.Write(fmt::format("OK {}\r\n", next_chip));
    ++next_chip;
    EXPECT_NE(program->output().find("attempting auto-reconnect"), std::string::npos)
        << program->output();
    for (int i = 0; i < 5; ++i) punch(back);
    EXPECT_EQ(program->output().find("Received response did not match"), std::string::npos)
        << program->output();

    program->SendLine(":quit");
    EXPECT_EQ(program->WaitForExit(), 0) << program->output();
  }
}

TEST(SocketFaults, ASilentTextPeerHoldsUpOnlyItsOwnTargetAndGetsTheRestInOrderAfterItCameBack) {
  // Target: TcpIp text mode expecting an answer the peer does not give; Target2: FILE.
  const int port = FreePort();
  LoopbackListener server(port);
  ASSERT_TRUE(server.ok());
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini",
               fmt::format("[Config]\nTargets=2\n[LastUsed]\nTarget=TcpIp: Send punches over a TCP/IP socket\n"
                           "Target2=FILE: Write punches to a file\n"
                           "[TcpIp]\nTarget=127.0.0.1:{}\nBinMode=NO\n"
                           "PunchOutput=%ChipNr%%NewLine%\nPunchExpect=OK %ChipNr%\n"
                           "[GetModeFromCodeNr]\n31=CONTROL\n"
                           "[FILE]\nFilePath=p.txt\nOutput=%ChipNr%%NewLine%\n",
                           port));
  auto program = StartProgram(folder);
  LoopbackConnection peer = server.Accept();
  ASSERT_TRUE(peer.ok()) << program->output();
  ASSERT_TRUE(program->WaitFor("Target2.FILE: Connected to")) << program->output();
  ASSERT_TRUE(program->WaitFor("READY")) << program->output();

  // Ten typed punches go to both targets while the peer keeps silent about the first.
  constexpr int kPunches = 10;
  std::string expected_file;
  for (int i = 0; i < kPunches; ++i) {
    const int chip = 700001 + i;
    expected_file += fmt::format("{}\r\n", chip);
    ASSERT_TRUE(program->TypePunch(fmt::format("#{},31,10:07:{:02}", chip, i))) << program->output();
  }
  // The FILE target has every punch before the silent peer's answer time ran out once (that
  // ends with the mismatch warning), and the peer has only the first line: the others wait
  // behind the one in flight.
  std::string file;
  for (int i = 0; i < 100 && file != expected_file; ++i) {
    program->WaitFor("\n", 50);
    file = folder.Exists("p.txt") ? folder.Read("p.txt") : "";
  }
  EXPECT_EQ(file, expected_file);
  EXPECT_EQ(program->output().find("Received response did not match"), std::string::npos)
      << "the FILE target waited for the silent peer:\n"
      << program->output();
  EXPECT_EQ(peer.ReadUntil("\r\n"), "700001\r\n");
  EXPECT_EQ(peer.Read(1, 100), "") << "a punch went out before the answer to the one before";

  // Now the peer answers three punches: the punches that waited follow, in order, each after
  // the answer to the one before. It takes the fourth and goes away without an answer.
  auto line = [](int i) { return fmt::format("{}\r\n", 700001 + i); };
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      EXPECT_EQ(peer.ReadUntil("\r\n"), line(i));
    }
    EXPECT_EQ(peer.Read(1, 100), "") << "a punch went out before the answer to the one before";
    peer.Write(fmt::format("OK {}\r\n", 700001 + i));
  }
  EXPECT_EQ(peer.ReadUntil("\r\n"), line(3));
  peer.Close();
  server.Close();
  // The peer comes back: the rest reach it through the reconnect, still one at a time.
  ASSERT_TRUE(server.Listen(port));
  LoopbackConnection back = server.Accept();
  ASSERT_TRUE(back.ok()) << program->output();
  for (int i = 4; i < kPunches; ++i) {
    EXPECT_EQ(back.ReadUntil("\r\n"), line(i)) << program->output();
    EXPECT_EQ(back.Read(1, 100), "") << "a punch went out before the answer to the one before";
    back.Write(fmt::format("OK {}\r\n", 700001 + i));
  }
  program->WaitFor("no such line", 300);
  // The fourth punch, taken but not answered, is the only one warned about.
  EXPECT_EQ(CountOf(program->output(), "Received response did not match"), 1u) << program->output();
  EXPECT_NE(program->output().find("attempting auto-reconnect"), std::string::npos);
  EXPECT_EQ(folder.Read("p.txt"), expected_file);
  program->SendLine(":quit");
  EXPECT_EQ(program->WaitForExit(), 0) << program->output();
}

}  // namespace

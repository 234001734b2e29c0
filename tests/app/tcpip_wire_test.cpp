// TcpIp on loopback with the real program: a text-mode target talking to a test server that
// answers as configured or not.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ini_edit.h"
#include "support/loopback.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using testing_support::FreePort;
using testing_support::LoopbackConnection;
using testing_support::LoopbackListener;
using testing_support::ProgramDriver;
using testing_support::SetIniValue;
using testing_support::TempFolder;

constexpr char kMismatch[] =
    "Target.SocketRecv.WARNING: Received response did not match the expected message!";

std::unique_ptr<ProgramDriver> StartProgram(const TempFolder& folder) {
  return std::make_unique<ProgramDriver>(
      ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
}

void Quit(ProgramDriver& program, bool source_connected) {
  program.SendLine(":quit");
  if (source_connected && program.WaitFor("Do you really wish to quit?")) program.SendLine("y");
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();
}

void TestPunch(ProgramDriver& program, const TempFolder& folder, int chip, int code,
               const std::string& stamp) {
  const std::string ini = folder.File("Zeb_Duvuv.ini");
  SetIniValue(ini, "TestPunch", "ChipNr", std::to_string(chip));
  SetIniValue(ini, "TestPunch", "CodeNr", std::to_string(code));
  SetIniValue(ini, "TestPunch", "TimeStamp", stamp);
  program.SendLine(":test 1");
  // Taken (and the settings read) before they change again.
  EXPECT_TRUE(program.WaitFor(fmt::format("Target.TestPunch: ChipNr={},", chip))) << program.output();
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TcpIpWire, TextTargetSendsItsLinesAndWarnsOfAnswersThatDoNotMatch) {
  // The server's answer to the connect text, and for each punch whether it answers as
  // expected ("OK <chip>") or not.
  struct Case {
    const char* connect_answer;
    bool connect_matches;
  };
  const Case cases[] = {{"WELCOME to the test\r\n", true}, {"GO AWAY\r\n", false}};
  const bool punch_matches[] = {true, false, true, true, false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect_answer);
    const int port = FreePort();
    LoopbackListener server(port);
    ASSERT_TRUE(server.ok());
    TempFolder folder;
    folder.Write("Zeb_Duvuv.ini",
                 fmt::format("[Config]\nDebug=YES\n[LastUsed]\nTarget=TcpIp: Send punches over a TCP/IP socket\n"
                             "[TcpIp]\nTarget=127.0.0.1:{}\nBinMode=NO\nConnectOutput=HELLO\n"
                             "ConnectExpect=WELCOME\nPunchOutput=%ChipNr%;%CodeNr%;%PunchTime%%NewLine%\n"
                             "PunchExpect=OK %ChipNr%\n"
                             "[TestPunch]\nChipNr=1\nCodeNr=31\nTimeStamp=NOW\n",
                             port));
    auto program = StartProgram(folder);
    LoopbackConnection peer = server.Accept();
    ASSERT_TRUE(peer.ok()) << program->output();
    EXPECT_EQ(peer.Read(5), "HELLO");
    ASSERT_TRUE(peer.Write(c.connect_answer));
    ASSERT_TRUE(program->WaitFor("Target.TcpIp: Activated TextMode!")) << program->output();
    ASSERT_TRUE(program->WaitFor("READY")) << program->output();

    int mismatches = c.connect_matches ? 0 : 1;
    for (int i = 0; i < 5; ++i) {
      const int chip = 5001 + i;
      TestPunch(*program, folder, chip, 31 + i, fmt::format("2024-05-04 10:0{}:00", i));
      EXPECT_EQ(peer.ReadUntil("\r\n"), fmt::format("{};{};10:0{}:00\r\n", chip, 31 + i, i));
      // A wrong answer as long as the right one: an answer shorter than the expected text is
      // waited on for the whole answer time.
      ASSERT_TRUE(peer.Write((punch_matches[i] ? "OK " : "NO ") + fmt::format("{}\r\n", chip)));
      if (!punch_matches[i]) ++mismatches;
    }
    // One warning per answer that does not match, none for the others.
    for (int i = 0; i < 100 && Count(program->output(), kMismatch) < static_cast<std::size_t>(mismatches); ++i)
      program->WaitFor("no such line", 50);
    program->WaitFor("no such line", 300);
    EXPECT_EQ(Count(program->output(), kMismatch), static_cast<std::size_t>(mismatches))
        << program->output();
    EXPECT_EQ(program->output().find("Target Status: last punch failed!"), std::string::npos)
        << program->output();
    Quit(*program, false);
    EXPECT_TRUE(peer.WaitClosed());
  }
}

}  // namespace

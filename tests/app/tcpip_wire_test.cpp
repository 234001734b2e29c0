// TcpIp on loopback with the real program: a text-mode target talking to a test server that
// answers as configured or not, a binary target feeding a second running program whose
// TcpIp source writes to a FILE target, and the "EthRS" heartbeats of a serial-to-Ethernet
// converter at the source.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/punch_record.h"
#include "host/clock.h"
#include "host/date.h"
#include "runtime/hex.h"
#include "si/si_codec.h"
#include "si/si_frame.h"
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

// The lines of a file (CR LF ends) once it has `want` of them, or what it has after `ms`.
std::vector<std::string> WaitForLines(ProgramDriver& program, const TempFolder& folder,
                                      const std::string& name, std::size_t want, int ms = 10000) {
  std::vector<std::string> lines;
  for (int waited = 0;; waited += 50) {
    lines.clear();
    const std::string text = folder.Exists(name) ? folder.Read(name) : "";
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      lines.push_back(text.substr(start, end - start));
    if (lines.size() >= want || waited >= ms) return lines;
    program.WaitFor("\n", 50);
  }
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
    for (int i = 0; i < 100 && CountOf(program->output(), kMismatch) < static_cast<std::size_t>(mismatches); ++i)
      program->WaitFor("no such line", 50);
    program->WaitFor("no such line", 300);
    EXPECT_EQ(CountOf(program->output(), kMismatch), static_cast<std::size_t>(mismatches))
        << program->output();
    EXPECT_EQ(program->output().find("Target Status: last punch failed!"), std::string::npos)
        << program->output();
    Quit(*program, false);
    EXPECT_TRUE(peer.WaitClosed());
  }
}

// A program whose TcpIp source listens on `port` and writes every punch to "p.txt".
std::string ReceiverIni(int port, bool debug) {
  return fmt::format("[Config]\nDebug={}\n[LastUsed]\nSource=TcpIp: Server to receive TCP/IP punches\n"
                     "Target=FILE: Write punches to a file\n"
                     "[TcpIp]\nSource=localhost:{}\n"
                     "[FILE]\nFilePath=p.txt\n"
                     "Output=%ChipNr%;%CodeNr%;%StationModeNum%;%PunchTime%.%PunchSubSec%%NewLine%\n",
                     debug ? "YES" : "NO", port);
}

TEST(TcpIpWire, BinaryTargetFeedsASecondProgramThroughItsTcpIpSource) {
  const int port = FreePort();
  TempFolder receiver_folder;
  receiver_folder.Write("Zeb_Duvuv.ini", ReceiverIni(port, false));
  auto receiver = StartProgram(receiver_folder);
  ASSERT_TRUE(receiver->WaitFor("Target.FILE: Connected to")) << receiver->output();
  ASSERT_TRUE(receiver->WaitFor("READY")) << receiver->output();

  TempFolder sender_folder;
  sender_folder.Write("Zeb_Duvuv.ini",
                      fmt::format("[LastUsed]\nTarget=TcpIp: Send punches over a TCP/IP socket\n"
                                  "[TcpIp]\nTarget=127.0.0.1:{}\nBinMode=YES\n"
                                  "[GetModeFromCodeNr]\n100=FINISH\n101=START\n"
                                  "[TestPunch]\nChipNr=1\nCodeNr=31\nTimeStamp=NOW\n",
                                  port));
  auto sender = StartProgram(sender_folder);
  ASSERT_TRUE(sender->WaitFor("Target.TcpIp: Activated BinMode! (D3mod-over-TcpIp)"))
      << sender->output();
  ASSERT_TRUE(sender->WaitFor("READY")) << sender->output();
  ASSERT_TRUE(receiver->WaitFor("Source.SocketAccept")) << receiver->output();

  // Punches of today (the record carries the day of the week) with their station modes and
  // sub-seconds; chips of the SI-Card 5 range and beyond.
  struct Punch {
    int chip;
    int code;
    const char* time;
    const char* line;  // in the receiver's FILE target
  };
  const Punch punches[] = {
      {12345, 31, "09:15:00", "12345;31;0;09:15:00.000"},
      {500001, 100, "13:00:07.500", "500001;100;4;13:00:07.500"},
      {2100345, 101, "00:00:01", "2100345;101;3;00:00:01.000"},
      {16777215, 511, "23:59:58.250", "16777215;511;0;23:59:58.250"},
  };
  for (const Punch& punch : punches) {
    TestPunch(*sender, sender_folder, punch.chip, punch.code, punch.time);
    ASSERT_TRUE(sender->WaitFor("Target: Punch sent!")) << sender->output();
  }
  // A burst: the same chip on twenty codes, as fast as the sender takes them.
  SetIniValue(sender_folder.File("Zeb_Duvuv.ini"), "TestPunch", "ChipNr", "777");
  SetIniValue(sender_folder.File("Zeb_Duvuv.ini"), "TestPunch", "TimeStamp", "08:00:00");
  for (int i = 0; i < 20; ++i) {
    SetIniValue(sender_folder.File("Zeb_Duvuv.ini"), "TestPunch", "CodeNr", std::to_string(200 + i));
    sender->SendLine(":test 1");
    ASSERT_TRUE(sender->WaitFor("Target.TestPunch: ChipNr=777, CodeNr=" + std::to_string(200 + i)))
        << sender->output();
  }

  const std::size_t want = std::size(punches) + 20;
  std::vector<std::string> lines = WaitForLines(*receiver, receiver_folder, "p.txt", want);
  receiver->WaitFor("no such line", 300);
  lines = WaitForLines(*receiver, receiver_folder, "p.txt", want, 0);
  ASSERT_EQ(lines.size(), want) << receiver->output();
  for (std::size_t i = 0; i < std::size(punches); ++i) EXPECT_EQ(lines[i], punches[i].line);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(lines[std::size(punches) + i], fmt::format("777;{};0;08:00:00.000", 200 + i));
  EXPECT_EQ(receiver->output().find("Discarding remaining buffer"), std::string::npos)
      << receiver->output();

  Quit(*sender, false);
  Quit(*receiver, true);
}

TEST(TcpIpWire, SourceTakesTheRecordsOfSeveralConvertersSplitAndJoined) {
  const int port = FreePort();
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", ReceiverIni(port, false));
  auto program = StartProgram(folder);
  ASSERT_TRUE(program->WaitFor("READY")) << program->output();

  // Three converters with ten records each: A cut every 7 bytes, B five records in each
  // write, C a heartbeat before every other record in the same write.
  constexpr int kEach = 10;
  const double today = std::floor(host::SystemClock().Now());
  std::string streams[3];
  std::vector<std::size_t> writes[3];
  std::multiset<std::string> expected;
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < kEach; ++i) {
      core::PunchRecord punch;
      punch.ChipNr = 510000 + c * 1000 + i;
      punch.CodeNr = 40 + c;
      punch.StationMode = 2;
      punch.PunchTime = today + host::TimeFromHms(0, 3, i);
      expected.insert(fmt::format("{};{};2;00:03:{:02}.000", punch.ChipNr, punch.CodeNr, i));
      const std::string record = si::BuildTransRec(punch, true, true, 0);
      if (c == 2 && i % 2 == 0) {
        writes[c].push_back(5 + record.size());
        streams[c] += "EthRS";
      } else if (c == 2) {
        writes[c].push_back(record.size());
      }
      streams[c] += record;
    }
  }
  for (std::size_t left = streams[0].size(); left > 0; left -= std::min<std::size_t>(left, 7))
    writes[0].push_back(std::min<std::size_t>(left, 7));
  writes[1] = {streams[1].size() / 2, streams[1].size() / 2};

  std::vector<LoopbackConnection> converters;
  for (int c = 0; c < 3; ++c) {
    converters.push_back(LoopbackConnection::Connect(port));
    ASSERT_TRUE(converters.back().ok());
  }
  std::size_t sent[3] = {0, 0, 0};
  std::size_t next[3] = {0, 0, 0};
  for (bool more = true; more;) {
    more = false;
    for (int c = 0; c < 3; ++c) {
      if (next[c] == writes[c].size()) continue;
      const std::size_t size = writes[c][next[c]++];
      ASSERT_TRUE(converters[static_cast<std::size_t>(c)].Write(streams[c].substr(sent[c], size)));
      sent[c] += size;
      more = true;
    }
    program->WaitFor("no such line", 3);
  }

  std::vector<std::string> lines = WaitForLines(*program, folder, "p.txt", expected.size());
  program->WaitFor("no such line", 300);
  lines = WaitForLines(*program, folder, "p.txt", expected.size(), 0);
  EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected) << program->output();
  // Each converter's records in the order it sent them.
  std::map<std::string, std::string> last;
  for (const auto& line : lines) {
    std::string& before = last[line.substr(0, 3)];
    EXPECT_LT(before, line);
    before = line;
  }
  EXPECT_EQ(program->output().find("Discarding remaining buffer"), std::string::npos)
      << program->output();
  converters.clear();
  Quit(*program, true);
}

TEST(TcpIpWire, EthRSHeartbeatsAskForAPingOnlyAfterASilence) {
  const int port = FreePort();
  TempFolder folder;
  // Without the long-term watchdog, whose first minute tick would ask for a ping of its own.
  folder.Write("Zeb_Duvuv.ini", ReceiverIni(port, true) + "[Heartbeat]\nLongTerm=0\n");
  auto program = StartProgram(folder);
  ASSERT_TRUE(program->WaitFor("READY")) << program->output();
  LoopbackConnection converter = LoopbackConnection::Connect(port);
  ASSERT_TRUE(converter.ok()) << program->output();
  ASSERT_TRUE(program->WaitFor("Source.SocketAccept")) << program->output();

  const std::string heartbeat_line =
      "Source.SocketCheck: Received heartbeat ping from Serial2Ethernet";
  // The first heartbeat of a converter never heard of makes the ping due: the program asks
  // the station behind it for its system values (0x83, 53 bytes from 0).
  ASSERT_TRUE(converter.Write("EthRS"));
  ASSERT_TRUE(program->WaitFor(heartbeat_line)) << program->output();
  ASSERT_TRUE(program->WaitFor("Source.Heartbeat: Sending ping")) << program->output();
  std::string request = converter.Read(1, 3000);
  if (request == "\xFF") request = converter.Read(1, 500);  // a WAKEUP byte before the frame
  request += converter.Read(7, 500);
  const std::string body("\x83\x02\x00\x35", 4);
  EXPECT_EQ(HexDump(request, false),
            HexDump("\x02" + body + si::WriteBigEndian(si::Crc(body), 2) + "\x03", false));

  // Heard a moment ago: the next heartbeat only refreshes the entry, and a heartbeat with a
  // record behind it in the same write is a heartbeat and a punch.
  ASSERT_TRUE(converter.Write("EthRS"));
  ASSERT_TRUE(program->WaitFor(heartbeat_line)) << program->output();
  core::PunchRecord punch;
  punch.ChipNr = 500123;
  punch.CodeNr = 44;
  punch.StationMode = 2;
  punch.PunchTime = std::floor(host::SystemClock().Now()) + host::TimeFromHms(0, 2, 0);
  punch.PunchSubSec = 128;
  ASSERT_TRUE(converter.Write("EthRS" + si::BuildTransRec(punch, true, true, 0)));
  ASSERT_TRUE(program->WaitFor(heartbeat_line)) << program->output();
  std::vector<std::string> lines = WaitForLines(*program, folder, "p.txt", 1);
  ASSERT_EQ(lines.size(), 1u) << program->output();
  EXPECT_EQ(lines[0], "500123;44;2;00:02:00.500");
  EXPECT_EQ(CountOf(program->output(), "Source.Heartbeat: Sending ping"), 1u) << program->output();
  EXPECT_EQ(converter.Read(1, 300), "") << "a second ping";
  EXPECT_EQ(program->output().find("Discarding remaining buffer"), std::string::npos)
      << program->output();

  converter.Close();
  Quit(*program, true);
}

}  // namespace

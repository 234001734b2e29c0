// SIRAP on loopback with the real program: SIRAPv1 and SIRAPv2 targets deliver to test
// servers that check every byte of each message, a SIRAPv1 target refused on 10000 retries
// on 10001, and the SIRAPv2 source takes the messages of several clients at once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/date.h"
#include "runtime/hex.h"
#include "support/ini_edit.h"
#include "support/loopback.h"
#include "support/program_driver.h"
#include "support/temp_folder.h"

namespace {

using runtime::HexDump;
using testing_support::CountOf;
using testing_support::FreePort;
using testing_support::LoopbackConnection;
using testing_support::LoopbackListener;
using testing_support::ProgramDriver;
using testing_support::SetIniValue;
using testing_support::TempFolder;

// The 15 bytes of a SIRAP punch message, field by field (little-endian).
std::string SirapBytes(int code, int chip, int day, std::uint32_t time) {
  std::string m(15, '\0');
  m[1] = static_cast<char>(code & 0xFF);
  m[2] = static_cast<char>((code >> 8) & 0xFF);
  for (int i = 0; i < 3; ++i) m[3 + i] = static_cast<char>((chip >> (8 * i)) & 0xFF);
  m[7] = static_cast<char>(day);
  for (int i = 0; i < 4; ++i) m[11 + i] = static_cast<char>((time >> (8 * i)) & 0xFF);
  return m;
}

// The 21-byte version 2 sender header with `name`.
std::string SirapHeader(const std::string& name) {
  std::string h(21, '\0');
  h[0] = static_cast<char>(name.size());
  h.replace(1, name.size(), name);
  return h;
}

std::size_t TodaysLogSize(const TempFolder& folder) {
  return folder.Read(host::FormatYmd(host::SystemClock().Now()) + " Zeb_Duvuv.log").size();
}

std::unique_ptr<ProgramDriver> StartProgram(const TempFolder& folder) {
  return std::make_unique<ProgramDriver>(
      ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
}

void Quit(ProgramDriver& program, bool source_connected) {
  program.SendLine(":quit");
  if (source_connected && program.WaitFor("Do you really wish to quit?")) program.SendLine("y");
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();
}

// Sends a test punch to target `slot` with the given chip, code and time stamp.
void TestPunch(ProgramDriver& program, const TempFolder& folder, int slot, int chip, int code,
               const std::string& stamp) {
  const std::string ini = folder.File("Zeb_Duvuv.ini");
  SetIniValue(ini, "TestPunch", "ChipNr", std::to_string(chip));
  SetIniValue(ini, "TestPunch", "CodeNr", std::to_string(code));
  SetIniValue(ini, "TestPunch", "TimeStamp", stamp);
  program.SendLine(fmt::format(":test {}", slot));
  // Taken (and the settings read) before they change again.
  const std::string slot_name = slot == 1 ? "Target" : fmt::format("Target{}", slot);
  EXPECT_TRUE(program.WaitFor(fmt::format("{}.TestPunch: ChipNr={},", slot_name, chip)))
      << program.output();
}

TEST(SirapWire, TargetsSendEveryByteOfTheirMessages) {
  // Five targets: version, zero time of the address (3600 s on Target), translation setting.
  struct Target {
    int version;
    const char* third_part;
    const char* translate;  // empty: not set (automatic)
    bool translates;        // what the automatic rule or the setting gives on a free port
    bool zero_hour;
  };
  const Target targets[] = {
      {1, ":3600", "", true, true},    // Target: automatic, on for ports other than 10000/1
      {1, "", "NO", false, false},     // Target2
      {2, "", "", true, false},        // Target3: automatic, always on for version 2
      {2, "", "off", false, false},    // Target4
      {1, ":-5", "YES", true, false},  // Target5: a negative zero time counts as 0
  };
  constexpr int kTargets = 5;

  // The punches, and what each field must be: the day byte (0 = Sunday, 0xFF no date) and
  // the time field of version 1 (tenths) with zero time 0 and 01:00:00, and of version 2
  // (hundredths). A finish punch goes out as 999 where the target translates.
  struct Punch {
    int chip;
    int code;
    const char* stamp;
    bool finish;
    int v1_day;
    std::uint32_t v1_time;
    int v1_zero_day;
    std::uint32_t v1_zero_time;
    int v2_day;
    std::uint32_t v2_time;
  };
  const Punch punches[] = {
      // Saturday 10:00:00 and 128/256 s: 50 hundredths.
      {123456, 31, "2024-05-04 10:00:00.500", false, 6, 360005, 6, 324005, 6, 3600050},
      // Code 100 is a finish station ([GetModeFromCodeNr]); 64/256 s: 25 hundredths.
      {600001, 100, "2024-05-04 10:00:00.250", true, 6, 360002, 6, 324002, 6, 3600025},
      // Unknown mode and a code up to 30 counts as finish; 253/256 s stay before midnight.
      {600002, 30, "2024-05-05 23:59:59.990", true, 0, 863999, 0, 827999, 0, 8639998},
      // No date: day 0xFF, the time kept (the zero time is not taken off).
      {16777215, 511, "2000-01-01 00:00:05", false, 0xFF, 50, 0xFF, 50, 0xFF, 500},
      // No date and no time; code 10 is a finish station by default.
      {1, 10, "2000-01-01 00:00:00", true, 0xFF, 36000001, 0xFF, 36000001, 0xFF, 360000001},
      // The zero time takes a punch after midnight back to the day before.
      {7, 31, "2024-05-04 00:30:00", false, 6, 18000, 5, 846000, 6, 180000},
  };

  TempFolder folder;
  std::vector<std::unique_ptr<LoopbackListener>> servers;
  std::string ini = "[Config]\nTargets=5\nDebug=YES\n[GetModeFromCodeNr]\n100=FINISH\n[LastUsed]\n";
  std::string addresses[2];
  std::string overrides;
  for (int t = 0; t < kTargets; ++t) {
    const Target& target = targets[t];
    const int port = FreePort();
    servers.push_back(std::make_unique<LoopbackListener>(port));
    ASSERT_TRUE(servers.back()->ok()) << port;
    const std::string slot = t == 0 ? "Target" : fmt::format("Target{}", t + 1);
    const std::string kind = target.version == 1 ? "SIRAPv1" : "SIRAPv2";
    ini += slot + "=" +
           (target.version == 1 ? "SIRAPv1: Client for OE/OS2003, OLA, MeOS"
                                : "SIRAPv2: Client for OE2010/OS2010") +
           "\n";
    addresses[target.version - 1] +=
        fmt::format("{}=127.0.0.1:{}{}\n", slot, port, target.third_part);
    if (*target.translate)
      overrides += fmt::format("[{}@{}]\nTranslateCN<31to999={}\n", kind, slot, target.translate);
  }
  ini += "[SIRAPv1]\n" + addresses[0] + "[SIRAPv2]\n" + addresses[1] + overrides +
         "[TestPunch]\nChipNr=1\nCodeNr=31\nTimeStamp=NOW\n";
  folder.Write("Zeb_Duvuv.ini", ini);

  auto program = StartProgram(folder);
  std::vector<LoopbackConnection> peers;
  for (auto& server : servers) {
    peers.push_back(server->Accept());
    ASSERT_TRUE(peers.back().ok()) << program->output();
  }
  ASSERT_TRUE(program->WaitFor("READY")) << program->output();
  // The version 1 zero times as the chooser shows them.
  EXPECT_NE(program->output().find("Target.SIRAPv1: ZeroTime=01:00:00"), std::string::npos)
      << program->output();
  EXPECT_NE(program->output().find("Target5.SIRAPv1: ZeroTime=00:00:00"), std::string::npos);

  for (const Punch& punch : punches) {
    for (int t = 0; t < kTargets; ++t) {
      const Target& target = targets[t];
      SCOPED_TRACE(fmt::format("chip {} at {} to Target{}", punch.chip, punch.stamp, t + 1));
      TestPunch(*program, folder, t + 1, punch.chip, punch.code, punch.stamp);
      const int code = target.translates && punch.finish ? 999 : punch.code;
      std::string expected;
      if (target.version == 2) {
        expected =
            SirapHeader("Zeb.Duvuv") + SirapBytes(code, punch.chip, punch.v2_day, punch.v2_time);
      } else if (target.zero_hour) {
        expected = SirapBytes(code, punch.chip, punch.v1_zero_day, punch.v1_zero_time);
      } else {
        expected = SirapBytes(code, punch.chip, punch.v1_day, punch.v1_time);
      }
      EXPECT_EQ(HexDump(peers[t].Read(expected.size()), false), HexDump(expected, false));
    }
  }
  // Nothing more than the messages came.
  for (auto& peer : peers) EXPECT_EQ(peer.Read(1, 200), "");
  Quit(*program, false);
  // Disconnecting closes every target's connection.
  for (auto& peer : peers) EXPECT_TRUE(peer.WaitClosed());
}

TEST(SirapWire, SirapV1TargetRefusedOn10000RetriesOn10001) {
  // Needs the ports 10000 (nobody listening) and 10001 (free to listen on) of this machine.
  if (!testing_support::PortIsFree(10000) || !testing_support::PortIsFree(10001))
    GTEST_SKIP() << "ports 10000 and 10001 are in use on this machine";
  LoopbackListener server(10001);
  ASSERT_TRUE(server.ok());
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini",
               "[LastUsed]\nTarget=SIRAPv1: Client for OE/OS2003, OLA, MeOS\n"
               "[SIRAPv1]\nTarget=localhost:10000:0\n"
               "[TestPunch]\nChipNr=1\nCodeNr=31\nTimeStamp=NOW\n");
  auto program = StartProgram(folder);
  ASSERT_TRUE(program->WaitFor(
      "Target.SocketConnect: Failed to connect on port 10000, retrying on 10001..."))
      << program->output();
  LoopbackConnection peer = server.Accept();
  ASSERT_TRUE(peer.ok()) << program->output();
  ASSERT_TRUE(program->WaitFor("READY")) << program->output();
  // On 10001 the automatic rule leaves finish codes alone: code 10 (finish) stays 10.
  TestPunch(*program, folder, 1, 4242, 10, "2024-05-04 10:00:00");
  EXPECT_EQ(HexDump(peer.Read(15), false), HexDump(SirapBytes(10, 4242, 6, 360000), false));
  Quit(*program, false);
}

TEST(SirapWire, APeerOnItsWayOutGetsNoMorePunchesTheNextGoesThroughAReconnect) {
  // The peer shuts its sending side and reads what is still on the way, as event software
  // does when it stops: a SIRAP target never reads, yet writes nothing more into that
  // connection and delivers the next punch on a new one.
  const int port = FreePort();
  LoopbackListener server(port);
  ASSERT_TRUE(server.ok());
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini", fmt::format("[LastUsed]\nTarget=SIRAPv1: Client for OE/OS2003, "
                                            "OLA, MeOS\n[SIRAPv1]\nTarget=127.0.0.1:{}:0\n"
                                            "[TestPunch]\nChipNr=1\nCodeNr=31\nTimeStamp=NOW\n",
                                            port));
  auto program = StartProgram(folder);
  LoopbackConnection peer = server.Accept();
  ASSERT_TRUE(peer.ok()) << program->output();
  ASSERT_TRUE(program->WaitFor("READY")) << program->output();
  TestPunch(*program, folder, 1, 4242, 31, "2024-05-04 10:00:00");
  EXPECT_EQ(HexDump(peer.Read(15), false), HexDump(SirapBytes(31, 4242, 6, 360000), false));

  ASSERT_TRUE(peer.ShutdownWrite());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TestPunch(*program, folder, 1, 4243, 31, "2024-05-04 10:00:01");
  LoopbackConnection back = server.Accept();
  ASSERT_TRUE(back.ok()) << program->output();
  EXPECT_EQ(HexDump(back.Read(15), false), HexDump(SirapBytes(31, 4243, 6, 360010), false))
      << program->output();
  // The old connection got its end and nothing more.
  EXPECT_EQ(peer.Read(15, 2000), "");
  EXPECT_TRUE(peer.WaitClosed(100));
  Quit(*program, false);
}

// A client of the program's SIRAPv2 source and the messages it sends, as one byte stream.
struct SirapClient {
  LoopbackConnection connection;
  std::string stream;
  std::vector<std::size_t> writes;  // the sizes of its writes, in turn
  std::size_t sent = 0;
  std::size_t next_write = 0;
};

TEST(SirapWire, SourceTakesEveryMessageOfSeveralClientsOnce) {
  const int port = FreePort();
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini",
               fmt::format("[LastUsed]\nSource=SIRAPv2: Server to receive SIRAP punches\n"
                           "Target=FILE: Write punches to a file\n"
                           "[SIRAPv2]\nSource=somehost:{}\n"
                           "[FILE]\nFilePath=p.txt\n"
                           "Output=%ChipNr%;%CodeNr%;%PunchTime%.%PunchSubSec%%NewLine%\n",
                           port));
  auto program = StartProgram(folder);
  ASSERT_TRUE(program->WaitFor("Target.FILE: Connected to")) << program->output();
  ASSERT_TRUE(program->WaitFor("READY")) << program->output();

  // Today's day byte and times early today, one second apart per message, with half a
  // second: 00:01:00.5 on.
  const int day = host::DayOfWeek(host::SystemClock().Now()) - 1;
  std::vector<std::string> expected;
  auto message = [&](int version, int chip, int code, int n, const std::string& sender) {
    const int seconds = 60 + n;
    expected.push_back(fmt::format("{};{};{:02}:{:02}:{:02}.500", chip, code, seconds / 3600,
                                   seconds / 60 % 60, seconds % 60));
    if (version == 1) return SirapBytes(code, chip, day, seconds * 10 + 5);
    return SirapHeader(sender) + SirapBytes(code, chip, day, seconds * 100 + 50);
  };

  constexpr int kEach = 24;
  std::vector<SirapClient> clients(4);
  for (int i = 0; i < kEach; ++i) {
    // A: version 1, every message split in three writes.
    clients[0].stream += message(1, 100001 + i, 31 + i % 5, i, "");
    for (std::size_t w : {7, 5, 3}) clients[0].writes.push_back(w);
    // B: version 2 from other event software, four messages joined in each write.
    clients[1].stream += message(2, 200001 + i, 41, i, "MeOS");
    if (i % 4 == 3) clients[1].writes.push_back(4 * 36);
    // C: version 1, two messages in each write (once read as one version 2 message).
    clients[2].stream += message(1, 300001 + i, 51, i, "");
    if (i % 2 == 1) clients[2].writes.push_back(30);
    // D: version 1 and 2 in turn, the stream cut every 17 bytes.
    clients[3].stream += message(i % 2 == 0 ? 2 : 1, 400001 + i, 61, i, "Zeb.Duvuv");
  }
  for (std::size_t left = clients[3].stream.size(); left > 0;
       left -= std::min<std::size_t>(left, 17))
    clients[3].writes.push_back(std::min<std::size_t>(left, 17));

  for (auto& client : clients) {
    client.connection = LoopbackConnection::Connect(port);
    ASSERT_TRUE(client.connection.ok()) << program->output();
  }
  // Another client goes away in the middle of a message: its part is dropped with an error,
  // the others are not disturbed.
  LoopbackConnection quitter = LoopbackConnection::Connect(port);
  ASSERT_TRUE(quitter.ok());
  ASSERT_TRUE(quitter.Write(SirapHeader("MeOS") + SirapBytes(31, 999999, day, 6000).substr(0, 7)));
  // The clients write in turn, a little apart, so that the program reads the pieces apart.
  for (bool more = true; more;) {
    more = false;
    for (auto& client : clients) {
      if (client.next_write == client.writes.size()) continue;
      const std::size_t size = client.writes[client.next_write++];
      ASSERT_TRUE(client.connection.Write(client.stream.substr(client.sent, size)));
      client.sent += size;
      more = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    if (quitter.ok()) quitter.Close();
  }
  for (auto& client : clients) ASSERT_EQ(client.sent, client.stream.size());

  const std::size_t want = expected.size();
  std::vector<std::string> lines;
  for (int tries = 0; tries < 300; ++tries) {
    lines.clear();
    const std::string text = folder.Exists("p.txt") ? folder.Read("p.txt") : "";
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      lines.push_back(text.substr(start, end - start));
    if (lines.size() >= want) break;
    program->WaitFor("\n", 50);
  }
  program->WaitFor("no such line", 500);  // anything doubled arrives meanwhile
  lines.clear();
  const std::string text = folder.Read("p.txt");
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    lines.push_back(text.substr(start, end - start));

  // Every message exactly once, and each client's in the order it sent them.
  std::multiset<std::string> got(lines.begin(), lines.end());
  std::multiset<std::string> sent(expected.begin(), expected.end());
  std::vector<std::string> missing, extra;
  std::set_difference(sent.begin(), sent.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), sent.begin(), sent.end(), std::back_inserter(extra));
  EXPECT_EQ(lines.size(), want);
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << missing.front();
  EXPECT_TRUE(extra.empty()) << extra.size() << " doubled or wrong, first " << extra.front();
  std::map<char, std::string> last;
  for (const auto& line : lines) {
    std::string& before = last[line[0]];
    EXPECT_LT(before, line) << "out of order";
    before = line;
  }
  // One error: the message cut short by the client that went away.
  EXPECT_EQ(CountOf(program->output(), "Source.ERROR: Incomplete or unknown SIRAP-message!"), 1u)
      << program->output();
  EXPECT_EQ(CountOf(program->output(), "Source.ERROR"), 1u) << program->output();

  // The source shows the clients as connected; closing them is taken quietly.
  for (auto& client : clients) client.connection.Close();
  Quit(*program, true);
}

TEST(SirapWire, TwoProgramsChainedOverSirapV1AndV2) {
  // The receiver's SIRAPv2 source takes both targets of the sender.
  const int port = FreePort();
  TempFolder receiver_folder;
  receiver_folder.Write("Zeb_Duvuv.ini",
                        fmt::format("[LastUsed]\nSource=SIRAPv2: Server to receive SIRAP punches\n"
                                    "Target=FILE: Write punches to a file\n"
                                    "[SIRAPv2]\nSource=localhost:{}\n"
                                    "[FILE]\nFilePath=p.txt\n"
                                    "Output=%ChipNr%;%CodeNr%;%PunchTime%.%PunchSubSec%%NewLine%\n",
                                    port));
  auto receiver = StartProgram(receiver_folder);
  ASSERT_TRUE(receiver->WaitFor("READY")) << receiver->output();
  TempFolder sender_folder;
  sender_folder.Write(
      "Zeb_Duvuv.ini",
      fmt::format("[Config]\nTargets=2\n"
                  "[LastUsed]\nTarget=SIRAPv1: Client for OE/OS2003, OLA, MeOS\n"
                  "Target2=SIRAPv2: Client for OE2010/OS2010\n"
                  "[SIRAPv1]\nTarget=127.0.0.1:{0}:0\n[SIRAPv2]\nTarget2=127.0.0.1:{0}\n"
                  "[TestPunch]\nChipNr=1\nCodeNr=31\nTimeStamp=NOW\n",
                  port));
  auto sender = StartProgram(sender_folder);
  ASSERT_TRUE(sender->WaitFor("READY")) << sender->output();

  // Today's punches (the messages carry only the day of the week); version 1 keeps whole
  // tenths, version 2 whole hundredths (cut, not rounded: .700 is 179/256 s, 0.6992 s); the
  // finish code 10 arrives as 999.
  struct Punch {
    int slot;
    int chip;
    int code;
    const char* time;
    const char* line;
  };
  const Punch punches[] = {
      {1, 111111, 31, "00:10:00.500", "111111;31;00:10:00.500"},
      {2, 222222, 31, "00:10:00.250", "222222;31;00:10:00.250"},
      {1, 111112, 10, "00:11:01.700", "111112;999;00:11:01.601"},
      {2, 222223, 10, "00:11:01.700", "222223;999;00:11:01.691"},
      {2, 16777215, 511, "00:12:00", "16777215;511;00:12:00.000"},
  };
  std::multiset<std::string> expected;
  for (const Punch& punch : punches) {
    TestPunch(*sender, sender_folder, punch.slot, punch.chip, punch.code, punch.time);
    expected.insert(punch.line);
  }
  // The two connections' punches may arrive interleaved in any order.
  std::multiset<std::string> got;
  for (int i = 0; i < 200 && got.size() < expected.size(); ++i) {
    receiver->WaitFor("\n", 50);
    const std::string text = receiver_folder.Exists("p.txt") ? receiver_folder.Read("p.txt") : "";
    got.clear();
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      got.insert(text.substr(start, end - start));
  }
  EXPECT_EQ(got, expected) << receiver->output();
  Quit(*sender, false);
  Quit(*receiver, true);
}

TEST(SirapWire, SourceRefusesThe65thClientAndAGarbageClientStarvesNoOther) {
  const int port = FreePort();
  TempFolder folder;
  folder.Write("Zeb_Duvuv.ini",
               fmt::format("[LastUsed]\nSource=SIRAPv2: Server to receive SIRAP punches\n"
                           "Target=FILE: Write punches to a file\n"
                           "[SIRAPv2]\nSource=localhost:{}\n"
                           "[FILE]\nFilePath=p.txt\nOutput=%ChipNr%;%CodeNr%%NewLine%\n",
                           port));
  auto program = StartProgram(folder);
  ASSERT_TRUE(program->WaitFor("READY")) << program->output();

  // 64 clients are taken; the 65th is refused with a warning and closed.
  std::vector<LoopbackConnection> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(LoopbackConnection::Connect(port));
    ASSERT_TRUE(clients.back().ok());
    ASSERT_TRUE(program->WaitFor("Source.SocketAccept: Host=")) << i << "\n" << program->output();
  }
  LoopbackConnection refused = LoopbackConnection::Connect(port);
  ASSERT_TRUE(
      program->WaitFor("Source.SocketAccept.WARNING: Refused the connection of "
                       "IP=127.0.0.1"))
      << program->output();
  EXPECT_TRUE(refused.WaitClosed());

  // Client 0 sends garbage without end (4 MiB, from a thread of its own, while the program's
  // output is read here) while client 1 sends punches: every punch arrives.
  const int day = host::DayOfWeek(host::SystemClock().Now()) - 1;
  constexpr std::size_t kGarbage = 4 << 20;
  std::thread garbage_writer([&clients] {
    const std::string garbage(64 * 1024, '\xEE');
    for (std::size_t sent = 0; sent < kGarbage; sent += garbage.size())
      if (!clients[0].Write(garbage)) return;
  });
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const int chip = 900001 + i;
    clients[1].Write(SirapHeader("MeOS") + SirapBytes(31, chip, day, (60 + i) * 100));
    expected += fmt::format("{};31\r\n", chip);
    program->WaitFor("no such line", 20);
  }
  std::string file;
  // Up to a minute: the 4 MiB of garbage is read and dropped meanwhile, slowly on a busy machine.
  for (int i = 0; i < 1200 && file != expected; ++i) {
    program->WaitFor("\n", 50);
    file = folder.Exists("p.txt") ? folder.Read("p.txt") : "";
  }
  EXPECT_EQ(file, expected);
  while (program->WaitFor("\n", 500)) {
  }
  garbage_writer.join();
  // The garbage is reported, not kept.
  EXPECT_NE(program->output().find("Incomplete or unknown SIRAP-message"), std::string::npos);
  const std::size_t log_size = TodaysLogSize(folder);
  std::printf("garbage sent %zu bytes; output %zu bytes, log %zu bytes\n", kGarbage,
              program->output().size(), log_size);
  EXPECT_LT(program->output().size(), kGarbage);

  clients.clear();
  Quit(*program, true);
}

}  // namespace

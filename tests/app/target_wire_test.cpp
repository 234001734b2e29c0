// The program as a master station for event software: a test client on the far end of
// ComSiEP/ComSiBP targets (pseudo-terminals) sends the event software's requests and reads
// the replies and the punches, while a simulated station punches on the source.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/date.h"
#include "runtime/hex.h"
#include "si/si_codec.h"
#include "si/si_frame.h"
#include "support/program_driver.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"

namespace {

using runtime::HexDump;
using runtime::ParseHexImage;
using testing_support::ProgramDriver;
using testing_support::PtyPair;
using testing_support::TempFolder;

struct Station {
  explicit Station(std::vector<std::string> options) : driver(ZEB_STATION_SIM, options) {
    path = testing_support::StationPtyPath(driver);
  }
  ProgramDriver driver;
  std::string path;
};

// The bytes of a record after its framing (STX ... ETX, DLE escapes removed for a base record).
std::string Unframe(const std::string& frame) {
  if (frame.size() < 2 || frame.front() != '\x02' || frame.back() != '\x03') return {};
  return si::Unescape(frame.substr(1, frame.size() - 2));
}

struct TargetWireTest : ::testing::Test {
  void SetUp() override {
    station = std::make_unique<Station>(std::vector<std::string>{"--code", "31", "--mode", "2"});
    ASSERT_FALSE(station->path.empty()) << station->driver.output();
    ASSERT_TRUE(event_software.ok() && bp_software.ok());
    folder.Write("Zeb_Duvuv.ini",
                 "[Config]\nTargets=2\n[LastUsed]\nSource=" + station->path +
                     "\nTarget=" + event_software.slave_path() + "\nTarget2=" + bp_software.slave_path() +
                     "\n[TinyMesh]\nQueryOnConnect=NO\n[TestPunch]\nCodeNr=31\n"
                     "[GetModeFromCodeNr]\n31=CONTROL\n32=FINISH\n");
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    ASSERT_TRUE(Sees("Target2.ComSiEP: Connected to")) << program->output();
    ASSERT_TRUE(Sees("READY")) << program->output();
  }
  void TearDown() override {
    if (!program) return;
    program->SendLine(":quit");
    if (program->WaitFor("Do you really wish to quit?")) program->SendLine("y");
    EXPECT_EQ(program->WaitForExit(), 0) << program->output();
  }
  bool Sees(const std::string& text) { return program->WaitFor(text, 10000); }

  // Sends a request (hex) and returns what comes back within the time, as hex.
  std::string Ask(PtyPair& pty, const std::string& request, std::size_t reply_size) {
    pty.WriteMaster(ParseHexImage(request));
    return HexDump(pty.ReadMaster(reply_size, 3000), false);
  }
  void TypePunch(const std::string& text) {
    ASSERT_TRUE(program->TypePunch(text)) << program->output();
  }
  // A base-protocol frame: up to the first ETX that no DLE escapes.
  std::string ReadBaseFrame(PtyPair& pty) {
    std::string frame;
    for (bool escaped = false;;) {
      std::string byte = pty.ReadMaster(1, 5000);
      if (byte.empty()) return frame;
      frame += byte;
      if (!escaped && byte[0] == '\x03' && frame.size() > 1) return frame;
      escaped = !escaped && byte[0] == '\x10';
    }
  }
  // The D3mod record of a punch: WAKEUP, frame, right CRC; its 13 parameter bytes as hex.
  std::string D3Params(PtyPair& pty) {
    const std::string frame = pty.ReadMaster(20, 5000);
    if (frame.size() != 20 || frame.substr(0, 4) != std::string("\xFF\x02\xD3\x0D", 4) ||
        frame.back() != '\x03')
      return "bad frame: " + HexDump(frame, true);
    const std::string body = frame.substr(2, 15);
    const auto crc = static_cast<std::uint16_t>(si::ReadBigEndian(frame, 17, 2));
    if (crc != si::Crc(body)) return "bad CRC: " + HexDump(frame, true);
    return HexDump(body.substr(2), false);
  }
  // TD TH TL TSS of a punch logged as "ChipNr=<chip>, ..., Time=hh:mm:ss.zzz" today.
  std::string SiTimeOf(std::int32_t chip) {
    const std::string key = fmt::format("Source.EC_TransRec.AutoSend: ChipNr={}, ", chip);
    const std::string& out = program->output();
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return "no punch " + std::to_string(chip);
    const std::string time = out.substr(out.find("Time=", at) + 5, 12);
    const double seconds = std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 +
                           std::stoi(time.substr(6, 2));
    const int milliseconds = std::stoi(time.substr(9, 3));
    const double today = std::floor(host::SystemClock().Now());
    const int sub = (milliseconds * 256 + 999) / 1000;  // the logged time is cut to ms
    return HexDump(si::EncodeSiTime(today + seconds / host::kSecondsPerDay, sub, 0), false);
  }

  TempFolder folder;
  PtyPair event_software;  // Target: the extended protocol
  PtyPair bp_software;     // Target2: becomes a base-protocol target
  std::unique_ptr<Station> station;
  std::unique_ptr<ProgramDriver> program;
};

// Today's TD byte of a time in the morning (bit 0 clear) and the day of week.
std::string MorningTd() {
  return fmt::format("{:02X}", (host::DayOfWeek(host::SystemClock().Now()) - 1) << 1);
}

TEST_F(TargetWireTest, EventSoftwareGetsItsRepliesAndThePunchesAsD3modRecords) {
  PtyPair& es = event_software;
  struct Case {
    const char* request;
    const char* reply;
  };
  // Station code 31 ([TestPunch] CodeNr), the SRR access point's image (no chip view).
  const Case requests[] = {
      {"02 83 02 00 07 BC 05 03", "02 83 0A 00 1F 00 00 00 30 39 00 34 35 7D D5 03"},
      {"02 83 02 70 10 9C 71 03",
       "02 83 13 00 1F 70 2E 02 1F FF FF FF FF FF FF FF FF FF FF FF FF FF AE 5D 03"},
      {"FF 02 83 02 7C 10 B4 71 03", "02 83 07 00 1F 7C FF FF FF FF 72 77 03"},
      {"02 82 02 34 01 10 11 03", "02 82 03 00 1F 34 9C 41 03"},
      {"02 F0 01 53 73 0A 03", "02 F0 03 00 1F 4D 0D 55 03"},
      {"02 F1 00 F1 00 03", "02 F1 03 00 1F 4D 99 56 03"},
      {"02 F6 07 18 05 03 0B 0E 10 80 3C 19 03", "02 F6 09 00 1F 18 05 03 0B 0E 10 80 BE 9E 03"},
      {"02 F9 01 02 14 0A 03", "02 F9 02 00 1F 74 42 03"},
      {"02 F5 00 F5 00 03", "02 F5 02 00 1F 84 42 03"},
      {"02 E7 01 00 52 0A 03", "15"},
  };
  for (const Case& c : requests) {
    const std::size_t size = ParseHexImage(c.reply).size();
    EXPECT_EQ(Ask(es, c.request, size), c.reply) << c.request;
  }
  ASSERT_TRUE(Sees("Target.EC_GetSysVal.Request: MemOffset=0x7C, NumBytes=16")) << program->output();
  ASSERT_TRUE(Sees("Target.ERROR: Unknown SI-instruction 0xE7!")) << program->output();

  // GetTime: today's date, then the time of the request.
  es.WriteMaster(ParseHexImage("02 F7 00 F7 00 03"));
  const std::string get_time = es.ReadMaster(15, 3000);
  ASSERT_EQ(get_time.size(), 15u) << HexDump(get_time, true);
  EXPECT_EQ(HexDump(get_time.substr(0, 5), false), "02 F7 09 00 1F");
  const host::DateTimeParts today = host::SplitDateTime(host::SystemClock().Now());
  EXPECT_EQ(HexDump(get_time.substr(5, 3), false),
            fmt::format("{:02X} {:02X} {:02X}", today.year % 100, today.month, today.day));
  EXPECT_EQ(si::ReadBigEndian(get_time, 12, 2), si::Crc(get_time.substr(1, 11)));

  // A punch of the station, then one typed, between requests.
  station->driver.SendLine("punch 600001 31 2");
  EXPECT_EQ(D3Params(es).substr(0, 17), "80 1F 00 09 27 C1");
  // The typed punch: chip 1200345 (type byte 1), code 32, finish (mode 4), 10:07:03.
  TypePunch("#1200345,32,10:07:03");
  EXPECT_EQ(D3Params(es), "80 20 01 12 50 D9 " + MorningTd() + " 8E 47 00 44 00 01");
  EXPECT_EQ(Ask(es, "02 F1 00 F1 00 03", 9), "02 F1 03 00 1F 4D 99 56 03");

  // A request split around a punch and glued to the next one, after garbage and a WAKEUP.
  es.WriteMaster(ParseHexImage("41 54 0D FF 02 83 02"));
  station->driver.SendLine("punch 600002 31 2");
  const std::string d3 = D3Params(es);
  EXPECT_EQ(d3.substr(0, 17), "80 1F 00 09 27 C2") << d3;
  ASSERT_TRUE(Sees("Target: Punch sent! (EC_TransRec.Mod, ChipNr=600002")) << program->output();
  EXPECT_EQ(Ask(es, "70 10 9C 71 03 02 F5 00 F5 00 03", 25 + 8),
            "02 83 13 00 1F 70 2E 02 1F FF FF FF FF FF FF FF FF FF FF FF FF FF AE 5D 03 "
            "02 F5 02 00 1F 84 42 03");
  // The punches' time is the station's: TD TH TL TSS as the program logged them.
  EXPECT_EQ(d3.substr(18, 11), SiTimeOf(600002)) << d3;
  EXPECT_EQ(d3.substr(d3.size() - 8), "42 00 01");

  // Base requests: ignored, and the target speaks the base protocol until the next
  // extended request.
  EXPECT_EQ(Ask(es, "02 70 4D 03", 1), "");
  ASSERT_TRUE(Sees("Target: Set to BaseProtocol mode")) << program->output();
  EXPECT_EQ(Ask(es, "02 F1 00 F1 00 03", 9), "02 F1 03 00 1F 4D 99 56 03");
  ASSERT_TRUE(Sees("Target: Set to ExtendedProtocol mode")) << program->output();
}

TEST_F(TargetWireTest, BaseProtocolTargetGetsEscapedBaseRecordsWithCodesCappedAt255) {
  PtyPair& bp = bp_software;
  EXPECT_EQ(Ask(bp, "FF 02 70 4D 03", 1), "");
  ASSERT_TRUE(Sees("Target2: Set to BaseProtocol mode")) << program->output();

  // Code 300 from the station: D3mod on the extended target, code byte 255 on the base one.
  station->driver.SendLine("punch 600003 300 2");
  EXPECT_EQ(D3Params(event_software).substr(0, 17), "81 2C 00 09 27 C3");
  const std::string frame = ReadBaseFrame(bp);
  const std::string record = Unframe(frame);
  ASSERT_EQ(record.size(), 12u) << HexDump(frame, true);
  // 0x53, TD, code, chip (three bytes), 0x00, TH TL, 1/20 s, CRC over the ten bytes before.
  EXPECT_EQ(HexDump(record.substr(0, 1), false), "53");
  EXPECT_EQ(HexDump(record.substr(2, 5), false), "FF 09 27 C3 00") << HexDump(frame, true);
  EXPECT_EQ(si::ReadBigEndian(record, 10, 2), si::Crc(record.substr(0, 10)));
  // Every byte below 0x20 after the instruction went out behind a DLE.
  EXPECT_EQ(si::Unescape(frame.substr(1, frame.size() - 2)), record);
  EXPECT_NE(frame.find(std::string("\x10\x09", 2)), std::string::npos) << HexDump(frame, true);

  // A typed punch at 10:07:03: the whole record is known.
  TypePunch("#600004,32,10:07:03");
  D3Params(event_software);
  std::string typed = ReadBaseFrame(bp);
  const std::string expected_record =
      ParseHexImage("53" + MorningTd() + "20 09 27 C4 00 8E 47 00");
  std::string with_crc = expected_record + si::WriteBigEndian(si::Crc(expected_record), 2);
  EXPECT_EQ(HexDump(Unframe(typed), false), HexDump(with_crc, false));
  EXPECT_EQ(HexDump(typed, false), HexDump("\x02" + si::Escape(with_crc) + "\x03", false));

  // An extended request makes it an extended target again: D3mod records from then on.
  // No system-value request yet: the station has code 1.
  EXPECT_EQ(Ask(bp, "02 F1 00 F1 00 03", 9), "02 F1 03 00 01 4D 99 12 03");
  station->driver.SendLine("punch 600005 31 2");
  EXPECT_EQ(D3Params(bp).substr(0, 17), "80 1F 00 09 27 C5");
}

}  // namespace

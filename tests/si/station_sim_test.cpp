// The station simulator of tools/station_sim: its protocol functions over bytes, and the
// built program answering on its pseudo-terminal.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "host/date.h"
#include "runtime/hex.h"
#include "si/si_codec.h"
#include "si/si_frame.h"
#include "support/program_driver.h"
#include "../../tools/station_sim/tinymesh.h"

// The simulator is a program of its own; its protocol part is compiled in here (the card
// tests of station_sim_cards_test.cpp use it too).
#include "../../tools/station_sim/card_memory.cpp"
#include "../../tools/station_sim/card_station.cpp"
#include "../../tools/station_sim/station.cpp"

namespace {

using station_sim::Damage;
using station_sim::DamageKind;
using station_sim::Model;
using station_sim::Protocol;
using station_sim::Request;
using station_sim::Station;
using station_sim::StationConfig;

// Each int is narrowed to one char, so values from 0x80 to 0xFF, such as 0x83, land as that raw
// byte; this lets the tests spell frames as hex lists.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// Reads the byte as unsigned, so 0x83 compares as 131 rather than a negative char; at() throws
// past the end instead of reading beyond it.
int At(std::string_view bytes, std::size_t position) {
  return static_cast<unsigned char>(bytes.at(position));
}

// The message of an extended frame STX instruction length parameters CRC ETX, after
// checking length, CRC and ETX; empty when any of them is wrong.
std::string CheckedMessage(std::string_view frame) {
  // Six bytes is the smallest frame: STX, instruction, length, two CRC bytes, ETX, with no
  // parameters.
  if (frame.size() < 6 || At(frame, 0) != si::kSTX || At(frame, frame.size() - 1) != si::kETX) {
    return {};
  }
  std::size_t length = At(frame, 2);
  // Example: a read with three parameter bytes has length 3 and must be exactly 9 bytes long.
  if (frame.size() != length + 6) return {};
  std::string_view body = frame.substr(1, length + 2);
  // The CRC covers instruction, length and parameters, and sits big-endian right after them at 3 +
  // length. The returned message drops the length byte, leaving instruction plus parameters.
  if (si::Crc(body) != si::ReadBigEndian(frame, length + 3, 2)) return {};
  return std::string(body.substr(0, 1)) + std::string(body.substr(2));
}

// The message of a base frame STX escaped-message ETX.
std::string BaseMessage(std::string_view frame) {
  if (frame.size() < 3 || At(frame, 0) != si::kSTX || At(frame, frame.size() - 1) != si::kETX) {
    return {};
  }
  // No CRC is checked here. The byte after STX is kept as is, and everything up to ETX is
  // unescaped.
  return std::string(frame.substr(1, 1)) + si::Unescape(frame.substr(2, frame.size() - 3));
}

// Code 31 shows up in the expected bytes as 0x1F, and serial 123456 is read back from the memory
// image.
StationConfig Config(Model model, Protocol protocol) {
  StationConfig config;
  config.model = model;
  config.protocol = protocol;
  config.code = 31;
  config.serial = 123456;
  config.firmware = 656;
  config.mode = 2;
  return config;
}

// A request as the program writes it to its source station: WAKEUP and the frame.
std::string Written(std::string_view message) {
  // Matches the byte stream the simulator reads on its line, so TakeRequests and Station are fed
  // what a real client sends.
  return static_cast<char>(si::kWAKEUP) + si::FrameMessage(message);
}

Request OnlyRequest(std::string bytes) {
  // TakeRequests consumes from the caller's buffer, and here that is this by-value copy. The test
  // can therefore check that one whole request used every byte.
  auto requests = station_sim::TakeRequests(bytes);
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(bytes.empty());
  // A default Request is returned when nothing was taken, so the failed EXPECT above reports and
  // the test goes on without touching an empty vector.
  return requests.empty() ? Request{} : requests.front();
}

TEST(StationSimMemory, ImageCarriesTheOptionsAtTheirOffsets) {
  struct Case {
    Model model;
    int model_id;
  } cases[] = {{Model::kBsm7, 0x9197}, {Model::kSrr, 0x6F21}};
  for (const Case& c : cases) {
    StationConfig config = Config(c.model, Protocol::kExtended);
    config.code = 0x1F5;  // only the low byte fits at 0x72
    config.firmware = 45;
    config.mode = 4;
    std::string memory = station_sim::BuildMemoryImage(config);
    ASSERT_EQ(memory.size(), 128u);
    EXPECT_EQ(si::ReadBigEndian(memory, 0x01, 3), 123456u);
    // The firmware value is stored as three ASCII digits, so 45 becomes "045".
    EXPECT_EQ(memory.substr(0x05, 3), "045");
    EXPECT_EQ(si::ReadBigEndian(memory, 0x0B, 2), static_cast<std::uint64_t>(c.model_id));
    EXPECT_EQ(At(memory, 0x71), 4);
    EXPECT_EQ(At(memory, 0x72), 0xF5);
    EXPECT_EQ(At(memory, 0x74) & 1, 1);                    // extended protocol
    EXPECT_LE(si::ReadBigEndian(memory, 0x50, 2), 9999u);  // battery voltage in 10 mV
  }
}

// Four text lines of 32 bytes each make exactly 128. The bracketed label, CR LF and leading tab
// around the hex must not stop the parse.
TEST(StationSimMemory, HexImageFileParsesAcrossLinesAndIsSizedTo128) {
  std::string error;
  auto full = station_sim::ImageFromHexText(
      "[line 0] 00003039FF36353609080791978020B8 4B080C34E2090807006DDD000000B2B0\r\n"
      "FF01000000000000000000004D70FFFF 010082000007F4500000000000008E42\n"
      "\t0024FFA6FFFF1999051E7FF899843A02 AFB86D7A82433C0230400C341A429201\n"
      "303030353D20000000000000FFFFFFFF 300504370500000000000200708201E0\n",
      error);
  ASSERT_TRUE(full);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(si::ReadBigEndian(*full, 0x0B, 2), 0x9197u);
  EXPECT_EQ(At(*full, 0x7F), 0xE0);

  // Four bytes parse successfully. The error string then carries a warning rather than a failure,
  // and the rest is filled with 0xFF up to 128.
  auto shorter = station_sim::ImageFromHexText("00 00 30 39", error);
  ASSERT_TRUE(shorter);
  EXPECT_NE(error.find("padded"), std::string::npos);
  EXPECT_EQ(shorter->size(), 128u);
  EXPECT_EQ(At(*shorter, 0x04), 0xFF);

  // Text with no hex bytes at all gives no image and a non-empty error.
  EXPECT_FALSE(station_sim::ImageFromHexText("[nothing]\n", error));
  EXPECT_FALSE(error.empty());
}

TEST(StationSimRequests, FramesAreTakenWholeAndDamageIsFlagged) {
  std::string read = Written(Bytes({0x83, 0x00, 0x80}));
  // The leading 0x01 is not a frame start and must be skipped. Until the rest of the frame
  // arrives, nothing is returned and the bytes wait in the buffer.
  std::string line = "\x01" + read.substr(0, 5);  // noise, then half a frame
  EXPECT_TRUE(station_sim::TakeRequests(line).empty());
  line += read.substr(5);
  Request request = OnlyRequest(line);
  EXPECT_EQ(request.message, Bytes({0x83, 0x00, 0x80}));
  EXPECT_TRUE(request.intact);

  std::string bad_crc = read;
  // Flips the low bit of the last CRC byte, the one just before ETX. The frame is still delimited
  // and taken, only marked not intact.
  bad_crc[bad_crc.size() - 2] ^= 0x01;
  EXPECT_FALSE(OnlyRequest(bad_crc).intact);

  // Base frame with DLE escapes, then a lone NAK; an unfinished frame stays.
  std::string bytes = Written(Bytes({0x73, 0x00, 0x05})) + "\x15" + Written(Bytes({0xF0}));
  bytes.pop_back();
  auto requests = station_sim::TakeRequests(bytes);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].message, Bytes({0x73, 0x00, 0x05}));
  // A bare NAK outside any frame is returned as a one-byte request of its own.
  EXPECT_EQ(requests[1].message, "\x15");
  EXPECT_EQ(bytes, si::FrameMessage(Bytes({0xF0})).substr(0, 5));
}

TEST(StationSimAnswers, SystemValueReadIsAnsweredFromMemoryWithItsCrc) {
  StationConfig config = Config(Model::kBsm7, Protocol::kExtended);
  std::string memory = station_sim::BuildMemoryImage(config);
  Station station(config, memory, false);

  // Parameters 00 80 ask for offset 0 and 0x80 bytes. The answer header is instruction, the code
  // as two bytes 00 1F, then the offset, followed by all 128 memory bytes.
  std::string all = CheckedMessage(station.Answer({Bytes({0x83, 0x00, 0x80})}).bytes);
  ASSERT_EQ(all.size(), 4u + 128u);
  EXPECT_EQ(all.substr(0, 4), Bytes({0x83, 0x00, 0x1F, 0x00}));
  EXPECT_EQ(all.substr(4), memory);

  // Beyond the end of memory only what is there comes back.
  std::string tail = CheckedMessage(station.Answer({Bytes({0x83, 0x7C, 0x10})}).bytes);
  EXPECT_EQ(tail, Bytes({0x83, 0x00, 0x1F, 0x7C}) + memory.substr(0x7C));
}

TEST(StationSimAnswers, BaseProtocolAnswersTheReadWith0x73) {
  StationConfig config = Config(Model::kBsm7, Protocol::kBase);
  std::string memory = station_sim::BuildMemoryImage(config);
  Station station(config, memory, false);
  std::string frame = station.Answer({Bytes({0x83, 0x00, 0x20})}).bytes;
  // Every parameter byte below 0x20 travels behind a DLE.
  EXPECT_NE(frame.find(Bytes({0x10, 0x1F})), std::string::npos);
  // The base answer uses instruction 0x73 with a one-byte code and offset and no CRC. Code 31 is
  // below 0x20, which is why it is escaped.
  EXPECT_EQ(BaseMessage(frame), Bytes({0x73, 0x1F, 0x00}) + memory.substr(0, 0x20));
  // Bit 0 of byte 0x74 is the protocol flag; it is clear for the base protocol and set for
  // extended, as checked in the memory test.
  EXPECT_EQ(At(memory, 0x74) & 1, 0);
}

TEST(StationSimAnswers, SetModeNakFirstAndUnknownRequests) {
  // The third constructor argument makes the first SetMode request get a NAK; the same request is
  // answered normally afterwards.
  Station extended(Config(Model::kSrr, Protocol::kExtended), std::string(128, '\0'), true);
  EXPECT_EQ(extended.Answer({Bytes({0xF0, 0x4D})}).bytes, "\x15");  // the first one
  EXPECT_EQ(CheckedMessage(extended.Answer({Bytes({0xF0, 0x4D})}).bytes),
            Bytes({0xF0, 0x00, 0x1F, 0x4D}));
  EXPECT_EQ(extended.Answer({"\x06"}).bytes, "");  // an ACK is not answered
  EXPECT_EQ(extended.Answer({Bytes({0xF9, 0x01})}).bytes, "\x15");
  // An extended read that arrived damaged, a read with missing parameters, and an unknown
  // instruction are all refused with a single NAK.
  EXPECT_EQ(extended.Answer({Bytes({0x83, 0x00, 0x80}), false}).bytes, "\x15");
  EXPECT_EQ(extended.Answer({Bytes({0x83})}).bytes, "\x15");

  Station base(Config(Model::kBsm7, Protocol::kBase), std::string(128, '\0'), false);
  // In the base protocol SetMode is answered with 0x70. Code 0x1F is preceded by DLE, and no CRC
  // is added.
  EXPECT_EQ(base.Answer({Bytes({0xF0, 0x4D})}).bytes, Bytes({0x02, 0x70, 0x10, 0x1F, 0x4D, 0x03}));
  // A station that refuses the program: every request gets a NAK, ACK and NAK still none.
  base.set_nak_all(true);
  // After set_nak_all, repeated SetMode requests and even a valid base read get NAK, while a NAK
  // is still not answered.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(base.Answer({Bytes({0xF0, 0x4D})}).bytes, "\x15");
  EXPECT_EQ(base.Answer({Bytes({0x73, 0x00, 0x80})}).bytes, "\x15");
  EXPECT_EQ(base.Answer({"\x15"}).bytes, "");
}

TEST(StationSimPunches, RecordsCarryChipCodeModeAndTime) {
  // Sunday 2024-06-02 13:00:00 and a half.
  station_sim::Punch punch{123456, 31, 4, host::DateFromYmd(2024, 6, 2) + 13.0 / 24, 128};

  StationConfig config = Config(Model::kBsm7, Protocol::kExtended);
  std::string d3mod = station_sim::PunchFrame(config, punch, 3);
  ASSERT_EQ(At(d3mod, 0), si::kWAKEUP);
  std::string message = CheckedMessage(std::string_view(d3mod).substr(1));
  EXPECT_EQ(message, Bytes({0xD3, 0x80, 0x1F}) + si::EncodeChipNr(123456, true) +
                         Bytes({0x01, 0x0E, 0x10, 0x80, 0x44, 0x00, 0x01}));

  config.plain_d3 = true;
  message = CheckedMessage(std::string_view(station_sim::PunchFrame(config, punch, 3)).substr(1));
  // With plain_d3 the high code byte loses its 0x80 flag.
  EXPECT_EQ(message.substr(1, 2), Bytes({0x00, 0x1F}));
  EXPECT_EQ(message.substr(11), Bytes({0x00, 0x00, 0x18}));  // backup address 3 × 8

  config = Config(Model::kBsm7, Protocol::kBase);
  std::string base = station_sim::PunchFrame(config, punch, 3);
  ASSERT_EQ(At(base, 0), si::kWAKEUP);
  std::string record = BaseMessage(std::string_view(base).substr(1));
  // The unescaped base record is ten data bytes plus a two-byte CRC over those ten.
  ASSERT_EQ(record.size(), 12u);
  EXPECT_EQ(record.substr(0, 10),
            Bytes({0x53, 0x01, 0x1F, 0x01, 0x5B, 0xA0, 0x00, 0x0E, 0x10, 0x0A}));
  EXPECT_EQ(si::ReadBigEndian(record, 10, 2), si::Crc(record.substr(0, 10)));
}

TEST(StationSimDamage, NamesParseAndBadOnesAreRefused) {
  struct Case {
    std::string_view word;
    bool valid;
    DamageKind kind;
    int count;
  } cases[] = {{"lose", true, DamageKind::kLose, 1},
               {"lose2", true, DamageKind::kLose, 2},
               {"lose32", true, DamageKind::kLose, 32},
               {"lose0", false, {}, 0},
               {"lose33", false, {}, 0},
               {"lose2x", false, {}, 0},
               {"drop", true, DamageKind::kDrop, 1},
               {"drop9", true, DamageKind::kDrop, 9},
               {"drop0", false, {}, 0},
               {"drop33", false, {}, 0},
               {"nostx", true, DamageKind::kNoStx, 0},
               {"noetx", true, DamageKind::kNoEtx, 0},
               {"noetx2", false, {}, 0},
               {"join", true, DamageKind::kJoin, 0},
               {"split", true, DamageKind::kSplit, 0},
               {"badcrc", true, DamageKind::kBadCrc, 0},
               {"garbage", true, DamageKind::kGarbage, 0},
               {"cut", true, DamageKind::kCut, 1},
               {"cut32", true, DamageKind::kCut, 32},
               {"cut0", false, {}, 0},
               {"none", true, DamageKind::kNone, 0},
               {"Join", false, {}, 0},
               {"", false, {}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    auto damage = station_sim::ParseDamage(c.word);
    // Counts run from 1 to 32 and default to 1 when omitted. Kinds without a count refuse any
    // suffix, and names are case-sensitive, so "Join" fails.
    ASSERT_EQ(damage.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(damage->kind, c.kind);
    EXPECT_EQ(damage->count, c.count);
    // DamageName must give a word that ParseDamage reads back to the same kind and count.
    auto named = station_sim::ParseDamage(station_sim::DamageName(*damage));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->kind, c.kind);
    EXPECT_EQ(named->count, c.count);
  }
  EXPECT_EQ(station_sim::ParseDamageList("lose2,join,split").value().size(), 3u);
  // One empty item between commas makes the whole list fail rather than being skipped.
  EXPECT_FALSE(station_sim::ParseDamageList("lose2,,join"));
}

TEST(StationSimDamage, FramesAreDamagedAsAsked) {
  // Sunday 2024-06-02 13:00:00 and a half: TD 01, TH TL 0E 10, TSS 80.
  station_sim::Punch punch{123456, 31, 2, host::DateFromYmd(2024, 6, 2) + 13.0 / 24, 128};
  std::string frame = station_sim::PunchFrame(Config(Model::kBsm7, Protocol::kExtended), punch, 1);
  // 150 is the pause used for the second chunk of a split; every other kind here gives a single
  // chunk with pause 0.
  auto damaged = [&](Damage damage) { return station_sim::DamageFrame(frame, damage, 150); };

  auto lost = damaged({DamageKind::kLose, 2});
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].bytes, frame.substr(3));  // WAKEUP, STX and D3 gone: begins 0D

  auto split = damaged({DamageKind::kSplit});
  ASSERT_EQ(split.size(), 2u);
  // A split cuts the frame into two non-empty writes whose concatenation is the original frame.
  EXPECT_EQ(split[0].bytes + split[1].bytes, frame);
  EXPECT_FALSE(split[0].bytes.empty());
  EXPECT_EQ(split[1].pause_ms, 150);

  auto bad = damaged({DamageKind::kBadCrc});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].bytes.size(), frame.size());
  // Only the CRC is spoiled: the length is unchanged, yet the frame no longer checks.
  EXPECT_EQ(CheckedMessage(std::string_view(bad[0].bytes).substr(1)), "");

  // Garbage is the frame with the kGarbage bytes written in front of it.
  EXPECT_EQ(damaged({DamageKind::kGarbage})[0].bytes, std::string(station_sim::kGarbage) + frame);
  EXPECT_EQ(damaged({DamageKind::kNone})[0].bytes, frame);

  // The damage a load run does in turn: each is one write of exactly these bytes.
  ASSERT_EQ(frame, Bytes({0xFF, 0x02, 0xD3, 0x0D, 0x80, 0x1F, 0x00, 0x01, 0x5B, 0xA0, 0x01,
                          0x0E, 0x10, 0x80, 0x42, 0x00, 0x01, 0x25, 0x2E, 0x03}));
  struct Case {
    Damage damage;
    std::string bytes;
  } cases[] = {
      // The day byte TD (9 places after STX) is lost; the CRC and ETX stay.
      {{DamageKind::kDrop, 9},
       Bytes({0xFF, 0x02, 0xD3, 0x0D, 0x80, 0x1F, 0x00, 0x01, 0x5B, 0xA0, 0x0E, 0x10, 0x80, 0x42,
              0x00, 0x01, 0x25, 0x2E, 0x03})},
      {{DamageKind::kDrop, 1},  // the instruction
       Bytes({0xFF, 0x02, 0x0D, 0x80, 0x1F, 0x00, 0x01, 0x5B, 0xA0, 0x01, 0x0E, 0x10, 0x80, 0x42,
              0x00, 0x01, 0x25, 0x2E, 0x03})},
      {{DamageKind::kDrop, 17},  // CRC0, the last byte before ETX
       Bytes({0xFF, 0x02, 0xD3, 0x0D, 0x80, 0x1F, 0x00, 0x01, 0x5B, 0xA0, 0x01, 0x0E, 0x10, 0x80,
              0x42, 0x00, 0x01, 0x25, 0x03})},
      {{DamageKind::kDrop, 18}, frame},  // that is the ETX: nothing is lost
      {{DamageKind::kNoStx, 0},
       Bytes({0xFF, 0xD3, 0x0D, 0x80, 0x1F, 0x00, 0x01, 0x5B, 0xA0, 0x01, 0x0E, 0x10, 0x80, 0x42,
              0x00, 0x01, 0x25, 0x2E, 0x03})},
      {{DamageKind::kNoEtx, 0},
       Bytes({0xFF, 0x02, 0xD3, 0x0D, 0x80, 0x1F, 0x00, 0x01, 0x5B, 0xA0, 0x01, 0x0E, 0x10, 0x80,
              0x42, 0x00, 0x01, 0x25, 0x2E})},
      {{DamageKind::kBadCrc, 0},
       Bytes({0xFF, 0x02, 0xD3, 0x0D, 0x80, 0x1F, 0x00, 0x01, 0x5B, 0xA0, 0x01, 0x0E, 0x10, 0x80,
              0x42, 0x00, 0x01, 0x25, 0xD1, 0x03})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(station_sim::DamageName(c.damage));
    auto chunks = damaged(c.damage);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(runtime::HexDump(chunks[0].bytes, false), runtime::HexDump(c.bytes, false));
    EXPECT_EQ(chunks[0].pause_ms, 0);
  }

  // A base record keeps its escaping when its CRC is spoiled.
  std::string base = station_sim::PunchFrame(Config(Model::kBsm7, Protocol::kBase), punch, 1);
  std::string spoiled = station_sim::DamageFrame(base, {DamageKind::kBadCrc}, 0)[0].bytes;
  std::string record = BaseMessage(std::string_view(spoiled).substr(1));
  ASSERT_EQ(record.size(), 12u);
  // Unescaping both records gives the same ten data bytes, so spoiling the CRC did not disturb the
  // DLE escapes before it.
  EXPECT_EQ(record.substr(0, 10), BaseMessage(std::string_view(base).substr(1)).substr(0, 10));
  EXPECT_NE(si::ReadBigEndian(record, 10, 2), si::Crc(record.substr(0, 10)));
}

// ---------------------------------------------------------------- the built simulator

class SlaveLine {
 public:
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. Raw mode
  // stops echo, line buffering and CR/LF translation, so frames pass through byte for byte. On
  // open failure fd_ stays -1 and ok() reports it.
  explicit SlaveLine(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd_, TCSANOW, &settings);
  }
  ~SlaveLine() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // An ASSERT inside a void member only ends this call, not the test; the test's later checks will
  // then fail on missing data.
  void Write(std::string_view bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until `count` bytes have come or two seconds passed.
  std::string Read(std::size_t count) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Short 50 ms polls keep the two-second deadline checked even when nothing arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[512];
      // Each read is capped at the bytes still wanted, so bytes of a later frame stay on the line
      // for the next Read.
      ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
      // End of file or a read error ends the loop early, returning what has come so far.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

TEST(StationSimProgram, SendsAPunchOnCommandAndAnswersTheSystemValueRead) {
  testing_support::ProgramDriver simulator(ZEB_STATION_SIM, {"--code", "31", "--mode", "2"});
  const std::string path = testing_support::StationPtyPath(simulator);
  ASSERT_FALSE(path.empty()) << simulator.output();
  SlaveLine line(path);
  ASSERT_TRUE(line.ok()) << path;

  simulator.SendLine("punch 123456 31 2");
  // Twenty bytes are WAKEUP plus a 19-byte frame: 13 parameter bytes and 6 of framing, which is
  // why the message is 14 bytes.
  std::string frame = line.Read(20);
  ASSERT_EQ(frame.size(), 20u) << simulator.output();
  EXPECT_EQ(At(frame, 0), si::kWAKEUP);
  std::string message = CheckedMessage(std::string_view(frame).substr(1));
  ASSERT_EQ(message.size(), 14u);
  EXPECT_EQ(message.substr(0, 3), Bytes({0xD3, 0x80, 0x1F}));  // D3mod, code 31
  EXPECT_EQ(message.substr(3, 4), si::EncodeChipNr(123456, true));
  EXPECT_EQ(message.substr(11), Bytes({0x42, 0x00, 0x01}));  // mode 2

  line.Write(Written(Bytes({0x83, 0x00, 0x80})));
  // The answer carries 3 header parameters plus 128 memory bytes, giving length 131 and 137 bytes
  // framed; the checked message is 1 + 131.
  std::string answer = CheckedMessage(line.Read(6 + 131));
  ASSERT_EQ(answer.size(), 132u);
  EXPECT_EQ(si::ReadBigEndian(answer, 4 + 0x0B, 2), 0x9197u);

  simulator.SendLine("quit");
  EXPECT_EQ(simulator.WaitForExit(5000), 0);
}

// The SEND line of a chip in the simulator's log, from "chip=" to the bytes.
std::string SendLabel(const std::string& log, int chip) {
  // "SEND punch " is 11 characters, so the label starts at "chip=" and ends just before ": [",
  // where the logged bytes begin.
  std::size_t at = log.find(fmt::format("SEND punch chip={} ", chip));
  if (at == std::string::npos) return {};
  std::size_t end = log.find(": [", at);
  return log.substr(at + 11, end - at - 11);
}

TEST(StationSimProgram, DamageEveryNthPunchTakesTheWordsInTurnAndNamesThem) {
  testing_support::ProgramDriver simulator(
      ZEB_STATION_SIM, {"--burst", "7", "--chip-start", "500001", "--baud", "0", "--time",
                        "2024-06-02 13:00:00.500", "--damage-every", "2", "--damage", "drop9,noetx"});
  const std::string path = testing_support::StationPtyPath(simulator);
  ASSERT_FALSE(path.empty()) << simulator.output();
  SlaveLine line(path);
  ASSERT_TRUE(line.ok());

  StationConfig config = Config(Model::kBsm7, Protocol::kExtended);
  std::string expected;
  // With --damage-every 2 only every second punch is damaged, taking the listed words in turn and
  // wrapping round: punch 2 drop9, 4 noetx, 6 drop9.
  const Damage turns[] = {{DamageKind::kNone}, {DamageKind::kDrop, 9}, {DamageKind::kNone},
                          {DamageKind::kNoEtx}, {DamageKind::kNone}, {DamageKind::kDrop, 9},
                          {DamageKind::kNone}};
  for (int i = 0; i < 7; ++i) {
    station_sim::Punch punch{500001 + i, 31, 2, host::DateFromYmd(2024, 6, 2) + 13.0 / 24, 128};
    // Record numbers run from 1, in the same order the simulator sends, so its frames must match
    // byte for byte.
    std::string frame = station_sim::PunchFrame(config, punch, static_cast<std::uint32_t>(i + 1));
    expected += station_sim::DamageFrame(frame, turns[i], 0).front().bytes;
  }
  EXPECT_EQ(runtime::HexDump(line.Read(expected.size()), false),
            runtime::HexDump(expected, false));

  simulator.SendLine("quit");
  EXPECT_EQ(simulator.WaitForExit(5000), 0);
  const std::string& log = simulator.output();
  EXPECT_EQ(SendLabel(log, 500001), "chip=500001 code=31 mode=2 date=2024-06-02 time=13:00:00 sub=128");
  EXPECT_EQ(SendLabel(log, 500002),
            "chip=500002 code=31 mode=2 date=2024-06-02 time=13:00:00 sub=128 damage=drop9");
  EXPECT_EQ(SendLabel(log, 500004),
            "chip=500004 code=31 mode=2 date=2024-06-02 time=13:00:00 sub=128 damage=noetx");
  // Seven punches with every second damaged gives 3 damaged and 4 intact.
  EXPECT_NE(log.find("sent 7 punches: 4 intact, 3 damaged"), std::string::npos) << log;
}

// ---------------------------------------------------------------- the built gateway

TEST(StationSimProgram, GatewaySendsPunchesFromTheRadiosInTurnAndAnswersTheQuery) {
  testing_support::ProgramDriver simulator(
      ZEB_STATION_SIM,
      {"--gateway", "tinymesh", "--radios", "75.4.1.23:code=41,75.4.1.24:hops=2:latency=400",
       "--radio-punches", "--burst", "3", "--chip-start", "500001", "--baud", "0", "--time",
       "2024-06-02 13:00:00.500"});
  const std::string path = testing_support::StationPtyPath(simulator);
  ASSERT_FALSE(path.empty()) << simulator.output();
  SlaveLine line(path);
  ASSERT_TRUE(line.ok());

  StationConfig config = Config(Model::kBsm7, Protocol::kExtended);
  const struct {
    int chip, code;
    const char* origin;
    int hops;
  } punches[] = {{500001, 41, "4B 04 01 17", 1},
                 {500002, 31, "4B 04 01 18", 2},
                 {500003, 41, "4B 04 01 17", 1}};
  for (const auto& p : punches) {
    SCOPED_TRACE(p.chip);
    station_sim::Punch punch{p.chip, p.code, 2, host::DateFromYmd(2024, 6, 2) + 13.0 / 24, 128};
    // The record number is the chip's position in the burst: 1, 2, 3.
    std::string frame = station_sim::PunchFrame(
        config, punch, static_cast<std::uint32_t>(p.chip - 500000));
    std::string packet = line.Read(18 + frame.size());
    ASSERT_EQ(packet.size(), 18 + frame.size()) << simulator.output();
    // Each packet starts with its own length: 18 header bytes plus the wrapped frame.
    EXPECT_EQ(At(packet, 0), packet.size());
    EXPECT_EQ(runtime::HexDump(packet.substr(5, 4), false), p.origin);
    EXPECT_EQ(At(packet, 11), p.hops);
    EXPECT_EQ(At(packet, 16), 0x10);
    EXPECT_EQ(runtime::HexDump(packet.substr(18), false), runtime::HexDump(frame, false));
  }

  // The program's query on connect: a status event of the gateway comes back.
  line.Write(runtime::ParseHexImage("0A000000000003130000"));
  std::string event = line.Read(35);
  ASSERT_EQ(event.size(), 35u) << simulator.output();
  EXPECT_EQ(runtime::HexDump(event.substr(5, 7), false), "4B 04 00 01 00 00 00");
  EXPECT_EQ(At(event, 17), 0x09);

  simulator.SendLine("quit");
  EXPECT_EQ(simulator.WaitForExit(5000), 0);
  const std::string& log = simulator.output();
  // 38 is 18 header bytes plus the 20-byte frame, and it is also the first packet byte, 0x26.
  EXPECT_NE(log.find("sub=128 radio=75.4.1.24: [38] 26 51 56 52 54 4B 04 01 18"), std::string::npos)
      << log;
  EXPECT_NE(log.find("packet [10] 0A 00 00 00 00 00 03 13 00 00: command 0x13 (query) for "
                     "gateway 75.4.0.1"),
            std::string::npos)
      << log;
}

TEST(StationSimProgram, EchoSendsEveryByteBackAndGatewayOptionsNeedTheGateway) {
  testing_support::ProgramDriver simulator(ZEB_STATION_SIM, {"--echo", "--gateway", "tinymesh"});
  const std::string path = testing_support::StationPtyPath(simulator);
  ASSERT_FALSE(path.empty()) << simulator.output();
  SlaveLine line(path);
  ASSERT_TRUE(line.ok());
  const std::string query = runtime::ParseHexImage("0A000000000003130000");
  line.Write(query);
  EXPECT_EQ(line.Read(query.size()), query) << "the query comes back, and nothing answers it";
  // Nothing follows the echo, so this read runs its full two seconds and returns empty.
  EXPECT_EQ(line.Read(1), "");
  simulator.SendLine("quit");
  EXPECT_EQ(simulator.WaitForExit(5000), 0);

  testing_support::ProgramDriver refused(ZEB_STATION_SIM, {"--radios", "75.4.1.23"});
  // --radios without --gateway tinymesh makes the program exit with status 2 and name the missing
  // option.
  EXPECT_EQ(refused.WaitForExit(5000), 2);
  EXPECT_NE(refused.output().find("need --gateway tinymesh"), std::string::npos)
      << refused.output();
}

}  // namespace

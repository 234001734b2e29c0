// The readout station of tools/station_sim: the card memories it builds, its answers to the
// card requests, and the built simulator reading out cards over its pseudo-terminal. The
// simulator's sources are compiled in by station_sim_test.cpp.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "runtime/hex.h"
#include "si/si_codec.h"
#include "si/si_frame.h"
#include "support/program_driver.h"
#include "../../tools/station_sim/card_memory.h"
#include "../../tools/station_sim/station.h"

namespace {

using station_sim::CardMemory;
using station_sim::SiCard;
using station_sim::CardType;
using station_sim::Protocol;
using station_sim::Reply;
using station_sim::Station;
using station_sim::StationConfig;

std::string Hex(std::string_view bytes) {
  return runtime::HexDump(bytes, false);
}

SiCard Card(std::string_view line) {
  std::string error;
  auto card = station_sim::ParseCardLine(line, 3, error);
  EXPECT_TRUE(card) << line << ": " << error;
  return card.value_or(SiCard{});
}

CardMemory Memory(std::string_view line) {
  return station_sim::BuildCardMemory(Card(line));
}

int At(std::string_view bytes, std::size_t position) {
  return static_cast<unsigned char>(bytes.at(position));
}

// The messages of a run of extended frames (instruction and parameters), each checked for
// its length, CRC and ETX, and lone NAKs; a WAKEUP in front of a frame is skipped. A frame
// that does not check out ends the list with "BAD"; an unfinished one ends it and stays
// (`consumed` tells how far the complete ones reach).
std::vector<std::string> Messages(std::string_view bytes, std::size_t* consumed = nullptr) {
  std::vector<std::string> messages;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (consumed) *consumed = at;
    if (At(bytes, at) == si::kWAKEUP) {
      ++at;
      continue;
    }
    if (At(bytes, at) == si::kNAK) {
      messages.push_back("\x15");
      ++at;
      continue;
    }
    if (At(bytes, at) != si::kSTX) {
      messages.push_back("BAD");
      break;
    }
    if (bytes.size() - at < 3 || at + 3 + At(bytes, at + 2) + 2 >= bytes.size()) {
      if (!consumed) messages.push_back("BAD");
      break;
    }
    std::size_t length = At(bytes, at + 2);
    std::size_t end = at + 3 + length + 2;
    if (At(bytes, end) != si::kETX ||
        si::Crc(bytes.substr(at + 1, length + 2)) != si::ReadBigEndian(bytes, at + 3 + length, 2)) {
      messages.push_back("BAD");
      break;
    }
    messages.push_back(std::string(bytes.substr(at + 1, 1)) +
                       std::string(bytes.substr(at + 3, length)));
    at = end + 1;
  }
  if (consumed && (messages.empty() || messages.back() != "BAD") && at >= bytes.size()) {
    *consumed = bytes.size();
  }
  return messages;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// ---------------------------------------------------------------- card memories

TEST(StationSimCards, EveryFamilyHoldsItsValuesWhereReadersLookForThem) {
  // Day 3 (Wednesday): PTD 0x06 in the morning, 0x07 in the afternoon.
  struct Case {
    std::string_view line;
    std::size_t offset;
    std::string_view hex;
  } cases[] = {
      // SI-Card 5: number, series, punch count + 1, 12-hour times, punch 31 without time.
      {"si5 123456 31@13:02:03 start=09:59:00", 0x04, "5B A0 01"},
      {"si5 123456 31@13:02:03 start=09:59:00", 0x13, "8C 64 EE EE 02"},
      {"si5 123456 31@13:02:03 start=09:59:00", 0x21, "1F 0E 8B"},
      {"si5 12345 punches=36", 0x7D, "3C 93 A8"},  // punch 30 (10:30)
      {"si5 12345 punches=36", 0x70, "42"},        // punch 36: code 66
      // SI-Card 6: identifier, number, count, specials, owner, punches in blocks 6, 7, 2.
      {"si6 700001 punches=65 owner=Anna;Berg", 0x04, "ED ED ED ED"},
      {"si6 700001 punches=65 owner=Anna;Berg", 0x0B, "0A AE 61"},
      {"si6 700001 punches=65 owner=Anna;Berg", 0x12, "41"},
      {"si6 700001 finish=14:00:00 clear=9@09:00:00", 0x14, "07 04 1C 20"},
      {"si6 700001 finish=14:00:00 clear=9@09:00:00", 0x20, "06 09 7E 90"},
      {"si6 700001 punches=65 owner=Anna;Berg", 0x30, "41 6E 6E 61 20"},
      {"si6 700001 punches=65 owner=Anna;Berg", 0x44, "42 65 72 67 20"},
      {"si6 700001 punches=65 owner=Anna;Berg", 6 * 128, "06 1F 8C DC"},
      {"si6 700001 punches=65 owner=Anna;Berg", 7 * 128, "06 3F 94 5C"},  // punch 33
      {"si6 700001 punches=65 owner=Anna;Berg", 2 * 128, "06 5F 9B DC EE"},  // punch 65
      // SI-Card 8 family: series byte, number, count, header records, punch areas.
      {"si8 2000123 punches=30", 0x16, "1E EE 02 1E 84 FB"},
      {"si8 2000123 punches=30", 0x88, "06 1F 8C DC"},
      {"si8 2000123 punches=30", 0xFC, "06 3C 93 A8"},  // punch 30, last of block 1
      {"si9 1000123 punches=19 owner=Bo;Dahl", 0x18, "01 0F 42 BB"},
      {"si9 1000123 punches=19 owner=Bo;Dahl", 0x20, "42 6F 3B 44 61 68 6C EE"},
      {"si9 1000123 punches=19 owner=Bo;Dahl", 0x38, "06 1F 8C DC"},
      {"si9 1000123 punches=19 owner=Bo;Dahl", 0x80, "06 31 91 14 EE"},  // punch 19 in block 1
      {"pcard 4000123 punches=20", 0x18, "04"},
      {"pcard 4000123 punches=20", 0xB0, "06 1F 8C DC"},
      {"tcard 6000123 punches=2", 0x16, "04 EE 06"},  // twice the punches
      {"tcard 6000123 punches=2", 0x38, "1F 00 00 00 06 8C DC 00 20 00 00 00 06 8D 18 00 EE"},
      {"si10 7012345 punches=1 made=2020-03", 0x18, "0F 6A FF F9 03 14"},
      {"si10 7012345 punches=1", 0x200, "06 1F 8C DC EE"},
      {"si11 9000123", 0x18, "0F 89 54 BB"},
      {"siac 8000123 battery=3.01", 0x1C4, "00 00 00 0C"},
      // The check record takes 0x08; SI-Card 10/11/SIAC keep the clear record at word 0x6E.
      {"si10 7012345 clear=09:00:00 check=5@09:10:00", 0x08, "06 05 80 E8"},
      {"si10 7012345 clear=09:00:00 check=5@09:10:00", 0x6E * 4, "06 01 7E 90"},
      {"si9 1000123 clear=09:00:00", 0x08, "06 01 7E 90"},
      // Codes above 255 carry bits 8-9 in PTD bits 6-7; the afternoon flag is bit 0.
      {"si10 7012345 1023@23:59:59", 0x200, "C7 FF A8 BF"},
      {"si10 7012345 256@12:00:00", 0x200, "47 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at 0x{:X}", c.line, c.offset));
    CardMemory memory = Memory(c.line);
    std::size_t count = (c.hex.size() + 1) / 3;
    EXPECT_EQ(Hex(memory.bytes.substr(c.offset, count)), c.hex);
  }
}

TEST(StationSimCards, FullCardsFillTheirPunchAreaAndEmptyCardsLeaveItUnused) {
  struct Case {
    std::string_view type;
    std::int32_t number;
    int max;
    std::size_t first, end;  // the punch area
  } cases[] = {{"si6", 700001, 192, 2 * 128, 8 * 128}, {"si8", 2000001, 30, 0x88, 0x100},
               {"si9", 1000001, 50, 0x38, 0x100},     {"pcard", 4000001, 20, 0xB0, 0x100},
               {"tcard", 6000001, 25, 0x38, 0x100},   {"si10", 7000001, 128, 0x200, 0x400},
               {"siac", 8000001, 128, 0x200, 0x400},  {"si11", 9000001, 128, 0x200, 0x400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string full =
        Memory(fmt::format("{} {} day=3 punches={}", c.type, c.number, c.max)).bytes;
    std::string area = full.substr(c.first, c.end - c.first);
    EXPECT_EQ(area.find("\xEE\xEE\xEE\xEE"), std::string::npos) << "an unused record is left";
    std::string empty = Memory(fmt::format("{} {} day=3", c.type, c.number)).bytes;
    EXPECT_EQ(empty.substr(c.first, c.end - c.first), std::string(c.end - c.first, '\xEE'));
    std::string error;
    EXPECT_FALSE(station_sim::ParseCardLine(
        fmt::format("{} {} punches={}", c.type, c.number, c.max + 1), 3, error));
    EXPECT_NE(error.find("at most"), std::string::npos) << error;
  }
  // SIAC: 128 punches fill blocks 4 to 7, the last one at the very end.
  std::string siac = Memory("siac 8000001 punches=128").bytes;
  EXPECT_EQ(Hex(siac.substr(0x3FC)), "07 9E 01 E0");  // code 158 at 12:08
}

TEST(StationSimCards, CardLinesThatNoCardCanHoldAreRefusedWithAReason) {
  struct Case {
    std::string_view line;
    std::string_view reason;
  } cases[] = {
      {"si12 7000001", "unknown card type"},
      {"si10", "TYPE NUMBER"},
      {"si10 2000001", "from 7000000 to 7999999"},
      {"si10 7000001x", "from 7000000 to 7999999"},
      {"si5 165536", "65535"},
      {"si5 12345 clear=09:00:00", "no clear record"},
      {"si5 12345 300@10:00:00", "codes up to 255"},
      {"si10 7000001 31@25:00:00", "no punch"},
      {"si10 7000001 1024@10:00:00", "no punch"},
      {"si10 7000001 start=10:00", "[CODE@]HH:MM:SS"},
      {"si10 7000001 day=8", "day="},
      {"si10 7000001 battery=3.0", "for a SIAC"},
      {"siac 8000001 battery=9", "for a SIAC"},
      {"si10 7000001 made=2021-13", "made="},
      {"si6 700001 owner=Abcdefghijklmnopqrstu;Berg", "20 bytes each"},
      {"si9 1000001 owner=Abcdefghijklmnopqrstuvwxy", "24 bytes"},
      {"si10 7000001 colour=red", "unknown card word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    EXPECT_FALSE(station_sim::ParseCardLine(c.line, 3, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The leading word "card" of a command is allowed, the day comes from the caller.
  std::string error;
  auto card = station_sim::ParseCardLine("card si8 2000001 punches=2 start=11:00:00", 5, error);
  ASSERT_TRUE(card) << error;
  EXPECT_EQ(card->day, 5);
  ASSERT_EQ(card->punches.size(), 2u);
  EXPECT_EQ(card->punches[1].code, 32);
  EXPECT_EQ(card->punches[1].seconds, 11 * 3600 + 120);
}

// The fixtures are the builder's output; they change only with the builder, on purpose.
TEST(StationSimCards, FixturesAreWhatTheBuilderMakes) {
  const std::filesystem::path folder = std::filesystem::path(ZEB_FIXTURES_DIR) / "sim_cards";
  int files = 0;
  std::set<std::string> types;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".hex") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    std::string content = text.str();
    ASSERT_EQ(content.rfind("# card ", 0), 0u);
    std::string line = content.substr(7, content.find('\n') - 7);
    SiCard card = Card(line);
    types.insert(std::string(station_sim::CardTypeWord(card.type)));
    EXPECT_EQ(entry.path().stem().string(), station_sim::CardTypeWord(card.type));
    EXPECT_EQ(station_sim::DumpCardMemory(line, card, station_sim::BuildCardMemory(card)), content);
    // The hex part alone is the memory, for readers that skip the comments.
    std::string hex;
    std::istringstream lines(content);
    for (std::string row; std::getline(lines, row);) {
      if (!row.empty() && row[0] != '#') hex += row + " ";
    }
    EXPECT_EQ(runtime::ParseHexImage(hex), station_sim::BuildCardMemory(card).bytes);
  }
  EXPECT_EQ(files, 9);
  EXPECT_EQ(types.size(), 9u);
}

// ---------------------------------------------------------------- the station's answers

StationConfig Readout(Protocol protocol = Protocol::kExtended, bool autosend = false) {
  StationConfig config;
  config.mode = 5;
  config.code = 0x1F5;  // 501: CN1 CN0 01 F5
  config.protocol = protocol;
  config.autosend = autosend;
  return config;
}

Station ReadoutStation(StationConfig config) {
  return Station(config, station_sim::BuildMemoryImage(config), false);
}

TEST(StationSimReadout, CardsAreAnnouncedAndTakenOutInEachProtocol) {
  struct Case {
    std::string_view line;
    Protocol protocol;
    std::string_view detection, removal;
  } cases[] = {
      {"si5 123456", Protocol::kExtended, "E5 01 F5 00 01 5B A0", "E7 01 F5 00 01 5B A0"},
      {"si6 700001", Protocol::kExtended, "E6 01 F5 00 0A AE 61", "E7 01 F5 00 0A AE 61"},
      {"si9 1000123", Protocol::kExtended, "E8 01 F5 01 0F 42 BB", "E7 01 F5 01 0F 42 BB"},
      {"siac 8000123", Protocol::kExtended, "E8 01 F5 0F 7A 12 7B", "E7 01 F5 0F 7A 12 7B"},
      {"tcard 6000123", Protocol::kExtended, "E8 01 F5 06 5B 8D FB", "E7 01 F5 06 5B 8D FB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Station station = ReadoutStation(Readout(c.protocol));
    std::string in = station.InsertCard(Memory(c.line));
    EXPECT_EQ(At(in, 0), si::kWAKEUP);
    auto messages = Messages(in);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Hex(messages[0]), c.detection);
    ASSERT_TRUE(station.card());
    auto out = Messages(station.RemoveCard());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Hex(out[0]), c.removal);
    EXPECT_FALSE(station.card());
    EXPECT_EQ(station.RemoveCard(), "");
  }
  // Base protocol: 46 'I' / 'O' for an SI-Card 5, 66 for an SI-Card 6 (DLE-escaped); the
  // SI-Card 8 family has no base form and is announced in extended form.
  Station base = ReadoutStation(Readout(Protocol::kBase));
  EXPECT_EQ(Hex(base.InsertCard(Memory("si5 12345"))), "FF 02 46 49 03");
  EXPECT_EQ(Hex(base.RemoveCard()), "FF 02 46 4F 03");
  EXPECT_EQ(Hex(base.InsertCard(Memory("si6 700001"))),
            "FF 02 66 10 01 F5 10 00 10 0A AE 61 03");
  EXPECT_EQ(Hex(base.RemoveCard()), "FF 02 46 4F 03");
  EXPECT_EQ(Hex(Messages(base.InsertCard(Memory("si10 7000001")))[0]).substr(0, 2), "E8");
  EXPECT_EQ(Hex(Messages(base.RemoveCard())[0]).substr(0, 2), "E7");
}

TEST(StationSimReadout, BlockRequestsAreAnsweredFromTheCardAndWrongOnesGetANak) {
  Station station = ReadoutStation(Readout());
  CardMemory si6 = Memory("si6 700001 punches=40 owner=Anna;Berg");
  CardMemory siac = Memory("siac 8000123 punches=128 battery=3.01");
  CardMemory si9 = Memory("si9 1000123 punches=20");
  CardMemory si5 = Memory("si5 123456 punches=3");
  auto blocks = [&](const std::string& request) {
    std::vector<std::string> got;
    for (const std::string& message : Messages(station.Answer({request}).bytes)) {
      got.push_back(message);
    }
    return got;
  };
  auto answer_of = [](int instruction, int block, const CardMemory& card) {
    std::string answer = Bytes({instruction, 0x01, 0xF5});
    if (instruction != 0xB1) answer += static_cast<char>(block);
    return answer + card.Block(block);
  };

  station.InsertCard(si5);
  EXPECT_EQ(blocks(Bytes({0xB1})), std::vector<std::string>{answer_of(0xB1, 0, si5)});

  station.InsertCard(si6);
  EXPECT_EQ(blocks(Bytes({0xE1, 0x06})), std::vector<std::string>{answer_of(0xE1, 6, si6)});
  EXPECT_EQ(blocks(Bytes({0xE1, 0x08})),
            (std::vector<std::string>{answer_of(0xE1, 0, si6), answer_of(0xE1, 6, si6),
                                      answer_of(0xE1, 7, si6)}));

  station.InsertCard(siac);
  EXPECT_EQ(blocks(Bytes({0xEF, 0x05})), std::vector<std::string>{answer_of(0xEF, 5, siac)});
  EXPECT_EQ(blocks(Bytes({0xEF, 0x08})).size(), 5u);  // blocks 0, 4, 5, 6, 7
  EXPECT_EQ(Hex(blocks(Bytes({0xEB, 0x71}))[0]), "EB 01 F5 71 00 00 00 0C");
  EXPECT_EQ(Hex(blocks(Bytes({0xEB, 0xFF}))[0]).substr(0, 11), "EB 01 F5 FF");

  station.InsertCard(si9);
  EXPECT_EQ(blocks(Bytes({0xEF, 0x08})),
            (std::vector<std::string>{answer_of(0xEF, 0, si9), answer_of(0xEF, 1, si9)}));

  // Requests that do not fit the card in the station, and requests without one.
  struct Case {
    std::optional<CardMemory> card;
    std::string request;
  } naks[] = {
      {si9, Bytes({0xEF, 0x02})},  // an SI-Card 9 has blocks 0 and 1
      {si9, Bytes({0xEF})},
      {si9, Bytes({0xE1, 0x00})},
      {si9, Bytes({0xB1})},
      {si6, Bytes({0xE1, 0x09})},
      {si6, Bytes({0xEF, 0x00})},
      {si6, Bytes({0xEB, 0x10})},
      {si5, Bytes({0xE1, 0x00})},
      {siac, Bytes({0xEF, 0x09})},
      {std::nullopt, Bytes({0xB1})},
      {std::nullopt, Bytes({0xEF, 0x00})},
      {std::nullopt, Bytes({0xEB, 0x71})},
  };
  for (const Case& c : naks) {
    SCOPED_TRACE(Hex(c.request));
    if (c.card) {
      station.InsertCard(*c.card);
    } else {
      station.RemoveCard();
    }
    Reply reply = station.Answer({c.request});
    EXPECT_EQ(reply.bytes, "\x15");
    EXPECT_NE(reply.note.find("NAK"), std::string::npos);
  }
  // A damaged frame is refused before it is looked at.
  station.InsertCard(si9);
  EXPECT_EQ(station.Answer({Bytes({0xEF, 0x00}), false}).bytes, "\x15");
}

TEST(StationSimReadout, ShortAnswersCutOneByteOffTheNextBlocksOnly) {
  Station station = ReadoutStation(Readout());
  CardMemory si10 = Memory("si10 7012345 punches=20");
  station.InsertCard(si10);
  station.set_short_answers(1);
  auto first = Messages(station.Answer({Bytes({0xEF, 0x08})}).bytes);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0].size(), 4u + 127u);  // EF CN1 CN0 BN and 127 bytes, CRC still right
  EXPECT_EQ(first[0].substr(4), si10.Block(0).substr(0, 127));
  EXPECT_EQ(first[1].size(), 4u + 128u);
  auto again = Messages(station.Answer({Bytes({0xEF, 0x00})}).bytes);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].size(), 4u + 128u);

  // SI-Card 5 has no block number: 3 + 127, as often as asked for.
  station.InsertCard(Memory("si5 12345"));
  station.set_short_answers(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Messages(station.Answer({Bytes({0xB1})}).bytes).at(0).size(), 3u + 127u);
  }
  EXPECT_EQ(Messages(station.Answer({Bytes({0xB1})}).bytes).at(0).size(), 3u + 128u);
}

TEST(StationSimReadout, AckMarksTheCardReadAndAutoSendSendsTheBlocksWithTheDetection) {
  Station station = ReadoutStation(Readout());
  EXPECT_FALSE(station.Answer({"\x06"}).card_read);  // no card
  station.InsertCard(Memory("si8 2000001 punches=3"));
  Reply ack = station.Answer({"\x06"});
  EXPECT_TRUE(ack.card_read);
  EXPECT_EQ(ack.bytes, "");
  EXPECT_NE(ack.note.find("SI-Card 8 2000001 read"), std::string::npos);
  EXPECT_FALSE(station.Answer({"\x15"}).card_read);

  struct Case {
    std::string_view line;
    std::vector<std::string_view> heads;  // instruction and block of each frame
  } cases[] = {
      {"si5 12345", {"E5", "B1"}},
      {"si6 700001 punches=2", {"E6", "E1 01 F5 00", "E1 01 F5 06", "E1 01 F5 07"}},
      {"si9 1000001", {"E8", "EF 01 F5 00", "EF 01 F5 01"}},
      {"si11 9000001",
       {"E8", "EF 01 F5 00", "EF 01 F5 04", "EF 01 F5 05", "EF 01 F5 06", "EF 01 F5 07"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Station autosend = ReadoutStation(Readout(Protocol::kExtended, true));
    auto messages = Messages(autosend.InsertCard(Memory(c.line)));
    ASSERT_EQ(messages.size(), c.heads.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(Hex(messages[i]).substr(0, c.heads[i].size()), c.heads[i]);
    }
  }
  // The memory image tells the program how the station sends cards.
  EXPECT_EQ(At(station_sim::BuildMemoryImage(Readout()), 0x74), 0x05);
  EXPECT_EQ(At(station_sim::BuildMemoryImage(Readout(Protocol::kExtended, true)), 0x74), 0x03);
  EXPECT_EQ(At(station_sim::BuildMemoryImage(Readout(Protocol::kBase)), 0x74), 0x04);
  EXPECT_EQ(At(station_sim::BuildMemoryImage(Readout()), 0x71), 0x05);
}

// ---------------------------------------------------------------- the built simulator

class Line {
 public:
  explicit Line(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd_, TCSANOW, &settings);
  }
  ~Line() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void Write(std::string_view bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Request(std::string_view message) {
    Write(static_cast<char>(si::kWAKEUP) + si::FrameMessage(message));
  }
  // The complete frames and lone NAKs that came, once there are `count` of them or after
  // 3 s; an unfinished frame stays for the next call.
  std::vector<std::string> Frames(std::size_t count) {
    std::vector<std::string> got;
    std::size_t consumed = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      got = Messages(buffer_, &consumed);
      if (got.size() >= count || (!got.empty() && got.back() == "BAD")) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[2048];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    got = Messages(buffer_, &consumed);
    buffer_.erase(0, consumed);
    return got;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

TEST(StationSimReadoutProgram, CardsOfAListAreReadOneAfterAnotherUntilTheAck) {
  std::filesystem::path list =
      std::filesystem::temp_directory_path() / fmt::format("sim_cards_{}.txt", ::getpid());
  std::ofstream(list) << "# cards\nsi10 7012345 day=4 punches=20\n\ncard si6 700001 day=4 "
                         "punches=2\nsi5 12345\n";
  testing_support::ProgramDriver simulator(
      ZEB_STATION_SIM, {"--mode", "5", "--cards", list.string(), "--card-gap", "50",
                        "--card-timeout", "3000"});
  Line line(testing_support::StationPtyPath(simulator));
  ASSERT_TRUE(line.ok()) << simulator.output();
  CardMemory si10 = Memory("si10 7012345 day=4 punches=20");

  auto detection = line.Frames(1);
  ASSERT_EQ(detection.size(), 1u) << simulator.output();
  EXPECT_EQ(Hex(detection[0]), "E8 00 1F 0F 6A FF F9");
  line.Request(Bytes({0xEF, 0x00}));
  EXPECT_EQ(line.Frames(1), std::vector<std::string>{Bytes({0xEF, 0x00, 0x1F, 0x00}) + si10.Block(0)});
  simulator.SendLine("short-once");
  ASSERT_TRUE(simulator.WaitFor("command: short-once"));
  line.Request(Bytes({0xEF, 0x04}));
  auto short_block = line.Frames(1);
  ASSERT_EQ(short_block.size(), 1u);
  EXPECT_EQ(short_block[0], Bytes({0xEF, 0x00, 0x1F, 0x04}) + si10.Block(4).substr(0, 127));
  line.Request(Bytes({0xEF, 0x04}));  // the retry gets the whole block
  EXPECT_EQ(line.Frames(1), std::vector<std::string>{Bytes({0xEF, 0x00, 0x1F, 0x04}) + si10.Block(4)});
  line.Request(Bytes({0xE1, 0x00}));  // a wrong request: a lone NAK
  ASSERT_TRUE(simulator.WaitFor("SI-Card 6 block read for SI-Card 10 7012345: NAK"));

  // The ACK takes the card out, and the next one comes in.
  line.Write("\x06");
  ASSERT_TRUE(simulator.WaitFor("ACK: SI-Card 10 7012345 read"));
  auto next = line.Frames(3);
  ASSERT_GE(next.size(), 3u) << simulator.output();
  EXPECT_EQ(next[0], "\x15");
  EXPECT_EQ(Hex(next[1]), "E7 00 1F 0F 6A FF F9");
  EXPECT_EQ(Hex(next[2]), "E6 00 1F 00 0A AE 61");

  // Without an ACK the card goes out after the timeout; the last one ends the list.
  line.Request(Bytes({0xE1, 0x08}));
  EXPECT_EQ(line.Frames(3).size(), 3u);
  ASSERT_TRUE(simulator.WaitFor("no ACK and no request for 3000 ms; taken out", 8000));
  auto last = line.Frames(2);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(Hex(last[1]), "E5 00 1F 00 00 30 39");
  line.Request(Bytes({0xB1}));
  EXPECT_EQ(line.Frames(1).at(0).size(), 3u + 128u);
  line.Write("\x06");
  ASSERT_TRUE(simulator.WaitFor("all cards of the list are out"));
  simulator.CloseInput();
  EXPECT_EQ(simulator.WaitForExit(5000), 0);
  std::filesystem::remove(list);
}

TEST(StationSimReadoutProgram, AutoSendSendsTheBlocksUnaskedAtTheLinesPace) {
  testing_support::ProgramDriver simulator(ZEB_STATION_SIM,
                                           {"--mode", "5", "--autosend", "--baud", "38400"});
  Line line(testing_support::StationPtyPath(simulator));
  ASSERT_TRUE(line.ok()) << simulator.output();
  line.Request(Bytes({0x83, 0x74, 0x01}));
  EXPECT_EQ(Hex(line.Frames(1).at(0)), "83 00 1F 74 03");  // extended, automatic sending

  auto start = std::chrono::steady_clock::now();
  simulator.SendLine("card siac 8000001 day=0 punches=128");
  auto frames = line.Frames(6);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(frames.size(), 6u) << simulator.output();
  CardMemory siac = Memory("siac 8000001 day=0 punches=128");
  EXPECT_EQ(Hex(frames[0]), "E8 00 1F 0F 7A 12 01");
  const int blocks[] = {0, 4, 5, 6, 7};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(frames[i + 1], Bytes({0xEF, 0x00, 0x1F, blocks[i]}) + siac.Block(blocks[i]));
  }
  // 13 + 5 × 137 bytes at 3840 bytes a second: not much less than 0.18 s on the line.
  EXPECT_GE(took, std::chrono::milliseconds(120));
  line.Write("\x06");
  EXPECT_TRUE(simulator.WaitFor("ACK: SIAC 8000001 read"));
  simulator.SendLine("quit");
  EXPECT_EQ(simulator.WaitForExit(5000), 0);
}

TEST(StationSimReadoutProgram, CardCommandsNeedAReadoutStationAndAValidCard) {
  testing_support::ProgramDriver control(ZEB_STATION_SIM, {"--mode", "2"});
  ASSERT_FALSE(testing_support::StationPtyPath(control).empty());
  control.SendLine("card si10 7012345");
  EXPECT_TRUE(control.WaitFor("ERROR: card: the station is not a readout station (--mode 5)"));
  control.SendLine("quit");
  EXPECT_EQ(control.WaitForExit(5000), 0);

  testing_support::ProgramDriver readout(ZEB_STATION_SIM, {"--mode", "5"});
  ASSERT_FALSE(testing_support::StationPtyPath(readout).empty());
  readout.SendLine("card si10 123");
  EXPECT_TRUE(readout.WaitFor("ERROR: card: SI-Card 10 numbers are from 7000000"));
  readout.SendLine("remove");
  EXPECT_TRUE(readout.WaitFor("ERROR: remove: there is no card in the station"));
  readout.SendLine("quit");
  EXPECT_EQ(readout.WaitForExit(5000), 0);

  testing_support::ProgramDriver refused(ZEB_STATION_SIM, {"--autosend"});
  EXPECT_EQ(refused.WaitForExit(5000), 2);

  testing_support::ProgramDriver dump(ZEB_STATION_SIM, {"--dump-card", "si8 2000001 day=1"});
  EXPECT_EQ(dump.WaitForExit(5000), 0);
  SiCard card = Card("si8 2000001 day=1");
  EXPECT_EQ(dump.output(),
            station_sim::DumpCardMemory("si8 2000001 day=1", card, station_sim::BuildCardMemory(card)));
}

}  // namespace

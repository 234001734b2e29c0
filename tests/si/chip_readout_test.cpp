// The readout of cards at the source through SiMessages: requests, retries, interleaved
// cards, MagicNumber, ChipMerge, the card image for targets. The card memories of every
// family are read by card_fixtures_test.cpp; these cases build small memories in code.

#include "si/chip_readout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/hex.h"
#include "si/card_image.h"
#include "si/si_codec.h"
#include "si/si_frame.h"
#include "support/readout_rig.h"

namespace {

using runtime::ParseHexImage;

std::string Bytes(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (unsigned v : values) bytes += static_cast<char>(v);
  return bytes;
}

// TD CN TH TL on Friday morning.
std::string Record(unsigned code, int seconds) {
  return Bytes({0x0A | ((code >> 8) << 6), code & 0xFF, static_cast<unsigned>(seconds >> 8) & 0xFF,
                static_cast<unsigned>(seconds) & 0xFF});
}

// Block 0 of an SI-Card 8 family card of `series` with `count` punches.
std::string Si8Block0(std::int32_t chip_nr, unsigned series, unsigned count) {
  std::string block(128, '\xEE');
  block.replace(4, 4, "\xEA\xEA\xEA\xEA");
  block[0x16] = static_cast<char>(count);
  block[0x18] = static_cast<char>(series);
  block.replace(0x19, 3, si::WriteBigEndian(static_cast<std::uint64_t>(chip_nr), 3));
  block[0x20] = 0;
  return block;
}

std::string PunchBlock(const std::vector<std::pair<unsigned, int>>& punches, std::size_t offset = 0) {
  std::string block(128, '\xEE');
  for (std::size_t i = 0; i < punches.size(); ++i)
    block.replace(offset + 4 * i, 4, Record(punches[i].first, punches[i].second));
  return block;
}

std::string Detect(std::int32_t chip_nr, unsigned series) {
  return Bytes({0xE8, 0x00, 0x05, series}) + si::WriteBigEndian(static_cast<std::uint64_t>(chip_nr), 3);
}

std::string Answer(unsigned instruction, unsigned block, const std::string& data) {
  return Bytes({instruction, 0x00, 0x05, block}) + data;
}

struct ChipReadoutTest : ::testing::Test, testing_support::ReadoutRig {
  // Reads an SI-Card 10 with these punches in block 4 to its end.
  void ReadSi10(std::int32_t chip_nr, const std::vector<std::pair<unsigned, int>>& punches) {
    Send(Detect(chip_nr, 15));
    Send(Answer(0xEF, 0, Si8Block0(chip_nr, 15, static_cast<unsigned>(punches.size()))));
    Send(Answer(0xEF, 4, PunchBlock(punches)));
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const auto& row : world.window.chip_view().rows) rows.push_back(row.label + "|" + row.code);
    return rows;
  }
};

TEST_F(ChipReadoutTest, ReadAllBlocksAsksForEveryPunchBlock) {
  struct Case {
    const char* detect;
    std::string block0;
    const char* requests;
  };
  std::string si6(128, '\xEE');
  si6.replace(0, 8, "\x01\x01\x01\x01\xED\xED\xED\xED");
  si6.replace(0x0B, 3, "\x09\xFB\xF1");  // 654321
  const Case cases[] = {
      // Blocks 6 and 7 (punches 1 to 64) before 2 to 5, so that the punches keep their order.
      {"E6 00 05 00 09 FB F1", si6, "E1 00, E1 06, E1 07, E1 02, E1 03, E1 04, E1 05, ACK"},
      {"E8 00 05 0F 6C B2 00", Si8Block0(7123456, 15, 0), "EF 00, EF 04, EF 05, EF 06, EF 07, ACK"},
      {"E8 00 05 01 12 D6 87", Si8Block0(1234567, 1, 0), "EF 00, EF 01, ACK"},
  };
  world.settings.WriteSetting("ChipRead", "ReadAllBlocks", "YES");
  for (const Case& c : cases) {
    SendHex(c.detect);
    std::string sent;
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> requests = TakeRequests();
      if (requests.empty()) break;
      for (const std::string& r : requests) {
        sent += (sent.empty() ? "" : ", ") + r;
        if (r == "ACK") continue;
        std::string bytes = ParseHexImage(r);
        const unsigned block = static_cast<unsigned char>(bytes[1]);
        Send(bytes.substr(0, 1) + std::string("\x00\x05", 2) + bytes.substr(1, 1) +
             (block == 0 ? c.block0 : std::string(128, '\xEE')));
      }
    }
    EXPECT_EQ(sent, c.requests) << c.detect;
  }
  EXPECT_EQ(readout.chip_counter, 3u);
}

// The base-protocol SI-Card 5 detection (46 'I') carries no station code: its readout punch
// has the code the station gave in its system values, not a byte of the detection.
TEST_F(ChipReadoutTest, BaseSi5DetectionTakesTheStationsCode) {
  SendHex("83 00 1F 70 05");  // system values of station 31 (its mode byte)
  SendHex("46 49");
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"B1"});
  std::string si5(128, '\0');
  si5.replace(0x04, 3, "\x5B\xA0\x02");  // 223456
  si5.replace(0x13, 8, std::string(8, '\xEE'));
  si5.replace(0x21, 3, "\x1F\x8C\xA0");  // 31 at 10:00:00
  Send(Bytes({0xB1, 0x00, 0x1F}) + si5);
  ASSERT_EQ(slots.received_punches, 1);
  EXPECT_EQ(ring.Recent(0).ChipNr, 223456);
  EXPECT_EQ(ring.Recent(0).CodeNr, 31);
}

// The chip view hidden in the middle of a readout and the next card put in: that card is
// passed on as a readout punch, and the first card's readout ends there, so the blocks that
// the station now answers from the second card never complete the first.
TEST_F(ChipReadoutTest, NewCardWithTheChipViewHiddenEndsTheReadout) {
  Send(Detect(7000001, 15));
  Send(Answer(0xEF, 0, Si8Block0(7000001, 15, 3)));
  EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"EF 00", "EF 04"}));
  readout.ToggleChipView();
  Send(Detect(7000002, 15));
  EXPECT_FALSE(readout.Reading());
  EXPECT_TRUE(Logged("Readout of ChipNr=7000001 abandoned: ChipNr=7000002 was inserted"));
  Send(Answer(0xEF, 4, PunchBlock({{41, 43200}, {42, 43260}, {43, 43320}})));
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
  EXPECT_EQ(readout.chip_counter, 0u);
  EXPECT_EQ(readout.PresentedImage(), nullptr);
  EXPECT_EQ(slots.received_punches, 1);  // the second card's readout punch only
}

// A block answer lost on the line (a damaged frame is dropped) leaves no readout waiting for
// ever: after the answer wait the block is asked again, counted with the retries of a short
// block, then the readout is given up without ACK and without a readout punch.
TEST_F(ChipReadoutTest, UnansweredBlockIsAskedAgainThenGivenUp) {
  const auto tick_after = [this](double seconds) {
    world.clock.Advance(seconds);
    messages.HandleWaitingMessages(0, 50);
    return TakeRequests();
  };
  const std::vector<std::string> none;
  Send(Detect(7123456, 15));
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"EF 00"});
  EXPECT_EQ(tick_after(1.5), none);  // the answer may still come
  EXPECT_EQ(tick_after(1.0), std::vector<std::string>{"EF 00"});
  EXPECT_TRUE(Logged("Source.ChipRead.ERROR: No answer for DataBlock=0 of ChipNr=7123456 within "
                     "2000 ms, retrying..."));
  Send(Answer(0xEF, 0, Si8Block0(7123456, 15, 1)));
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"EF 04"});
  for (int retry = 1; retry <= 3; ++retry)
    EXPECT_EQ(tick_after(2.5), std::vector<std::string>{"EF 04"}) << retry;
  EXPECT_EQ(tick_after(2.5), none);
  EXPECT_TRUE(Logged("Source.ChipRead.ERROR: DataBlock=4 still unanswered after 3 retries: "
                     "readout of ChipNr=7123456 given up, no ACK!"));
  EXPECT_FALSE(readout.Reading());
  EXPECT_EQ(tick_after(10), none);
  EXPECT_EQ(slots.received_punches, 0);

  // The answer to the block asked again completes the card; a late duplicate is ignored.
  Send(Detect(7123457, 15));
  TakeRequests();
  EXPECT_EQ(tick_after(2.5), std::vector<std::string>{"EF 00"});
  Send(Answer(0xEF, 0, Si8Block0(7123457, 15, 1)));
  Send(Answer(0xEF, 0, Si8Block0(7123457, 15, 1)));
  Send(Answer(0xEF, 4, PunchBlock({{31, 36000}})));
  EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"EF 04", "ACK"}));
  EXPECT_EQ(readout.chip_counter, 1u);
  EXPECT_EQ(slots.received_punches, 1);
}

// An SI-Card 6* keeps punches 1 to 64 in blocks 6 and 7 and the rest in blocks 2 to 5: a
// card of more than 64 punches is read on after block 7, the rows and the image for targets
// keep the card's order, with and without ReadAllBlocks.
TEST_F(ChipReadoutTest, Si6StarPunchesBeyond64AreReadInTheirOrder) {
  std::string block0(128, '\xEE');
  block0.replace(0, 8, "\x01\x01\x01\x01\xED\xED\xED\xED");
  block0.replace(0x0B, 3, "\x09\xFB\xF1");  // 654321
  block0[0x12] = 70;
  std::vector<std::string> blocks(8, std::string(128, '\xEE'));
  for (unsigned i = 0; i < 70; ++i) {
    const unsigned at = i < 64 ? 6 * 128 + 4 * i : 2 * 128 + 4 * (i - 64);
    blocks[at / 128].replace(at % 128, 4, Record(31 + i, 36000 + 60 * static_cast<int>(i)));
  }
  for (const char* read_all : {"NO", "YES"}) {
    world.settings.WriteSetting("ChipRead", "ReadAllBlocks", read_all);
    SendHex("E6 00 05 00 09 FB F1");
    std::string sent;
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> requests = TakeRequests();
      if (requests.empty()) break;
      for (const std::string& r : requests) {
        sent += (sent.empty() ? "" : ", ") + r;
        if (r == "ACK") continue;
        const unsigned block = static_cast<unsigned char>(ParseHexImage(r)[1]);
        Send(Answer(0xE1, block, block == 0 ? block0 : blocks[block]));
      }
    }
    EXPECT_EQ(sent, std::string(read_all) == "NO" ? "E1 00, E1 06, E1 07, E1 02, ACK"
                                                  : "E1 00, E1 06, E1 07, E1 02, E1 03, E1 04, "
                                                    "E1 05, ACK")
        << read_all;
    std::vector<std::string> punch_rows;
    for (const std::string& row : Rows())
      if (row.find('|') == 2) punch_rows.push_back(row);  // a position, not CLR, STA, ...
    ASSERT_EQ(punch_rows.size(), 70u) << read_all;
    EXPECT_EQ(punch_rows[0], " 1| 31");
    EXPECT_EQ(punch_rows[63], "64| 94");
    EXPECT_EQ(punch_rows[64], "65| 95");
    EXPECT_EQ(punch_rows[69], "70|100");
    const std::string* image = readout.PresentedImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(si::card::ImageBlock(*image, 0)[0x12], 70);
    EXPECT_EQ(si::card::ImageBlock(*image, 6).substr(0, 4), Record(31, 36000)) << read_all;
    EXPECT_EQ(si::card::ImageBlock(*image, 2).substr(0, 4), Record(95, 36000 + 60 * 64)) << read_all;
  }
  EXPECT_EQ(readout.chip_counter, 2u);
}

// A block answered short is asked for again, at most three times; a fourth short answer
// ends the readout without ACK and without a readout punch.
TEST_F(ChipReadoutTest, ShortBlockIsRetriedThreeTimesThenGivenUp) {
  Send(Detect(7123456, 15));
  TakeRequests();
  const std::string short_block = Answer(0xEF, 0, Si8Block0(7123456, 15, 1).substr(0, 127));
  for (int retry = 1; retry <= 3; ++retry) {
    Send(short_block);
    EXPECT_EQ(TakeRequests(), std::vector<std::string>{"EF 00"}) << retry;
  }
  EXPECT_TRUE(Logged("Source.EC_GET_SI8.Response: DataBlock=0, NumBytes=127"));
  EXPECT_TRUE(Logged("Source.EC_GET_SI8.Response.ERROR: Incomplete data-block read, retrying..."));
  Send(short_block);
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_TRUE(Logged("Source.EC_GET_SI8.Response.ERROR: DataBlock=0 still incomplete after 3 "
                     "retries: readout of ChipNr=7123456 given up, no ACK!"));
  EXPECT_FALSE(readout.Reading());
  // A late complete answer belongs to no card being read.
  Send(Answer(0xEF, 0, Si8Block0(7123456, 15, 1)));
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_EQ(slots.received_punches, 0);
  EXPECT_EQ(readout.chip_counter, 0u);

  // A complete answer after a short one goes on normally, and the count starts again.
  Send(Detect(7123456, 15));
  Send(short_block);
  Send(Answer(0xEF, 0, Si8Block0(7123456, 15, 1)));
  for (int retry = 1; retry <= 3; ++retry) Send(Answer(0xEF, 4, std::string(100, '\xEE')));
  Send(Answer(0xEF, 4, PunchBlock({{31, 36000}})));
  EXPECT_EQ(readout.chip_counter, 1u);
  EXPECT_EQ(slots.received_punches, 1);
}

// A second card inserted during a readout ends the first one; answers meant for the first
// card are not taken into the second.
TEST_F(ChipReadoutTest, NewCardAbandonsTheFirstWithoutMixingBlocks) {
  Send(Detect(7123456, 15));
  Send(Answer(0xEF, 0, Si8Block0(7123456, 15, 40)));
  EXPECT_TRUE(readout.Reading());
  Send(Detect(2123456, 2));
  EXPECT_TRUE(Logged("Source.ChipRead.WARNING: Readout of ChipNr=7123456 abandoned: "
                     "ChipNr=2123456 was inserted before it was complete!"));
  TakeRequests();
  // The first card's block 4 arrives late: not the block asked for.
  Send(Answer(0xEF, 4, PunchBlock({{99, 36000}})));
  EXPECT_TRUE(Logged("Source.EC_GET_SI8.Response.WARNING: DataBlock=4 was not requested "
                     "(waiting for DataBlock=0): Ignored!"));
  EXPECT_TRUE(TakeRequests().empty());
  Send(Answer(0xEF, 0, Si8Block0(2123456, 2, 1)));
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"EF 01"});
  Send(Answer(0xEF, 1, PunchBlock({{31, 36000}}, 8)));
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"ACK"});
  EXPECT_EQ(slots.received_punches, 1);
  EXPECT_EQ(ring.Recent(0).ChipNr, 2123456);
  EXPECT_EQ(Rows(), (std::vector<std::string>{" 1| 31", "  RDO |  5"}));

  // Both cards' block 0 asked for: the first card's answer is not taken for the second.
  Send(Detect(7123456, 15));
  Send(Detect(2123456, 2));
  TakeRequests();
  Send(Answer(0xEF, 0, Si8Block0(7123456, 15, 40)));
  EXPECT_TRUE(Logged("Source.EC_GET_SI8.Response.WARNING: DataBlock=0 of ChipNr=7123456, not of "
                     "ChipNr=2123456 being read: Ignored!"));
  EXPECT_TRUE(TakeRequests().empty());
  Send(Answer(0xEF, 0, Si8Block0(2123456, 2, 0)));
  Send(Answer(0xEF, 1, std::string(128, '\xEE')));
  EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"EF 01", "ACK"}));
  EXPECT_EQ(ring.Recent(0).ChipNr, 2123456);

  // Taken out during the readout: the card is given up; its answers are ignored after.
  Send(Detect(2123456, 2));
  SendHex("E7 00 05 02 20 66 C0");
  EXPECT_TRUE(Logged("Source.ChipRead.ERROR: ChipNr=2123456 was taken out before its readout "
                     "was complete!"));
  Send(Answer(0xEF, 0, Si8Block0(2123456, 2, 1)));
  EXPECT_TRUE(Logged("Source.EC_GET_SI8.Response.WARNING: No card of this kind is being read: Ignored!"));
  SendHex("E7 00 05 02 20 66 C0");
  EXPECT_TRUE(Logged("Source.EC_SIC_REM.AutoSend: Ignored!"));
  EXPECT_EQ(readout.chip_counter, 2u);
}

TEST_F(ChipReadoutTest, BlockZeroOfAnUnknownCardEndsTheReadout) {
  struct Case {
    std::string block0;
    const char* error;
  };
  std::string unknown(128, '\x00');
  const Case cases[] = {
      {unknown, "Source.EC_GET_SI8.Response.ERROR: Unknown Chip-Identifier '00'!"},
      {Si8Block0(3123456, 3, 1),
       "Source.EC_GET_SI8.Response.ERROR: Sorry, Chip-Identifier 'EA/Unknown 3' is not supported yet!"},
  };
  for (const Case& c : cases) {
    Send(Detect(3123456, 3));
    TakeRequests();
    Send(Answer(0xEF, 0, c.block0));
    EXPECT_TRUE(Logged(c.error)) << c.error;
    EXPECT_TRUE(TakeRequests().empty()) << c.error;
    EXPECT_FALSE(readout.Reading());
  }
  EXPECT_EQ(slots.received_punches, 0);
}

TEST_F(ChipReadoutTest, DetectionWithTheChipViewHiddenIsAReadoutPunch) {
  ports.slots.chip_view_shown = false;
  SendHex("E6 00 1F 00 09 FB F1");
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_EQ(slots.received_punches, 1);
  const core::PunchRecord& r = ring.Recent(0);
  EXPECT_EQ(r.ChipNr, 654321);
  EXPECT_EQ(r.CodeNr, 31);
  EXPECT_EQ(r.StationMode, 5);
  EXPECT_EQ(host::FormatHms(r.PunchTime), "13:00:05");
  SendHex("46 4F");
  EXPECT_TRUE(Logged("Source.BC_SIC_REM.AutoSend: Ignored!"));
}

TEST_F(ChipReadoutTest, MagicNumberReplacesTheChipNumber) {
  world.settings.WriteSetting("ChipRead", "MagicNumber", "YES");
  // Tuesday (day 3) at 10:00:00.
  world.clock.Set(host::DateFromYmd(2024, 5, 7) + host::TimeFromHms(10, 0, 0));
  Send(Detect(2001234, 2));
  Send(Answer(0xEF, 0, Si8Block0(2001234, 2, 0)));
  Send(Answer(0xEF, 1, std::string(128, '\xEE')));
  EXPECT_TRUE(Logged("Source.ChipRead: MagicNumber is active, new ChipNr=3360004"));
  EXPECT_EQ(ring.Recent(0).ChipNr, 3360004);
  ASSERT_NE(readout.PresentedImage(), nullptr);
  EXPECT_EQ(readout.PresentedImage()->substr(0x0A, 4), si::EncodeChipNr(3360004, true));
}

TEST_F(ChipReadoutTest, ChipMergeColoursTheRowsOfTwoChips) {
  ReadSi10(7123456, {{31, 36000}, {32, 36060}, {33, 36120}});
  readout.ActivateChipMerge();
  EXPECT_TRUE(Logged("Source.ChipRead: Activated ChipMerge mode!"));
  EXPECT_TRUE(world.window.chip_view().merge_mode);
  // 33 one second later is the same punch; 34 is new, 32 missing.
  ReadSi10(7123457, {{31, 36000}, {33, 36121}, {34, 36200}});
  std::vector<std::string> rows;
  for (const auto& row : world.window.chip_view().rows)
    rows.push_back(row.label + "|" + row.code + "|" + row.time + fmt::format("|{:06x}", row.colour));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      " 1| 31|10:00:00|ccffcc", " 2| 32|10:01:00|99ffff", " 3| 33|10:02:00|ccffcc",
                      " 4| 34|10:03:20|ccccff", "  RDO |  5|13:00:05.000|ccffcc"}));
  EXPECT_FALSE(world.window.chip_view().merge_mode);

  // Alt held at the detection activates it too; a third chip is then merged with the second.
  world.window.key_state = [](ui::Key key) { return key == ui::Key::kAlt; };
  ReadSi10(7123458, {{31, 36000}, {34, 36300}});
  world.window.key_state = nullptr;
  std::vector<std::uint32_t> colours;
  for (const auto& row : world.window.chip_view().rows) colours.push_back(row.colour);
  EXPECT_EQ(colours, (std::vector<std::uint32_t>{0xccffcc, 0x99ffff, 0x99ffff, 0xccccff, 0xccffcc}));
  // Without ChipMerge the next chip stands alone again, in the default colour.
  ReadSi10(7123459, {{31, 36000}});
  EXPECT_EQ(Rows(), (std::vector<std::string>{" 1| 31", "  RDO |  5"}));
  EXPECT_EQ(world.window.chip_view().rows[0].colour, 0u);
  EXPECT_NE(world.window.chip_view().tooltip.find("RED = Found only on chip *two*\n\nTo activate"),
            std::string::npos);

  // A chip taken out early is not merged; the merge waits for the next complete one.
  readout.ActivateChipMerge();
  Send(Detect(7123460, 15));
  Send(Answer(0xEF, 0, Si8Block0(7123460, 15, 1)));
  SendHex("E7 00 05 0F 6C B2 04");
  ReadSi10(7123461, {{31, 36000}, {35, 36400}});
  EXPECT_EQ(Rows(), (std::vector<std::string>{" 1| 31", " 2| 35", "  RDO |  5"}));
  colours.clear();
  for (const auto& row : world.window.chip_view().rows) colours.push_back(row.colour);
  EXPECT_EQ(colours, (std::vector<std::uint32_t>{0xccffcc, 0xccccff, 0xccffcc}));
}

TEST_F(ChipReadoutTest, ComSiEpTargetsArePresentedTheCard) {
  readout.AnswerBlockRequest(1, 0, 31, -1);
  EXPECT_TRUE(written[1].empty());  // nothing before a card was read

  ReadSi10(7123456, {{31, 36000}, {32, 36060}});
  const std::string* image = readout.PresentedImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->size(), 1024u);
  // An SI-Card 6 with the card's number and punches, block 6 from its start.
  EXPECT_EQ(image->substr(0, 8), "\x01\x01\x01\x01\xED\xED\xED\xED");
  EXPECT_EQ(si::DecodeChipNr(image->substr(0x0B, 3)), 7123456);
  EXPECT_EQ(static_cast<unsigned char>((*image)[0x12]), 2u);
  EXPECT_EQ(image->substr(6 * 128, 8), Record(31, 36000) + Record(32, 36060));

  // AutoSend no (the default): the card-inserted message to both targets.
  const std::string announcement = si::FrameMessage(std::string("\xE6\x00\x05", 3) + si::EncodeChipNr(7123456, true));
  EXPECT_EQ(written[1], announcement);
  EXPECT_EQ(written[2], announcement);
  written[1].clear();
  readout.AnswerBlockRequest(1, 6, 31, -1);
  EXPECT_EQ(written[1], si::FrameMessage(std::string("\xE1\x00\x1F\x06", 4) +
                                         image->substr(6 * 128, 128)));
  written[1].clear();
  readout.AnswerBlockRequest(1, 8, 31, -1);
  std::string all;
  for (unsigned block : {0u, 6u, 7u})
    all += si::FrameMessage(std::string("\xE1\x00\x1F", 3) + static_cast<char>(block) +
                                     image->substr(block * 128, 128));
  EXPECT_EQ(written[1], all);

  // AutoSend yes: blocks 0, 6 and 7 unrequested.
  world.settings.WriteSetting("ChipRead", "AutoSend", "YES");
  written[1].clear();
  int socket = -1;
  messages.SiHandleMessages(1, 5, socket);
  std::string sent;
  for (unsigned block : {0u, 6u, 7u})
    sent += si::FrameMessage(std::string("\xE1\x00\x05", 3) + static_cast<char>(block) +
                                      image->substr(block * 128, 128));
  EXPECT_EQ(written[1], sent);
  EXPECT_TRUE(Logged("Target.EC_GET_SI6.AutoSend: DataBlock=7"));
}

TEST_F(ChipReadoutTest, BatteryOfAnSiacIsReadAndJudged) {
  world.settings.WriteSetting("ChipRead", "ReadBattery", "YES");
  Send(Detect(8001234, 15));
  Send(Answer(0xEF, 0, Si8Block0(8001234, 15, 0)));
  EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"EF 00", "EB 71", "EF 04"}));
  SendHex("EB 00 05 71 00 00 00 08");  // 1.9 V + 8 × 0.09 V
  EXPECT_TRUE(Logged("Source.EC_SI8_ReadWord.Response: DataWord=0x00000008, NumBytes=4"));
  EXPECT_TRUE(Logged("DataWord=0x00000008, NumBytes=4, Battery=2.62 V"));
  EXPECT_TRUE(Logged("Source.ChipRead.WARNING: SIAC voltage reading is reporting 'BatteryLow'!"));
  Send(Answer(0xEF, 4, std::string(128, '\xEE')));
  EXPECT_EQ(readout.chip_counter, 1u);
  // Not an SIAC: no battery word.
  Send(Detect(7123456, 15));
  Send(Answer(0xEF, 0, Si8Block0(7123456, 15, 0)));
  TakeRequests();
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{});
}

TEST_F(ChipReadoutTest, ChipViewSwitchAndRowsReachTheWindow) {
  ports.slots.chip_view_shown = false;
  readout.ToggleChipView();
  EXPECT_TRUE(ports.slots.chip_view_shown);
  EXPECT_TRUE(world.window.chip_view().shown);
  EXPECT_TRUE(Logged("Source.ChipRead: Activated ChipRead mode!"));
  ReadSi10(7123456, {{31, 36000}});
  const auto& changes = world.window.chip_view_changes();
  using Kind = ui::ChipViewChange::Kind;
  EXPECT_EQ(std::count(changes.begin(), changes.end(), Kind::kRowAdded), 2);
  EXPECT_EQ(world.window.chip_view().summary[0], "ChipNr=7123456, ChipType=SI-Card 10/11/AC1, NumPunches=1");
  readout.ToggleChipView();
  EXPECT_FALSE(world.window.chip_view().shown);
  EXPECT_TRUE(Logged("Source.ChipRead: Deactivated ChipRead mode!"));
}

}  // namespace

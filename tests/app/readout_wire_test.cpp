// The program reads cards from a readout station played by the test on a pseudo-terminal:
// the test answers the program's block requests from card memories built here, pulls cards
// early, answers short and with garbage, and judges by the ACKs, the log and the FILE target.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "si/si_frame.h"
#include "support/program_driver.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"

namespace {

using testing_support::ProgramDriver;
using testing_support::PtyPair;
using testing_support::TempFolder;

std::string Bytes(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (unsigned v : values) bytes += static_cast<char>(v);
  return bytes;
}

// An SI-Card 10 of `punches` punches (codes 31 on, one a minute from 10:00, Friday).
struct Si10Card {
  Si10Card(std::int32_t chip_nr, int punches) : chip_nr(chip_nr) {
    blocks.assign(8, std::string(128, '\xEE'));
    std::string& b0 = blocks[0];
    b0.replace(4, 4, "\xEA\xEA\xEA\xEA");
    b0[0x16] = static_cast<char>(punches);
    b0[0x18] = 0x0F;
    b0.replace(0x19, 3, si::WriteBigEndian(static_cast<std::uint64_t>(chip_nr), 3));
    b0[0x20] = 0;
    for (int i = 0; i < punches; ++i) {
      const int seconds = 36000 + 60 * i;
      blocks[4 + i / 32].replace(4 * (i % 32), 4,
                                 Bytes({0x0A, static_cast<unsigned>(31 + i % 200),
                                        static_cast<unsigned>(seconds >> 8),
                                        static_cast<unsigned>(seconds & 0xFF)}));
    }
  }
  std::string Detection() const {
    return si::FrameMessage(Bytes({0xE8, 0x00, 0x05, 0x0F}) +
                            si::WriteBigEndian(static_cast<std::uint64_t>(chip_nr), 3));
  }
  std::int32_t chip_nr;
  std::vector<std::string> blocks;
};

struct ReadoutWireTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(station.ok());
    folder.Write("Zeb_Duvuv.ini",
                 "[LastUsed]\nSource=" + station.slave_path() +
                     "\nTarget=FILE: Write punches to a file\n"
                     "[FILE]\nFilePath=punches.txt\n"
                     "Output=%ChipNr%;%CodeNr%;%StationModeNum%%NewLine%\n"
                     "[TinyMesh]\nQueryOnConnect=NO\n");
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    ASSERT_TRUE(program->WaitFor("Source.ComSiEP: Connected to")) << program->output();
    program->SendLine(":chipview");
    ASSERT_TRUE(program->WaitFor("Source.ChipRead: Activated ChipRead mode!")) << program->output();
    station.DrainMaster(300);  // the ping of the connect
  }
  void TearDown() override {
    program->SendLine(":quit");
    if (program->WaitFor("Do you really wish to quit?", 3000)) program->SendLine("y");
    EXPECT_EQ(program->WaitForExit(), 0) << program->output();
  }

  // The block requests (instruction, block) and ACKs the program sent, waiting up to 2 s for
  // the first; `answer` is called for each request.
  struct Request {
    unsigned instruction;
    unsigned block;
  };
  std::vector<Request> Serve(const std::function<void(const Request&)>& answer, bool* acked) {
    std::vector<Request> requests;
    std::string pending = station.ReadMaster(1, 2000);
    for (int round = 0; round < 50 && !pending.empty(); ++round) {
      pending += station.DrainMaster(150);
      std::size_t i = 0;
      while (i < pending.size()) {
        const auto b = static_cast<unsigned char>(pending[i]);
        if (b == 0x06) {
          *acked = true;
          ++i;
        } else if (b == 0x02 && i + 2 < pending.size()) {
          const std::size_t length = static_cast<unsigned char>(pending[i + 2]);
          if (i + 6 + length > pending.size()) break;
          Request r{static_cast<unsigned char>(pending[i + 1]),
                    length > 0 ? static_cast<unsigned char>(pending[i + 3]) : 0u};
          requests.push_back(r);
          answer(r);
          i += 6 + length;
        } else {
          ++i;
        }
      }
      pending.erase(0, i);
      if (*acked) break;
      if (pending.empty()) pending = station.ReadMaster(1, 500);
    }
    return requests;
  }
  void AnswerBlock(unsigned block, const std::string& data) {
    station.WriteMaster(si::FrameMessage(Bytes({0xEF, 0x00, 0x05, block}) + data));
  }
  std::string Punches() { return folder.Read("punches.txt"); }

  PtyPair station;
  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(ReadoutWireTest, ReadsACardAndPassesTheReadoutOn) {
  Si10Card card(7123456, 40);
  station.WriteMaster(card.Detection());
  bool acked = false;
  std::string order;
  Serve([&](const Request& r) {
        order += std::to_string(r.block) + " ";
        if (r.instruction == 0xEF) AnswerBlock(r.block, card.blocks[r.block]);
      },
      &acked);
  EXPECT_EQ(order, "0 4 5 ");
  EXPECT_TRUE(acked);
  EXPECT_TRUE(program->WaitFor("chip: ChipNr=7123456, ChipType=SI-Card 10/11/AC1, NumPunches=40"));
  EXPECT_TRUE(program->WaitFor("chip: 40  70 10:39:00 white")) << program->output();
  ASSERT_TRUE(program->WaitFor("Source.ChipRead: Completed")) << program->output();
  EXPECT_TRUE(program->WaitFor("Target: Punch sent!")) << program->output();
  EXPECT_EQ(Punches(), "7123456;5;5\r\n");
}

// Short blocks, a card pulled out, a second card during the first, garbage: nothing hangs,
// no request goes on without end, and each complete card gives exactly one readout punch.
TEST_F(ReadoutWireTest, SurvivesShortBlocksPulledCardsAndGarbage) {
  Si10Card first(7000001, 3), second(7000002, 3);
  bool acked = false;

  // Block 0 always short: asked for four times in all, then given up without ACK.
  station.WriteMaster(first.Detection());
  std::vector<Request> requests =
      Serve([&](const Request& r) { AnswerBlock(r.block, first.blocks[0].substr(0, 127)); }, &acked);
  EXPECT_EQ(requests.size(), 4u);
  EXPECT_FALSE(acked);
  EXPECT_TRUE(program->WaitFor("still incomplete after 3 retries")) << program->output();

  // Pulled out after block 0: the readout ends there.
  station.WriteMaster(first.Detection());
  requests = Serve([&](const Request& r) {
    if (r.block == 0) {
      AnswerBlock(0, first.blocks[0]);
    } else {
      station.WriteMaster(si::FrameMessage(Bytes({0xE7, 0x00, 0x05, 0x0F, 0x6A, 0xCF, 0xC1})));
    }
  }, &acked);
  EXPECT_FALSE(acked);
  EXPECT_TRUE(program->WaitFor("was taken out before its readout was complete!")) << program->output();

  // A second card while the first is read; a late block of the first; garbage blocks.
  station.WriteMaster(first.Detection());
  bool second_in = false;
  requests = Serve([&](const Request& r) {
    if (!second_in) {
      second_in = true;
      AnswerBlock(0, first.blocks[0]);
      station.WriteMaster(second.Detection());
      AnswerBlock(4, first.blocks[4]);           // not asked for now
      AnswerBlock(9, std::string(128, '\x5A'));  // garbage
      return;
    }
    AnswerBlock(r.block, second.blocks[r.block]);
  }, &acked);
  EXPECT_TRUE(acked);
  EXPECT_TRUE(program->WaitFor("Readout of ChipNr=7000001 abandoned: ChipNr=7000002 was inserted"))
      << program->output();
  EXPECT_TRUE(program->WaitFor("Source.ChipRead: Completed")) << program->output();

  // Back to back: two more cards, the second right after the first.
  Si10Card third(7000003, 2), fourth(7000004, 2);
  for (const Si10Card* card : {&third, &fourth}) {
    acked = false;
    station.WriteMaster(card->Detection());
    Serve([&](const Request& r) { AnswerBlock(r.block, card->blocks[r.block]); }, &acked);
    EXPECT_TRUE(acked);
  }
  ASSERT_TRUE(program->WaitFor("ChipNr=7000004, CodeNr=5")) << program->output();
  for (int i = 0; i < 50 && Punches().size() < 3 * 13; ++i) station.DrainMaster(100);
  EXPECT_EQ(Punches(), "7000002;5;5\r\n7000003;5;5\r\n7000004;5;5\r\n");
}

}  // namespace

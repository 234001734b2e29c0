// The program reading SI-Cards from the station simulator as a readout station, and handing
// each card on: the readout punch to a FILE target, the card image to event software on a
// ComSiEP target.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "si/si_codec.h"
#include "support/program_driver.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"

namespace {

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

// The blocks of the SI-Card 6 image that a ComSiEP target was sent unrequested
// (E1 00 05 BN and 128 bytes each), in the order they came.
std::vector<std::pair<unsigned, std::string>> ImageBlocks(const std::string& bytes) {
  std::vector<std::pair<unsigned, std::string>> blocks;
  const std::string head("\x02\xE1\x83\x00\x05", 5);
  for (std::size_t at = bytes.find(head); at != std::string::npos && at + 6 + 128 <= bytes.size();
       at = bytes.find(head, at + 1)) {
    blocks.emplace_back(static_cast<unsigned char>(bytes[at + 5]), bytes.substr(at + 6, 128));
  }
  return blocks;
}

struct SimReadoutTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(event_software.ok());
    ASSERT_FALSE(station.path.empty()) << station.driver.output();
    folder.Write("Zeb_Duvuv.ini",
                 "[Config]\nTargets=2\n[LastUsed]\nSource=" + station.path +
                     "\nTarget=FILE: Write punches to a file\nTarget2=" +
                     event_software.slave_path() +
                     "\n[FILE]\nFilePath=punches.txt\n"
                     "Output=%ChipNr%;%CodeNr%;%StationModeNum%%NewLine%\n"
                     "[ChipRead]\nAutoSend=YES\n[TinyMesh]\nQueryOnConnect=NO\n");
    program = std::make_unique<ProgramDriver>(
        ZEB_PROGRAM, std::vector<std::string>{"--headless", "--dir", folder.path()});
    // A readout station connected directly is recognised and chip reading offered.
    ASSERT_TRUE(Sees("Would you like to activate ChipRead mode?")) << program->output();
    program->SendLine("y");
    ASSERT_TRUE(Sees("Source.ChipRead: Activated ChipRead mode!")) << program->output();
  }
  bool Sees(const std::string& text) { return program->WaitFor(text, 10000); }
  // Puts a card in and waits for the end of its readout.
  void Read(const std::string& card_line) {
    station.driver.SendLine("card " + card_line);
    ASSERT_TRUE(Sees("Source.ChipRead: Completed")) << card_line << "\n" << program->output();
    station.driver.SendLine("remove");
  }

  Station station{{"--mode", "5", "--model", "bsm8", "--code", "10", "--stay"}};
  PtyPair event_software;
  TempFolder folder;
  std::unique_ptr<ProgramDriver> program;
};

TEST_F(SimReadoutTest, CardsOfEveryFamilyAreReadAndHandedOn) {
  struct Family {
    const char* type;
    std::int32_t chip;
    const char* name;
  };
  const Family families[] = {
      {"si5", 223456, "SI-Card 5"},         {"si6", 654321, "SI-Card 6/6*"},
      {"si9", 1234567, "SI-Card 9"},        {"si8", 2345678, "SI-Card 8"},
      {"pcard", 4123456, "SI-pCard"},       {"tcard", 6123456, "SI-tCard"},
      {"si10", 7012345, "SI-Card 10/11/AC1"}, {"siac", 8123456, "SI-Card 10/11/AC1"},
      {"si11", 9123456, "SI-Card 10/11/AC1"},
  };
  std::string expected_file;
  for (const Family& f : families) {
    const std::string chip = std::to_string(f.chip);
    const std::size_t mark = program->output().size();
    const bool si5 = std::string(f.type) == "si5";
    station.driver.SendLine(std::string("card ") + f.type + " " + chip +
                            " 31@10:01:00 32@10:02:30 33@10:04:00 start=10:00:00 finish=10:05:00" +
                            (si5 ? "" : " owner=Eva;Lind"));
    ASSERT_TRUE(Sees("chip: ChipNr=" + chip + ", ChipType=" + f.name + ", NumPunches=3"))
        << f.type << "\n" << program->output();
    ASSERT_TRUE(Sees("Source.ChipRead: Completed")) << f.type << "\n" << program->output();
    const std::string out = program->output().substr(mark);
    for (const char* row : {" 31 10:01:00 white", " 32 10:02:30 white", " 33 10:04:00 white"})
      EXPECT_NE(out.find(row), std::string::npos) << f.type << ": " << row << "\n" << out;
    EXPECT_NE(out.find("  STA"), std::string::npos) << f.type << "\n" << out;
    EXPECT_NE(out.find("10:05:00"), std::string::npos) << f.type << " finish\n" << out;
    if (!si5) {
      EXPECT_NE(out.find("OwnerInfo=Eva"), std::string::npos) << f.type << "\n" << out;
    }

    // Event software on the ComSiEP target is given the card as an SI-Card 6: blocks 0, 6
    // and 7 with the card's number and its punches.
    std::string sent;
    for (int i = 0; i < 30 && ImageBlocks(sent).size() < 3; ++i) sent += event_software.ReadMaster(1 << 12, 200);
    auto blocks = ImageBlocks(sent);
    ASSERT_EQ(blocks.size(), 3u) << f.type << "\n" << program->output();
    EXPECT_EQ(blocks[0].first, 0u);
    EXPECT_EQ(blocks[1].first, 6u);
    EXPECT_EQ(blocks[2].first, 7u);
    EXPECT_EQ(si::DecodeChipNr(blocks[0].second.substr(0x0B, 3)), f.chip) << f.type;
    EXPECT_EQ(static_cast<unsigned char>(blocks[1].second[1]), 31u) << f.type;
    EXPECT_EQ(static_cast<unsigned char>(blocks[1].second[5]), 32u) << f.type;

    expected_file += chip + ";10;5\r\n";
    station.driver.SendLine("remove");
  }
  for (int i = 0; i < 50 && folder.Read("punches.txt").size() < expected_file.size(); ++i)
    program->WaitFor("\x01", 100);
  EXPECT_EQ(folder.Read("punches.txt"), expected_file);
}

TEST_F(SimReadoutTest, ShortBlocksAreAskedForAgainUpToABound) {
  // Once short: asked for again, and the card is read.
  station.driver.SendLine("short 1");
  Read("si10 7000001 punches=40");

  // Short for good (a card pulled out too early): three more requests, then given up without
  // a readout punch.
  const std::size_t mark = program->output().size();
  station.driver.SendLine("short 10");
  station.driver.SendLine("card si10 7000002 punches=40");
  ASSERT_TRUE(Sees("still incomplete after 3 retries")) << program->output();
  EXPECT_EQ(program->output().find("Source.ChipRead: Completed", mark), std::string::npos);
  station.driver.SendLine("short 0");
  station.driver.SendLine("remove");

  // The next card is read as usual.
  Read("si10 7000003 punches=2");
  std::string file;
  for (int i = 0; i < 50 && (file = folder.Read("punches.txt")).size() < 2 * 13; ++i)
    program->WaitFor("\x01", 100);
  EXPECT_EQ(file, "7000001;10;5\r\n7000003;10;5\r\n");
}

}  // namespace

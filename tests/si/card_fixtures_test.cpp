// Reads the card memories of tests/fixtures/cards through the real readout: the detection
// message goes in, each block the readout requests is answered from the fixture's memory as
// a station would, and what comes out is compared with the fixture's expectations.
//
// A fixture is a text file: "#" lines describe the card, then:
//   setting: <key>=<value>     a [ChipRead] setting (before the detection)
//   detect: <bytes>            the detection message (instruction and parameters)
//   block <n>:                 block n of the card memory: the next lines of hexadecimal
//                              pairs, 128 bytes
//   word <address>: <bytes>    the data word the station answers to 0xEB <address>
//   expect-requests: <list>    the requests sent, in order ("EF 00, EF 04", "B1")
//   expect-chip, expect-type, expect-count, expect-date, expect-owner: the header
//   expect-summary: <text>     a further chip summary line
//   expect-row: <label>|<code>|<time>   the chip view rows, in order, all of them
// Every readout must end with one ACK and one readout punch, without warnings or errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/hex.h"
#include "si/card_decoding.h"
#include "support/fixture_file.h"
#include "support/readout_rig.h"

namespace {

namespace fs = std::filesystem;

fs::path FixtureFolder() { return fs::path(ZEB_FIXTURES_DIR) / "cards"; }

std::vector<std::string> FixtureNames() {
  return testing_support::FixtureNames(FixtureFolder(), ".txt");
}

struct CardFixture {
  std::vector<std::pair<std::string, std::string>> settings;
  std::string detect;
  std::map<unsigned, std::string> blocks;
  std::map<unsigned, std::string> words;
  std::multimap<std::string, std::string> expect;
  std::vector<std::string> rows;
};

std::string Trim(std::string_view text) { return testing_support::TrimText(text); }

CardFixture ReadFixture(const fs::path& path) {
  CardFixture fixture;
  std::ifstream file(path);
  std::string line;
  std::string* block = nullptr;
  while (std::getline(file, line)) {
    if (Trim(line).empty() || line[0] == '#') continue;
    if (std::isspace(static_cast<unsigned char>(line[0])) && block != nullptr) {
      *block += runtime::ParseHexImage(line);
      continue;
    }
    block = nullptr;
    const std::size_t colon = line.find(':');
    const std::string name = Trim(line.substr(0, colon));
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (name.rfind("block ", 0) == 0) {
      block = &fixture.blocks[static_cast<unsigned>(std::stoul(name.substr(6)))];
    } else if (name.rfind("word ", 0) == 0) {
      fixture.words[static_cast<unsigned>(std::stoul(name.substr(5), nullptr, 16))] =
          runtime::ParseHexImage(value);
    } else if (name == "setting") {
      const std::size_t equals = value.find('=');
      fixture.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (name == "detect") {
      fixture.detect = runtime::ParseHexImage(value);
    } else if (name == "expect-row") {
      fixture.rows.push_back(value);
    } else {
      fixture.expect.emplace(name, Trim(value));
    }
  }
  return fixture;
}

std::string Only(const CardFixture& fixture, const std::string& name) {
  auto found = fixture.expect.find(name);
  return found == fixture.expect.end() ? "(missing)" : found->second;
}

class CardFixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CardFixtureTest, ReadsTheCard) {
  const CardFixture fixture = ReadFixture(FixtureFolder() / (GetParam() + ".txt"));
  ASSERT_FALSE(fixture.detect.empty());
  testing_support::ReadoutRig rig;
  for (const auto& [key, value] : fixture.settings) rig.world.settings.WriteSetting("ChipRead", key, value);

  rig.Send(fixture.detect);
  std::vector<std::string> requests;
  int acks = 0;
  for (int round = 0; round < 40; ++round) {
    const std::vector<std::string> sent = rig.TakeRequests();
    if (sent.empty()) break;
    for (const std::string& request : sent) {
      if (request == "ACK") {
        ++acks;
        continue;
      }
      requests.push_back(request);
      const std::string bytes = runtime::ParseHexImage(request);
      const auto instruction = static_cast<unsigned char>(bytes[0]);
      const unsigned argument = bytes.size() > 1 ? static_cast<unsigned char>(bytes[1]) : 0;
      std::string answer = bytes.substr(0, 1) + std::string("\x00\x05", 2);
      if (instruction == 0xEB) {
        answer += static_cast<char>(argument);
        auto word = fixture.words.find(argument);
        ASSERT_NE(word, fixture.words.end()) << request;
        answer += word->second;
      } else {
        if (instruction != 0xB1) answer += static_cast<char>(argument);
        auto block = fixture.blocks.find(argument);
        ASSERT_NE(block, fixture.blocks.end()) << "no block for " << request;
        ASSERT_EQ(block->second.size(), 128u) << "block " << argument;
        answer += block->second;
      }
      rig.Send(answer);
    }
  }

  std::string request_list;
  for (const std::string& r : requests) request_list += (request_list.empty() ? "" : ", ") + r;
  EXPECT_EQ(request_list, Only(fixture, "expect-requests"));
  EXPECT_EQ(acks, 1);
  EXPECT_TRUE(rig.Troubles().empty()) << ::testing::PrintToString(rig.Troubles());

  const std::string chip = Only(fixture, "expect-chip");
  // An SI-Card 5 keeps the number announced; its data must give the same.
  if (static_cast<unsigned char>(fixture.detect[0]) == 0xE5) {
    EXPECT_EQ(std::to_string(si::card::DecodeSi5(fixture.blocks.at(0)).chip_nr), chip);
  }
  const core::PunchRecord& readout = rig.ring.Recent(0);
  EXPECT_EQ(std::to_string(readout.ChipNr), chip);
  EXPECT_EQ(readout.StationMode, 5);
  EXPECT_EQ(readout.CodeNr, 5);
  EXPECT_EQ(rig.slots.received_punches, 1);
  EXPECT_EQ(rig.readout.chip_counter, 1u);

  const ui::ChipViewState& view = rig.world.window.chip_view();
  ASSERT_GE(view.summary.size(), 2u);
  EXPECT_EQ(view.summary[0], "ChipNr=" + chip + ", ChipType=" + Only(fixture, "expect-type") +
                                 ", NumPunches=" + Only(fixture, "expect-count"));
  EXPECT_EQ(view.summary[1], "Date=" + Only(fixture, "expect-date") +
                                 ", OwnerInfo=" + Only(fixture, "expect-owner"));
  auto extra = fixture.expect.equal_range("expect-summary");
  std::vector<std::string> extra_lines(view.summary.begin() + 2, view.summary.end());
  std::vector<std::string> expected_extra;
  for (auto it = extra.first; it != extra.second; ++it) expected_extra.push_back(it->second);
  EXPECT_EQ(extra_lines, expected_extra);

  std::vector<std::string> rows;
  for (const ui::ChipViewRow& row : view.rows) {
    rows.push_back(row.label + "|" + row.code + "|" + row.time);
    EXPECT_EQ(row.colour, 0u);
  }
  EXPECT_EQ(rows, fixture.rows);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardFixtureTest, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(CardFixtureFolder, HoldsEveryFamily) {
  const std::vector<std::string> names = FixtureNames();
  for (const char* family : {"si_card_5", "si_card_6", "si_card_8", "si_card_9", "si_card_10",
                             "si_card_11", "siac", "si_pcard", "si_tcard"})
    EXPECT_NE(std::find(names.begin(), names.end(), family), names.end()) << family;
}

}  // namespace

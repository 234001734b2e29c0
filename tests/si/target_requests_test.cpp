// The requests of event software on a target: the byte-stream fixtures of
// tests/fixtures/target_requests replayed through TargetRequests::Next on a scripted line,
// and the reader's own cases.
//
// A fixture is a text file: "#" lines describe the stream, then one directive per line:
//   read: <bytes>      bytes that arrive together on the line (one burst)
//   wait: <ms>         time passes
//   expect: <bytes>    the next call returns this request (instruction and parameters)
//   expect-empty       the next call returns nothing
//   expect-log: <text> a message-list line after the last one matched contains the text
// <bytes> are hexadecimal pairs and "quoted text" (escapes \r \n \xHH), mixed. No call may
// wait (the clock must not move), at the end the line is drained without a request, and
// every warning and error line must be matched by an expect-log.

#include "si/target_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "support/stream_rig.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::StreamRig;
using testing_support::TempFolder;

fs::path FixtureFolder() { return fs::path(ZEB_FIXTURES_DIR) / "target_requests"; }

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(FixtureFolder(), error))
    if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes from hexadecimal pairs and quoted text.
std::optional<std::string> ParseBytes(std::string_view text) {
  std::string bytes;
  std::string hex;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      hex += text[i];
      continue;
    }
    bytes += runtime::ParseHexImage(hex);
    hex.clear();
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] != '\\') {
        bytes.push_back(text[i]);
      } else if (i + 1 < text.size() && text[i + 1] == 'r') {
        bytes.push_back('\r'), ++i;
      } else if (i + 1 < text.size() && text[i + 1] == 'n') {
        bytes.push_back('\n'), ++i;
      } else if (i + 3 < text.size() && text[i + 1] == 'x') {
        bytes += runtime::ParseHexImage(text.substr(i + 2, 2)), i += 3;
      } else {
        return std::nullopt;
      }
    }
    if (i == text.size()) return std::nullopt;
  }
  return bytes + runtime::ParseHexImage(hex);
}

// A ComSiEP target on a scripted line, and its request reader.
struct Rig {
  Rig() { rig.log.KeepInMemory(); }
  std::string Next() {
    const double before = rig.clock.Now();
    std::string request = requests.Next(rig.slot);
    EXPECT_EQ(rig.clock.Now(), before) << "a read waited";
    return request;
  }
  std::vector<std::string> Lines(std::uint32_t colour) const {
    std::vector<std::string> texts;
    for (const auto& entry : rig.log.messages().entries())
      if (entry.colour == colour) texts.push_back(entry.text);
    return texts;
  }

  TempFolder folder;
  StreamRig rig{folder.path() + "/", StreamRig::Role::kTarget, /*connect=*/false};
  si::TargetRequests requests{{rig.log, rig.errors, rig.flags, rig.clock, rig.slots, rig.connection}};
};

class TargetRequestsFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(TargetRequestsFixture, Replays) {
  std::ifstream file(FixtureFolder() / (GetParam() + ".txt"));
  ASSERT_TRUE(file) << GetParam();
  Rig r;
  std::size_t next_line = 0;  // message-list entries already matched
  int expected_notes = 0;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    const std::string where = GetParam() + ":" + std::to_string(number);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    const std::string name = line.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (name == "read") {
      auto bytes = ParseBytes(value);
      ASSERT_TRUE(bytes) << where;
      r.rig.line->Arrive(*bytes);
    } else if (name == "wait") {
      r.rig.clock.Set(r.rig.clock.Now() + std::stoi(value) / host::kSecondsPerDay / 1000);
    } else if (name == "expect") {
      auto bytes = ParseBytes(value);
      ASSERT_TRUE(bytes) << where;
      EXPECT_EQ(runtime::HexDump(r.Next(), false), runtime::HexDump(*bytes, false)) << where;
    } else if (name == "expect-empty") {
      EXPECT_EQ(runtime::HexDump(r.Next(), false), "") << where;
    } else if (name == "expect-log") {
      const std::string text = value.substr(value.find_first_not_of(' '));
      const auto& entries = r.rig.log.messages().entries();
      bool found = false;
      for (; next_line < entries.size() && !found; ++next_line)
        found = entries[next_line].text.find(text) != std::string::npos;
      EXPECT_TRUE(found) << where << ": " << text << "\n" << r.rig.LogText();
      ++expected_notes;
    } else {
      FAIL() << where << ": unknown directive " << name;
    }
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(runtime::HexDump(r.Next(), false), "") << "drained";
  EXPECT_TRUE(r.rig.line->Drained());
  const std::size_t notes =
      r.Lines(runtime::colour::kError).size() + r.Lines(runtime::colour::kWarning).size();
  EXPECT_EQ(notes, static_cast<std::size_t>(expected_notes)) << r.rig.LogText();
}

INSTANTIATE_TEST_SUITE_P(TargetRequests, TargetRequestsFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& info) { return info.param; });

TEST(TargetRequests, AFloodIsTakenInBoundedReadsAndNothingIsLost) {
  Rig r;
  std::string flood;
  for (int i = 0; i < 400; ++i) flood += runtime::ParseHexImage("02 F1 00 F1 00 03");
  r.rig.line->Arrive(flood);
  int requests = 0;
  while (!r.Next().empty()) ++requests;
  EXPECT_EQ(requests, 400);
}

TEST(TargetRequests, WhatWaitsGoesWithTheClosedPort) {
  Rig r;
  r.rig.line->Arrive(runtime::ParseHexImage("02 83 02 00"));
  EXPECT_EQ(r.Next(), "");
  // Reopened: the half request of the old connection does not complete with new bytes.
  r.rig.kinds.Handlers(ports::kind::kComSiEP).close(r.rig.slot);
  EXPECT_EQ(r.Next(), "");
  r.rig.kinds.Handlers(ports::kind::kComSiEP).open(r.rig.slot);
  r.rig.line->Arrive(runtime::ParseHexImage("80 BF 17 03 02 F1 00 F1 00 03"));
  EXPECT_EQ(r.Next(), "\xF1");
}

TEST(TargetRequests, ReadFailureIsReportedAndReconnects) {
  Rig r;
  r.rig.line->FailQueued();
  EXPECT_EQ(r.requests.Next(r.rig.slot), "");
  EXPECT_NE(r.rig.LogText().find("Target.ClearComm"), std::string::npos) << r.rig.LogText();
}

}  // namespace

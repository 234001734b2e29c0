// Replays the byte-stream fixtures of tests/fixtures/source_stream through the real ComRead.
//
// A fixture is a text file: "#" lines describe the stream, then one directive per line, run
// in order:
//   option: target | tcpip | microgate-known | new-radio   (before the first other line)
//   read: <bytes>        bytes that arrive together on the serial line (one burst)
//   push: <bytes>        bytes another part appends to SourceBuffer now
//   fail: queued | read  the next queue query fails / the next burst's first read fails
//   wait: <ms>           time passes (the line is quiet; nothing is called meanwhile)
//   expect: <bytes>      the next ComRead call returns this message
//   expect-empty         the next ComRead call returns nothing
//   expect-buffer: <bytes>   SourceBuffer holds exactly this (nothing after the colon: empty)
//   expect-record: <bytes>   the next Microgate record handed to the decoder
//   expect-log: <text>   a message-list line after the last one matched contains the text
//   expect-ping-due      the ping-due flag is set
// <bytes> are hexadecimal pairs and "quoted text" (escapes \r \n \t \\ \" \xHH), mixed.
// At the end the stream is drained: calls go on until nothing changes any more, and they
// must return no message. Every warning and error line must be matched by an expect-log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "support/fixture_checks.h"
#include "support/fixture_file.h"
#include "support/source_stream_world.h"

namespace {

namespace fs = std::filesystem;
using testing_support::SourceStreamWorld;

fs::path FixtureFolder() {
  return fs::path(ZEB_FIXTURES_DIR) / "source_stream";
}

std::vector<std::string> FixtureNames() {
  return testing_support::FixtureNames(FixtureFolder(), ".txt");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Bytes from hexadecimal pairs and quoted text; nothing when the text is malformed.
std::optional<std::string> ParseBytes(std::string_view text) {
  std::string bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
          bytes.push_back(text[i]);
          continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
          case 'r':
            bytes.push_back('\r');
            break;
          case 'n':
            bytes.push_back('\n');
            break;
          case 't':
            bytes.push_back('\t');
            break;
          case 'x': {
            if (i + 2 >= text.size()) return std::nullopt;
            int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
            break;
          }
          default:
            bytes.push_back(text[i]);
        }
      }
      if (i == text.size()) return std::nullopt;  // no closing quote
      ++i;
    } else {
      if (i + 1 >= text.size() || HexValue(c) < 0 || HexValue(text[i + 1]) < 0) return std::nullopt;
      if (i + 2 < text.size() && text[i + 2] != ' ' && text[i + 2] != '\t') return std::nullopt;
      bytes.push_back(static_cast<char>(HexValue(c) * 16 + HexValue(text[i + 1])));
      i += 2;
    }
  }
  return bytes;
}

using Directive = testing_support::FixtureDirective;

std::vector<Directive> ReadFixture(const fs::path& path) {
  return testing_support::ReadDirectives(path);
}

class SourceStreamFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(SourceStreamFixture, Replays) {
  const fs::path path = FixtureFolder() / (GetParam() + ".txt");
  const std::vector<Directive> directives = ReadFixture(path);
  ASSERT_FALSE(directives.empty()) << path;

  SourceStreamWorld::Role role = SourceStreamWorld::Role::kSource;
  bool microgate_known = false, new_radio = false;
  for (const Directive& d : directives) {
    if (d.name != "option") break;
    if (d.value == "target") role = SourceStreamWorld::Role::kTarget;
    if (d.value == "tcpip") role = SourceStreamWorld::Role::kTcpIp;
    microgate_known |= d.value == "microgate-known";
    new_radio |= d.value == "new-radio";
  }
  SourceStreamWorld world(role);
  world.flags.debug = true;  // debug lines reach the message list, where expect-log looks
  world.decoders.microgate_known = microgate_known;
  world.decoders.new_radio = new_radio;
  const auto& entries = world.log.messages().entries();
  const std::size_t setup_entries = entries.size();
  std::vector<bool> matched;
  std::size_t log_cursor = setup_entries;
  std::size_t record_cursor = 0;

  for (const Directive& d : directives) {
    SCOPED_TRACE(path.filename().string() + ":" + std::to_string(d.line) + " " + d.name + ": " +
                 d.value);
    auto bytes = [&]() {
      std::optional<std::string> parsed = ParseBytes(d.value);
      EXPECT_TRUE(parsed.has_value()) << "malformed bytes";
      return parsed.value_or("");
    };
    if (d.name == "option") {
      continue;
    } else if (d.name == "read") {
      world.line->Arrive(bytes());
    } else if (d.name == "push") {
      world.slots.source_buffer += bytes();
    } else if (d.name == "wait") {
      world.clock.Advance(std::stoi(d.value) / 1000.0);
    } else if (d.name == "fail") {
      ASSERT_TRUE(d.value == "queued" || d.value == "read");
      if (d.value == "queued") world.line->FailQueued();
      if (d.value == "read") world.line->FailRead();
    } else if (d.name == "expect") {
      EXPECT_EQ(runtime::HexDump(world.Read(), false), runtime::HexDump(bytes(), false));
    } else if (d.name == "expect-empty") {
      EXPECT_EQ(runtime::HexDump(world.Read(), false), "");
    } else if (d.name == "expect-buffer") {
      EXPECT_EQ(runtime::HexDump(world.slots.source_buffer, false),
                runtime::HexDump(bytes(), false));
    } else if (d.name == "expect-record") {
      ASSERT_LT(record_cursor, world.decoders.records.size()) << "no record handed on";
      EXPECT_EQ(runtime::HexDump(world.decoders.records[record_cursor++], false),
                runtime::HexDump(bytes(), false));
    } else if (d.name == "expect-log") {
      testing_support::ExpectLogged(entries, d.value, log_cursor, matched);
    } else if (d.name == "expect-ping-due") {
      EXPECT_TRUE(world.slots.ping_due);
    } else {
      ADD_FAILURE() << "unknown directive";
    }
  }

  // Drain: nothing more may come out of what is left.
  for (int calls = 0; calls < 100; ++calls) {
    const SourceStreamWorld::State before = world.Now();
    const std::string message = world.Read();
    EXPECT_EQ(runtime::HexDump(message, false), "") << "unexpected message after the script";
    if (message.empty() && world.Now() == before) break;  // at rest
    ASSERT_LT(calls, 99) << "the stream never comes to rest";
  }
  EXPECT_EQ(record_cursor, world.decoders.records.size()) << "unexpected Microgate records";
  testing_support::ExpectNoUnmatchedWarnings(entries, matched, setup_entries);
}

INSTANTIATE_TEST_SUITE_P(Streams, SourceStreamFixture, ::testing::ValuesIn(FixtureNames()),
                         testing_support::FixtureTestName);

}  // namespace

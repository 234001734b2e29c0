// Replays the SRR ping records of tests/fixtures/srr_ping through the real ComRead and
// SiMessages into the radio registry.
//
// A fixture is a text file: "#" lines describe it, then one directive per line, in order:
//   option: debug              debug lines reach the message list (before any other line)
//   set-info: KEY = VALUE      a fact the registry holds already
//   record: <hex>              a message (instruction and parameters) framed as a station
//                              frames it and read from the line in one burst
//   read: <hex>                raw bytes read from the line in one burst
//   wait: <seconds>            time passes
//   expect-info: KEY = VALUE   the registry's fact
//   expect-no-info: KEY        the registry has no such fact
//   expect-seen: KEY = LINE    the panel entry's line ("\t" for the TAB)
//   expect-log: <text>         a message-list line after the last one matched contains it
//   expect-unchanged           the registry is what it was before the last record or read
// Every warning and error line must be matched by an expect-log.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "runtime/text.h"
#include "si/si_frame.h"
#include "support/fixture_file.h"
#include "support/srr_world.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path FixtureFolder() { return fs::path(ZEB_FIXTURES_DIR) / "srr_ping"; }

std::vector<std::string> FixtureNames() {
  return testing_support::FixtureNames(FixtureFolder(), ".hex");
}

std::optional<std::string> HexBytes(const std::string& text) {
  std::string bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return std::nullopt;
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

using testing_support::TrimText;

// A directive whose value reads "KEY = VALUE" (expect-log aside) is split into key and value;
// any other keeps its whole value in both.
struct Directive {
  int line = 0;
  std::string name, key, value;
};

std::vector<Directive> ReadFixture(const fs::path& path) {
  std::vector<Directive> directives;
  for (const testing_support::FixtureDirective& line : testing_support::ReadDirectives(path)) {
    Directive d{line.line, line.name, "", ""};
    const std::string& rest = line.value;
    const std::size_t equals = rest.find(" = ");
    if (d.name != "expect-log" && equals != std::string::npos) {
      d.key = TrimText(rest.substr(0, equals));
      d.value = runtime::ReplaceAll(rest.substr(equals + 3), "\\t", "\t");
    } else {
      d.key = rest;
      d.value = rest;
    }
    directives.push_back(d);
  }
  return directives;
}

using Snapshot = std::pair<std::map<duvuv::RegistryKey, std::string>,
                           std::vector<std::pair<duvuv::RegistryKey, std::string>>>;

Snapshot Take(const duvuv::RadioRegistry& registry) {
  Snapshot snapshot{registry.info(), {}};
  for (const auto& [key, entry] : registry.seen()) snapshot.second.emplace_back(key, entry.line);
  return snapshot;
}

class SrrPingFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(SrrPingFixture, Replays) {
  const fs::path path = FixtureFolder() / (GetParam() + ".hex");
  const std::vector<Directive> directives = ReadFixture(path);
  ASSERT_FALSE(directives.empty()) << path;

  testing_support::TempFolder folder;
  testing_support::SrrWorld world(folder.path());
  const auto& entries = world.log.messages().entries();
  std::size_t log_cursor = entries.size();
  std::vector<bool> matched(entries.size(), true);
  Snapshot before = Take(world.registry);

  for (const Directive& d : directives) {
    SCOPED_TRACE(path.filename().string() + ":" + std::to_string(d.line) + " " + d.name);
    if (d.name == "option") {
      ASSERT_EQ(d.key, "debug");
      world.flags.debug = true;
    } else if (d.name == "set-info") {
      world.registry.SetInfo(d.key, d.value);
    } else if (d.name == "record" || d.name == "read") {
      const auto bytes = HexBytes(d.key);
      ASSERT_TRUE(bytes.has_value()) << "malformed bytes";
      before = Take(world.registry);
      world.line->Arrive(d.name == "record" ? si::FrameMessage(*bytes) : *bytes);
      world.Handle();
    } else if (d.name == "wait") {
      world.clock.Advance(std::stod(d.key));
    } else if (d.name == "expect-info") {
      EXPECT_EQ(world.registry.Info(duvuv::RegistryKey{d.key}).value_or("<none>"), d.value)
          << d.key;
    } else if (d.name == "expect-no-info") {
      EXPECT_FALSE(world.registry.Info(duvuv::RegistryKey{d.key}).has_value()) << d.key;
    } else if (d.name == "expect-seen") {
      const auto entry = world.registry.seen().find(duvuv::RegistryKey{d.key});
      ASSERT_NE(entry, world.registry.seen().end()) << d.key;
      EXPECT_EQ(entry->second.line, d.value);
    } else if (d.name == "expect-unchanged") {
      EXPECT_TRUE(Take(world.registry) == before) << "the registry changed";
    } else if (d.name == "expect-log") {
      std::size_t i = log_cursor;
      while (i < entries.size() && entries[i].text.find(d.value) == std::string::npos) ++i;
      EXPECT_LT(i, entries.size()) << "not logged: " << d.value;
      if (i < entries.size()) {
        matched.resize(entries.size());
        matched[i] = true;
        log_cursor = i + 1;
      }
    } else {
      FAIL() << "unknown directive";
    }
  }
  matched.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool alarm = entries[i].colour == runtime::colour::kWarning ||
                       entries[i].colour == runtime::colour::kError;
    EXPECT_FALSE(alarm && !matched[i]) << "unexpected: " << entries[i].text;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SrrPingFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& info) { return info.param; });

TEST(SrrPingFixtures, FolderHoldsFixtures) { EXPECT_GE(FixtureNames().size(), 4u); }

}  // namespace

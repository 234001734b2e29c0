// Replays the TinyMesh byte streams of tests/fixtures/tinymesh through the real ComRead,
// the TinyMesh decoder and SiHandleMessages.
//
// A fixture is a text file: "#" lines describe the stream, then one directive per line, run
// in order:
//   option: punches=<n> | upload | answer-yes | bp   (before the first other line; bp: the
//           source speaks the SPORTident base protocol)
//   read: <bytes>        bytes that arrive together on the serial line (one burst)
//   push: <bytes>        bytes another part appends to SourceBuffer now
//   wait: <ms>           time passes
//   poll                 one polling tick: every message waiting is handled
//   expect-punch: <code> <chip>   the next punch accepted
//   expect-write: <bytes>         the next write to the serial line
//   expect-log: <text>   a message-list line after the last one matched contains the text
//   expect-info: <key> = <text>   the registry's fact under a text key ("#<n>": a number key)
//   expect-kind: <n>     the source's port kind
//   expect-buffer: <bytes>        SourceBuffer holds exactly this
//   expect-upload: <url>          the next status upload started
//   expect-dialog: <text>         the last dialog shown contains the text
//   reply: <text>        the web's answer to the last upload started
// <bytes> are hexadecimal pairs and "quoted text". At the end the line is drained by polling
// until nothing changes; every punch, write, upload, warning and error line must have been
// expected.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/date.h"
#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "support/fixture_checks.h"
#include "support/fixture_file.h"
#include "support/temp_folder.h"
#include "support/tinymesh_world.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TinyMeshWorld;

fs::path FixtureFolder() { return fs::path(ZEB_FIXTURES_DIR) / "tinymesh"; }

std::vector<std::string> FixtureNames() {
  return testing_support::FixtureNames(FixtureFolder(), ".hex");
}

using Directive = testing_support::FixtureDirective;

std::vector<Directive> ReadFixture(const fs::path& path) {
  return testing_support::ReadDirectives(path);
}

std::string Dump(std::string_view bytes) { return runtime::HexDump(bytes, false); }

class TinyMeshFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(TinyMeshFixture, Replays) {
  const fs::path path = FixtureFolder() / (GetParam() + ".hex");
  const std::vector<Directive> directives = ReadFixture(path);
  ASSERT_FALSE(directives.empty()) << path;

  testing_support::TempFolder folder;
  TinyMeshWorld world(folder.path());
  // A Monday, the day the punch frames of the fixtures were taken.
  world.clock.Set(host::DateFromYmd(2024, 4, 29) + host::TimeFromHms(10, 0, 5));
  world.flags.debug = true;  // debug lines reach the message list, where expect-log looks
  for (const Directive& d : directives) {
    if (d.name != "option") break;
    if (d.value.starts_with("punches="))
      world.slots.received_count = std::stoi(d.value.substr(8));
    if (d.value == "upload") world.settings.WriteSetting("TinyMesh", "UploadStatus", "YES");
    if (d.value == "answer-yes") world.window.QueueDialogAnswer(ui::DialogResult::kYes);
    if (d.value == "bp") world.slots.slot(0).kind = ports::kind::kComSiBP;
  }
  world.TakeWrites();  // the query sent on connect
  const auto& entries = world.log.messages().entries();
  const std::size_t setup_entries = entries.size();
  std::vector<bool> matched(entries.size());
  std::size_t log_cursor = setup_entries, punch_cursor = 0, upload_cursor = 0;
  std::vector<std::string> writes;
  std::size_t write_cursor = 0;
  auto take_writes = [&] {
    for (std::string& w : world.TakeWrites()) writes.push_back(std::move(w));
  };

  for (const Directive& d : directives) {
    SCOPED_TRACE(path.filename().string() + ":" + std::to_string(d.line) + " " + d.name + ": " +
                 d.value);
    if (d.name == "option" || testing_support::ApplyInputDirective(world, d)) {
      continue;
    } else if (d.name == "poll") {
      world.Poll();
      take_writes();
    } else if (d.name == "expect-punch") {
      EXPECT_LT(punch_cursor, world.punches.size()) << "no punch";
      if (punch_cursor >= world.punches.size()) continue;
      const auto& punch = world.punches[punch_cursor++];
      EXPECT_EQ(std::to_string(punch.CodeNr) + " " + std::to_string(punch.ChipNr), d.value);
    } else if (d.name == "expect-write") {
      take_writes();
      EXPECT_LT(write_cursor, writes.size()) << "nothing written";
      if (write_cursor >= writes.size()) continue;
      EXPECT_EQ(Dump(writes[write_cursor++]), Dump(testing_support::ParseFixtureBytes(d.value)));
    } else if (d.name == "expect-log") {
      testing_support::ExpectLogged(entries, d.value, log_cursor, matched);
    } else if (d.name == "expect-info") {
      const std::size_t eq = d.value.find(" = ");
      ASSERT_NE(eq, std::string::npos);
      const std::string key = d.value.substr(0, eq);
      const duvuv::RegistryKey registry_key =
          key.starts_with("#") ? duvuv::RegistryKey{std::int64_t{std::stoll(key.substr(1))}}
                               : duvuv::RegistryKey{key};
      EXPECT_EQ(world.registry.Info(registry_key).value_or("<none>"), d.value.substr(eq + 3));
    } else if (d.name == "expect-kind") {
      EXPECT_EQ(world.slots.slot(0).kind, std::stoi(d.value));
    } else if (d.name == "expect-buffer") {
      EXPECT_EQ(Dump(world.slots.source_buffer), Dump(testing_support::ParseFixtureBytes(d.value)));
    } else if (d.name == "expect-upload") {
      EXPECT_LT(upload_cursor, world.uploads.size()) << "no upload";
      if (upload_cursor >= world.uploads.size()) continue;
      EXPECT_EQ(world.uploads[upload_cursor++].url, d.value);
    } else if (d.name == "reply") {
      EXPECT_FALSE(world.uploads.empty()) << "no upload";
      if (!world.uploads.empty()) world.uploads.back().done(testing_support::ParseFixtureBytes(d.value));
    } else if (d.name == "expect-dialog") {
      EXPECT_FALSE(world.window.dialogs().empty()) << "no dialog";
      if (world.window.dialogs().empty()) continue;
      EXPECT_NE(world.window.dialogs().back().text.find(d.value), std::string::npos)
          << world.window.dialogs().back().text;
    } else {
      ADD_FAILURE() << "unknown directive";
    }
  }

  // Drain: what is left is handled, and must be expected.
  for (int ticks = 0; ticks < 20 && !world.line->Drained(); ++ticks) {
    world.clock.Advance(0.075);
    world.Poll();
  }
  world.clock.Advance(2.0);  // any wait runs out
  for (int ticks = 0; ticks < 5; ++ticks) world.Poll();
  take_writes();
  EXPECT_EQ(punch_cursor, world.punches.size()) << "unexpected punches";
  for (std::size_t i = write_cursor; i < writes.size(); ++i)
    ADD_FAILURE() << "unexpected write: " << Dump(writes[i]);
  EXPECT_EQ(upload_cursor, world.uploads.size()) << "unexpected uploads";
  EXPECT_EQ(Dump(world.slots.source_buffer), "") << "bytes left in SourceBuffer";
  if (HasFailure()) {
    // What happened, for the failure's reader.
    for (const auto& entry : entries) std::printf("  log: %s\n", entry.text.c_str());
  }
  testing_support::ExpectNoUnmatchedWarnings(entries, matched, setup_entries);
}

INSTANTIATE_TEST_SUITE_P(Streams, TinyMeshFixture, ::testing::ValuesIn(FixtureNames()),
                         testing_support::FixtureTestName);

}  // namespace

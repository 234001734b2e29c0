// Replays the Microgate record streams of tests/fixtures/microgate through the real ComRead,
// the Microgate decoder, SiHandleMessages and the punch intake.
//
// A fixture is a text file: "#" lines describe the stream, then one directive per line, run
// in order:
//   option: known | socket=<n>   (before the first other line; known: the registry knows the
//           device already; socket: a TcpIp source, its bytes come by push: from connection n)
//   read: <bytes>        bytes that arrive together on the serial line (one burst)
//   push: <bytes>        bytes that wait in SourceBuffer now
//   wait: <ms>           time passes
//   poll                 one polling tick: every message waiting is handled
//   ping                 the source is pinged (SendPing with 53 bytes)
//   expect-punch: <code> <chip> <mode> <yyyy-mm-dd hh:mm:ss>.<sub-second>   the next punch
//   expect-write: <bytes>         the next write to the serial line
//   expect-log: <text>   a message-list line after the last one matched contains the text
//   expect-info: <key> = <text>   the registry's fact under a text key
//   expect-seen: <key> = <name>   the panel's entry under a text key
//   expect-ping-due: <0|1>        the source's ping-due flag
//   expect-buffer: <bytes>        SourceBuffer holds exactly this
// <bytes> are hexadecimal pairs and "quoted text". At the end the line is drained by polling
// until nothing changes; every punch, write, warning and error line must have been expected.
// The clock stands at 2024-04-29 10:11:15.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/date.h"
#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "support/fixture_checks.h"
#include "support/fixture_file.h"
#include "support/microgate_world.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MicrogateWorld;

fs::path FixtureFolder() { return fs::path(ZEB_FIXTURES_DIR) / "microgate"; }

std::string Dump(std::string_view bytes) { return runtime::HexDump(bytes, false); }

std::string PunchText(const core::PunchRecord& punch) {
  return std::to_string(punch.CodeNr) + " " + std::to_string(punch.ChipNr) + " " +
         std::to_string(punch.StationMode) + " " + host::FormatYmdHms(punch.PunchTime) + "." +
         std::to_string(punch.PunchSubSec);
}

class MicrogateFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(MicrogateFixture, Replays) {
  const fs::path path = FixtureFolder() / (GetParam() + ".txt");
  const auto directives = testing_support::ReadDirectives(path);
  ASSERT_FALSE(directives.empty()) << path;

  int socket = -1;
  bool known = false;
  for (const auto& d : directives) {
    if (d.name != "option") break;
    if (d.value == "known") known = true;
    if (d.value.starts_with("socket=")) socket = std::stoi(d.value.substr(7));
  }
  testing_support::TempFolder folder;
  MicrogateWorld world(folder.path(), socket == -1 ? MicrogateWorld::Role::kSource
                                                   : MicrogateWorld::Role::kTcpIp);
  world.clock.Set(host::DateFromYmd(2024, 4, 29) + host::TimeFromHms(10, 11, 15));
  world.flags.debug = true;  // debug lines reach the message list, where expect-log looks
  if (known) world.decoder.Decode("\x17R  000E\r\n  ", -1);
  world.TakeWrites();
  const auto& entries = world.log.messages().entries();
  const std::size_t setup_entries = entries.size();
  std::vector<bool> matched(entries.size());
  std::size_t log_cursor = setup_entries, punch_cursor = 0, write_cursor = 0;
  std::vector<std::string> writes;
  auto take_writes = [&] {
    for (std::string& w : world.TakeWrites()) writes.push_back(std::move(w));
  };

  for (const auto& d : directives) {
    SCOPED_TRACE(path.filename().string() + ":" + std::to_string(d.line) + " " + d.name + ": " +
                 d.value);
    if (d.name == "option" || testing_support::ApplyInputDirective(world, d)) {
      continue;
    } else if (d.name == "poll") {
      world.Poll(socket);
      take_writes();
    } else if (d.name == "ping") {
      world.messages.SendPing(53, "", -1);
      take_writes();
    } else if (d.name == "expect-punch") {
      EXPECT_LT(punch_cursor, world.punches.size()) << "no punch";
      if (punch_cursor < world.punches.size()) {
        EXPECT_EQ(PunchText(world.punches[punch_cursor++]), d.value);
      }
    } else if (d.name == "expect-write") {
      take_writes();
      EXPECT_LT(write_cursor, writes.size()) << "nothing written";
      if (write_cursor < writes.size()) {
        EXPECT_EQ(Dump(writes[write_cursor++]), Dump(testing_support::ParseFixtureBytes(d.value)));
      }
    } else if (d.name == "expect-log") {
      testing_support::ExpectLogged(entries, d.value, log_cursor, matched);
    } else if (d.name == "expect-info" || d.name == "expect-seen") {
      const std::size_t eq = d.value.find(" = ");
      ASSERT_NE(eq, std::string::npos);
      const duvuv::RegistryKey key{d.value.substr(0, eq)};
      std::string actual = "<none>";
      if (d.name == "expect-info") {
        actual = world.registry.Info(key).value_or("<none>");
      } else if (const auto it = world.registry.seen().find(key); it != world.registry.seen().end()) {
        actual = it->second.name;
      }
      EXPECT_EQ(actual, d.value.substr(eq + 3));
    } else if (d.name == "expect-ping-due") {
      EXPECT_EQ(world.slots.ping_due, d.value == "1");
    } else if (d.name == "expect-buffer") {
      EXPECT_EQ(Dump(world.slots.source_buffer), Dump(testing_support::ParseFixtureBytes(d.value)));
    } else {
      ADD_FAILURE() << "unknown directive";
    }
  }

  // Drain: what is left is handled, and must be expected.
  for (int ticks = 0; ticks < 20 && !world.line->Drained(); ++ticks) {
    world.clock.Advance(0.075);
    world.Poll(socket);
  }
  world.clock.Advance(2.0);  // any wait runs out
  for (int ticks = 0; ticks < 5; ++ticks) world.Poll(socket);
  take_writes();
  EXPECT_EQ(punch_cursor, world.punches.size()) << "unexpected punches";
  for (std::size_t i = write_cursor; i < writes.size(); ++i)
    ADD_FAILURE() << "unexpected write: " << Dump(writes[i]);
  if (HasFailure()) {
    for (const auto& entry : entries) std::printf("  log: %s\n", entry.text.c_str());
  }
  testing_support::ExpectNoUnmatchedWarnings(entries, matched, setup_entries);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MicrogateFixture,
    ::testing::ValuesIn(testing_support::FixtureNames(FixtureFolder(), ".txt")),
    testing_support::FixtureTestName);

}  // namespace

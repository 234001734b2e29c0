// libFuzzer target: the lines an operator types into the headless console.
//
// Input: one mode byte, then the bytes of standard input. Mode bits 0-1: the longest line
// the reader keeps (64 KiB, 8, 40 or 200 bytes); bit 2: the lines that are no command go to
// the manual entry (punches "#chip,code,time" and hexadecimal bytes for SourceBuffer).
//
// The bytes go through a pipe into host::LineReader, each line through ParseConsoleCommand
// (and ParseKeyCombination), the entry lines through OperatorPunches::ManualEntry on a rig
// with the log in memory. Besides the sanitizers' findings, a run fails when
// - a line comes out other than it was typed (its line end and one carriage return before
//   it removed), or refused while within the limit, or kept while over it;
// - a command names a slot outside 0..9, an entry or unknown line loses its text, a key
//   understood has no key code or one not understood no reason;
// - hexadecimal bytes do not parse back from their own dump;
// - the manual entry lets SourceBuffer grow past its limit.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/si_reader_rig.h"
#include "core/operator_punches.h"
#include "duvuv/stream_recogniser.h"
#include "fuzz_temp_folder.h"
#include "host/line_reader.h"
#include "runtime/hex.h"
#include "ui/console/console_command.h"
#include "ui/console/key_combination.h"

namespace {

using testing_support::SiReaderRig;
using Kind = ui::ConsoleCommand::Kind;

void Fail(const char* what) {
  std::fprintf(stderr, "console_lines_fuzz: %s\n", what);
  std::abort();
}

const std::string& Folder() {
  static const fuzz_support::TempFolder folder("console_lines_fuzz");
  return folder.path;
}

// The lines of `input` as the reader should give them.
std::vector<host::LineReader::Line> ExpectedLines(std::string_view input, std::size_t limit) {
  std::vector<host::LineReader::Line> lines;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = input.size();
    std::string_view piece = input.substr(start, end - start);
    host::LineReader::Line line;
    if (piece.size() > limit) {
      line.refused_length = piece.size();
    } else {
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      line.text = std::string(piece);
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Everything typed, read through a pipe as standard input is.
std::vector<host::LineReader::Line> ReadLines(std::string_view input, std::size_t limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
  // The inputs are far below a pipe's capacity (64 KiB): one write, then the end.
  if (::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    Fail("write to the pipe");
  ::close(fds[1]);
  host::LineReader reader(fds[0], limit);
  while (reader.ReadAvailable()) {
  }
  std::vector<host::LineReader::Line> lines;
  host::LineReader::Line line;
  while (reader.TakeBufferedLine(line)) lines.push_back(std::move(line));
  ::close(fds[0]);
  return lines;
}

void CheckCommand(const std::string& line) {
  const ui::ConsoleCommand command = ui::ParseConsoleCommand(line);
  const bool needs_slot = command.kind == Kind::kConnect || command.kind == Kind::kDisconnect ||
                          command.kind == Kind::kTest || command.kind == Kind::kResend;
  if (needs_slot ? command.slot < 0 || command.slot > 9 : command.slot != -1)
    Fail("a command with a slot outside 0..9");
  if ((command.kind == Kind::kEntry || command.kind == Kind::kUnknown) && command.text != line)
    Fail("an entry or unknown line lost its text");
  if (command.kind == Kind::kKey) {
    if (command.key.ok() ? command.key.key_code <= 0 || command.key.shift_state < 0 ||
                               command.key.shift_state > 7
                         : command.key.error.empty())
      Fail("a key combination without a key code or a reason");
    const ui::KeyCombination again = ui::ParseKeyCombination(command.text);
    if (again.key_code != command.key.key_code || again.shift_state != command.key.shift_state ||
        again.error != command.key.error)
      Fail("a key combination parses differently from its text");
  }
  const ui::KeyCombination key = ui::ParseKeyCombination(line);
  if (key.ok() && key.key_code <= 0) Fail("a key understood without a key code");
}

void CheckHex(const std::string& line) {
  std::string bad_part;
  const std::optional<std::string> bytes = core::HexToBytes(line, bad_part);
  if (!bytes) return;
  std::string again_bad;
  const std::optional<std::string> again =
      core::HexToBytes(runtime::HexDump(*bytes, /*with_count=*/true), again_bad);
  if (again != bytes) Fail("hexadecimal bytes do not parse back from their dump");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  static constexpr std::size_t kLimits[] = {host::LineReader::kDefaultMaxLine, 8, 40, 200};
  const std::size_t limit = kLimits[mode & 3];

  const std::vector<host::LineReader::Line> lines = ReadLines(input, limit);
  const std::vector<host::LineReader::Line> expected = ExpectedLines(input, limit);
  if (lines.size() != expected.size()) Fail("lines lost or made up");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text != expected[i].text || lines[i].refused_length != expected[i].refused_length)
      Fail("a line other than typed");
  }

  std::unique_ptr<SiReaderRig> rig;
  std::unique_ptr<core::OperatorPunches> punches;
  for (const host::LineReader::Line& line : lines) {
    if (line.refused()) continue;
    CheckCommand(line.text);
    CheckHex(line.text);
    if ((mode & 0x04) == 0 || ui::ParseConsoleCommand(line.text).kind != Kind::kEntry) continue;
    if (!rig) {
      rig = std::make_unique<SiReaderRig>(Folder(), SiReaderRig::Role::kSource, /*connect=*/false);
      rig->log.KeepInMemory();
      rig->clock.Set(45415.5);
      punches = std::make_unique<core::OperatorPunches>(core::OperatorPunches::Services{
          rig->settings, rig->log, rig->clock, rig->window, rig->tokens, rig->modes,
          rig->translation, rig->dispatch, rig->intake, rig->ring, rig->slots});
      punches->SeedRandom(1);
    }
    punches->ManualEntry(line.text);
    if (rig->slots.source_buffer.size() > duvuv::kSourceBufferLimit)
      Fail("the manual entry let SourceBuffer grow past its limit");
  }
  return 0;
}

// libFuzzer target: the card decoding and the chip readout over any card messages.
//
// Input: one mode byte, then messages, each a length byte and that many bytes (the
// instruction and its parameters, as the recogniser hands them on). Mode bits: 0 the chip
// view is shown; 1 ReadAllBlocks; 2 ReadClearTime and ReadBattery; 3 AutoSend; 4 MagicNumber.
// Each message goes through ChipReadout::HandleSourceMessage; the data of every block answer
// also through the pure decoding functions, as every card type, as block 0 and as the block
// number the answer names.
//
// Besides the sanitizers' findings, a run fails when
// - a decoded punch has a code outside 0..1023 (specials: a known negative mode with a
//   station code in 0..1023) or a time outside the day;
// - one message makes the readout send more than three requests to the station, or the same
//   block is requested more than 1 + ChipReadout::kMaxRetries times in a row for one card;
// - the ACKs sent differ from the chips counted, or a chip is counted without its readout
//   punch in the intake;
// - the card image presented to targets is not eight blocks.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "../tests/support/fake_port_slots.h"
#include "../tests/support/fake_serial_device.h"
#include "core/delivery_queue.h"
#include "core/number_translation.h"
#include "core/punch_dispatch.h"
#include "core/punch_intake.h"
#include "core/punch_ring.h"
#include "core/station_modes.h"
#include "core/station_registry.h"
#include "core/substitute_tokens.h"
#include "host/fake_clock.h"
#include "host/serial_device.h"
#include "ports/connection.h"
#include "ports/port_kind.h"
#include "ports/port_kind_table.h"
#include "ports/slot_table.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "si/card_decoding.h"
#include "si/card_image.h"
#include "si/chip_readout.h"
#include "si/serial_line.h"
#include "ui/scripted_window.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "card_blocks_fuzz: %s\n", what);
  std::abort();
}

// The fuzzer's temporary folder with one settings file per combination of the settings.
struct Folder {
  Folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "card_blocks_fuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    path = pattern + "/";
    for (int mode = 0; mode < 16; ++mode) {
      auto yes = [mode](int bit) { return (mode >> bit) & 1 ? "YES" : "NO"; };
      const std::string text = std::string("[ChipRead]\nReadAllBlocks=") + yes(0) +
                               "\nReadClearTime=" + yes(1) + "\nReadBattery=" + yes(1) +
                               "\nAutoSend=" + yes(2) + "\nMagicNumber=" + yes(3) + "\n";
      std::ofstream(Ini(mode)) << text;
    }
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string Ini(int mode) const { return path + "settings" + std::to_string(mode) + ".ini"; }
  std::string path;
};

const Folder& TheFolder() {
  static const Folder folder;
  return folder;
}

void CheckPunch(const si::card::RawPunch& punch) {
  if (punch.code < 0) {
    const std::int32_t mode = -punch.code;
    if (mode != 3 && mode != 4 && mode != 7 && mode != 10) Fail("special of an unknown mode");
    if (punch.station < 0 || punch.station > 1023) Fail("special's station code out of range");
  } else if (punch.code > 1023) {
    Fail("punch code out of range");
  }
  if (punch.has_time && (punch.seconds < 0 || punch.seconds >= 86400)) Fail("time out of the day");
}

// `number`: the block number the message names. Block 0 and every later block of a card type
// differ in where the punches start, and the later blocks only in which of them hold none, so
// each card type decodes the data as block 0 and as the named block (1 to 8): the same checks
// as over all nine numbers, at two ninths of the work.
void CheckDecoding(unsigned number, const std::string& data) {
  using si::card::Kind;
  const si::card::HeaderResult header = si::card::DecodeBlockZero(data);
  for (const auto& special : header.header.specials) CheckPunch(special);
  const unsigned later = 1 + number % 8;
  for (Kind kind : {Kind::kSi6, Kind::kSi8, Kind::kSi9, Kind::kPCard, Kind::kTCard, Kind::kSi10})
    for (unsigned block : {0u, later})
      for (const auto& punch : si::card::DecodePunchBlock(kind, block, data)) CheckPunch(punch);
  const si::card::Si5Card si5 = si::card::DecodeSi5(data);
  for (const auto& punch : si5.punches) CheckPunch(punch);
  for (const auto& special : si5.specials) CheckPunch(special);
}

// The requests in newly written source bytes (WAKEUP STX instruction length ... ETX), and
// the ACKs.
struct Requests {
  int frames = 0;
  int acks = 0;
  std::string last;
};
Requests Parse(const std::string& bytes) {
  Requests r;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x02 && i + 2 < bytes.size()) {
      const std::size_t length = static_cast<unsigned char>(bytes[i + 2]);
      r.last = bytes.substr(i + 1, 1) + bytes.substr(i + 3, length);
      ++r.frames;
      i += 3 + length + 3;
    } else {
      if (b == 0x06) ++r.acks;
      ++i;
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const Folder& folder = TheFolder();

  host::FakeClock clock;
  clock.Set(45415.5);
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  paths.program_folder = folder.path;
  runtime::Log log{clock, window, paths};
  log.KeepInMemory();
  runtime::ErrorReporting errors{log, window, runtime::ProductInfo{}};
  runtime::IniFile ini(folder.Ini((mode >> 1) & 15));
  runtime::Settings settings{ini, log, errors};
  runtime::RunFlags flags;
  ports::PortKindTable kinds;
  ports::SlotTable slots{log, window, kinds};
  ports::Connection connection{slots, settings, log, window, clock, flags};
  std::string written[2];
  for (int slot : {0, 1}) {
    auto& s = slots.slot(slot);
    s.kind = ports::kind::kComSiEP;
    s.handle = 3;
    auto resource = std::make_unique<si::SerialResource>();
    resource->device = std::make_unique<testing_support::RecordingSerialDevice>(&written[slot]);
    s.resource = std::move(resource);
  }
  slots.chip_view_shown = (mode & 1) != 0;
  si::SerialLine line{{settings, log, errors, flags, clock, slots, connection,
                       [] { return std::unique_ptr<host::SerialDevice>(); }}};
  core::EmptyStationRegistry registry;
  core::StationModes modes{settings, window, registry};
  core::TokenSubstitution tokens{settings, modes, clock};
  testing_support::FakePortSlots fake_slots{&clock, &log};
  core::NumberTranslation translation{settings, log};
  core::PunchDispatch dispatch{settings, log, clock, tokens, fake_slots};
  core::PunchRing ring;
  core::DeliveryQueue queue{{settings, log, clock, window, tokens, dispatch, fake_slots}};
  core::PunchIntake intake{log, clock, window, flags, tokens, translation, queue, ring, fake_slots};
  si::ChipReadout readout{{settings, log, flags, clock, window, slots, line, intake}};

  std::string previous_request;
  int repeats = 0;
  int acks = 0;
  for (std::size_t i = 1; i < size;) {
    const std::size_t header = data[i++];
    const std::size_t length = std::min<std::size_t>(header, size - i);
    const std::string message(reinterpret_cast<const char*>(data + i), length);
    i += length;
    if (message.size() > 3)
      CheckDecoding(static_cast<unsigned char>(message[3]), message.substr(4));

    const std::size_t before = written[0].size();
    const std::uint32_t chips_before = readout.chip_counter;
    const int punches_before = fake_slots.received_punches;
    readout.HandleSourceMessage(message);
    const Requests sent = Parse(written[0].substr(before));
    acks += sent.acks;
    if (sent.frames > 3) Fail("more than three requests for one message");
    const auto detection = static_cast<unsigned char>(message.empty() ? 0 : message[0]);
    if (detection == 0xE5 || detection == 0xE6 || detection == 0x66 || detection == 0xE8 ||
        detection == 0x46) {
      previous_request.clear();
      repeats = 0;
    }
    if (sent.frames == 1) {
      repeats = sent.last == previous_request ? repeats + 1 : 1;
      previous_request = sent.last;
      if (repeats > 1 + si::ChipReadout::kMaxRetries) Fail("a block requested without end");
    }
    if (readout.chip_counter != chips_before) {
      if (readout.chip_counter != chips_before + 1) Fail("more than one chip for one message");
      if (fake_slots.received_punches != punches_before + 1)
        Fail("a chip without its readout punch");
    }
    if (const std::string* image = readout.PresentedImage();
        image != nullptr && image->size() != si::card::kImageBlocks * si::card::kBlockSize)
      Fail("card image of the wrong size");
  }
  if (static_cast<std::uint32_t>(acks) != readout.chip_counter) Fail("ACKs differ from chips read");
  readout.PresentCard(1, -1);
  readout.AnswerBlockRequest(1, static_cast<unsigned>(mode), 31, -1);
  return 0;
}

// libFuzzer target: the SPORTident frames, codes and messages over any bytes.
//
// Input: one mode byte, then one message (the instruction and its parameters, as the
// recogniser hands it on). Mode bit 0: the message reaches a target slot (a station played
// there) instead of the source; bit 1: the card readout is offered (chip view shown).
//
// Besides the sanitizers' findings, a run fails when
// - the base-protocol escapes do not give the parameters back (Unescape of Escape), or
//   Escape touches the instruction;
// - a frame is not STX ... ETX around the message in its form: extended (instruction, length,
//   parameters, CRC over the three) or base (escaped parameters), or a frame is missing for
//   a message that fits one;
// - big-endian numbers, chip numbers (of the ranges a card can carry) or TD TH TL times (a
//   day of week and a time of the half day) do not come back from their bytes;
// - the message handler writes a request to the station that is no frame.
// The message goes through SiMessages::HandleMessage as a message of the slot.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "../tests/support/si_reader_rig.h"
#include "fuzz_temp_folder.h"
#include "si/si_codec.h"
#include "si/si_frame.h"

namespace {

using testing_support::SiReaderRig;

void Fail(const char* what) {
  std::fprintf(stderr, "si_frames_fuzz: %s\n", what);
  std::abort();
}

const std::string& Folder() {
  static const fuzz_support::TempFolder folder("si_frames_fuzz");
  return folder.path;
}

void CheckEscapes(const std::string& message) {
  if (message.empty()) return;
  const std::string escaped = si::Escape(message);
  if (escaped.empty() || escaped[0] != message[0]) Fail("Escape changed the instruction");
  if (si::Unescape(std::string_view(escaped).substr(1)) != message.substr(1))
    Fail("Unescape does not give the escaped parameters back");
}

void CheckFrame(const std::string& message) {
  const std::string frame = si::FrameMessage(message);
  const bool extended =
      !message.empty() && si::IsExtendedInstruction(static_cast<unsigned char>(message[0]));
  if (message.empty() || (extended && message.size() - 1 > 255)) {
    if (!frame.empty()) Fail("a frame for a message no frame can hold");
    return;
  }
  if (frame.size() < 3 || static_cast<unsigned char>(frame.front()) != si::kSTX ||
      static_cast<unsigned char>(frame.back()) != si::kETX)
    Fail("a frame that is not STX ... ETX");
  const std::string_view inner = std::string_view(frame).substr(1, frame.size() - 2);
  if (extended) {
    const std::size_t params = message.size() - 1;
    if (inner.size() != params + 4) Fail("an extended frame of the wrong length");
    if (static_cast<unsigned char>(inner[1]) != params) Fail("a wrong length byte");
    if (inner.substr(0, 1) != message.substr(0, 1) || inner.substr(2, params) != message.substr(1))
      Fail("an extended frame that does not hold the message");
    if (si::ReadBigEndian(inner, params + 2, 2) != si::Crc(inner.substr(0, params + 2)))
      Fail("an extended frame with a wrong CRC");
  } else if (inner.empty() || inner[0] != message[0] ||
             si::Unescape(inner.substr(1)) != message.substr(1)) {
    Fail("a base frame that does not hold the message");
  }
}

void CheckNumbers(SiReaderRig& rig, const std::string& message) {
  for (int count = 1; count <= 8; ++count) {
    const std::uint64_t value = si::ReadBigEndian(message, 0, count);
    const std::string bytes = si::WriteBigEndian(value, count);
    if (bytes.size() != static_cast<std::size_t>(count) ||
        si::ReadBigEndian(bytes, 0, count) != value)
      Fail("a big-endian number that does not come back");
  }

  // Chip numbers of the ranges a card carries: SI-Card 5 (series 0, 2, 3, 4; up to 65535 in
  // a series) and the three-byte numbers from 500000.
  const auto raw = static_cast<std::int32_t>(si::ReadBigEndian(message, 0, 3));
  const std::int32_t series = raw % 5;  // series 1 is written without its series
  const std::int32_t chip = raw >= 500000 ? raw : series * 100000 + (raw / 5) % 65536;
  if (series != 1 || raw >= 500000) {
    for (bool with_type : {false, true}) {
      const std::string bytes = si::EncodeChipNr(chip, with_type);
      if (bytes.size() != (with_type ? 4u : 3u)) Fail("chip number bytes of the wrong length");
      if (si::DecodeChipNr(bytes) != chip) Fail("a chip number that does not come back");
    }
  }
  (void)si::DecodeChipNr(message);

  // TD TH TL: a day of week (0 Sunday to 6), the half of the day, the seconds in it.
  (void)si::GetSiTime(rig.clock, rig.log, message);
  if (message.size() >= 3) {
    const auto td = static_cast<unsigned char>(message[0]);
    const auto seconds = si::ReadBigEndian(message, 1, 2);
    if (((td >> 1) & 7) <= 6 && seconds < 43200) {
      const double time = si::GetSiTime(rig.clock, rig.log, message.substr(0, 3));
      const std::string again = si::EncodeSiTime(time, 0, 0);
      if (again.size() != 4 || static_cast<unsigned char>(again[0]) != (td & 0x0F) ||
          si::ReadBigEndian(again, 1, 2) != seconds)
        Fail("a TD TH TL time that does not come back");
    }
  }
}

// Each write to the station is a frame (WAKEUP, then STX ... ETX), an ACK or a NAK.
void CheckWrites(SiReaderRig& rig) {
  for (const std::string& write : rig.TakeWrites()) {
    std::string_view bytes = write;
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == si::kWAKEUP)
      bytes.remove_prefix(1);
    if (bytes.size() == 1 && (static_cast<unsigned char>(bytes[0]) == si::kACK ||
                              static_cast<unsigned char>(bytes[0]) == si::kNAK))
      continue;
    if (bytes.size() < 3 || static_cast<unsigned char>(bytes.front()) != si::kSTX ||
        static_cast<unsigned char>(bytes.back()) != si::kETX)
      Fail("a write to the station that is no frame");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);

  CheckEscapes(message);
  CheckFrame(message);

  const bool target = (mode & 0x01) != 0;
  SiReaderRig rig(Folder(), target ? SiReaderRig::Role::kTarget : SiReaderRig::Role::kSource,
                  /*connect=*/false);
  rig.log.KeepInMemory();
  rig.clock.Set(45415.5);
  rig.HearStations();
  rig.slots.chip_view_shown = (mode & 0x02) != 0;
  CheckNumbers(rig, message);

  int socket = -1;
  rig.messages.HandleMessage(rig.slot, message, socket);
  CheckWrites(rig);
  return 0;
}

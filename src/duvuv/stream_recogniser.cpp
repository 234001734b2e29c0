// Recognition policy of the source byte stream
// =============================================
//
// What arrives. The source slot sees SPORTident frames (extended: STX, instruction, length,
// parameters, CRC, ETX; base: STX, instruction, DLE-escaped parameters, ETX), lone ACK and
// NAK bytes, TinyMesh packets from a radio gateway (which carry SPORTident frames),
// Microgate text records, and the bytes other parts push into SourceBuffer (socket and web
// sources, the keyboard). A target slot sees only SPORTident frames from event software.
//
// What wins. The TinyMesh decoder looks first and leaves bytes that are not a packet
// untouched. A buffer that begins with STX (after wake-up bytes) is a SPORTident frame,
// whatever follows. One that does not is tried as a frame that lost its beginning, then cut
// at the next frame start it holds; what still does not begin with STX is Microgate text on
// the source slot, and what the text rules do not know is an unknown message: logged as an
// error and dropped. A buffer that begins with all the first bytes of a Microgate record is
// text (a frame behind the record waits its turn), and a frame cut short by a record of a
// known Microgate device ends in front of the record.
//
// Leading garbage. Runs of wake-up bytes (FF) shrink to one, and an FF in front of STX, ACK
// or NAK is dropped; a lone FF or 00 is nothing. Four shapes of a frame that lost its first
// bytes (after its wake-up byte, if that came) get them back (a punch frame without
// STX D3 0D, STX D3 or STX; a system-data answer 83 38 without STX). Otherwise, in a
// buffer of more than 5 bytes, everything in front of the next frame start is dropped: after
// ETX FF STX or ETX STX (whichever comes first), else after FF STX, else at the first STX
// followed by 53, 83 or D3; but never behind a whole
// extended frame (its ETX where its length says, its CRC right): the cut is made in front of
// the first one, so noise in front of a burst costs only itself. A TcpIp source's buffer ends
// wherever a socket read ended, so there a buffer of any length is cut, an STX as its last
// byte counts as a frame start, and so does a frame start whose frame runs past the end of
// the buffer: noise never takes the first bytes of the frame behind it.
// Each of these repairs logs a warning.
//
// Older bytes first. When SourceBuffer already begins with a complete SI frame, one that the
// bytes after it end early, or a lone ACK or NAK, the call cuts it out before reading the
// port again; otherwise, under a sustained burst, every read would start a new frame and the
// older bytes would pile up behind it.
// Anything else waiting there (a frame's start, a text record) waits for what the line brings.
//
// Reads that span messages. One call hands on one message at most; a lone ACK or NAK is one,
// and what follows it waits behind whatever already waits in SourceBuffer. When the length of a
// source frame is known by its instruction (extended: length byte + 5; 46: 3; 53: 13;
// 66: 9; 70 and 71: 4; 73: 18) and its ETX stands where expected, the bytes after it wait in
// SourceBuffer for the next call: in front of what waits there when they begin a plausible
// frame and the read ended on an ETX, else behind it. A base-protocol frame escapes every
// control byte, so its first unescaped ETX ends it and an unescaped STX begins the next.
// Waiting bytes stay as they came, DLE escapes included, so a base-protocol frame is
// un-escaped exactly once and a frame that follows a base-protocol frame is never touched
// by its escapes. The instruction byte itself is never an escape. Reads take no more than
// SourceBuffer can keep; the rest stays queued on the line.
//
// Damaged frames cost at most themselves. A frame whose ETX is not where its length says
// ends early: where the next frame begins (STX followed by 53, 83 or D3, or FF in front of
// such an STX); else where its ETX should have stood; and when the bytes up to there cannot
// be the frame (no ETX of its own, no next frame right where its ETX is missing) while new
// bytes came after bytes that waited, where the new bytes begin (so a frame without its STX,
// or behind noise, is not swallowed by a fragment). A frame that ended early is not handed
// on in part: it goes to the checks below (or the short-frame repair), and what follows it is
// recognised as usual.
//
// Incomplete frames wait. A frame shorter than its length waits in SourceBuffer for its rest
// for up to a second (ten polling intervals, at least half a second) from the last time it
// grew; whatever the line brings next is put behind it. Bytes that look like a frame start
// inside its data (control 723 is 02 D3) end it only when the frame there is complete; the
// end of the wait ends it as it is.
//
// Short punch frames. A punch frame whose tail was cut off (STX D3 0D and 11 to 15 more
// bytes, so that code, chip and time are there, not ending on ETX; with 16 more its first
// CRC byte must agree) is padded with 00 to its 15 bytes and gets a fresh CRC once it has
// waited its time or the next frame began. A frame that ends on ETX ended where it meant to
// and is damaged inside: its CRC check decides. With only its ETX lost, its CRC is checked as
// it came.
//
// Checks. Extended frames and 53 records must have their CRC right, except the SRR ping
// record A7 and a system-data answer 83 with CRC 00 00 (the TinyMesh decoder writes it so
// when it fills in a station code); a frame too short or with a wrong CRC is dropped with an
// error line. Base-protocol frames have no CRC and are handed on as they are, except one
// that ended early short of its length, which is dropped as too short.
//
// Progress. Every call either consumes bytes or leaves SourceBuffer as it found it: a
// SourceBuffer that would be handed back unchanged loses its first byte (not on a TcpIp
// source, whose buffer is taken whole on every call), so bytes that never make a message
// are worn down; a frame that waits for its rest is not taken again until new bytes come or
// its wait is over. SourceBuffer holds at most kSourceBufferLimit bytes; the oldest give way,
// with a warning. Debug dumps of the buffers show their first kDumpLimit bytes and the count.

#include "duvuv/stream_recogniser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "duvuv/microgate_text.h"
#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "si/si_frame.h"

namespace duvuv {
namespace {

// The raw length up to and including the first ETX that is not escaped by a DLE, counted
// from the instruction byte (which is never an escape); nothing when there is none.
std::optional<std::size_t> BaseFrameEnd(std::string_view raw) {
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (static_cast<unsigned char>(raw[i]) == si::kDLE) {
      ++i;
    } else if (static_cast<unsigned char>(raw[i]) == si::kETX) {
      return i + 1;
    }
  }
  return std::nullopt;
}

using si::kACK;
using si::kDLE;
using si::kETX;
using si::kNAK;
using si::kSTX;
using si::kWAKEUP;

constexpr std::size_t kPunchFrameBody = 15;  // D3 0D and 13 parameter bytes

unsigned char At(std::string_view bytes, std::size_t index) {
  return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0;
}

bool BeginsWith(std::string_view bytes, std::initializer_list<unsigned char> head) {
  if (bytes.size() < head.size()) return false;
  std::size_t i = 0;
  for (unsigned char byte : head) {
    if (At(bytes, i++) != byte) return false;
  }
  return true;
}

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  std::string text;
  for (unsigned char byte : bytes) text.push_back(static_cast<char>(byte));
  return text;
}

StreamNote RepairWarning(std::string_view slot_name) {
  return {std::string(slot_name) + ".WARNING: Reconstructed damaged message!",
          runtime::colour::kWarning, false};
}

// The number of bytes at the start of `escaped` (parameter bytes of a base-protocol frame)
// that un-escape to `plain_count` bytes; the whole buffer when it holds fewer.
std::size_t EscapedLength(std::string_view escaped, std::size_t plain_count) {
  std::size_t i = 0;
  for (std::size_t plain = 0; plain < plain_count && i < escaped.size(); ++plain) {
    if (At(escaped, i) == kDLE) ++i;
    if (i < escaped.size()) ++i;
  }
  return i;
}

// Puts the bytes after a frame, or a frame that is not complete yet, into SourceBuffer and
// applies the rules for waiting bytes.
void KeepRest(std::string rest, bool in_front, std::string& source_buffer,
              const StreamContext& context, StreamNotes& notes) {
  if (in_front) {
    source_buffer.insert(0, rest);
  } else {
    source_buffer += rest;
  }
  std::size_t wake_ups = 0;
  while (At(source_buffer, wake_ups) == kWAKEUP && wake_ups < source_buffer.size()) ++wake_ups;
  source_buffer.erase(0, wake_ups);
  if (!source_buffer.empty() && source_buffer == context.snapshot && !context.tcpip) {
    notes.push_back(
        {"Source.WARNING: Repetitive ReadBuf/PushBuf detected!", runtime::colour::kWarning, false});
    source_buffer.erase(0, 1);
  }
  CapSourceBuffer(source_buffer, context.slot_name, notes);
  if (!source_buffer.empty()) {
    notes.push_back(
        {std::string(context.slot_name) + ".PushBuf: " + BufferDump(source_buffer),
         runtime::colour::kNormal, true});
  }
}

// Whether an extended frame begins at `at` (its STX, or a wake-up byte in front of it) whose
// ETX stands where its length says and whose CRC is right.
bool IsCheckedFrameAt(std::string_view work, std::size_t at) {
  if (At(work, at) == kWAKEUP) ++at;
  if (At(work, at) != kSTX) return false;
  const std::string_view frame = work.substr(at + 1);
  if (frame.empty() || !si::IsExtendedInstruction(At(frame, 0))) return false;
  const std::optional<std::size_t> length = ExpectedFrameLength(frame);
  if (!length || *length < 4 || frame.size() < *length || At(frame, *length - 1) != kETX)
    return false;
  const std::size_t crc_at = *length - 3;
  return si::Crc(frame.substr(0, crc_at)) == si::ReadBigEndian(frame, crc_at, 2);
}

// Whether a plausible frame start stands at `at` (STX followed by 53, 83 or D3) whose frame,
// by its length, runs past the end of `work`.
bool RunsPastEnd(std::string_view work, std::size_t at) {
  if (At(work, at) != kSTX || !IsPlausibleFrameStart(work.substr(at))) return false;
  const std::string_view frame = work.substr(at + 1);
  const std::optional<std::size_t> length = ExpectedFrameLength(frame);
  return length && frame.size() < *length;
}

// Where the frame at the front of a source work buffer ends, in the bytes after its STX.
struct FrameExtent {
  enum class Kind {
    kComplete,  // its ETX stands where its length says (base protocol: its first ETX)
    kDamaged,   // it ends early: where the next frame begins, where the bytes that came after
                // it began, or where its ETX should have stood
    kWaiting,   // incomplete: its rest may still come
    kWhole,     // no length known and no end: the whole buffer (its checks decide)
  };
  Kind kind;
  std::size_t length;  // bytes of `raw` that belong to the frame
};

// Whether the frame that begins at `at` in raw (a wake-up byte or STX) is complete there: an
// extended frame with its ETX where its length says; nothing while its end has not come.
std::optional<bool> CompleteAt(std::string_view raw, std::size_t at) {
  if (At(raw, at) == kWAKEUP) ++at;
  while (at < raw.size() && At(raw, at) == kSTX) ++at;
  const std::string_view frame = raw.substr(std::min(at, raw.size()));
  if (frame.size() < 2) return std::nullopt;
  const std::optional<std::size_t> length = ExpectedFrameLength(frame);
  if (!length || frame.size() < *length) return std::nullopt;
  return At(frame, *length - 1) == kETX;
}

// raw: the bytes from the instruction on as they came (DLE escapes included); plain: the same
// un-escaped; waited: the bytes of raw that had waited in SourceBuffer for their rest (0:
// none); wait_over: an incomplete frame waits no longer. A frame that does not end where it
// should costs only itself: it ends where the next frame begins; else where its ETX should
// have stood; and when the bytes up to there cannot be this frame (no ETX of its own before
// the next frame, no next frame right where its ETX is missing) but new bytes came after
// waiting ones, where the new bytes begin (so a frame that lost its STX, or noise in front of
// one, is not swallowed by a fragment). An incomplete extended frame may hold the bytes of a
// frame start among its data (code 723 is 02 D3): it is only ended early by a frame that is
// seen complete, or when its wait is over.
FrameExtent FindFrameExtent(std::string_view raw, std::string_view plain, bool base,
                            std::size_t waited, bool wait_over) {
  using Kind = FrameExtent::Kind;
  if (raw.empty()) return {Kind::kWaiting, 0};
  const std::optional<std::size_t> expected = ExpectedFrameLength(plain);
  const std::optional<std::size_t> next = NextFrameStart(raw, base);
  const bool new_bytes = waited > 0 && waited < raw.size();

  if (base) {
    // Every control byte in a base-protocol frame is escaped: its first unescaped ETX ends it,
    // and an unescaped STX begins the next.
    const std::optional<std::size_t> etx_end = BaseFrameEnd(raw);
    if (etx_end && (!next || *etx_end <= *next)) {
      // Its length is not checked (a station's answer may differ from the table), except
      // that bytes that waited for their rest and the new ones must make it exactly.
      const std::size_t count = 1 + si::Unescape(raw.substr(1, *etx_end - 1)).size();
      if (new_bytes && waited < *etx_end && expected && count != *expected)
        return {Kind::kDamaged, waited};
      return {Kind::kComplete, *etx_end};
    }
    if (next) return {Kind::kDamaged, new_bytes && waited < *next ? waited : *next};
    if (expected && plain.size() >= *expected) {
      const std::size_t end = 1 + EscapedLength(raw.substr(1), *expected - 2);
      return {Kind::kDamaged, new_bytes && waited < end ? waited : end};
    }
    if (expected) return {Kind::kWaiting, raw.size()};
    if (new_bytes) return {Kind::kDamaged, waited};
    return {Kind::kWhole, raw.size()};
  }

  const std::size_t length = expected.value_or(raw.size());
  if (raw.size() >= length && At(raw, length - 1) == kETX) {
    // An ETX where the length says, but a CRC that fails while a whole frame with its CRC
    // right begins inside: the length was damaged, and the frame ends where that one begins
    // instead of swallowing it (and what follows it).
    const auto crc = static_cast<std::uint16_t>(
        expected && length >= 5 ? si::ReadBigEndian(raw, length - 3, 2) : 0);
    const bool unchecked = At(raw, 0) == 0xA7 || (At(raw, 0) == 0x83 && crc == 0);
    if (expected && length >= 5 && !unchecked && si::Crc(raw.substr(0, length - 3)) != crc) {
      for (std::optional<std::size_t> at = next; at && *at < length - 1;
           at = NextFrameStart(raw, false, *at + 1)) {
        if (IsCheckedFrameAt(raw, *at)) return {Kind::kDamaged, *at};
      }
    }
    return {Kind::kComplete, length};
  }
  // The first frame start that is not just data: the frame there is complete, or (when
  // `undecided_too`) runs past what has come so far. Without `undecided_too`, a frame there
  // that runs past it leaves the question open: nothing.
  auto next_frame = [&](bool undecided_too) -> std::optional<std::size_t> {
    for (std::optional<std::size_t> at = next; at; at = NextFrameStart(raw, false, *at + 1)) {
      const std::optional<bool> complete = CompleteAt(raw, *at);
      if (!complete) return undecided_too ? at : std::nullopt;
      if (*complete) return at;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> start;
  std::size_t end = 0;
  if (raw.size() >= length) {  // its ETX is missing
    start = next_frame(true);
    end = start && *start <= length - 1 ? *start : length - 1;
  } else if (wait_over) {
    start = next;
    end = next.value_or(raw.size());
  } else {
    start = next_frame(false);
    if (!start) return {Kind::kWaiting, raw.size()};
    end = *start;
  }
  const bool fits = At(raw, end - 1) == kETX || (end == length - 1 && start == end);
  if (new_bytes && waited < end && !fits) end = waited;
  return {Kind::kDamaged, end};
}

}  // namespace

bool IsPlausibleFrameStart(std::string_view bytes) {
  static constexpr std::array<unsigned char, 7> kPattern = {0xFF, 0x02, 0x53, 0x02,
                                                            0x83, 0x02, 0xD3};
  const unsigned char first = At(bytes, 0);
  const unsigned char second = At(bytes, 1);
  for (std::size_t i = 0; i + 1 < kPattern.size(); ++i) {
    if (kPattern[i] == first && kPattern[i + 1] == second) return true;
  }
  return false;
}

int IncompleteFrameWaitMs(int polling_ms) {
  return std::clamp(10 * polling_ms, 500, 1000);
}

std::string BufferDump(std::string_view bytes, std::size_t limit) {
  return runtime::HexDump(bytes, true, limit);
}

bool BeginsWithFrame(std::string_view source_buffer) {
  std::size_t first = 0;
  while (At(source_buffer, first) == kWAKEUP && first < source_buffer.size()) ++first;
  return first < source_buffer.size() && At(source_buffer, first) == kSTX;
}

std::optional<std::size_t> NextFrameStart(std::string_view raw, bool escaped, std::size_t from) {
  auto instruction = [](unsigned char byte) {
    return byte == 0x53 || byte == 0x83 || byte == 0xD3;
  };
  for (std::size_t i = std::max<std::size_t>(from, 1); i < raw.size(); ++i) {
    const unsigned char byte = At(raw, i);
    if (escaped && byte == kDLE) {
      ++i;
    } else if (byte == kSTX && i + 1 < raw.size() && instruction(At(raw, i + 1))) {
      return i;
    } else if (byte == kWAKEUP && At(raw, i + 1) == kSTX && i + 2 < raw.size() &&
               instruction(At(raw, i + 2))) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> ExpectedFrameLength(std::string_view frame) {
  if (frame.empty()) return std::nullopt;
  const unsigned char instruction = At(frame, 0);
  if (instruction >= 0x80) return std::size_t{At(frame, 1)} + 5;
  switch (instruction) {
    case 0x46:
      return 3;
    case 0x53:
      return 13;
    case 0x66:
      return 9;
    case 0x70:
    case 0x71:
      return 4;
    case 0x73:
      return 18;
    default:
      return std::nullopt;
  }
}

bool HoldsOwnPacket(std::string_view source_buffer) {
  return !source_buffer.empty() && source_buffer.size() >= At(source_buffer, 0) &&
         source_buffer.substr(1, 4) == "QVRT";
}

bool HoldsCompleteMessage(std::string_view source_buffer) {
  std::size_t first = 0;
  while (first < source_buffer.size() && At(source_buffer, first) == kWAKEUP) ++first;
  if (first >= source_buffer.size()) return false;
  const unsigned char lead = At(source_buffer, first);
  if (lead == kACK || lead == kNAK) return true;
  if (lead != kSTX) return false;  // text and other bytes wait for what the line brings
  while (first < source_buffer.size() && At(source_buffer, first) == kSTX) ++first;
  const std::string_view raw = source_buffer.substr(first);
  if (raw.empty()) return false;
  // A frame whose end is known: complete, or ended early by what follows it.
  const bool base = !si::IsExtendedInstruction(At(raw, 0));
  const std::string plain =
      base ? std::string(raw.substr(0, 1)) + si::Unescape(raw.substr(1)) : std::string();
  const FrameExtent::Kind kind = FindFrameExtent(raw, base ? plain : raw, base, 0, false).kind;
  return kind == FrameExtent::Kind::kComplete || kind == FrameExtent::Kind::kDamaged;
}

bool WantsSecondLook(std::string_view source_buffer, std::string_view work, bool wait_over) {
  if (source_buffer.empty()) return false;
  // A frame waiting for its rest: whatever comes next is its rest or ends it.
  if (BeginsWithFrame(source_buffer)) return !work.empty() || wait_over;
  const bool etx = source_buffer.find(static_cast<char>(kETX)) != std::string_view::npos ||
                   work.find(static_cast<char>(kETX)) != std::string_view::npos;
  const bool lone_wake_up = source_buffer.size() == 1 && At(source_buffer, 0) == kWAKEUP;
  return (etx || lone_wake_up) && !IsPlausibleFrameStart(work);
}

bool RepairLostStart(std::string& work, std::string_view slot_name, StreamNotes& notes) {
  // Positions of the ETX counted from 0: a punch frame is 19 bytes from STX to ETX, a
  // system-data answer of 56 parameter bytes 62.
  std::string prefix;
  if ((At(work, 0) & 0x7F) == 0 && work.size() > 15 && At(work, 15) == kETX) {
    prefix = Bytes({kSTX, 0xD3, 0x0D});
  } else if (At(work, 0) == 0x0D && work.size() > 16 && (At(work, 1) & 0x7C) == 0 &&
             At(work, 16) == kETX) {
    prefix = Bytes({kSTX, 0xD3});
  } else if (BeginsWith(work, {0xD3, 0x0D}) && work.size() > 17 && At(work, 17) == kETX) {
    prefix = Bytes({kSTX});
  } else if (BeginsWith(work, {0x83, 0x38}) && work.size() > 60 && At(work, 60) == kETX) {
    prefix = Bytes({kSTX});
  } else {
    return false;
  }
  work.insert(0, prefix);
  notes.push_back(RepairWarning(slot_name));
  return true;
}

bool RescueConcatenated(std::string& work, std::string_view slot_name, StreamNotes& notes,
                        bool cut_reads) {
  if ((work.size() <= 5 && !cut_reads) || At(work, 0) == kSTX) return false;
  constexpr auto npos = std::string::npos;
  const std::size_t etx_stx = work.find(Bytes({kETX, kSTX}));
  const std::size_t etx_ff_stx = work.find(Bytes({kETX, kWAKEUP, kSTX}));
  const std::size_t ff_stx = work.find(Bytes({kWAKEUP, kSTX}));
  std::size_t stx = npos;  // where the kept bytes begin
  if (etx_ff_stx != npos && (etx_stx == npos || etx_ff_stx < etx_stx)) {
    stx = etx_ff_stx + 2;
  } else if (etx_stx != npos) {
    stx = etx_stx + 1;
  } else if (ff_stx != npos) {
    stx = ff_stx + 1;
  } else {
    for (std::size_t i = work.find(static_cast<char>(kSTX)); i != npos;
         i = work.find(static_cast<char>(kSTX), i + 1)) {
      if (IsPlausibleFrameStart(std::string_view(work).substr(i)) ||
          (cut_reads && i + 1 == work.size())) {
        stx = i;
        break;
      }
    }
  }
  // A whole extended frame that stands in front of the cut (its ETX where its length says,
  // its CRC right) is not noise: the cut is made in front of it, so noise in front of a burst
  // costs only itself, not the frames that follow it. Where reads end anywhere, a frame
  // start whose frame runs past the end of the buffer cannot be judged yet: the cut is made in
  // front of it too (an ETX STX among its data must not cut it off).
  for (std::size_t i = work.find(static_cast<char>(kSTX)); i != npos && i < stx;
       i = work.find(static_cast<char>(kSTX), i + 1)) {
    if (IsCheckedFrameAt(work, i) || (cut_reads && RunsPastEnd(work, i))) {
      stx = i;
      break;
    }
  }
  if (stx == npos) return false;
  work.erase(0, stx);
  notes.push_back({fmt::format("{}.WARNING: Attempted to rescue concatenated message! "
                               "(discarded {} bytes)",
                               slot_name, stx - 1),
                   runtime::colour::kWarning, false});
  return true;
}

bool CompleteShortPunch(std::string& work, std::string_view slot_name, StreamNotes& notes) {
  constexpr std::size_t kWithTime = 12;  // STX D3 0D, code, chip, TD TH TL
  constexpr std::size_t kWithFirstCrcByte = 2 + kPunchFrameBody;
  if (work.size() < kWithTime || work.size() > kWithFirstCrcByte ||
      !BeginsWith(work, {kSTX, 0xD3, 0x0D}) || At(work, work.size() - 1) == kETX)
    return false;
  std::string body = work.substr(1, kPunchFrameBody);
  if (work.size() == kWithFirstCrcByte &&
      At(work, work.size() - 1) != (si::Crc(body) >> 8))
    return false;
  body.resize(kPunchFrameBody, '\0');
  work = Bytes({kSTX}) + body + si::WriteBigEndian(si::Crc(body), 2) + Bytes({kETX});
  notes.push_back(RepairWarning(slot_name));
  return true;
}

std::optional<std::string> ValidateFrame(std::string frame, std::string_view slot_name,
                                         StreamNotes& notes) {
  if (!frame.empty() && At(frame, frame.size() - 1) == kETX) frame.pop_back();
  const unsigned char instruction = At(frame, 0);
  if (frame.empty() || (!si::IsExtendedInstruction(instruction) && instruction != 0x53))
    return frame;
  if (frame.size() < 2) {
    notes.push_back({std::string(slot_name) + ".ERROR: Message data too short!",
                     runtime::colour::kError, false});
    return std::nullopt;
  }
  const std::size_t crc_at = frame.size() - 2;
  const auto received = static_cast<std::uint16_t>(si::ReadBigEndian(frame, crc_at, 2));
  const bool unchecked = instruction == 0xA7 || (instruction == 0x83 && received == 0);
  if (!unchecked && si::Crc(std::string_view(frame).substr(0, crc_at)) != received) {
    notes.push_back({std::string(slot_name) + ".ERROR: CRC verification failed!",
                     runtime::colour::kError, false});
    return std::nullopt;
  }
  if (instruction == 0x53) return frame;
  // The instruction and as many parameter bytes as the length byte says (of those that
  // stand before the CRC).
  const std::size_t parameters = crc_at > 2 ? crc_at - 2 : 0;
  return frame.substr(0, 1) + frame.substr(2, std::min<std::size_t>(At(frame, 1), parameters));
}

void CapSourceBuffer(std::string& source_buffer, std::string_view slot_name, StreamNotes& notes) {
  if (source_buffer.size() <= kSourceBufferLimit) return;
  const std::size_t dropped = source_buffer.size() - kSourceBufferLimit;
  source_buffer.erase(0, dropped);
  notes.push_back(
      {fmt::format("{}.WARNING: SourceBuffer overflow! (discarded {} bytes)", slot_name, dropped),
       runtime::colour::kWarning, false});
}

StreamNote UnknownMessageNote(std::string_view slot_name, std::string_view work,
                              bool from_new_radio) {
  std::string text = fmt::format("{}.ERROR: Unknown message format! ('{}')", slot_name,
                                 runtime::PrintableBytes(work));
  if (from_new_radio) return {text + " - ignored on FirstSeen", runtime::colour::kWarning, false};
  return {text, runtime::colour::kError, false};
}

SiResult RecogniseSi(std::string& work, std::string& source_buffer, const StreamContext& context,
                     StreamNotes& notes) {
  const std::size_t size_on_entry = work.size();
  // Wake-up bytes.
  std::size_t wake_ups = 0;
  while (At(work, wake_ups) == kWAKEUP && At(work, wake_ups + 1) == kWAKEUP) ++wake_ups;
  work.erase(0, wake_ups);
  if (work.size() == 1 && (At(work, 0) == kWAKEUP || At(work, 0) == 0)) return {};
  if (BeginsWith(work, {kWAKEUP, kSTX})) work.erase(0, 1);

  bool front_repaired = false;
  if (At(work, 0) != kSTX) {
    if (BeginsWith(work, {kWAKEUP, kACK}) || BeginsWith(work, {kWAKEUP, kNAK})) work.erase(0, 1);
    if (At(work, 0) == kACK || At(work, 0) == kNAK) {
      // What follows waits behind whatever was already waiting, so nothing is lost.
      if (context.source && work.size() > 1)
        KeepRest(work.substr(1), false, source_buffer, context, notes);
      return {SiOutcome::kMessage, work.substr(0, 1)};
    }
    // A Microgate record in front of a frame: the record first, the frame after it (the
    // rescue below would drop the record as noise).
    if (context.source && BeginsWithRecordHead(work)) return {SiOutcome::kText, {}};
    front_repaired = true;
    // A frame that lost its STX may still have its wake-up byte in front.
    std::string without_wake_up = work.substr(At(work, 0) == kWAKEUP ? 1 : 0);
    if (RepairLostStart(without_wake_up, context.slot_name, notes)) {
      work = std::move(without_wake_up);
    } else {
      RescueConcatenated(work, context.slot_name, notes, context.tcpip);
    }
  }
  // A target slot reads whole frames: one cut short is as complete as it gets.
  if (!context.source) CompleteShortPunch(work, context.slot_name, notes);

  if (At(work, 0) != kSTX) {
    if (!context.source) return {SiOutcome::kUnknown, {}};
    const std::size_t status = work.find("#QVRTK", 1);
    if (status == std::string::npos) return {SiOutcome::kText, {}};
    work.erase(0, status);
    return {SiOutcome::kTinyMesh, {}};
  }

  // A SPORTident frame: the STX bytes go, base-protocol parameters are un-escaped.
  std::size_t stx_count = 0;
  while (At(work, stx_count) == kSTX && stx_count < work.size()) ++stx_count;
  const std::string raw = work.substr(stx_count);
  const bool base = !raw.empty() && !si::IsExtendedInstruction(At(raw, 0));
  auto unescape = [base](std::string_view bytes) {
    return base ? std::string(bytes.substr(0, 1)) + si::Unescape(bytes.substr(1))
                : std::string(bytes);
  };

  std::string frame;  // un-escaped, from the instruction on
  bool damaged = false;
  if (!context.source) {
    frame = unescape(raw);
  } else {
    // The bytes of `raw` that waited in SourceBuffer.
    const std::size_t in_front = size_on_entry - work.size() + stx_count;
    const std::size_t waited =
        !front_repaired && context.waited > in_front ? context.waited - in_front : 0;
    FrameExtent extent = FindFrameExtent(raw, unescape(raw), base, waited, context.wait_over);
    if (context.microgate_known) {
      // A frame cut short by a Microgate record: it ends where the record begins, and the
      // record is recognised on its own instead of being taken as the frame's rest.
      const std::size_t record = FindRecordHead(raw);
      if (record != std::string::npos &&
          (record < extent.length || extent.kind == FrameExtent::Kind::kWaiting))
        extent = {FrameExtent::Kind::kDamaged, record};
    }
    if (extent.kind == FrameExtent::Kind::kWaiting && !context.wait_over) {
      KeepRest(Bytes({kSTX}) + raw, false, source_buffer, context, notes);
      return {SiOutcome::kSleepNone, {}};
    }
    damaged = extent.kind == FrameExtent::Kind::kDamaged ||
              extent.kind == FrameExtent::Kind::kWaiting;
    if (extent.length < raw.size()) {
      std::string rest = raw.substr(extent.length);
      const bool rest_in_front =
          IsPlausibleFrameStart(rest) && At(raw, raw.size() - 1) == kETX;
      KeepRest(std::move(rest), rest_in_front, source_buffer, context, notes);
    }
    frame = unescape(std::string_view(raw).substr(0, extent.length));
  }

  if (frame.empty()) return {SiOutcome::kSleepNone, {}};
  if (damaged) {
    // A frame that ended early: a punch frame whose tail was cut off is completed; one that
    // cannot be checked by a CRC is not handed on in part.
    std::string candidate = Bytes({kSTX}) + frame;
    if (CompleteShortPunch(candidate, context.slot_name, notes)) {
      frame = candidate.substr(1);
    } else if (base && At(frame, 0) != 0x53 && ExpectedFrameLength(frame) &&
               frame.size() + 1 < *ExpectedFrameLength(frame)) {
      notes.push_back({std::string(context.slot_name) + ".ERROR: Message data too short!",
                       runtime::colour::kError, false});
      return {};
    }
  }
  notes.push_back({std::string(context.slot_name) + ".WorkBuf: " + BufferDump(Bytes({kSTX}) + frame),
                   runtime::colour::kNormal, true});
  std::optional<std::string> message = ValidateFrame(frame, context.slot_name, notes);
  if (!message) return {};
  return {SiOutcome::kMessage, std::move(*message)};
}

}  // namespace duvuv

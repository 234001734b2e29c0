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
// error and dropped.
//
// Leading garbage. Runs of wake-up bytes (FF) shrink to one, and an FF in front of STX, ACK
// or NAK is dropped; a lone FF or 00 is nothing. Four shapes of a frame that lost its first
// bytes get them back (a punch frame without STX D3 0D, STX D3 or STX; a system-data answer
// 83 38 without STX). Otherwise, in a buffer of more than 5 bytes, everything in front of
// the next frame start is dropped: after ETX FF STX or ETX STX (whichever comes first), else
// after FF STX, else at the first STX followed by 53, 83 or D3. Each of these repairs logs a
// warning.
//
// Older bytes first. When SourceBuffer already begins with a complete SI frame (or a lone ACK
// or NAK), the call cuts it out before reading the port again; otherwise, under a sustained
// burst, every read would start a new frame and the older bytes would pile up behind it.
// Anything else waiting there (a frame's start, a text record) waits for what the line brings.
//
// Reads that span messages. One call hands on one message at most; a lone ACK or NAK is one,
// and what follows it waits behind whatever already waits in SourceBuffer. When the length of a
// source frame is known by its instruction (extended: length byte + 5; 46: 3; 53: 13;
// 66: 9; 70 and 71: 4; 73: 18) and its ETX stands where expected, the bytes after it wait in
// SourceBuffer for the next call: in front of what waits there when they begin a plausible
// frame and the read ended on an ETX, else behind it. Without that ETX the whole buffer is
// taken as the frame (and its checks decide). A frame shorter than its length waits whole;
// the next read is put behind it when that read brings an ETX and begins no frame of its
// own, or when it turns out to be no message by itself (a frame in three or more reads).
// Waiting bytes stay as they came, DLE escapes included, so a base-protocol frame is
// un-escaped exactly once and a frame that follows a base-protocol frame is never touched
// by its escapes. The instruction byte itself is never an escape.
//
// Short punch frames. A punch frame of 12 to 18 bytes (STX D3 0D ...) is padded with 00 to
// its 15 bytes and gets a fresh CRC, so that the chip and code that did arrive get through.
//
// Checks. Extended frames and 53 records must have their CRC right, except the SRR ping
// record A7 and a system-data answer 83 with CRC 00 00 (the TinyMesh decoder writes it so
// when it fills in a station code); a frame too short or with a wrong CRC is dropped with an
// error line. Base-protocol frames have no CRC and are handed on as they are.
//
// Progress. Every call either consumes bytes or leaves SourceBuffer as it found it: a
// SourceBuffer that would be handed back unchanged loses its first byte (not on a TcpIp
// source, whose buffer is taken whole on every call), so bytes that never make a message
// are worn down. SourceBuffer holds at most kSourceBufferLimit bytes; the oldest give way,
// with a warning.

#include "duvuv/stream_recogniser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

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
        {std::string(context.slot_name) + ".PushBuf: " + runtime::HexDump(source_buffer, true),
         runtime::colour::kNormal, true});
  }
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
  // A base-protocol frame is complete at its first unescaped ETX; an extended one (or one of
  // known length) when its ETX stands where its length says.
  if (!si::IsExtendedInstruction(At(raw, 0)) && !ExpectedFrameLength(raw))
    return BaseFrameEnd(raw).has_value();
  const std::optional<std::size_t> expected =
      si::IsExtendedInstruction(At(raw, 0))
          ? ExpectedFrameLength(raw)
          : std::optional<std::size_t>(BaseFrameEnd(raw).value_or(raw.size() + 1));
  return expected && raw.size() >= *expected && At(raw, *expected - 1) == kETX;
}

bool WantsSecondLook(std::string_view source_buffer, std::string_view work) {
  if (source_buffer.empty()) return false;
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

bool RescueConcatenated(std::string& work, std::string_view slot_name, StreamNotes& notes) {
  if (work.size() <= 5 || At(work, 0) == kSTX) return false;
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
      if (IsPlausibleFrameStart(std::string_view(work).substr(i))) {
        stx = i;
        break;
      }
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
  if (work.size() >= 19 || work.size() < 12 || !BeginsWith(work, {kSTX, 0xD3, 0x0D})) return false;
  std::string body = work.substr(1, kPunchFrameBody);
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
  std::string shown;
  shown.reserve(work.size());
  for (unsigned char byte : work) {
    if (byte < 0x20) {
      shown.push_back('.');
    } else if (byte < 0x80) {
      shown.push_back(static_cast<char>(byte));
    } else {  // the character of that code, as UTF-8
      shown.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      shown.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  std::string text = fmt::format("{}.ERROR: Unknown message format! ('{}')", slot_name, shown);
  if (from_new_radio) return {text + " - ignored on FirstSeen", runtime::colour::kWarning, false};
  return {text, runtime::colour::kError, false};
}

SiResult RecogniseSi(std::string& work, std::string& source_buffer, const StreamContext& context,
                     StreamNotes& notes) {
  // Wake-up bytes.
  std::size_t wake_ups = 0;
  while (At(work, wake_ups) == kWAKEUP && At(work, wake_ups + 1) == kWAKEUP) ++wake_ups;
  work.erase(0, wake_ups);
  if (work.size() == 1 && (At(work, 0) == kWAKEUP || At(work, 0) == 0)) return {};
  if (BeginsWith(work, {kWAKEUP, kSTX})) work.erase(0, 1);

  if (At(work, 0) != kSTX) {
    if (BeginsWith(work, {kWAKEUP, kACK}) || BeginsWith(work, {kWAKEUP, kNAK})) work.erase(0, 1);
    if (At(work, 0) == kACK || At(work, 0) == kNAK) {
      // What follows waits behind whatever was already waiting, so nothing is lost.
      if (context.source && work.size() > 1)
        KeepRest(work.substr(1), false, source_buffer, context, notes);
      return {SiOutcome::kMessage, work.substr(0, 1)};
    }
    if (!RepairLostStart(work, context.slot_name, notes))
      RescueConcatenated(work, context.slot_name, notes);
  }
  CompleteShortPunch(work, context.slot_name, notes);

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
  const unsigned char instruction = At(raw, 0);
  const bool base = !raw.empty() && !si::IsExtendedInstruction(instruction);
  std::string plain = base ? raw.substr(0, 1) + si::Unescape(raw.substr(1)) : raw;

  std::size_t length = plain.size();  // of the frame handed to validation
  const std::optional<std::size_t> expected =
      context.source ? ExpectedFrameLength(plain) : std::nullopt;
  const bool ends_where_expected =
      expected && plain.size() > *expected && At(plain, *expected - 1) == kETX;
  const std::optional<std::size_t> base_end =
      context.source && base && !ends_where_expected ? BaseFrameEnd(raw) : std::nullopt;
  if (base_end && *base_end < raw.size()) {
    // A base-protocol frame escapes every control byte, so its first unescaped ETX ends it
    // even where its length is not known (a system-data answer of any size): the bytes after
    // it are the next message, not part of this one.
    std::string rest = raw.substr(*base_end);
    const bool in_front = IsPlausibleFrameStart(rest) && At(raw, raw.size() - 1) == kETX;
    KeepRest(std::move(rest), in_front, source_buffer, context, notes);
    plain = raw.substr(0, 1) + si::Unescape(raw.substr(1, *base_end - 1));
    length = plain.size();
  } else if (ends_where_expected) {
    length = *expected;
    const std::size_t raw_length =
        base ? 1 + EscapedLength(std::string_view(raw).substr(1), length - 1) : length;
    std::string rest = raw.substr(raw_length);
    const bool in_front = IsPlausibleFrameStart(rest) && At(raw, raw.size() - 1) == kETX;
    KeepRest(std::move(rest), in_front, source_buffer, context, notes);
  } else if (expected && plain.size() < *expected && !base_end) {
    length = 0;
    KeepRest(Bytes({kSTX}) + raw, false, source_buffer, context, notes);
  }

  const std::string frame = plain.substr(0, length);
  if (frame.empty()) return {SiOutcome::kSleepNone, {}};
  notes.push_back({std::string(context.slot_name) +
                       ".WorkBuf: " + runtime::HexDump(Bytes({kSTX}) + frame, true),
                   runtime::colour::kNormal, true});
  std::optional<std::string> message = ValidateFrame(frame, context.slot_name, notes);
  if (!message) return {};
  return {SiOutcome::kMessage, std::move(*message)};
}

}  // namespace duvuv

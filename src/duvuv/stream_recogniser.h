#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The byte work of ComRead: pure functions over the work buffer, SourceBuffer and the slot's
// role. They read no port and write no log; what is to be logged comes back as notes, in
// order. The recogniser's policy is written at the top of stream_recogniser.cpp.
namespace duvuv {

// A line for the log.
struct StreamNote {
  std::string text;
  std::uint32_t colour = 0;
  bool debug_only = false;  // reaches the message list only in debug mode
};
using StreamNotes = std::vector<StreamNote>;

// The slot the bytes belong to.
struct StreamContext {
  std::string_view slot_name;  // "Source", "Target2"
  bool source = true;          // the source slot: SourceBuffer, splitting, TinyMesh, text
  bool tcpip = false;          // a TcpIp source: no guard against a returning SourceBuffer
  std::string_view snapshot;   // SourceBuffer as it was last taken in this call
};

// SourceBuffer never holds more bytes than this; the oldest give way, with a warning.
inline constexpr std::size_t kSourceBufferLimit = 4096;

// The first two bytes (padded with 00 00) are two consecutive bytes of FF 02 53 02 83 02 D3.
bool IsPlausibleFrameStart(std::string_view bytes);

// The length of a source frame from its instruction to its ETX (STX removed), from the
// instruction byte (and the length byte of an extended frame); nothing when unknown.
std::optional<std::size_t> ExpectedFrameLength(std::string_view frame);

// SourceBuffer holds a whole packet of the program's own radio network: at least as many
// bytes as its first byte says, system ID "QVRT" in bytes 2 to 5.
// SourceBuffer already begins with a message that can be cut out without reading more: a
// lone ACK or NAK, or an SI frame that is complete (after wake-up bytes).
bool HoldsCompleteMessage(std::string_view source_buffer);
bool HoldsOwnPacket(std::string_view source_buffer);

// The second look: SourceBuffer goes in front of the work buffer when it is not empty,
// SourceBuffer followed by the work buffer holds an ETX (or SourceBuffer is a lone FF), and
// the work buffer does not begin a frame of its own.
bool WantsSecondLook(std::string_view source_buffer, std::string_view work);

// Puts back the start of a frame whose first bytes were lost (a punch frame missing STX,
// STX D3 or STX D3 0D; a system-data answer 83 38 missing STX). True when repaired.
bool RepairLostStart(std::string& work, std::string_view slot_name, StreamNotes& notes);

// Cuts a buffer that does not begin with STX at the start of the next frame it holds
// (after ETX STX, ETX FF STX or FF STX, else at the first STX that begins 02 53, 02 83 or
// 02 D3). True when cut.
bool RescueConcatenated(std::string& work, std::string_view slot_name, StreamNotes& notes);

// Completes a punch frame of 12 to 18 bytes that begins STX D3 0D: 15 bytes after the STX
// (padded with 00), a fresh CRC, ETX. True when completed.
bool CompleteShortPunch(std::string& work, std::string_view slot_name, StreamNotes& notes);

// Checks a frame (instruction onwards, STX removed, un-escaped) and returns the message
// handed on, or nothing when it is dropped (with an error note).
std::optional<std::string> ValidateFrame(std::string frame, std::string_view slot_name,
                                         StreamNotes& notes);

// Drops the oldest bytes of an overfull SourceBuffer, with a warning note.
void CapSourceBuffer(std::string& source_buffer, std::string_view slot_name, StreamNotes& notes);

// The unknown-message error line: bytes below 0x20 shown as ".".
StreamNote UnknownMessageNote(std::string_view slot_name, std::string_view work,
                              bool from_new_radio);

// SPORTident recognition of the work buffer (which is not empty).
enum class SiOutcome {
  kMessage,    // `message` is the next message
  kNone,       // nothing to hand on
  kSleepNone,  // an empty frame: nothing to hand on, after a short sleep
  kTinyMesh,   // the work buffer was cut to a "#QVRTK" status packet for the TinyMesh decoder
  kText,       // not a frame: text recognition (source slot)
  kUnknown,    // not a frame: an unknown message (target slot)
};
struct SiResult {
  SiOutcome outcome = SiOutcome::kNone;
  std::string message;
};
SiResult RecogniseSi(std::string& work, std::string& source_buffer, const StreamContext& context,
                     StreamNotes& notes);

}  // namespace duvuv

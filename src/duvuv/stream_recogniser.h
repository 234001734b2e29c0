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
  // The number of bytes at the front of the work buffer that waited in SourceBuffer as the
  // start of a frame (0: none). When they and the new bytes after them do not make that
  // frame, it ends where the new bytes begin, and the new bytes are recognised on their own.
  std::size_t waited = 0;
  // The frame that waits in SourceBuffer has waited its time: if it is still incomplete, it
  // is finished as it is.
  bool wait_over = false;
  // The radio registry knows a Microgate device: one of its records inside a frame ends it.
  bool microgate_known = false;
};

// SourceBuffer never holds more bytes than this; the oldest give way, with a warning.
inline constexpr std::size_t kSourceBufferLimit = 4096;

// Debug dumps of the buffers show at most this many bytes (and the count of all).
inline constexpr std::size_t kDumpLimit = 128;

// How long an incomplete frame waits in SourceBuffer for the rest of its bytes: ten polling
// intervals, at least half a second and at most one.
int IncompleteFrameWaitMs(int polling_ms);

// The counted hex dump of a buffer for a debug line ("[3] 02 F0 03"), cut after `limit`
// bytes ("[1234] 02 D3 ... ...") so that a large backlog does not make every line large.
std::string BufferDump(std::string_view bytes, std::size_t limit = kDumpLimit);

// SourceBuffer begins (after wake-up bytes) with STX: a frame, perhaps incomplete.
bool BeginsWithFrame(std::string_view source_buffer);

// Where the next frame begins in the bytes of a frame (counted from its instruction, at
// `from` or later, at least 1): STX followed by 53, 83 or D3, or a wake-up byte in front of
// such an STX. In a base-protocol frame (`escaped`) bytes after a DLE are data, and the scan
// must begin on a byte that is not escaped. Nothing when there is none.
std::optional<std::size_t> NextFrameStart(std::string_view raw, bool escaped,
                                          std::size_t from = 1);

// The first two bytes (padded with 00 00) are two consecutive bytes of FF 02 53 02 83 02 D3.
bool IsPlausibleFrameStart(std::string_view bytes);

// The length of a source frame from its instruction to its ETX (STX removed), from the
// instruction byte (and the length byte of an extended frame); nothing when unknown.
std::optional<std::size_t> ExpectedFrameLength(std::string_view frame);

// SourceBuffer already begins with a message that can be cut out without reading more: a
// lone ACK or NAK, or an SI frame that is complete (after wake-up bytes).
bool HoldsCompleteMessage(std::string_view source_buffer);
// SourceBuffer holds a whole packet of the program's own radio network: at least as many
// bytes as its first byte says, system ID "QVRT" in bytes 2 to 5.
bool HoldsOwnPacket(std::string_view source_buffer);

// The second look: SourceBuffer goes in front of the work buffer when it begins with a frame
// that waits for its rest and new bytes came (or its wait is over); otherwise when it is not
// empty, SourceBuffer followed by the work buffer holds an ETX (or SourceBuffer is a lone
// FF), and the work buffer does not begin a frame of its own.
bool WantsSecondLook(std::string_view source_buffer, std::string_view work, bool wait_over);

// Puts back the start of a frame whose first bytes were lost (a punch frame missing STX,
// STX D3 or STX D3 0D; a system-data answer 83 38 missing STX). True when repaired.
bool RepairLostStart(std::string& work, std::string_view slot_name, StreamNotes& notes);

// Cuts a buffer that does not begin with STX at the start of the next frame it holds
// (after ETX STX, ETX FF STX or FF STX, else at the first STX that begins 02 53, 02 83 or
// 02 D3), or in front of an earlier whole extended frame with its CRC right. True when cut.
// A buffer of 5 bytes or fewer is left alone, unless `cut_reads`: the buffer ends wherever
// a read ended (a TcpIp source), so a short one is looked at too, and an STX as its last byte
// may begin a frame whose rest is still to come.
bool RescueConcatenated(std::string& work, std::string_view slot_name, StreamNotes& notes,
                        bool cut_reads = false);

// Completes a punch frame whose tail was cut off (it begins STX D3 0D): 15 bytes after the
// STX (padded with 00), a fresh CRC, ETX. Only a plausibly truncated frame is completed: 12
// to 17 bytes, so that code, chip and time are there, not ending on ETX (that one ended where
// it meant to and is damaged inside), and with 17 bytes its first CRC byte must agree (with
// 18 its whole CRC is there to be checked). True when completed.
bool CompleteShortPunch(std::string& work, std::string_view slot_name, StreamNotes& notes);

// Checks a frame (instruction onwards, STX removed, un-escaped) and returns the message
// handed on, or nothing when it is dropped (with an error note).
std::optional<std::string> ValidateFrame(std::string frame, std::string_view slot_name,
                                         StreamNotes& notes);

// Drops the oldest bytes of an overfull SourceBuffer, with a warning note.
void CapSourceBuffer(std::string& source_buffer, std::string_view slot_name, StreamNotes& notes);

// The unknown-message error line: bytes below 0x20 shown as ".", bytes from 0x7F on in hex
// ("<FF>"), never raw.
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
// `work` begins with the bytes that waited in SourceBuffer when `context.waited` says so.
SiResult RecogniseSi(std::string& work, std::string& source_buffer, const StreamContext& context,
                     StreamNotes& notes);

}  // namespace duvuv

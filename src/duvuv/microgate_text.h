#pragma once

#include <string>

#include "duvuv/stream_recogniser.h"

// Text recognition of the source byte stream: the records of a Microgate timing device,
// found by their first bytes and cut at their known length. Pure byte work, as the rest of
// the recogniser.
namespace duvuv {

enum class TextOutcome {
  kRecord,   // `record` is a whole record; bytes after it wait in SourceBuffer
  kWaiting,  // a record (or a resynchronised rest) waits in SourceBuffer for more bytes
  kRestart,  // resynchronised: what follows the record end marker waits in SourceBuffer
             // and is worth recognising again now
  kUnknown,  // not a known record: an unknown message
  kUnknownInFront,  // `work` is left with unknown bytes that stood in front of a record's
                    // first bytes; the record waits in SourceBuffer, worth recognising now
};
struct TextResult {
  TextOutcome outcome = TextOutcome::kUnknown;
  std::string record;
  bool identification = false;  // the device identification record (0x17)
};

// `work` holds SourceBuffer and the bytes read, SourceBuffer is empty. `microgate_known`:
// the radio registry knows a Microgate device (unknown text is then resynchronised on the
// record end marker CR LF blank blank).
TextResult RecogniseText(std::string& work, std::string& source_buffer, bool microgate_known,
                         std::string_view slot_name, StreamNotes& notes);

// `bytes` begin with all the first bytes of a record.
bool BeginsWithRecordHead(std::string_view bytes);

// Where the first bytes of a record stand in `bytes` at position 2 or later (npos: nowhere).
std::size_t FindRecordHead(std::string_view bytes);

// `source_buffer` begins with a whole record (one a call ran out of passes before working off).
bool BeginsWithWholeRecord(std::string_view source_buffer);

}  // namespace duvuv

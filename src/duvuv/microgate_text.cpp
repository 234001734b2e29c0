#include "duvuv/microgate_text.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "runtime/hex.h"
#include "runtime/message_list.h"
#include "runtime/text.h"

namespace duvuv {
namespace {

// Every fixed-length record ends with CR LF and two blanks.
constexpr std::string_view kRecordEnd = "\r\n  ";
// Resynchronised bytes are recognised again at once when at least this many wait.
constexpr std::size_t kRestartMinimum = 10;
// An identification or response without its end marker is taken whole at this length.
constexpr std::size_t kWholeRecordMaximum = 64;
// The beginning of a record's first bytes that waits for the rest before the device is known.
constexpr std::size_t kHeadPrefixMinimum = 3;

struct RecordForm {
  std::string_view head;
  std::size_t length;  // 0: the whole buffer is the record
  bool upper_case;     // the head is compared with the buffer upper-cased
};

constexpr std::size_t kWholeBuffer = 0;
constexpr RecordForm kForms[] = {
    {"\x14 000000D", 33, true},                 // tick
    {"\x17R  000E", kWholeBuffer, false},       // device identification
    {"\x18R 0E1239999R", kWholeBuffer, false},  // response (running time)
    {"\x12R SF", 52, false},                    // static record
    {"\x10R  SO", 52, false},                   // punch
};
constexpr char kIdentification = '\x17';
constexpr char kPunch = '\x10';

bool Matches(std::string_view work, const RecordForm& form) {
  std::string_view head = work.substr(0, form.head.size());
  return form.upper_case ? runtime::UpperCase(head) == form.head : head == form.head;
}

// The bytes are the beginning of a record's first bytes, cut by the end of what has come.
bool BeginsHead(std::string_view work) {
  for (const RecordForm& form : kForms) {
    if (work.empty() || work.size() >= form.head.size()) continue;
    if (Matches(work, {form.head.substr(0, work.size()), 0, form.upper_case})) return true;
  }
  return false;
}

// Where the first bytes of a record stand at position 2 or later, or begin at the end of
// what has come (npos: nowhere).
std::size_t NextRecordHead(std::string_view work) {
  for (std::size_t at = work.find_first_of("\x10\x12\x14\x17\x18", 1); at != std::string::npos;
       at = work.find_first_of("\x10\x12\x14\x17\x18", at + 1)) {
    for (const RecordForm& form : kForms)
      if (Matches(work.substr(at), form)) return at;
    if (BeginsHead(work.substr(at))) return at;
  }
  return std::string::npos;
}

// Where a record's first bytes stand at position 2 or later: all of them, or at least the
// beginning that is waited for at the front (npos: nowhere). Used before the device is known,
// so that noise in the same read costs only itself.
std::size_t RecordHeadBehindNoise(std::string_view work) {
  for (std::size_t at = work.find_first_of("\x10\x12\x14\x17\x18", 1); at != std::string::npos;
       at = work.find_first_of("\x10\x12\x14\x17\x18", at + 1)) {
    const std::string_view rest = work.substr(at);
    for (const RecordForm& form : kForms)
      if (Matches(rest, form)) return at;
    if (rest.size() >= kHeadPrefixMinimum && BeginsHead(rest)) return at;
  }
  return std::string::npos;
}

void Wait(std::string rest, std::string& source_buffer, std::string_view slot_name,
          StreamNotes& notes) {
  source_buffer.insert(0, rest);
  CapSourceBuffer(source_buffer, slot_name, notes);
  if (!source_buffer.empty()) {
    notes.push_back(
        {std::string(slot_name) + ".PushBuf: " + BufferDump(source_buffer), 0, true});
  }
}

}  // namespace

bool BeginsWithRecordHead(std::string_view bytes) {
  return std::any_of(std::begin(kForms), std::end(kForms),
                     [bytes](const RecordForm& form) { return Matches(bytes, form); });
}

std::size_t FindRecordHead(std::string_view bytes) {
  for (std::size_t at = bytes.find_first_of("\x10\x12\x14\x17\x18", 1); at != std::string::npos;
       at = bytes.find_first_of("\x10\x12\x14\x17\x18", at + 1)) {
    for (const RecordForm& form : kForms)
      if (Matches(bytes.substr(at), form)) return at;
  }
  return std::string::npos;
}

bool BeginsWithWholeRecord(std::string_view source_buffer) {
  for (const RecordForm& form : kForms) {
    if (!Matches(source_buffer, form)) continue;
    if (form.length == kWholeBuffer) return source_buffer.find(kRecordEnd, 1) != std::string::npos;
    return source_buffer.size() >= form.length &&
           source_buffer.substr(form.length - kRecordEnd.size(), kRecordEnd.size()) == kRecordEnd;
  }
  return false;
}

TextResult RecogniseText(std::string& work, std::string& source_buffer, bool microgate_known,
                         std::string_view slot_name, StreamNotes& notes) {
  for (const RecordForm& form : kForms) {
    if (!Matches(work, form)) continue;
    if (form.head[0] == kPunch && work.size() >= 54 && work.substr(50, 4) == kRecordEnd)
      work.erase(26, 2);  // a punch record with two bytes too many in its middle
    TextResult result{TextOutcome::kRecord, {}, form.head[0] == kIdentification};
    if (form.length == kWholeBuffer) {
      // The record runs to its end marker, or to the next record's first bytes; without
      // either its rest is still on the way (a read may cut it), up to a bound.
      std::size_t end = work.find(kRecordEnd, 1);
      if (end != std::string::npos) end += kRecordEnd.size();
      end = std::min(end, NextRecordHead(work));
      if (end == std::string::npos && work.size() < kWholeRecordMaximum) {
        Wait(std::move(work), source_buffer, slot_name, notes);
        work.clear();
        return {TextOutcome::kWaiting, {}, false};
      }
      if (end == std::string::npos) end = work.size();
      result.record = work.substr(0, end);
      if (work.size() > end) Wait(work.substr(end), source_buffer, slot_name, notes);
      work.clear();
      return result;
    }
    if (work.size() < form.length) {
      Wait(std::move(work), source_buffer, slot_name, notes);
      work.clear();
      return {TextOutcome::kWaiting, {}, false};
    }
    if (std::string_view(work).substr(form.length - kRecordEnd.size(), kRecordEnd.size()) !=
        kRecordEnd)
      break;
    result.record = work.substr(0, form.length);
    if (work.size() > form.length) Wait(work.substr(form.length), source_buffer, slot_name, notes);
    work.clear();
    return result;
  }

  // A record whose first bytes are not all there yet waits for them (one or two bytes only
  // from a device known: from another source they are too likely something else).
  if (BeginsHead(work) && (work.size() >= kHeadPrefixMinimum || microgate_known)) {
    Wait(std::move(work), source_buffer, slot_name, notes);
    work.clear();
    return {TextOutcome::kWaiting, {}, false};
  }

  if (microgate_known) {
    // Resynchronised behind the next end marker, or at the next record's first bytes when
    // they come first (a record cut short or without its end marker costs only itself).
    std::size_t end = work.find(kRecordEnd, 1);
    if (end != std::string::npos) end += kRecordEnd.size();
    const std::size_t head = NextRecordHead(work);
    if (head < end) end = head;
    if (end != std::string::npos) {
      notes.push_back({fmt::format("{}.WARNING: Unknown text skipped! ('{}')", slot_name,
                                   runtime::PrintableBytes(std::string_view(work).substr(0, end))),
                       runtime::colour::kWarning, false});
      std::string rest = work.substr(end);
      work.clear();
      if (rest.empty()) return {TextOutcome::kWaiting, {}, false};
      Wait(std::move(rest), source_buffer, slot_name, notes);
      return {
          source_buffer.size() >= kRestartMinimum ? TextOutcome::kRestart : TextOutcome::kWaiting,
          {},
          false};
    }
  }
  if (!microgate_known) {
    // A record behind noise: the noise alone is the unknown message.
    if (const std::size_t head = RecordHeadBehindNoise(work); head != std::string::npos) {
      Wait(work.substr(head), source_buffer, slot_name, notes);
      work.erase(head);
      return {TextOutcome::kUnknownInFront, {}, false};
    }
  }
  return {TextOutcome::kUnknown, {}, false};
}

}  // namespace duvuv

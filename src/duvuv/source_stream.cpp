// ComRead: the I/O around the recogniser. It reads the slot's serial device, takes
// SourceBuffer when the rules say so, hands bytes to the TinyMesh and Microgate decoders,
// and logs what the pure byte work (stream_recogniser, microgate_text) reports. The policy
// of the recognition is written at the top of stream_recogniser.cpp. A TinyMesh packet at the
// front of SourceBuffer (of any network, whole or waiting for its rest) goes to the decoder
// first, new bytes behind it are its rest, and it is never taken as part of an SI frame.

#include "duvuv/source_stream.h"

#include <algorithm>

#include "duvuv/microgate_text.h"
#include "duvuv/stream_recogniser.h"
#include "duvuv/tinymesh_packet.h"
#include "host/clock.h"
#include "host/date.h"
#include "ports/connection.h"
#include "ports/port_kind.h"
#include "ports/slot_table.h"
#include "runtime/error_reporting.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "si/serial_line.h"
#include "si/si_frame.h"

namespace duvuv {
namespace {

constexpr int kFrameMinimum = 19;        // bytes worth reading for one SPORTident frame
constexpr int kNothingQueuedBelow = 20;  // minBytes from which an empty queue is read anyway
constexpr int kTinyMeshSlack = 10;       // announced beyond queued that is worth a wait
// The longest TinyMesh packet (a serial-data packet); a first byte above it, such as the
// WAKEUP byte of a SPORTident frame, announces no packet.
constexpr int kLongestTinyMeshPacket = 0x95;
constexpr int kEmptyFrameSleepMs = 150;
// Guards against decoders that keep asking for more: reads and recognition passes per call.
constexpr int kMaxReads = 8;
constexpr int kMaxSteps = 64;

// One call of ComRead.
class Call {
 public:
  Call(const SourceStream::Services& s, SourceStream::WaitingFrame& waiting, int slot,
       bool parse, bool& push_flag, int socket, int min_bytes)
      : s_(s),
        waiting_(waiting),
        slot_(slot),
        parse_(parse),
        push_flag_(push_flag),
        socket_(socket),
        min_bytes_(min_bytes),
        source_(slot == 0),
        tcpip_(source_ && s.slots.slot(slot).kind == ports::kind::kTcpIp),
        name_(s.slots.slot(slot).name) {}

  std::string Run();

 private:
  std::string Steps();
  enum class Step { kRead, kDecode, kSecondLook, kRecognise, kText };
  enum class ReadResult { kDone, kAbort };

  std::string& SourceBuffer() { return s_.slots.source_buffer; }
  // SourceBuffer begins with a TinyMesh packet, whole or still waiting for its rest.
  bool SourceBufferHoldsPacket() {
    if (tinymesh::ReadHeader(SourceBuffer())) return true;
    return tinymesh::AnnouncesPacket(SourceBuffer(),
                                     s_.slots.slot(0).kind == ports::kind::kTinyMesh);
  }
  // SourceBuffer begins with a TinyMesh packet all of whose bytes are there.
  bool SourceBufferHoldsWholePacket() {
    const std::optional<tinymesh::Header> header = tinymesh::ReadHeader(SourceBuffer());
    return header && tinymesh::FindExtent(SourceBuffer(), *header).complete;
  }
  StreamContext Context() const {
    return {name_,   source_,    tcpip_,
            snapshot_, waited_, wait_over_,
            source_ && s_.decoders.MicrogateKnown()};
  }
  void WatchWaitingFrame();
  ReadResult ReadPort();
  bool Failed(const char* context, int error, bool& retrying);
  void TakeSourceBuffer();
  void Log(StreamNotes& notes);
  void LogUnknown();

  const SourceStream::Services& s_;
  SourceStream::WaitingFrame& waiting_;
  const int slot_;
  const bool parse_;
  bool& push_flag_;
  const int socket_;
  const int min_bytes_;
  const bool source_;
  const bool tcpip_;
  const std::string name_;
  std::string work_;
  std::string snapshot_;
  std::size_t waited_ = 0;  // bytes of the waiting frame at the front of the work buffer
  bool wait_over_ = false;
  // SourceBuffer began with a packet waiting for its rest: it goes to the decoder after the read.
  bool take_waiting_packet_ = false;
  // SourceBuffer began with a whole packet, taken to the decoder before the line was read.
  bool packet_unread_ = false;
  int reads_ = 0;
};

std::string Call::Run() {
  if (s_.slots.slot(slot_).kind == ports::kind::kInvalid) return {};
  if (!source_) return Steps();
  StreamNotes notes;
  // Other parts append to SourceBuffer without bound; it is held to its limit here.
  CapSourceBuffer(SourceBuffer(), name_, notes);
  Log(notes);
  WatchWaitingFrame();
  std::string message = Steps();
  WatchWaitingFrame();  // a frame that began to wait in this call: its time runs from now
  return message;
}

std::string Call::Steps() {
  StreamNotes notes;

  Step step = Step::kRead;
  if (source_ && !SourceBuffer().empty()) {
    if (tcpip_) {
      TakeSourceBuffer();
      step = Step::kDecode;
    } else if (HoldsOwnPacket(SourceBuffer()) || SourceBufferHoldsWholePacket()) {
      // A whole packet of any network: the decoder decides.
      push_flag_ = true;
      TakeSourceBuffer();
      packet_unread_ = true;
      step = Step::kDecode;
    } else if (SourceBufferHoldsPacket()) {
      // A packet that waits for its rest: the line is read first, and what comes is put
      // behind it before the decoder looks again (also when nothing came: its wait may be over).
      take_waiting_packet_ = true;
    } else if (HoldsCompleteMessage(SourceBuffer()) || BeginsWithWholeRecord(SourceBuffer())) {
      // Older bytes first: a message already waiting is cut out before the port is read
      // again, so a sustained burst is handled in order and never piles up behind newer reads
      // (also a backlog of Microgate records that the last call had no passes left for).
      push_flag_ = true;
      TakeSourceBuffer();
      step = Step::kDecode;
    }
  } else if (tcpip_) {
    return {};
  }

  for (int steps = 0; steps < kMaxSteps; ++steps) {
    switch (step) {
      case Step::kRead:
        if (ReadPort() == ReadResult::kAbort) return {};
        step = source_ ? Step::kDecode : Step::kRecognise;
        break;

      case Step::kDecode:
        // New bytes behind a packet that waits for its rest are that rest.
        if (source_ && !tcpip_ && (take_waiting_packet_ || !work_.empty()) &&
            SourceBufferHoldsPacket())
          TakeSourceBuffer();
        take_waiting_packet_ = false;
        {
          const bool decoded = !work_.empty() && s_.decoders.DecodeTinyMesh(work_, socket_);
          if (decoded && work_.empty() && !tcpip_ && reads_ < kMaxReads) {
            // Every complete event packet consumed: the gateway may have more to say.
            step = Step::kRead;
          } else if (!decoded && packet_unread_ && reads_ == 0) {
            // What looked like a packet is none: the line is read as well, behind it, so
            // that bytes which never become a message cannot keep the line from being read.
            step = Step::kRead;
          } else {
            step = Step::kSecondLook;
          }
          packet_unread_ = false;
        }
        break;

      case Step::kSecondLook:
        // Packets waiting in SourceBuffer are never taken as part of an SI frame.
        if (!SourceBufferHoldsPacket() && WantsSecondLook(SourceBuffer(), work_, wait_over_)) {
          push_flag_ = true;
          TakeSourceBuffer();
        }
        step = Step::kRecognise;
        break;

      case Step::kRecognise: {
        if (work_.empty()) return {};
        if (!parse_) return work_;
        SiResult result = RecogniseSi(work_, SourceBuffer(), Context(), notes);
        Log(notes);
        switch (result.outcome) {
          case SiOutcome::kMessage:
            return result.message;
          case SiOutcome::kNone:
            return {};
          case SiOutcome::kSleepNone:
            // A TcpIp source's bytes come with the next polling tick, never during a sleep:
            // it would only hold up the tick (once per connection).
            if (!tcpip_)
              s_.clock.Sleep(std::min(kEmptyFrameSleepMs, 2 * s_.slots.PollingIntervalMs()));
            return {};
          case SiOutcome::kTinyMesh:
            step = Step::kDecode;
            break;
          case SiOutcome::kText:
            step = Step::kText;
            break;
          case SiOutcome::kUnknown:
            LogUnknown();
            return {};
        }
        break;
      }

      case Step::kText: {
        TakeSourceBuffer();
        if (!work_.empty() && static_cast<unsigned char>(work_[0]) == si::kSTX) {
          // A frame waiting for its rest, and this read did not finish it: it goes on waiting.
          step = Step::kRecognise;
          break;
        }
        const bool known = s_.decoders.MicrogateKnown();
        TextResult result = RecogniseText(work_, SourceBuffer(), known, name_, notes);
        Log(notes);
        switch (result.outcome) {
          case TextOutcome::kRecord:
            // The identification before the device is known: ask for its running time.
            if (result.identification && !known) s_.slots.ping_due = true;
            s_.decoders.MicrogateRecord(result.record, socket_);
            // Records that came together are worked off together: what followed the record,
            // then what the line has.
            if (!SourceBuffer().empty()) {
              TakeSourceBuffer();
              step = Step::kRecognise;
              break;
            }
            if (!tcpip_ && reads_ < kMaxReads) {
              step = Step::kRead;
              break;
            }
            return {};
          case TextOutcome::kWaiting:
            // A record cut by the end of a read (a read of a tick is only as long as its
            // first byte says): its rest may already be on the line.
            if (!tcpip_ && reads_ < kMaxReads) {
              step = Step::kRead;
              break;
            }
            return {};
          case TextOutcome::kRestart:
            TakeSourceBuffer();
            step = Step::kRecognise;
            break;
          case TextOutcome::kUnknown:
            LogUnknown();
            return {};
          case TextOutcome::kUnknownInFront:
            LogUnknown();
            work_.clear();
            TakeSourceBuffer();
            step = Step::kRecognise;
            break;
        }
        break;
      }
    }
  }
  // The passes of this call are used up (a backlog of records): what is taken but not yet
  // worked off waits in front of SourceBuffer for the next call.
  if (source_ && !work_.empty()) SourceBuffer().insert(0, work_);
  return {};
}

Call::ReadResult Call::ReadPort() {
  ++reads_;
  bool retrying = false;
  host::SerialDevice* device = si::SerialDeviceOf(s_.slots, slot_);
  int queued = 0;
  bool waited = false;
  while (device != nullptr) {
    const int error = device->Queued(queued);
    if (error != 0) {
      if (Failed(".ClearComm", error, retrying)) return ReadResult::kAbort;
      device = si::SerialDeviceOf(s_.slots, slot_);
      queued = 0;
    }
    if (queued == 0 && min_bytes_ < kNothingQueuedBelow) return ReadResult::kDone;
    if (queued >= min_bytes_ || waited || error != 0) break;
    device->WaitForBytes(min_bytes_, s_.slots.PollingIntervalMs(),
                         [this](int milliseconds) { s_.clock.Sleep(milliseconds); });
    waited = true;
  }
  if (device == nullptr) return ReadResult::kDone;

  std::string bytes;
  // After a wait for more bytes, what has come is read as it is: the read does not wait a
  // second time for a frame's worth (a short message would cost two polling intervals).
  int size = waited && queued > 0 ? queued : std::max(queued, kFrameMinimum);
  if (source_) {
    // No more than SourceBuffer can keep of it: what stays queued waits for the next read
    // instead of pushing the oldest waiting bytes out of SourceBuffer.
    const int room = static_cast<int>(kSourceBufferLimit) -
                     static_cast<int>(SourceBuffer().size() + work_.size());
    size = std::min(size, std::max(room, kFrameMinimum));
    if (int error = device->Read(bytes, 1); error != 0) {
      if (Failed(".ReadFile", error, retrying)) return ReadResult::kAbort;
      return ReadResult::kDone;
    }
    if (bytes.empty()) return ReadResult::kDone;
    const int first = static_cast<unsigned char>(bytes[0]);
    if (first > min_bytes_ && first <= kLongestTinyMeshPacket) {
      // A TinyMesh packet announces its length: its rest is waited for, one polling interval
      // at most.
      if (first > queued + kTinyMeshSlack)
        device->WaitForBytes(first - 1, s_.slots.PollingIntervalMs(),
                             [this](int milliseconds) { s_.clock.Sleep(milliseconds); });
      size = first;
    }
  }
  if (const int rest = size - static_cast<int>(bytes.size()); rest > 0) {
    // After a failed read (and a reconnect) the bytes read so far are still worth looking at.
    if (int error = device->Read(bytes, rest); error != 0) {
      if (Failed(".ReadFile", error, retrying)) return ReadResult::kAbort;
    }
  }
  if (!bytes.empty()) {
    // What arrived, whole: each byte is dumped once.
    s_.log.LogMessage(name_ + ".ComRead: " + BufferDump(bytes, bytes.size()), s_.flags.debug, 0);
  }
  work_ += bytes;
  return ReadResult::kDone;
}

// Reports a failed serial call and tries to reconnect; true when the call must end.
bool Call::Failed(const char* context, int error, bool& retrying) {
  s_.errors.CheckError(name_ + context, error);
  return !s_.connection.AttemptReconnect(slot_, retrying);
}

// An incomplete frame at the front of SourceBuffer waits for its rest for a bounded time,
// counted from the first call that finds it there as it is (the bytes of a frame that still
// trickles in keep it waiting; it cannot grow past its length).
void Call::WatchWaitingFrame() {
  const std::string& buffer = SourceBuffer();
  const double now = s_.clock.Now() * host::kSecondsPerDay;
  if (waiting_.head.empty() || buffer != waiting_.head) {
    if (!BeginsWithFrame(buffer) || HoldsCompleteMessage(buffer)) {
      waiting_ = {};
      return;
    }
    waiting_ = {buffer, now};
  }
  wait_over_ =
      (now - waiting_.since) * 1000 >= IncompleteFrameWaitMs(s_.slots.PollingIntervalMs()) - 0.5;
}

void Call::TakeSourceBuffer() {
  std::string& buffer = SourceBuffer();
  if (buffer.empty()) return;
  snapshot_ = buffer;
  work_.insert(0, buffer);
  const std::string& head = waiting_.head;
  waited_ = !head.empty() && buffer.compare(0, head.size(), head) == 0 ? head.size() : 0;
  buffer.clear();
  if (push_flag_) {
    s_.log.LogMessage("Source.ReadBuf: " + BufferDump(snapshot_), s_.flags.debug, 0);
  }
}

void Call::Log(StreamNotes& notes) {
  for (const StreamNote& note : notes) {
    s_.log.LogMessage(note.text, note.debug_only ? s_.flags.debug : true, note.colour);
  }
  notes.clear();
}

void Call::LogUnknown() {
  StreamNote note = UnknownMessageNote(name_, work_, s_.decoders.LastPacketFromNewRadio());
  s_.log.LogMessage(note.text, true, note.colour);
}

}  // namespace

std::string SourceStream::ComRead(int slot, bool parse, bool& push_flag, int socket,
                                  int min_bytes) {
  return Call(s_, waiting_, slot, parse, push_flag, socket, min_bytes).Run();
}

}  // namespace duvuv

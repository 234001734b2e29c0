#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/port_slots.h"
#include "core/punch_record.h"
#include "host/fake_clock.h"
#include "runtime/log.h"
#include "runtime/message_list.h"
#include "runtime/settings.h"

namespace testing_support {

// Port slots for tests of the punch pipeline: kinds and connections are set by the test,
// each slot's writer records what it is given and can be told to fail, to release its slot,
// to take time on a fake clock or to be missing altogether. Every call is counted.
class FakePortSlots : public core::PortSlots {
 public:
  // What the writer of one slot does with a punch.
  struct Writer {
    // False: the slot's kind has no punch writer (WritePunch returns kNoWriter).
    bool present = true;
    // Seconds the write takes on the fake clock.
    double seconds = 0;
    // The write fails: the slot's toggle turns to the error colour (kNotTaken).
    bool fail = false;
    // The writer gives the port up: the slot's kind becomes 0 (kNotTaken).
    bool release = false;
    // Replaces the kind's name as the record label when not empty ("EC_TransRec.Mod").
    std::string label;
    // Logged by the writer (e.g. a failure text) when not empty, in `log_colour`.
    std::string log_text;
    std::uint32_t log_colour = runtime::colour::kError;
    // Runs last, for anything else a test needs.
    std::function<void(int slot, core::PunchRecord& record)> action;
  };

  // One punch as a writer received it.
  struct Written {
    int slot = 0;
    core::PunchRecord record;
    std::string label;
  };

  // The clock advances while a writer takes time; the log receives the writers' texts and
  // the invalid-protocol reports. Both may be left out.
  explicit FakePortSlots(host::FakeClock* clock = nullptr, runtime::Log* log = nullptr)
      : clock_(clock), log_(log) {}

  // Sets a slot's kind; a kind other than 0 also marks the slot connected.
  void SetKind(int slot, std::int32_t kind) {
    kinds.at(static_cast<std::size_t>(slot)) = kind;
    connected.at(static_cast<std::size_t>(slot)) = kind != 0;
  }
  Writer& writer(int slot) { return writers.at(static_cast<std::size_t>(slot)); }
  // The punches written to one slot, in order.
  std::vector<Written> WrittenTo(int slot) const {
    std::vector<Written> result;
    for (const Written& w : written)
      if (w.slot == slot) result.push_back(w);
    return result;
  }

  std::int32_t Kind(int slot) const override { return kinds.at(static_cast<std::size_t>(slot)); }
  std::string Name(int slot) const override { return runtime::SlotName(slot); }
  std::string KindName(std::int32_t kind) const override {
    auto it = kind_names.find(kind);
    return it == kind_names.end() ? "" : it->second;
  }
  bool HasErrorColour(int slot) const override {
    return error_colour.at(static_cast<std::size_t>(slot));
  }
  bool IsConnected(int slot) const override { return connected.at(static_cast<std::size_t>(slot)); }

  WriteResult WritePunch(int slot, core::PunchRecord& record, std::string& label) override {
    ++write_calls;
    Writer& w = writer(slot);
    if (!w.present) return WriteResult::kNoWriter;
    label = w.label.empty() ? KindName(Kind(slot)) : w.label;
    if (clock_ != nullptr && w.seconds != 0) clock_->Advance(w.seconds);
    written.push_back({slot, record, label});
    if (!w.log_text.empty() && log_ != nullptr) log_->LogMessage(w.log_text, true, w.log_colour);
    if (w.fail) error_colour.at(static_cast<std::size_t>(slot)) = true;
    if (w.release) SetKind(slot, 0);
    if (w.action) w.action(slot, record);
    return w.fail || w.release ? WriteResult::kNotTaken : WriteResult::kTaken;
  }

  std::size_t WriterBacklog(int slot) const override {
    return backlog.at(static_cast<std::size_t>(slot));
  }
  bool GiveBackPunch(int slot, const core::PunchRecord& record) override {
    return give_back ? give_back(slot, record) : false;
  }
  void ShowWaiting(int slot, std::size_t count) override {
    waiting_shown.at(static_cast<std::size_t>(slot)) = count;
  }

  void ReportInvalidProtocol(int slot, std::string_view context) override {
    invalid_protocol_reports.emplace_back(slot, std::string(context));
    if (log_ == nullptr) return;
    std::int32_t code = Kind(slot);
    std::string name = KindName(code);
    log_->LogMessage(Name(slot) + std::string(context) + ".ERROR: Invalid Protocol! (" +
                         std::to_string(code) + "=" + (name.empty() ? "UNDEFINED" : name) + ")",
                     true, runtime::colour::kError);
  }

  bool SourceIsWebPoller() const override { return source_is_web_poller; }
  std::int32_t MaxTestCodeNr(int slot) const override {
    return max_test_code_nr.at(static_cast<std::size_t>(slot));
  }
  void CountReceivedPunch() override { ++received_punches; }
  void RegisterStation(const core::PunchRecord& record) override {
    registered_stations.push_back(record);
  }
  int PollingIntervalMs() const override { return polling_interval_ms; }
  int HeartbeatIntervalMs() const override { return heartbeat_interval_ms; }
  void StopPolling() override {
    ++stop_polling_calls;
    polling = false;
  }
  void ResumePolling() override {
    ++resume_polling_calls;
    polling = true;
  }
  void EnableTestAndResend(int slot, bool enabled) override {
    enabled_test_and_resend.at(static_cast<std::size_t>(slot)) = enabled;
  }
  void InsertIntoSourceBuffer(std::string_view bytes) override { source_buffer += bytes; }
  std::size_t SourceBufferRoom() const override {
    return source_buffer.size() < typed_bytes_limit ? typed_bytes_limit - source_buffer.size() : 0;
  }

  // The state a test sets and reads.
  std::array<std::int32_t, kSlotCount> kinds{};
  std::array<bool, kSlotCount> connected{};
  std::array<bool, kSlotCount> error_colour{};
  std::array<Writer, kSlotCount> writers{};
  std::array<std::int32_t, kSlotCount> max_test_code_nr = {511, 511, 511, 511, 511,
                                                           511, 511, 511, 511, 511};
  std::array<bool, kSlotCount> enabled_test_and_resend{};
  std::map<std::int32_t, std::string> kind_names = {
      {1, "ComSiBP"},    {2, "ComSiEP"},  {3, "TinyMesh"},  {5, "ROCread"}, {6, "SiLive"},
      {11, "SIRAPv1"},   {12, "SIRAPv2"}, {13, "TcpIp"},    {15, "FILE"},   {16, "SendKeys"},
      {17, "ShellExec"}, {18, "ODBC"},    {19, "WebClient"}};
  // What the writers hold undelivered, and where they hand punches back (unset: nowhere).
  std::array<std::size_t, kSlotCount> backlog{};
  std::function<bool(int, const core::PunchRecord&)> give_back;
  bool source_is_web_poller = false;
  int polling_interval_ms = 75;
  int heartbeat_interval_ms = 20000;
  bool polling = true;

  // What the pipeline did.
  std::vector<Written> written;
  int write_calls = 0;
  std::array<std::size_t, kSlotCount> waiting_shown{};
  std::vector<std::pair<int, std::string>> invalid_protocol_reports;
  int received_punches = 0;
  std::vector<core::PunchRecord> registered_stations;
  int stop_polling_calls = 0;
  int resume_polling_calls = 0;
  std::string source_buffer;
  // Typed bytes fill the source buffer up to this size.
  std::size_t typed_bytes_limit = 2048;

 private:
  host::FakeClock* clock_;
  runtime::Log* log_;
};

}  // namespace testing_support

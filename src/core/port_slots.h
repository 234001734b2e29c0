#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/punch_record.h"

namespace core {

// What the punch pipeline needs of the port slots: slot 0 is the source, 1 to 9 the
// targets. The slot table (ports/) implements it; the pipeline never sees a port's kind
// beyond its number and name.
class PortSlots {
 public:
  static constexpr int kSlotCount = 10;
  static constexpr int kFirstTarget = 1;
  static constexpr int kLastTarget = 9;

  virtual ~PortSlots() = default;

  // The slot's kind code (0 while not connected).
  virtual std::int32_t Kind(int slot) const = 0;
  // "Source", "Target", "Target2" ... "Target9".
  virtual std::string Name(int slot) const = 0;
  // The kind's name ("FILE", "ComSiEP"), "" for a code without a kind.
  virtual std::string KindName(std::int32_t kind) const = 0;
  // The slot's connect toggle shows the error colour (a writer failed).
  virtual bool HasErrorColour(int slot) const = 0;
  // The slot is connected (its Test and Resend buttons are enabled).
  virtual bool IsConnected(int slot) const = 0;

  // What became of a punch handed to a slot's writer.
  enum class WriteResult {
    kNoWriter,  // the kind has no punch writer; nothing was sent
    kTaken,     // delivered, held by the writer to deliver later, or handed back by it
    kNotTaken,  // not delivered and nothing holds it (the writer has logged why)
  };
  // Hands a punch to the writer of the slot's kind. `label` names the record in the
  // "Punch sent!" line: the kind's name unless the writer says otherwise ("EC_TransRec.Mod").
  virtual WriteResult WritePunch(int slot, PunchRecord& record, std::string& label) = 0;
  // The punches the slot's writer holds and has not delivered yet (0 for a writer that
  // delivers at once).
  virtual std::size_t WriterBacklog(int slot) const { return 0; }
  // A writer that took punches and then could not deliver them hands them back here, each
  // once, in the order it took them. True when the slot's delivery queue keeps the punch to
  // deliver it again; false when nothing keeps it: the writer reports it as not delivered.
  virtual bool GiveBackPunch(int slot, const PunchRecord& record) { return false; }
  // The number of punches waiting for the slot, shown on its status line ("3 waiting").
  virtual void ShowWaiting(int slot, std::size_t count) {}
  // Logs "<slot name><context>.ERROR: Invalid Protocol! (<kind>=<name>)".
  virtual void ReportInvalidProtocol(int slot, std::string_view context) = 0;

  // The source is a web service polled at intervals (its punches arrive late by design).
  virtual bool SourceIsWebPoller() const = 0;
  // Highest control code a test punch may carry on this target (255 for base protocol).
  virtual std::int32_t MaxTestCodeNr(int slot) const { return 511; }

  // The source accepted a punch: count it and refresh the source's status line.
  virtual void CountReceivedPunch() = 0;
  // The station of a punch was heard (the panel of stations and radios).
  virtual void RegisterStation(const PunchRecord& record) {}
  // Interval of the polling timer and of the heartbeat timer, in milliseconds.
  virtual int PollingIntervalMs() const = 0;
  virtual int HeartbeatIntervalMs() const = 0;
  // Stops the polling timer; ResumePolling starts it again when any slot is in use.
  virtual void StopPolling() = 0;
  virtual void ResumePolling() = 0;
  // Enables or disables the slot's Test and Resend buttons.
  virtual void EnableTestAndResend(int slot, bool enabled) = 0;
  // Appends bytes to the source's receive buffer (typed raw data).
  virtual void InsertIntoSourceBuffer(std::string_view bytes) = 0;
  // How many more typed bytes the source's receive buffer takes. Typed bytes may fill half
  // of it; the other half stays for the station's own bytes, which typed bytes that nothing
  // recognises would otherwise push out.
  virtual std::size_t SourceBufferRoom() const = 0;
};

}  // namespace core

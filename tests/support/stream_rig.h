#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "duvuv/source_stream.h"
#include "fake_serial_device.h"  // beside this header (the fuzz targets have no tests/ path)
#include "host/fake_clock.h"
#include "host/files.h"
#include "ports/connection.h"
#include "ports/port_kind.h"
#include "ports/port_kind_table.h"
#include "ports/slot_table.h"
#include "runtime/app_paths.h"
#include "runtime/error_reporting.h"
#include "runtime/ini_file.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "si/serial_line.h"
#include "ui/scripted_window.h"

// ComRead on a slot table of its own (header only: the fuzz targets use it without the test
// support library).
namespace testing_support {

// Decoders that record what the recogniser hands them; the TinyMesh decoder does what the
// test gives it to do (nothing by default).
struct RecordingDecoders : duvuv::PacketDecoders {
  bool DecodeTinyMesh(std::string& work, int socket) override {
    tinymesh_inputs.push_back(work);
    if (forward) return forward->DecodeTinyMesh(work, socket);
    return tinymesh ? tinymesh(work) : false;
  }
  std::string GatewayQuery() const override { return forward ? forward->GatewayQuery() : ""; }
  void MicrogateRecord(std::string_view record, int socket) override {
    records.emplace_back(record);
    if (forward) forward->MicrogateRecord(record, socket);
  }
  bool MicrogateKnown() const override {
    return forward ? forward->MicrogateKnown() : microgate_known;
  }
  bool LastPacketFromNewRadio() const override {
    return forward ? forward->LastPacketFromNewRadio() : new_radio;
  }

  std::function<bool(std::string& work)> tinymesh;
  // The real decoders behind the recording one (the TinyMesh and Microgate tests).
  duvuv::PacketDecoders* forward = nullptr;
  std::vector<std::string> tinymesh_inputs;
  bool microgate_known = false;
  bool new_radio = false;
  std::vector<std::string> records;
};

// A source (or target) slot connected as a ComSiEP serial port whose device plays a
// scripted line, or a TcpIp source fed through SourceBuffer. The log and settings files go
// into `folder` (ending in "/").
struct StreamRig {
  enum class Role { kSource, kTarget, kTcpIp };

  // `connect`: connect the slot as the operator does (false: only wire it up, which is
  // quicker and leaves the settings file alone, but a failed read cannot reconnect).
  StreamRig(const std::string& folder, Role role, bool connect = true)
      : ini(folder + "Zeb_Duvuv.ini") {
    paths.program_folder = folder;
    paths.exe_path = folder + "Zeb_Duvuv";
    paths.ini_path = ini.path();

    ports::KindHandlers serial;
    serial.open = [this](int index) {
      auto resource = std::make_unique<si::SerialResource>();
      resource->device = std::make_unique<FakeSerialDevice>(line);
      resource->device->Open("/dev/ttyFAKE");
      slots.slot(index).resource = std::move(resource);
      slots.slot(index).handle = 7;
    };
    serial.close = [this](int index) {
      slots.slot(index).resource.reset();
      slots.slot(index).handle = ports::kNoHandle;
    };
    kinds.Register(ports::kind::kComSiEP, serial);
    // A source switches among the serial kinds as the bytes change form.
    kinds.Register(ports::kind::kComSiBP, serial);
    kinds.Register(ports::kind::kTinyMesh, serial);
    ports::KindHandlers socket;
    socket.open = [this](int index) { slots.slot(index).handle = 7; };
    socket.close = [this](int index) { slots.slot(index).handle = ports::kNoHandle; };
    kinds.Register(ports::kind::kTcpIp, socket);

    slot = role == Role::kTarget ? 1 : 0;
    slots.slot(0).view.shown = true;
    slots.slot(1).view.shown = true;
    const std::int32_t code = role == Role::kTcpIp ? ports::kind::kTcpIp : ports::kind::kComSiEP;
    if (connect) {
      slots.slot(slot).view.chooser_text =
          role == Role::kTcpIp ? "TcpIp: 127.0.0.1:10000" : "ttyUSB0: SPORTident";
      connection.PressToggle(slot, true);
      slots.ping_due = false;  // set by the connect
    } else {
      slots.slot(slot).kind = code;
      kinds.Handlers(code).open(slot);
    }
  }

  // One ComRead as the SPORTident reader makes it.
  std::string Read(bool parse = true, int min_bytes = 19) {
    bool push_flag = false;
    return stream.ComRead(slot, parse, push_flag, -1, min_bytes);
  }

  // The log file's contents, or the log's lines kept in memory ("" before the first message).
  std::string LogText() const {
    if (!log.memory().empty()) return log.memory();
    std::string contents;
    if (!log.path().empty()) host::ReadWholeFile(log.path(), contents);
    return contents;
  }

  // What a call can change: SourceBuffer and what is left on the line.
  struct State {
    std::string source_buffer;
    std::size_t arrivals = 0;
    std::size_t unread = 0;
    bool operator==(const State&) const = default;
  };
  State Now() const { return {slots.source_buffer, line->arrivals.size(), line->current.size()}; }

  host::FakeClock clock;
  ui::ScriptedWindow window;
  runtime::AppPaths paths;
  runtime::Log log{clock, window, paths};
  runtime::ErrorReporting errors{log, window, runtime::ProductInfo{}};
  runtime::IniFile ini;
  runtime::Settings settings{ini, log, errors};
  runtime::RunFlags flags;
  ports::PortKindTable kinds;
  ports::SlotTable slots{log, window, kinds};
  ports::Connection connection{slots, settings, log, window, clock, flags};
  std::shared_ptr<FakeSerialLine> line = std::make_shared<FakeSerialLine>();
  RecordingDecoders decoders;
  duvuv::SourceStream stream{{log, errors, flags, clock, slots, connection, decoders}};
  int slot = 0;
};

}  // namespace testing_support

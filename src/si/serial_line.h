#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/serial_device.h"
#include "ports/slot_table.h"

namespace host {
class Clock;
}
namespace runtime {
class Settings;
class Log;
class ErrorReporting;
struct RunFlags;
}  // namespace runtime
namespace ports {
class Connection;
}

namespace si {

// The open serial device of a slot, owned by the slot while it is connected.
struct SerialResource : ports::PortResource {
  std::unique_ptr<host::SerialDevice> device;
  // A target: the bytes of a request that has not fully arrived yet, and since when
  // (seconds of the clock's date-time, 0: nothing waits). They go with the port.
  std::string pending_requests;
  double pending_since = 0;
  double last_arrival = 0;  // when the last bytes came
};

// The serial device of a connected slot, or nullptr.
host::SerialDevice* SerialDeviceOf(ports::SlotTable& slots, int slot);

// The device path of a chooser text: "/dev/" + the text up to its first ":"; a text that
// begins with "/" is a path itself, up to its first ": " or a trailing ":" (paths such as
// /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0 keep their colons).
std::string DevicePath(std::string_view chooser_text);

// The serial ports of the slot table: open, close and write (SI framing, WAKEUP on the
// source, TinyMesh wrapping, one reconnect on a failed write).
class SerialLine {
 public:
  struct Services {
    runtime::Settings& settings;
    runtime::Log& log;
    runtime::ErrorReporting& errors;
    const runtime::RunFlags& flags;
    host::Clock& clock;
    ports::SlotTable& slots;
    ports::Connection& connection;
    // Makes the device object for a slot (a termios device; tests may pass a fake).
    std::function<std::unique_ptr<host::SerialDevice>()> make_device;
  };
  explicit SerialLine(Services services) : s_(std::move(services)) {}

  // ComOpen: opens the device of the slot's chooser text with the slot's line settings
  // ([SerialCommDCB] <slot name>); success is a handle other than -1 in the slot.
  void ComOpen(int slot);
  // ComClose: closes an open slot; a closed slot is left alone.
  void ComClose(int slot);
  // ComWrite: writes a message, framed as an SI frame when `framed`; `address` is the
  // TinyMesh destination (set to broadcast when empty on a TinyMesh port); `socket` picks
  // the client of a TcpIp source (-1: all). False when the bytes could not be written (the
  // failure is reported; a line that failed was reconnected once and given up when that
  // failed too).
  bool ComWrite(int slot, std::string_view data, bool framed, std::string& address, int& socket);
  bool ComWrite(int slot, std::string_view data, bool framed) {
    std::string address;
    int socket = -1;
    return ComWrite(slot, data, framed, address, socket);
  }

  // Hands the bytes for a TcpIp source to the socket layer (set by that layer).
  std::function<void(std::string_view bytes, int socket)> write_to_sockets;

 private:
  Services s_;
};

}  // namespace si

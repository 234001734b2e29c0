#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The serial devices of the machine as udev knows them (libudev): the tty devices with
// their udev properties, and a monitor of devices plugged in or out. Plain data out; the
// rules that pick and name the ports live in ports/serial_port_naming.
namespace host {

// One tty device.
struct TtyDeviceInfo {
  std::string name;     // the kernel's device name: "ttyUSB0"
  std::string devpath;  // below /sys: "/devices/pci0000:00/.../ttyUSB0/tty/ttyUSB0"
  // The udev properties: those of the kernel (DEVNAME, MAJOR, ...) and, where udev runs,
  // those of its database (ID_VENDOR, ID_MODEL_FROM_DATABASE, ID_SERIAL_SHORT, ...).
  std::map<std::string, std::string> properties;
  // The sysfs attribute "type" of a port of the serial core (ttyS*, ttyAMA*, ...): the
  // UART type, "0" where no UART answers; nothing for other drivers (USB, ACM).
  std::optional<std::string> port_type;
};

// What an enumeration found; `error` (an errno) is not 0 when udev could not be asked.
struct TtyDeviceList {
  std::vector<TtyDeviceInfo> devices;
  int error = 0;
  std::string error_context;  // the libudev call that failed
};

// Every device of the tty subsystem, virtual ones included.
TtyDeviceList EnumerateTtyDevices();

// A tty device that came or went.
struct TtyDeviceEvent {
  std::string action;  // "add", "remove", "change", ...
  TtyDeviceInfo device;
};

// Watches the tty subsystem for devices plugged in or out. Where the udev daemon runs,
// its events (after the device database is filled in); elsewhere the kernel's.
class TtyDeviceMonitor {
 public:
  virtual ~TtyDeviceMonitor() = default;
  // The descriptor that becomes readable when events are pending.
  virtual int fd() const = 0;
  // The events pending now (at most `limit`), oldest first; never waits.
  virtual std::vector<TtyDeviceEvent> ReadPending(std::size_t limit = 256) = 0;
};

struct TtyMonitorOpening {
  std::unique_ptr<TtyDeviceMonitor> monitor;  // null on failure
  int error = 0;
  std::string error_context;
};

TtyMonitorOpening OpenTtyDeviceMonitor();

}  // namespace host

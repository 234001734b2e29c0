#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/serial_device_list.h"

// Which tty devices the choosers offer as serial ports, and under what name. Pure rules on
// the devices' recorded udev properties (host::TtyDeviceInfo).
//
// How the udev properties make the name:
// - The port name is the kernel's device name ("ttyUSB0"), which the chooser entry opens
//   as /dev/ttyUSB0; a device whose node is elsewhere (DEVNAME) is named by its full path.
// - The description is vendor and model: each from the device database
//   (ID_VENDOR_FROM_DATABASE, ID_MODEL_FROM_DATABASE) or else from the device's own strings
//   (ID_VENDOR_ENC/ID_VENDOR, ID_MODEL_ENC/ID_MODEL); the vendor is left out where the model
//   begins with it; "Communications Port" where neither is known (a built-in UART).
// - A SPORTident device (its vendor or model, from the database or the device, begins with
//   "SPORTident"; the database knows the CP210x bridge 10c4:800a as "SPORTident") is
//   described as "SPORTident USB to UART Bridge" (the device's own model text where that
//   begins with "SPORTident ", without a closing " Controller"), and its serial number is
//   ID_SERIAL_SHORT, the USB serial string. The SPORTident naming rule then makes
//   "SPORTident USB device #<serial>", and "Zeb.Duvuv / Gateway #<serial>" for the serial
//   numbers 4001 to 4199 (the radio gateways of this system).
namespace ports {

// A serial port found: its port name and display name.
struct SerialPortEntry {
  std::string port;          // "ttyUSB0", or a full path
  std::string display_name;  // "SPORTident USB device #1234"
  // The chooser entry: "ttyUSB0: SPORTident USB device #1234".
  std::string Text() const { return port + ": " + display_name; }
  bool operator==(const SerialPortEntry&) const = default;
};

// A tty device that is a serial port of this machine: not a virtual terminal or console,
// and, for a port of the serial core (ttyS*), one where a UART answers (not one of the
// unused 8250 ports the kernel always creates).
bool IsRealSerialPort(const host::TtyDeviceInfo& device);
// The port name the chooser entry begins with; "" where the device has no usable name.
std::string PortNameOf(const host::TtyDeviceInfo& device);
// The device's description and serial number, as above.
std::string DeviceDescription(const host::TtyDeviceInfo& device);
std::string DeviceSerialNumber(const host::TtyDeviceInfo& device);
// The display name from description and serial number (the SPORTident and gateway rule).
std::string DisplayName(const std::string& description, const std::string& serial_number);
// Device classes that are not timing hardware: modems and a few named devices.
bool ExcludedDisplayName(const std::string& display_name);
// Port names in the order of their numbers: ttyUSB9 before ttyUSB10, each family (the
// letters before the number, upper-cased) together, names without a number last.
bool PortNameLess(std::string_view a, std::string_view b);

// The serial ports among `devices`, sorted; `excluded` receives the entries dropped by
// the exclusion list.
std::vector<SerialPortEntry> SelectSerialPorts(const std::vector<host::TtyDeviceInfo>& devices,
                                               std::vector<SerialPortEntry>* excluded = nullptr);

// What one monitor event means for the choosers: whether they need refreshing (a serial
// port came, or a listed one went) and the log line naming the device ("" when none).
struct PortEventNote {
  bool refresh = false;
  std::string log_line;
};
PortEventNote NoteOfDeviceEvent(const host::TtyDeviceEvent& event,
                                const std::vector<SerialPortEntry>& listed);

}  // namespace ports

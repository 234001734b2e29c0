#include "ports/serial_port_naming.h"

#include <algorithm>
#include <tuple>

#include "runtime/text.h"

namespace ports {
namespace {

constexpr std::string_view kSportident = "SPORTident";
constexpr std::string_view kSportidentDescription = "SPORTident USB to UART Bridge";
constexpr std::string_view kBuiltInDescription = "Communications Port";
constexpr std::string_view kExcludedNames[] = {
    "Intel(R) Active Management Technology", "HP un2420 HS-USB QDLoader", "Mobile Broadband"};
constexpr long kGatewayFirst = 4001;
constexpr long kGatewayLast = 4199;

std::string Property(const host::TtyDeviceInfo& device, const std::string& key) {
  auto it = device.properties.find(key);
  return it == device.properties.end() ? std::string() : it->second;
}

// Text from a device is shown and logged: control characters become blanks.
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return runtime::TrimControl(text);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev's encoded strings (ID_MODEL_ENC): "\x20" for a blank and so on.
std::string DecodeUdevString(std::string_view encoded) {
  std::string text;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
      int high = HexValue(encoded[i + 2]);
      int low = HexValue(encoded[i + 3]);
      if (high >= 0 && low >= 0) {
        text += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    text += encoded[i];
  }
  return text;
}

// The device's own string: the encoded form keeps its blanks, the plain one has "_".
std::string DeviceString(const host::TtyDeviceInfo& device, const std::string& key) {
  std::string encoded = Property(device, key + "_ENC");
  if (!encoded.empty()) return Printable(DecodeUdevString(encoded));
  std::string plain = Property(device, key);
  std::replace(plain.begin(), plain.end(), '_', ' ');
  return Printable(plain);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && runtime::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsSportident(const host::TtyDeviceInfo& device) {
  for (const std::string& text :
       {Printable(Property(device, "ID_VENDOR_FROM_DATABASE")),
        Printable(Property(device, "ID_MODEL_FROM_DATABASE")), DeviceString(device, "ID_VENDOR"),
        DeviceString(device, "ID_MODEL")}) {
    if (StartsWithNoCase(text, kSportident)) return true;
  }
  return false;
}

std::string ReplaceFirst(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The sort key of a port name: names without a number last, then the family, the number
// and the whole name.
auto SortKey(std::string_view name) {
  std::size_t digits = name.find_first_of("0123456789");
  std::string family = runtime::UpperCase(name.substr(0, digits));
  unsigned long long number = 0;
  std::size_t end = digits;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9' && end - digits < 18)
    number = number * 10 + static_cast<unsigned>(name[end++] - '0');
  return std::make_tuple(digits == std::string_view::npos, family, number,
                         runtime::UpperCase(name));
}

}  // namespace

bool IsRealSerialPort(const host::TtyDeviceInfo& device) {
  if (device.devpath.empty() || device.devpath.rfind("/devices/virtual/", 0) == 0) return false;
  if (device.port_type && runtime::TrimControl(*device.port_type) == "0") return false;
  return !PortNameOf(device).empty();
}

std::string PortNameOf(const host::TtyDeviceInfo& device) {
  // The entry's text up to its ":" is the device to open; a name that could be read
  // otherwise is not offered.
  auto usable = [](std::string_view name) {
    return !name.empty() && name.find_first_of(": \t\r\n") == std::string_view::npos;
  };
  if (!usable(device.name)) return "";
  const std::string node = Property(device, "DEVNAME");
  if (node.empty() || node == "/dev/" + device.name || node == device.name) return device.name;
  return node.front() == '/' && usable(node) ? node : "";
}

std::string DeviceDescription(const host::TtyDeviceInfo& device) {
  if (IsSportident(device)) {
    std::string model = DeviceString(device, "ID_MODEL");
    if (!StartsWithNoCase(model, std::string(kSportident) + " ")) return std::string(kSportidentDescription);
    constexpr std::string_view kController = " Controller";
    if (model.size() > kController.size() && model.ends_with(kController))
      model.resize(model.size() - kController.size());
    return std::string(kSportident) + model.substr(kSportident.size());
  }
  std::string vendor = Printable(Property(device, "ID_VENDOR_FROM_DATABASE"));
  if (vendor.empty()) vendor = DeviceString(device, "ID_VENDOR");
  std::string model = Printable(Property(device, "ID_MODEL_FROM_DATABASE"));
  if (model.empty()) model = DeviceString(device, "ID_MODEL");
  if (model.empty()) return vendor.empty() ? std::string(kBuiltInDescription) : vendor;
  if (vendor.empty() || StartsWithNoCase(model, vendor)) return model;
  return vendor + " " + model;
}

std::string DeviceSerialNumber(const host::TtyDeviceInfo& device) {
  return Printable(Property(device, "ID_SERIAL_SHORT"));
}

std::string DisplayName(const std::string& description, const std::string& serial_number) {
  if (description.rfind("SPORTident ", 0) != 0) return description;
  std::string name = ReplaceFirst(description, "to UART Bridge", "device");
  if (!serial_number.empty()) name += " #" + serial_number;
  if (AllDigits(serial_number) && serial_number.size() <= 9) {
    const long number = std::stol(serial_number);
    if (number >= kGatewayFirst && number <= kGatewayLast)
      name = ReplaceFirst(name, "SPORTident USB device", "Zeb.Duvuv / Gateway");
  }
  return name;
}

bool ExcludedDisplayName(const std::string& display_name) {
  for (std::string_view excluded : kExcludedNames)
    if (display_name == excluded) return true;
  return runtime::UpperCase(display_name).find("MODEM") != std::string::npos;
}

bool PortNameLess(std::string_view a, std::string_view b) { return SortKey(a) < SortKey(b); }

std::vector<SerialPortEntry> SelectSerialPorts(const std::vector<host::TtyDeviceInfo>& devices,
                                               std::vector<SerialPortEntry>* excluded) {
  std::vector<SerialPortEntry> ports;
  for (const host::TtyDeviceInfo& device : devices) {
    if (!IsRealSerialPort(device)) continue;
    SerialPortEntry entry{PortNameOf(device),
                          DisplayName(DeviceDescription(device), DeviceSerialNumber(device))};
    if (ExcludedDisplayName(entry.display_name)) {
      if (excluded != nullptr) excluded->push_back(std::move(entry));
      continue;
    }
    ports.push_back(std::move(entry));
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
    return PortNameLess(a.port, b.port);
  });
  return ports;
}

PortEventNote NoteOfDeviceEvent(const host::TtyDeviceEvent& event,
                                const std::vector<SerialPortEntry>& listed) {
  PortEventNote note;
  if (event.action == "add") {
    std::vector<SerialPortEntry> found = SelectSerialPorts({event.device});
    if (found.empty()) return note;
    note.refresh = true;
    note.log_line = "ComPorts.Monitor: " + found.front().port + " plugged in (" +
                    found.front().display_name + ")";
  } else if (event.action == "remove") {
    // A removed device has no attributes left: it counts when it was listed.
    const std::string port = PortNameOf(event.device);
    auto it = std::find_if(listed.begin(), listed.end(),
                           [&port](const SerialPortEntry& e) { return !port.empty() && e.port == port; });
    if (it == listed.end()) return note;
    note.refresh = true;
    note.log_line = "ComPorts.Monitor: " + it->port + " unplugged (" + it->display_name + ")";
  }
  return note;
}

}  // namespace ports

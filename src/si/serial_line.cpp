#include "si/serial_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "host/clock.h"
#include "ports/connection.h"
#include "ports/port_kind.h"
#include "runtime/error_reporting.h"
#include "runtime/hex.h"
#include "runtime/log.h"
#include "runtime/run_flags.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "si/si_frame.h"

namespace si {
namespace {

constexpr char kDefaultDcbText[] = "baud=38400 parity=N data=8 stop=1";
// The handle a slot shows while its serial device is open (the device itself is the
// slot's resource).
constexpr std::int64_t kOpenHandle = 1;
// The source polls no slower than this, whatever the line rate.
constexpr int kMaxPollingIntervalMs = 1000;
// 288 bytes of 10 bits: the time a full read buffer takes on the line, in ms times baud.
constexpr int kBufferTimeBaudMs = 2880000;
constexpr int kSettleMs = 250;

std::string LowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether the rate a driver reports is within the tolerance of the UARTs at both ends.
bool NearRate(int reported, int asked) {
  constexpr long long kTolerancePercent = 3;
  return std::llabs(static_cast<long long>(reported) - asked) * 100 <=
         static_cast<long long>(asked) * kTolerancePercent;
}

// Whether one of the blank-separated tokens is "baud=<n>" (key in any case).
bool HasBaudToken(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(pos, end - pos);
    pos = end + 1;
    auto equals = token.find('=');
    if (equals != std::string_view::npos && runtime::EqualsNoCase(token.substr(0, equals), "baud"))
      return true;
  }
  return false;
}

}  // namespace

host::SerialDevice* SerialDeviceOf(ports::SlotTable& slots, int slot) {
  ports::PortSlot& s = slots.slot(slot);
  if (s.handle == ports::kNoHandle) return nullptr;
  auto* resource = dynamic_cast<SerialResource*>(s.resource.get());
  return resource != nullptr ? resource->device.get() : nullptr;
}

std::string DevicePath(std::string_view chooser_text) {
  std::string_view text = chooser_text;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '/') {
    // A full path may hold ":" itself (/dev/serial/by-path/pci-0000:00:14.0-...); the
    // device name after it is set off by ": ".
    std::size_t end = text.find(": ");
    if (end == std::string_view::npos && text.back() == ':') end = text.size() - 1;
    return runtime::TrimControl(text.substr(0, end));
  }
  std::string name = runtime::TrimControl(text.substr(0, text.find(':')));
  return name.empty() ? name : "/dev/" + name;
}

void SerialLine::ComOpen(int slot) {
  if (s_.slots.slot(slot).handle != ports::kNoHandle) ComClose(slot);
  ports::PortSlot& s = s_.slots.slot(slot);
  const std::string& name = s.name;

  std::unique_ptr<host::SerialDevice> device = s_.make_device();
  // A failed open leaves nothing open behind it.
  auto close_device = [&device] {
    if (device->IsOpen()) device->Close();
  };
  if (s_.errors.CheckError(name + ".CreateFile", device->Open(DevicePath(s.view.chooser_text))))
    return close_device();

  // A comment after the text ("baud=9600 # old dongle") and blanks around it are no part
  // of it, as in every other value.
  runtime::ReadOptions dcb_options;
  dcb_options.strip_comment = true;
  std::string dcb =
      LowerCase(s_.settings.ReadINI("SerialCommDCB", name, kDefaultDcbText, dcb_options));
  if (dcb.empty()) dcb = LowerCase(kDefaultDcbText);  // nothing but a comment
  s_.log.LogMessage(name + ".BuildCommDCB: " + dcb,
                    dcb.find("baud=38400") == std::string::npos || s_.flags.debug,
                    runtime::colour::kNormal);
  std::string parse_error;
  std::optional<host::LineSettings> settings = host::ParseDcbText(dcb, parse_error);
  if (!settings) {
    int number = EINVAL;
    std::string message =
        fmt::format("Line settings '{}' ([SerialCommDCB] {}) refused: {}", dcb, name, parse_error);
    s_.errors.CheckError(name + ".BuildCommDCB", number, message);
    return close_device();
  }

  const int configured_interval = s_.slots.PollingIntervalMs();
  if (s_.errors.CheckError(name + ".SetCommState",
                           device->Configure(*settings, configured_interval)))
    return close_device();
  // A driver may fall back to another rate than the one asked for without failing: the line
  // would then carry nothing but garbage.
  if (int rate = device->LineRate(); rate != 0 && !NearRate(rate, settings->baud)) {
    int number = EINVAL;
    std::string message =
        fmt::format("The serial driver runs the line at {} baud instead of the {} baud of '{}'",
                    rate, settings->baud, dcb);
    s_.errors.CheckError(name + ".SetCommState", number, message);
    return close_device();
  }

  if (slot == 0 && HasBaudToken(dcb)) {
    // The text parsed, so its (only) baud token is the rate in `settings`.
    int interval = std::min(std::max(configured_interval, kBufferTimeBaudMs / settings->baud),
                            kMaxPollingIntervalMs);
    if (interval != configured_interval) s_.slots.SetPollingInterval(interval);
  }

  const int interval = s_.slots.PollingIntervalMs();
  s_.log.LogMessage(fmt::format("+, SetCommTimeouts: {}", interval), s_.flags.debug,
                    runtime::colour::kNormal);
  if (interval != configured_interval)
    s_.errors.CheckError(name + ".SetCommTimeouts", device->Configure(*settings, interval));

  s_.errors.CheckError(name + ".PurgeComm", device->Purge());

  auto resource = std::make_unique<SerialResource>();
  resource->device = std::move(device);
  s.resource = std::move(resource);
  s.handle = kOpenHandle;
  s_.clock.Sleep(kSettleMs);
}

void SerialLine::ComClose(int slot) {
  ports::PortSlot& s = s_.slots.slot(slot);
  if (s.handle == ports::kNoHandle) return;
  if (host::SerialDevice* device = SerialDeviceOf(s_.slots, slot))
    s_.errors.CheckError(s.name + ".CloseHandle", device->Close());
  s.handle = ports::kNoHandle;
  s.resource.reset();
}

bool SerialLine::ComWrite(int slot, std::string_view data, bool framed, std::string& address,
                          int& socket) {
  if (data.empty()) return true;
  const ports::PortSlot& s = s_.slots.slot(slot);

  std::string bytes(data);
  if (framed) {
    bytes = FrameMessage(data);
    if (slot == 0) bytes.insert(bytes.begin(), static_cast<char>(kWAKEUP));
    if (s.kind == ports::kind::kTinyMesh || !address.empty()) {
      if (address.empty()) address = std::string(4, static_cast<char>(0xFF));
      std::string packet(1, static_cast<char>(bytes.size() + 7));
      packet += address;
      packet += '\x00';
      packet += '\x11';
      packet += bytes;
      bytes = std::move(packet);
    }
  }

  if (slot == 0 && s.kind == ports::kind::kTcpIp) {
    if (write_to_sockets) write_to_sockets(bytes, socket);
    return true;
  }

  bool retrying = false;
  for (;;) {
    host::SerialDevice* device = SerialDeviceOf(s_.slots, slot);
    if (device == nullptr) {
      // Nothing open to write to (a program error, not a line failure): no reconnect.
      s_.errors.CheckError(s.name + ".WriteFile", EBADF);
      return false;
    }
    int error = device->Write(bytes);
    if (error == 0) break;
    s_.errors.CheckError(s.name + ".WriteFile", error);
    if (!s_.connection.AttemptReconnect(slot, retrying)) return false;
  }
  s_.log.LogMessage(s.name + ".ComWrite: " + runtime::HexDump(bytes, true), s_.flags.debug,
                    runtime::colour::kNormal);
  return true;
}

}  // namespace si

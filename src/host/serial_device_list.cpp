#include "host/serial_device_list.h"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>

namespace host {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// The errno of a libudev call: its negative result, or errno where it returned nothing.
int ErrorOf(int result) { return result < 0 ? -result : (errno != 0 ? errno : EIO); }

TtyDeviceInfo InfoOf(udev_device* device) {
  TtyDeviceInfo info;
  if (const char* name = udev_device_get_sysname(device)) info.name = name;
  if (const char* devpath = udev_device_get_devpath(device)) info.devpath = devpath;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device)) {
    const char* key = udev_list_entry_get_name(entry);
    const char* value = udev_list_entry_get_value(entry);
    if (key != nullptr) info.properties[key] = value != nullptr ? value : "";
  }
  // Only a device that is there has its attributes (not one just removed).
  if (const char* type = udev_device_get_sysattr_value(device, "type")) info.port_type = type;
  return info;
}

class UdevTtyMonitor : public TtyDeviceMonitor {
 public:
  UdevTtyMonitor(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor)
      : context_(std::move(context)), monitor_(std::move(monitor)) {}

  int fd() const override { return udev_monitor_get_fd(monitor_.get()); }

  std::vector<TtyDeviceEvent> ReadPending(std::size_t limit) override {
    std::vector<TtyDeviceEvent> events;
    while (events.size() < limit) {
      // The monitor's socket does not block: nothing pending gives no device.
      UdevPtr<udev_device> device(udev_monitor_receive_device(monitor_.get()));
      if (!device) break;
      TtyDeviceEvent event;
      if (const char* action = udev_device_get_action(device.get())) event.action = action;
      event.device = InfoOf(device.get());
      events.push_back(std::move(event));
    }
    return events;
  }

 private:
  UdevPtr<udev> context_;
  UdevPtr<udev_monitor> monitor_;
};

}  // namespace

TtyDeviceList EnumerateTtyDevices() {
  TtyDeviceList list;
  auto fail = [&list](const char* context, int result) {
    list.error = ErrorOf(result);
    list.error_context = context;
    return list;
  };
  errno = 0;
  UdevPtr<udev> context(udev_new());
  if (!context) return fail("udev_new", 0);
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) return fail("udev_enumerate_new", 0);
  if (int r = udev_enumerate_add_match_subsystem(enumerate.get(), "tty"); r < 0)
    return fail("udev_enumerate_add_match_subsystem", r);
  if (int r = udev_enumerate_scan_devices(enumerate.get()); r < 0)
    return fail("udev_enumerate_scan_devices", r);

  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    const char* syspath = udev_list_entry_get_name(entry);
    if (syspath == nullptr) continue;
    // A device removed since the scan is simply not listed.
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), syspath));
    if (device) list.devices.push_back(InfoOf(device.get()));
  }
  return list;
}

TtyMonitorOpening OpenTtyDeviceMonitor() {
  TtyMonitorOpening opening;
  auto fail = [&opening](const char* context, int result) {
    opening.error = ErrorOf(result);
    opening.error_context = context;
    return std::move(opening);
  };
  errno = 0;
  UdevPtr<udev> context(udev_new());
  if (!context) return fail("udev_new", 0);
  // Without a udev daemon (a container, a minimal system) nobody sends udev's events;
  // the kernel's still tell that a device came or went.
  const char* source = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
  UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), source));
  if (!monitor) return fail("udev_monitor_new_from_netlink", 0);
  if (int r = udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr); r < 0)
    return fail("udev_monitor_filter_add_match_subsystem_devtype", r);
  if (int r = udev_monitor_enable_receiving(monitor.get()); r < 0)
    return fail("udev_monitor_enable_receiving", r);
  opening.monitor = std::make_unique<UdevTtyMonitor>(std::move(context), std::move(monitor));
  return opening;
}

}  // namespace host

#include "ports/serial_port_naming.h"

#include <gtest/gtest.h>

#include "support/test_world.h"
#include "support/udev_fixture.h"

namespace {

using ports::SerialPortEntry;

std::vector<host::TtyDeviceInfo> FixtureDevices() {
  return testing_support::ParseUdevadmInfo(
      testing_support::TestWorld::ReadFile(ZEB_FIXTURES_DIR "/serial_ports/udevadm_info.txt"));
}

host::TtyDeviceInfo UsbDevice(const std::string& name,
                              std::map<std::string, std::string> properties) {
  host::TtyDeviceInfo device;
  device.name = name;
  device.devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/" + name + "/tty/" + name;
  device.properties = std::move(properties);
  return device;
}

TEST(SerialPortNamingTest, RecordedDevicesAreNamedFilteredAndSortedByNumber) {
  std::vector<SerialPortEntry> excluded;
  const std::vector<SerialPortEntry> ports = ports::SelectSerialPorts(FixtureDevices(), &excluded);
  const std::vector<SerialPortEntry> expected = {
      {"ttyACM0", "Arduino SA Uno R3 (CDC ACM)"},
      {"ttyS0", "Communications Port"},
      {"ttyUSB0", "Zeb.Duvuv / Gateway #4100"},
      {"ttyUSB9", "Future Technology Devices International, Ltd FT232 Serial (UART) IC"},
      {"ttyUSB10", "SPORTident USB device #3500"},
  };
  EXPECT_EQ(ports, expected);
  const std::vector<SerialPortEntry> dropped = {
      {"ttyUSB2", "Huawei Technologies Co., Ltd. E220 HSDPA Modem / E230/E270/E870 HSDPA/HSUPA Modem"},
      {"ttyACM1", "Mobile Broadband"},
  };
  EXPECT_EQ(excluded, dropped);
  EXPECT_EQ(ports[2].Text(), "ttyUSB0: Zeb.Duvuv / Gateway #4100");
}

TEST(SerialPortNamingTest, SportidentNamesAndTheGatewayRange) {
  struct Case {
    const char* description;
    const char* serial;
    const char* display;
  };
  const Case cases[] = {
      {"SPORTident USB to UART Bridge", "1234", "SPORTident USB device #1234"},
      {"SPORTident USB to UART Bridge", "4001", "Zeb.Duvuv / Gateway #4001"},
      {"SPORTident USB to UART Bridge", "4199", "Zeb.Duvuv / Gateway #4199"},
      {"SPORTident USB to UART Bridge", "4000", "SPORTident USB device #4000"},
      {"SPORTident USB to UART Bridge", "4200", "SPORTident USB device #4200"},
      {"SPORTident USB to UART Bridge", "41A0", "SPORTident USB device #41A0"},
      {"SPORTident USB to UART Bridge", "99999999999999999999", "SPORTident USB device #99999999999999999999"},
      {"SPORTident USB to UART Bridge", "", "SPORTident USB device"},
      {"SPORTident SRR dongle", "4100", "SPORTident SRR dongle #4100"},
      {"Silicon Labs CP2102 USB to UART Bridge", "4100", "Silicon Labs CP2102 USB to UART Bridge"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ports::DisplayName(c.description, c.serial), c.display) << c.description << " " << c.serial;
}

TEST(SerialPortNamingTest, DescriptionFromTheUdevProperties) {
  struct Case {
    const char* why;
    std::map<std::string, std::string> properties;
    const char* description;
  };
  const Case cases[] = {
      {"device strings decoded", {{"ID_VENDOR_ENC", "Prolific\\x20Inc."}, {"ID_MODEL", "USB-Serial_Controller"}},
       "Prolific Inc. USB-Serial Controller"},
      {"database before device strings",
       {{"ID_VENDOR_FROM_DATABASE", "Prolific Technology, Inc."},
        {"ID_MODEL_FROM_DATABASE", "PL2303 Serial Port"},
        {"ID_VENDOR", "Prolific"}},
       "Prolific Technology, Inc. PL2303 Serial Port"},
      {"vendor not repeated", {{"ID_VENDOR", "FTDI"}, {"ID_MODEL", "FTDI_USB_Serial"}}, "FTDI USB Serial"},
      {"SPORTident vendor string", {{"ID_VENDOR", "SPORTident"}, {"ID_MODEL", "BSM8"}},
       "SPORTident USB to UART Bridge"},
      {"SPORTident model string in any case",
       {{"ID_MODEL_ENC", "sportident\\x20USB\\x20to\\x20UART\\x20Bridge\\x20Controller"}},
       "SPORTident USB to UART Bridge"},
      {"control characters from the device",
       {{"ID_MODEL_ENC", "Bad\\x0aName\\x1b[31m"}}, "Bad Name [31m"},
      {"nothing known", {}, "Communications Port"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ports::DeviceDescription(UsbDevice("ttyUSB0", c.properties)), c.description) << c.why;
}

TEST(SerialPortNamingTest, PortNamesAreSafeToOpen) {
  host::TtyDeviceInfo device = UsbDevice("ttyUSB0", {{"DEVNAME", "/dev/ttyUSB0"}});
  EXPECT_EQ(ports::PortNameOf(device), "ttyUSB0");
  device.properties["DEVNAME"] = "/dev/usb/ttyUSB0";  // the node elsewhere: its full path
  EXPECT_EQ(ports::PortNameOf(device), "/dev/usb/ttyUSB0");
  device.properties["DEVNAME"] = "/dev/odd name";
  EXPECT_EQ(ports::PortNameOf(device), "");
  EXPECT_FALSE(ports::IsRealSerialPort(device));
  device = UsbDevice("FILE:x", {});  // would read as a kind's entry
  EXPECT_FALSE(ports::IsRealSerialPort(device));
}

TEST(SerialPortNamingTest, PortNamesSortByTheirNumber) {
  std::vector<std::string> names = {"ttyUSB10", "ttyS1", "ttyusb2", "/dev/pts/3", "ttyUSB9",
                                    "ttyACM0",  "ttyS",  "ttyS10",  "ttyUSB1"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ports::PortNameLess(a, b); });
  const std::vector<std::string> expected = {"/dev/pts/3", "ttyACM0", "ttyS1",    "ttyS10", "ttyUSB1",
                                             "ttyusb2",    "ttyUSB9", "ttyUSB10", "ttyS"};
  EXPECT_EQ(names, expected);
}

TEST(SerialPortNamingTest, MonitorEventsThatChangeTheList) {
  const std::vector<SerialPortEntry> listed = {{"ttyUSB0", "SPORTident USB device #1234"}};
  host::TtyDeviceInfo sportident =
      UsbDevice("ttyUSB1", {{"ID_MODEL_FROM_DATABASE", "SPORTident"}, {"ID_SERIAL_SHORT", "4100"}});
  host::TtyDeviceInfo phantom;
  phantom.name = "ttyS3";
  phantom.devpath = "/devices/platform/serial8250/tty/ttyS3";
  phantom.port_type = "0";
  host::TtyDeviceInfo terminal;
  terminal.name = "tty7";
  terminal.devpath = "/devices/virtual/tty/tty7";
  host::TtyDeviceInfo modem = UsbDevice("ttyUSB2", {{"ID_MODEL", "Modem"}});
  struct Case {
    const char* action;
    host::TtyDeviceInfo device;
    bool refresh;
    const char* log_line;
  };
  const Case cases[] = {
      {"add", sportident, true, "ComPorts.Monitor: ttyUSB1 plugged in (Zeb.Duvuv / Gateway #4100)"},
      {"add", phantom, false, ""},
      {"add", terminal, false, ""},
      {"add", modem, false, ""},
      {"change", sportident, false, ""},
      {"remove", UsbDevice("ttyUSB0", {}), true, "ComPorts.Monitor: ttyUSB0 unplugged (SPORTident USB device #1234)"},
      {"remove", UsbDevice("ttyUSB3", {}), false, ""},
  };
  for (const Case& c : cases) {
    ports::PortEventNote note = ports::NoteOfDeviceEvent({c.action, c.device}, listed);
    EXPECT_EQ(note.refresh, c.refresh) << c.action << " " << c.device.name;
    EXPECT_EQ(note.log_line, c.log_line) << c.action << " " << c.device.name;
  }
}

}  // namespace

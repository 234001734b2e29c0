/*
 * Drives si::SerialLine against pseudo-terminals or scripted fake devices and checks what it
 * opens, logs and writes. The fixture routes the port kind's open and close handlers to ComOpen
 * and ComClose, so direct opens and the connect toggle both reach the line. The cases cover device
 * paths from chooser texts, the polling interval fitted to the rate, which failing steps close the
 * port, framing and wrapping per port kind, and the single reconnect after a failed write.
 */
#include "si/serial_line.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <vector>

#include "host/date.h"
#include "runtime/hex.h"
#include "support/ports_world.h"
#include "support/pty_pair.h"

namespace {

using ports::kNoHandle;
using ports::kind::kComSiEP;
using testing_support::PortsWorld;
using testing_support::PtyPair;

// What the fake devices of a test share: scripted failures and what was done.
struct FakeLine {
  // A non-zero value makes Open return it and leave the device closed and uncounted.
  int open_error = 0;
  std::deque<int> configure_errors;  // one per Configure call, 0 when empty
  int purge_error = 0;
  int close_error = 0;
  int failing_writes = 0;  // the next writes that fail with EIO
  int line_rate = 0;       // the rate the driver reports (0: cannot tell)

  // The recorded side: the last path opened, each read time-out given to Configure, and how many
  // devices are open now, which tests expect back at 0 after a close or a failed open.
  std::string opened_path;
  std::vector<int> read_timeouts;
  std::vector<std::string> writes;  // every attempt
  int open_devices = 0;
};

// Works on a shared FakeLine, so a test can script failures before a device exists and inspect
// them after it is destroyed. Queued and Read never report input.
class FakeSerialDevice final : public host::SerialDevice {
 public:
  explicit FakeSerialDevice(FakeLine& line) : line_(line) {}
  // Counts down a device dropped while still open. Close clears open_ first, so a closed device is
  // never counted down twice.
  ~FakeSerialDevice() override {
    if (open_) --line_.open_devices;
  }
  int Open(const std::string& path) override {
    line_.opened_path = path;
    if (line_.open_error != 0) return line_.open_error;
    open_ = true;
    ++line_.open_devices;
    return 0;
  }
  bool IsOpen() const override { return open_; }
  // Each settings step calls Configure once, so a second queued error hits the later step. The
  // time-out is recorded even when the call fails.
  int Configure(const host::LineSettings&, int read_timeout_ms) override {
    line_.read_timeouts.push_back(read_timeout_ms);
    if (line_.configure_errors.empty()) return 0;
    int error = line_.configure_errors.front();
    line_.configure_errors.pop_front();
    return error;
  }
  int LineRate() const override { return line_.line_rate; }
  int Queued(int& count) override {
    count = 0;
    return 0;
  }
  int Read(std::string&, int) override { return 0; }
  // Records every attempt, failed or not, so tests can count retries.
  int Write(std::string_view bytes) override {
    line_.writes.emplace_back(bytes);
    if (line_.failing_writes == 0) return 0;
    --line_.failing_writes;
    return EIO;
  }
  int Purge() override { return line_.purge_error; }
  int Close() override {
    if (open_) --line_.open_devices;
    open_ = false;
    return line_.close_error;
  }

 private:
  FakeLine& line_;
  bool open_ = false;
};

class SerialLineTest : public ::testing::Test {
 protected:
  SerialLineTest() {
    ports::KindHandlers serial;
    // With these handlers registered, world.Connect and PressToggle reach the line for this port
    // kind.
    serial.open = [this](int slot) { line.ComOpen(slot); };
    serial.close = [this](int slot) { line.ComClose(slot); };
    world.kinds.Register(kComSiEP, serial);
  }

  void UseFakeDevices() {
    // The line's factory lambda calls make_device at each open, so replacing it after the line is
    // built still takes effect.
    make_device = [this] { return std::make_unique<FakeSerialDevice>(fake); };
  }

  // Opens a slot directly (without the connect logic) on a device named by a chooser text.
  void Open(int slot, const std::string& chooser_text) {
    world.slots.slot(slot).view.chooser_text = chooser_text;
    line.ComOpen(slot);
  }

  bool Logged(const std::string& text) const {
    return world.LogText().find(text) != std::string::npos;
  }
  static std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }
  // Unlike Logged, this searches only the message entries, not the whole log text.
  bool Shown(const std::string& text) const {
    for (const auto& entry : world.log.messages().entries())
      if (entry.text.find(text) != std::string::npos) return true;
    return false;
  }

  PortsWorld world;
  FakeLine fake;
  // Declared before line, so it is initialised before the line stores its factory. By default it
  // opens real terminals.
  std::function<std::unique_ptr<host::SerialDevice>()> make_device = [] {
    return host::MakeTermiosSerialDevice();
  };
  si::SerialLine line{{world.settings, world.log, world.errors, world.flags, world.clock,
                       world.slots, world.connection, [this] { return make_device(); }}};
};

// A chooser text names its device before a colon. Bare names get /dev/ in front, and full paths
// are kept even with colons inside. Blanks around the name are dropped, and an empty name gives an
// empty path.
TEST(DevicePathTest, ChooserTextsNameTheirDevices) {
  struct Case {
    const char* text;
    const char* path;
  };
  const Case cases[] = {
      {"ttyUSB0: SPORTident USB to UART", "/dev/ttyUSB0"},
      // The choosers' entries: the display name may hold "/" and ":".
      {"ttyUSB0: Zeb.Duvuv / Gateway #4100", "/dev/ttyUSB0"},
      {"ttyUSB10: Future Technology Devices International, Ltd FT232 Serial (UART) IC",
       "/dev/ttyUSB10"},
      {"ttyS1", "/dev/ttyS1"},
      {" ttyACM0 :x", "/dev/ttyACM0"},
      {"/dev/pts/4", "/dev/pts/4"},
      {"/dev/pts/4: pseudo-terminal", "/dev/pts/4"},
      {"/dev/pts/4:", "/dev/pts/4"},
      // Full paths may contain ":" themselves.
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0: SPORTident",
       "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"},
      {"", ""},
      {": nothing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(si::DevicePath(c.text), c.path) << c.text;
}

// Uses a real pty. A second device opening it gets EBUSY while the slot holds it, and 0 once the
// slot is closed.
TEST_F(SerialLineTest, ConnectOpensThePtyAndDisconnectReleasesIt) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const double before = world.clock.Now();
  world.Connect(1, pty.slave_path());

  const auto& slot = world.slots.slot(1);
  ASSERT_NE(slot.handle, kNoHandle);
  ASSERT_NE(si::SerialDeviceOf(world.slots, 1), nullptr);
  EXPECT_TRUE(
      Logged("Target.BuildCommDCB: baud=38400 parity=n data=8 stop=1, SetCommTimeouts: 75"));
  EXPECT_FALSE(Shown("BuildCommDCB"));  // the usual rate goes to the log file only
  // The clock counts in days, so the difference is scaled to seconds before it is compared with a
  // quarter second.
  EXPECT_NEAR((world.clock.Now() - before) * host::kSecondsPerDay, 0.25, 1e-3);  // settling

  // The line is live and held exclusively.
  ASSERT_TRUE(pty.WriteMaster("\x02\xF0\x03"));
  std::string got;
  EXPECT_EQ(si::SerialDeviceOf(world.slots, 1)->Read(got, 3), 0);
  EXPECT_EQ(got, "\x02\xF0\x03");
  auto other = host::MakeTermiosSerialDevice();
  EXPECT_EQ(other->Open(pty.slave_path()), EBUSY);

  // Toggling off goes through the registered close handler, which must clear the handle and the
  // resource.
  world.connection.PressToggle(1, false);
  EXPECT_EQ(slot.handle, kNoHandle);
  EXPECT_EQ(slot.resource, nullptr);
  EXPECT_EQ(si::SerialDeviceOf(world.slots, 1), nullptr);
  EXPECT_EQ(other->Open(pty.slave_path()), 0);

  const std::string log_before = world.LogText();
  line.ComClose(1);  // closed already: nothing happens
  EXPECT_EQ(world.LogText(), log_before);
}

// The source's polling interval and read time-out are raised to the time 288 bytes take at the
// configured rate and capped at 1000 ms. At ten bits per byte that is 600 ms at 4800 baud and 75
// ms at 38400. A longer interval is cut to the cap, and a longer interval than needed is kept.
TEST_F(SerialLineTest, SourceOpenFitsThePollingIntervalToTheRate) {
  UseFakeDevices();
  struct Case {
    int slot;
    const char* dcb;
    int interval;
    int expected;
  };
  const Case cases[] = {
      {0, "baud=4800 parity=N data=8 stop=1", 50, 600},
      {0, "baud=38400 parity=N data=8 stop=1", 2000, 1000},
      {0, "baud=38400 parity=N data=8 stop=1", 50, 75},
      {0, "Parity=E STOP=2 BAUD=300", 75, 1000},
      {0, "baud=115200", 75, 75},
      {0, "baud=12345", 75, 233},             // any rate: 288 bytes take 233 ms
      {0, "parity=N data=8 stop=1", 50, 50},  // no rate given: left alone
      {1, "baud=4800", 50, 50},               // only the source polls
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dcb);
    // Slot 0's key is Source and slot 1's is Target, matching the log prefixes in these tests.
    world.WriteIni(fmt::format("[SerialCommDCB]\n{}={}\n", runtime::SlotName(c.slot), c.dcb));
    world.slots.SetPollingInterval(c.interval);
    fake.read_timeouts.clear();
    Open(c.slot, "ttyUSB0: SPORTident USB to UART");

    EXPECT_NE(world.slots.slot(c.slot).handle, kNoHandle);
    EXPECT_EQ(fake.opened_path, "/dev/ttyUSB0");
    EXPECT_EQ(world.slots.PollingIntervalMs(), c.expected);
    ASSERT_FALSE(fake.read_timeouts.empty());
    EXPECT_EQ(fake.read_timeouts.back(), c.expected);  // reads wait one polling interval
    EXPECT_TRUE(
        Logged(fmt::format("BuildCommDCB: {}, SetCommTimeouts: {}", Lower(c.dcb), c.expected)));
    line.ComClose(c.slot);
    EXPECT_EQ(fake.open_devices, 0);
  }
}

// At 9600 baud the BuildCommDCB line is among the shown messages, while no shown message mentions
// SetCommTimeouts. With debug set, even the usual 38400 settings are shown in full.
TEST_F(SerialLineTest, BuildCommDcbLineIsShownForOtherRatesAndInDebug) {
  UseFakeDevices();
  world.WriteIni("[SerialCommDCB]\nTarget=baud=9600\n");
  Open(1, "ttyS0");
  EXPECT_TRUE(Shown("Target.BuildCommDCB: baud=9600"));
  EXPECT_FALSE(Shown("SetCommTimeouts"));

  world.flags.debug = true;
  Open(2, "ttyS1");
  EXPECT_TRUE(
      Shown("Target2.BuildCommDCB: baud=38400 parity=n data=8 stop=1, SetCommTimeouts: 75"));
}

// With real devices, a missing name fails at open with ENOENT (0x2), and no line settings are
// applied.
TEST_F(SerialLineTest, MissingDeviceIsReportedAndLeavesTheSlotClosed) {
  Open(1, "ttyNoSuchPort7: SPORTident");
  EXPECT_TRUE(Logged("Target.CreateFile.ERROR(DLL): 0x2=No such file or directory"));
  EXPECT_FALSE(Logged("BuildCommDCB"));
  EXPECT_EQ(world.slots.slot(1).handle, kNoHandle);
  EXPECT_EQ(world.slots.slot(1).resource, nullptr);
}

// Everything from "#" on and the surrounding blanks are dropped, and the rest is lower-cased. A
// value that is only a comment falls back to the usual 38400 8N1 settings.
TEST_F(SerialLineTest, LineSettingsOpenTheLineWithoutTheirCommentAndBlanks) {
  struct Case {
    const char* value;
    const char* used;
  };
  const Case cases[] = {
      {"baud=9600 parity=N  # the old dongle", "baud=9600 parity=n"},
      {"   baud=12345\t  ", "baud=12345"},
      {"baud=250000 data=8 stop=2#no blank before the comment", "baud=250000 data=8 stop=2"},
      {"# nothing but a comment", "baud=38400 parity=n data=8 stop=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    world.WriteIni(fmt::format("[SerialCommDCB]\nTarget={}\n", c.value));
    Open(1, pty.slave_path());
    EXPECT_NE(world.slots.slot(1).handle, kNoHandle);
    EXPECT_TRUE(Logged(fmt::format("Target.BuildCommDCB: {}, SetCommTimeouts: 75", c.used)));
    EXPECT_FALSE(Logged("ERROR"));
    line.ComClose(1);
  }
}

// An unsupported parity is refused after cleaning. The error quotes the text without its comment,
// names the section and key, gives the reason, and leaves the slot closed.
TEST_F(SerialLineTest, BadLineSettingsAreReportedWithTheTextAndTheReason) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // The usual rate: the BuildCommDCB line stays in the log file, the error names the text.
  world.WriteIni("[SerialCommDCB]\nTarget=baud=38400 parity=X # even?\n");
  Open(1, pty.slave_path());
  EXPECT_TRUE(
      Shown("Target.BuildCommDCB.ERROR(Ext): 0x16=Line settings 'baud=38400 parity=x' "
            "([SerialCommDCB] Target) refused: parity x is not supported (N, E, O, M or S)"));
  EXPECT_EQ(world.slots.slot(1).handle, kNoHandle);
  // The device was closed again.
  EXPECT_EQ(host::MakeTermiosSerialDevice()->Open(pty.slave_path()), 0);
}

// The rate the driver reports is checked against the requested one. 9600 instead of 12345 closes
// the port with an error, while 12500 is accepted.
TEST_F(SerialLineTest, DriverFallingBackToAnotherRateIsReportedAndClosed) {
  UseFakeDevices();
  world.WriteIni("[SerialCommDCB]\nSource=baud=12345\n");
  fake.line_rate = 9600;  // an adapter that cannot make the rate falls back silently
  Open(0, "ttyUSB0");
  EXPECT_TRUE(
      Shown("Source.SetCommState.ERROR(Ext): 0x16=The serial driver runs the line at "
            "9600 baud instead of the 12345 baud of 'baud=12345'"));
  EXPECT_EQ(world.slots.slot(0).handle, kNoHandle);
  EXPECT_EQ(fake.open_devices, 0);

  // Rounding within what the UARTs at both ends tolerate is fine.
  fake.line_rate = 12500;
  Open(0, "ttyUSB0");
  EXPECT_NE(world.slots.slot(0).handle, kNoHandle);
}

// Failures at open or at line settings close the port. A failing time-out step or purge is only
// logged, and the port stays open. A close error is logged, yet the handle is still cleared.
TEST_F(SerialLineTest, FailingStepsCloseThePortOrAreLoggedOnly) {
  UseFakeDevices();
  world.WriteIni("[SerialCommDCB]\nSource=baud=4800\n");  // the read time-out is set twice
  struct Case {
    const char* name;
    int open_error;
    std::deque<int> configure_errors;
    int purge_error;
    bool stays_open;
    const char* logged;
  };
  const Case cases[] = {
      {"open", ENOENT, {}, 0, false, ".CreateFile.ERROR(DLL): 0x2=No such file or directory"},
      {"line", 0, {EINVAL}, 0, false, ".SetCommState.ERROR(DLL): 0x16=Invalid argument"},
      {"timeouts", 0, {0, EINVAL}, 0, true, ".SetCommTimeouts.ERROR(DLL): 0x16=Invalid argument"},
      {"purge", 0, {}, EIO, true, ".PurgeComm.ERROR(DLL): 0x5=Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.open_error = c.open_error;
    fake.configure_errors = c.configure_errors;
    fake.purge_error = c.purge_error;
    world.slots.SetPollingInterval(50);
    Open(0, "ttyUSB0");
    EXPECT_TRUE(Logged(std::string("Source") + c.logged));
    EXPECT_EQ(world.slots.slot(0).handle != kNoHandle, c.stays_open);
    EXPECT_EQ(fake.open_devices, c.stays_open ? 1 : 0);
    line.ComClose(0);
  }

  fake = FakeLine{};
  fake.close_error = EIO;
  Open(0, "ttyUSB0");
  line.ComClose(0);
  EXPECT_TRUE(Logged("Source.CloseHandle.ERROR(DLL): 0x5=Input/output error"));
  EXPECT_EQ(world.slots.slot(0).handle, kNoHandle);
}

// Slot 0 frames start with a 0xFF WAKEUP byte and slot 1 frames do not. Command F9 gets a length
// byte and a two-byte CRC. Commands 70 and 53 go in base form, where the bytes 05 and 00 are each
// preceded by 0x10. Unframed data is written unchanged.
TEST_F(SerialLineTest, ComWriteFramesMessagesOnTheLine) {
  struct Case {
    int slot;
    std::string data;
    bool framed;
    std::string sent;
  };
  const Case cases[] = {
      {0, "\xF9\x01", true, "\xFF\x02\xF9\x01\x01\x17\x0A\x03"},  // extended, WAKEUP first
      {1, "\xF9\x01", true, "\x02\xF9\x01\x01\x17\x0A\x03"},
      {1, "\x70\x4D", true, "\x02\x70\x4D\x03"},  // base form
      {1, std::string("\x53\x05\x00", 3), true, std::string("\x02\x53\x10\x05\x10\x00\x03", 7)},
      {0, "\x02\xF0\x03", false, "\x02\xF0\x03"},  // unframed: as given
  };
  for (const auto& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Open(c.slot, pty.slave_path());
    ASSERT_NE(world.slots.slot(c.slot).handle, kNoHandle);
    line.ComWrite(c.slot, c.data, c.framed);
    EXPECT_EQ(pty.ReadMaster(c.sent.size()), c.sent) << runtime::HexDump(c.data, false);
    EXPECT_TRUE(
        Logged(world.slots.slot(c.slot).name + ".ComWrite: " + runtime::HexDump(c.sent, true)));
    line.ComClose(c.slot);
  }
}

// Empty data is dropped before framing, so not even the bare 02 03 bytes or a log line appear.
TEST_F(SerialLineTest, ComWriteOfNothingWritesAndLogsNothing) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Open(1, pty.slave_path());
  const std::string log_before = world.LogText();
  line.ComWrite(1, "", true);
  line.ComWrite(1, "", false);
  EXPECT_EQ(pty.DrainMaster(50), "");
  EXPECT_EQ(world.LogText(), log_before);
}

// A TinyMesh packet is a length byte, the four-byte address, the bytes 00 11 and then the frame.
// An empty address becomes the broadcast address and is written back. The length here is 1 + 4 + 2
// + 7 = 0x0E.
TEST_F(SerialLineTest, TinyMeshPortsAndAddressedWritesAreWrapped) {
  UseFakeDevices();
  const std::string frame = "\x02\xF9\x01\x01\x17\x0A\x03";
  const std::string broadcast(4, '\xFF');

  Open(1, "ttyUSB1");
  world.slots.slot(1).kind = ports::kind::kTinyMesh;
  std::string address;
  int socket = -1;
  line.ComWrite(1, "\xF9\x01", true, address, socket);
  EXPECT_EQ(address, broadcast);  // kept for the caller
  ASSERT_EQ(fake.writes.size(), 1u);
  EXPECT_EQ(fake.writes[0], "\x0E" + broadcast + std::string("\x00\x11", 2) + frame);

  // An address wraps on any serial port; the source's frame keeps its WAKEUP inside.
  Open(0, "ttyUSB0");
  world.slots.slot(0).kind = kComSiEP;
  address = std::string("\x00\x01\x02\x03", 4);
  line.ComWrite(0, "\xF9\x01", true, address, socket);
  ASSERT_EQ(fake.writes.size(), 2u);
  // With the WAKEUP byte the frame is eight bytes, so the length is 0x0F.
  EXPECT_EQ(fake.writes[1], "\x0F" + address + std::string("\x00\x11", 2) + "\xFF" + frame);

  // Unframed bytes go out as they are, even on a TinyMesh port.
  address.clear();
  line.ComWrite(1, std::string("\x0A\x00", 2), false, address, socket);
  EXPECT_EQ(fake.writes.back(), std::string("\x0A\x00", 2));
  EXPECT_EQ(address, "");
}

// A TCP/IP source passes its framed bytes, WAKEUP included, to write_to_sockets with the caller's
// socket. It writes to no device and logs nothing.
TEST_F(SerialLineTest, TcpIpSourceHandsTheBytesToTheSockets) {
  UseFakeDevices();
  world.slots.slot(0).kind = ports::kind::kTcpIp;
  line.ComWrite(0, "\x70\x4D", true);  // no socket layer: nothing happens

  std::vector<std::pair<std::string, int>> handed;
  line.write_to_sockets = [&handed](std::string_view bytes, int socket) {
    handed.emplace_back(bytes, socket);
  };
  std::string address;
  int socket = 2;
  const std::string log_before = world.LogText();
  line.ComWrite(0, "\x70\x4D", true, address, socket);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].first, "\xFF\x02\x70\x4D\x03");
  EXPECT_EQ(handed[0].second, 2);
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(world.LogText(), log_before);
}

// Closing the master makes the write fail with EIO. The one reconnect cannot find the pty, so the
// slot ends closed, and the ComWrite line, which follows only a successful write, never appears.
TEST_F(SerialLineTest, WriteAfterTheFarEndIsGoneTriesOneReconnect) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  world.Connect(1, pty.slave_path());
  ASSERT_NE(world.slots.slot(1).handle, kNoHandle);

  pty.CloseMaster();  // the pty vanishes with its master
  EXPECT_FALSE(line.ComWrite(1, "\x70\x4D", true));
  EXPECT_TRUE(Logged("Target.WriteFile.ERROR(DLL): 0x5=Input/output error"));
  EXPECT_TRUE(Logged("attempting auto-reconnect"));
  EXPECT_TRUE(Logged("Target.CreateFile.ERROR(DLL): 0x2=No such file or directory"));
  EXPECT_EQ(world.slots.slot(1).handle, kNoHandle);
  EXPECT_FALSE(Logged("Target.ComWrite:"));
}

// When only the first write fails, ComWrite reopens the port, repeats the write and returns true.
TEST_F(SerialLineTest, FailedWriteIsRepeatedAfterASuccessfulReconnect) {
  UseFakeDevices();
  world.Connect(1, "ttyUSB0: SPORTident");
  ASSERT_NE(world.slots.slot(1).handle, kNoHandle);

  fake.failing_writes = 1;  // the reopened port takes the write
  EXPECT_TRUE(line.ComWrite(1, "\x70\x4D", true));
  EXPECT_EQ(fake.writes.size(), 2u);
  EXPECT_TRUE(Logged("Target.WriteFile.ERROR(DLL): 0x5=Input/output error"));
  EXPECT_TRUE(Logged("attempting auto-reconnect"));
  EXPECT_TRUE(Logged("Target.ComWrite: [4] 02 70 4D 03"));
  EXPECT_NE(world.slots.slot(1).handle, kNoHandle);
}

// A write that fails again on the reopened port is not tried a third time. The slot is closed and
// the fake device is released.
TEST_F(SerialLineTest, PortThatKeepsFailingIsGivenUpAfterOneReconnect) {
  UseFakeDevices();
  world.Connect(1, "ttyUSB0: SPORTident");
  fake.failing_writes = 1000;
  EXPECT_FALSE(line.ComWrite(1, "\x70\x4D", true));
  EXPECT_EQ(fake.writes.size(), 2u);  // the write, and once more on the reopened port
  EXPECT_EQ(world.slots.slot(1).handle, kNoHandle);
  EXPECT_EQ(fake.open_devices, 0);
  EXPECT_FALSE(Logged("Target.ComWrite:"));
}

// A never-opened slot fails with EBADF (0x9) and does not trigger a reconnect, so no device write
// happens.
TEST_F(SerialLineTest, WriteToAClosedSlotIsReportedWithoutReconnecting) {
  UseFakeDevices();
  EXPECT_FALSE(line.ComWrite(1, "\x70\x4D", true));
  EXPECT_TRUE(Logged("Target.WriteFile.ERROR(DLL): 0x9=Bad file descriptor"));
  EXPECT_FALSE(Logged("attempting auto-reconnect"));
  EXPECT_TRUE(fake.writes.empty());
}

}  // namespace

// SendKeys against a real X server: Xvfb started by the test, and a small window that takes
// the keyboard focus and records the keys it receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/send_keys.h"
#include "host/key_sender.h"
#include "support/connector_world.h"

// Last: Xlib's macros (None, Status, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#if defined(__SANITIZE_ADDRESS__)
// libxdo never frees the keyboard description it asks Xlib for (XkbGetMap), once per opened
// display. The allocation's stack often ends in libX11, so both are named.
extern "C" const char* __lsan_default_suppressions() {
  // Each line is a separate "leak:" pattern, matched against the frames of a reported leak's
  // stack.
  return "leak:libxdo.so\nleak:XkbGetMap\n";
}
#endif

namespace connectors {
namespace {

using testing_support::ConnectorWorld;

// An Xvfb server on a display it picks itself (-displayfd).
class XvfbServer {
 public:
  // A failed start still leaves a usable object: display() is empty and failure() gives the
  // reason, so tests skip instead of crashing.
  XvfbServer() { Start(); }
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N" once running; otherwise empty and `failure` says why.
  const std::string& display() const { return display_; }
  const std::string& failure() const { return failure_; }

  // The check on pid_ makes repeated calls harmless: the destructor can call Stop after an
  // explicit Stop, and a failed start leaves pid_ at -1. waitpid collects the ended child so no
  // zombie is left.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Splits PATH at each ':' and tests each "<entry>/name" for execute permission. With
  // "/usr/bin:/bin" it tries "/usr/bin/Xvfb", then "/bin/Xvfb". A missing binary is caught here so
  // the skip message can give a clear reason.
  static bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string file(rest.substr(0, colon));
      file.append("/").append(name);
      if (::access(file.c_str(), X_OK) == 0) return true;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return false;
  }

  void Start() {
    // O_CLOEXEC stops both ends of the pipe from being passed on at exec; only the write end is
    // later re-enabled in the child.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      failure_ = "no pipe for -displayfd";
      return;
    }
    if (!OnPath("Xvfb")) {
      ::close(fds[0]);
      ::close(fds[1]);
      failure_ = "no Xvfb binary on PATH (install the xvfb package)";
      return;
    }
    // -displayfd makes Xvfb pick a free display itself and write its number, followed by a
    // newline, to the given descriptor. The screen is 320x200 with 24-bit colour, and no TCP
    // listener is opened.
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "320x200x24",
                                     "-nolisten", "tcp"};
    // argv points into the strings held by args, which stay alive in the child up to execvp.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server ends with the test process, even when that one dies.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died before prctl ran, the death signal would never arrive, so the child
      // exits at once instead of leaving an orphan server.
      if (::getppid() != parent) ::_exit(1);
      ::fcntl(fds[1], F_SETFD, 0);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The write end is already closed at this point, so after a failed fork only the read end is
    // left to close.
    if (pid_ < 0) {
      ::close(fds[0]);
      failure_ = "cannot fork for Xvfb";
      return;
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    // Reads until a newline arrives or 15 s pass. The 100 ms poll keeps the deadline checked, and
    // a read of 0 (EOF, the server has exited) or an error ends the loop early.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[16];
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // A server that never reported its number is stopped before the failure is recorded.
    if (number.find('\n') == std::string::npos) {
      Stop();
      failure_ = "Xvfb did not start an X server";
      return;
    }
    // For example, "5\n" read from the pipe becomes ":5".
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

// A window that holds the keyboard focus and records the keys pressed in it: the keysym's
// name ("a", "A", "Return", "plus"), with "C-" for Ctrl and "A-" for Alt held.
class KeyRecordingWindow {
 public:
  // Opens a separate connection to the display, maps a 200x100 window and waits for MapNotify,
  // because focus can only be set on a mapped window. XSync makes sure the focus is set on the
  // server before a sender types. If the display cannot be opened, display_ stays null and ok()
  // reports false.
  explicit KeyRecordingWindow(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    do {
      XNextEvent(display_, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~KeyRecordingWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The keys received until `count` arrived or `timeout_ms` passed.
  std::vector<std::string> Keys(std::size_t count, int timeout_ms = 5000) {
    std::vector<std::string> keys;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (XPending(display_) == 0) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&p, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      // Refreshes the client's keyboard mapping, so that later lookups translate keycodes with the
      // current mapping.
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type != KeyPress) continue;
      char text[16];
      KeySym keysym = NoSymbol;
      XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
      // Presses of Shift, Ctrl or Alt themselves are skipped. Shift shows in the keysym ("X"
      // rather than "x"), while Ctrl and Alt are added as the "C-" and "A-" prefixes.
      if (IsModifierKey(keysym)) continue;
      const char* name = XKeysymToString(keysym);
      std::string key;
      if (event.xkey.state & ControlMask) key += "C-";
      if (event.xkey.state & Mod1Mask) key += "A-";
      keys.push_back(key + (name != nullptr ? name : "?"));
    }
    return keys;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

class SendKeysX11Test : public testing::Test {
 protected:
  // A single server serves the whole suite; each test gets a fresh window, a fresh sender and a
  // fresh ConnectorWorld.
  static void SetUpTestSuite() { server_ = new XvfbServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (server_->display().empty()) GTEST_SKIP() << server_->failure();
    window_ = std::make_unique<KeyRecordingWindow>(server_->display());
    if (!window_->ok()) GTEST_SKIP() << "cannot open " << server_->display();
    sender_ = host::MakeXdoKeySender(server_->display());
    // The fake's groups are forwarded to the real xdo sender, and Interval=0 removes the pause
    // between them.
    cw.keys.forward_to = sender_.get();
    cw.world.window.set_foreground(false);
    cw.world.WriteIni("[SendKeys]\nInterval=0\n");
  }

  static XvfbServer* server_;
  std::unique_ptr<KeyRecordingWindow> window_;
  std::unique_ptr<host::KeySender> sender_;
  ConnectorWorld cw;
};

XvfbServer* SendKeysX11Test::server_ = nullptr;

TEST_F(SendKeysX11Test, TypesTextNamedKeysAndModifiers) {
  // Trace: "+x" gives X, "^a" gives C-a, "%b" gives A-b, "{TAB 2}" gives two Tabs and "~" gives
  // Return. "{+}" and "{}}" type plus and braceright, "^(cd)" holds Ctrl for both c and d, and the
  // last two are period and colon: 15 keys in all.
  SendKeysResult result = SendKeys(cw.services, "ab{ENTER}+x^a%b{TAB 2}~{+}{}}^(cd).:", true);
  ASSERT_TRUE(result.ok()) << result.message;

  const std::vector<std::string> expected = {"a",          "b",   "Return", "X",      "C-a",
                                             "A-b",        "Tab", "Tab",    "Return", "plus",
                                             "braceright", "C-c", "C-d",    "period", "colon"};
  EXPECT_EQ(window_->Keys(expected.size()), expected);
}

TEST_F(SendKeysX11Test, PunchIsTypedUnlessOwnWindowHasFocus) {
  cw.world.WriteIni("[SendKeys]\nInterval=0\nOutput=%CodeNr%%NewLine%%ChipNr%{ENTER}\n");
  ASSERT_TRUE(cw.Connect(1, ports::kind::kSendKeys));

  cw.Punch(1, ConnectorWorld::SamplePunch());
  // CodeNr 31, then Return from %NewLine%, then ChipNr 123456, then {ENTER}.
  const std::vector<std::string> expected = {"3", "1", "Return", "1", "2",
                                             "3", "4", "5",      "6", "Return"};
  EXPECT_EQ(window_->Keys(expected.size()), expected);
  EXPECT_EQ(cw.View(1).status, "Status: active, ready");

  cw.world.window.set_foreground(true);
  cw.Punch(1, ConnectorWorld::SamplePunch());
  // A short 300 ms wait, since no key is expected at all.
  EXPECT_TRUE(window_->Keys(1, 300).empty());
  EXPECT_EQ(cw.View(1).status, "Status: active, ready");
}

// Both senders type once so that each has a live connection before its server is stopped.
TEST_F(SendKeysX11Test, ServerGoneIsAnErrorNotAnExit) {
  XvfbServer own;
  if (own.display().empty()) GTEST_SKIP() << own.failure();
  auto sender = host::MakeXdoKeySender(own.display());
  auto idle = host::MakeXdoKeySender(own.display());
  ASSERT_TRUE(sender->SendGroup("a").ok());
  ASSERT_TRUE(idle->SendGroup("a").ok());

  own.Stop();
  host::KeySendResult gone = sender->SendGroup("b");
  // The first send after the server ends gives a device I/O error, and the send after that gives
  // the no-device error. The process is not terminated in either case.
  EXPECT_EQ(gone.number, host::kKeyErrorDeviceIo) << gone.message;
  host::KeySendResult again = sender->SendGroup("c");
  EXPECT_EQ(again.number, host::kKeyErrorNoDevice) << again.message;
  // Closing a display whose server is gone.
  idle.reset();
}

}  // namespace
}  // namespace connectors

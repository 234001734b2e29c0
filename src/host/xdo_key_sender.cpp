// The keyboard simulation of an X display: libxdo over the XTEST extension.
#include <fmt/format.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "host/key_sender.h"

extern "C" {
#include <xdo.h>
}

namespace host {
namespace {

// Delay between the key events of one call, in microseconds.
constexpr useconds_t kKeyDelayUs = 12000;

// Protocol errors (a window that vanished, say) are answered by the failing call; Xlib's
// default handler would end the program.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// A broken connection: Xlib's default handler ends the program. Returning hands the
// failure to the display's exit handler, which for the sender's display only marks it
// broken.
int PassOnIOError(Display*) {
  return 0;
}

// Xlib's error handlers belong to the whole program: ours are in place only while the
// sender talks to its display (the only time errors of that display are read), and the
// program's own come back afterwards.
class XErrorHandlerGuard {
 public:
  XErrorHandlerGuard()
      : error_(XSetErrorHandler(IgnoreXError)), io_error_(XSetIOErrorHandler(PassOnIOError)) {}
  ~XErrorHandlerGuard() {
    XSetErrorHandler(error_);
    XSetIOErrorHandler(io_error_);
  }
  XErrorHandlerGuard(const XErrorHandlerGuard&) = delete;
  XErrorHandlerGuard& operator=(const XErrorHandlerGuard&) = delete;

 private:
  XErrorHandler error_;
  XIOErrorHandler io_error_;
};

// Writing to an X server that went away raises SIGPIPE, which would end the program: the
// signal is held back while the guard lives, and one raised meanwhile is taken off.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeGuard() {
    if (!already_pending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool already_pending_ = false;
};

class XdoKeySender final : public KeySender {
 public:
  explicit XdoKeySender(std::string display_name) : display_name_(std::move(display_name)) {
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  }
  ~XdoKeySender() override {
    Release();
    if (utf8_ != static_cast<locale_t>(nullptr)) freelocale(utf8_);
  }

  KeySendResult SendGroup(std::string_view group) override {
    KeyGroupTranslation translation = TranslateKeyGroup(group);
    if (!translation.ok())
      return {kKeyErrorInvalidArgument,
              fmt::format("Invalid procedure call or argument: key group \"{}\": {}", group,
                          translation.error)};
    SigpipeGuard pipe_guard;
    XErrorHandlerGuard handler_guard;
    std::string message;
    if (!Connect(message)) return {kKeyErrorNoDevice, message};
    for (const XdoCall& call : translation.calls) {
      int status = Perform(call);
      XFlush(xdo_->xdpy);
      if (server_gone_ || status != XDO_SUCCESS)
        return {kKeyErrorDeviceIo,
                fmt::format("Device I/O error: the X display \"{}\" did not take \"{}\"",
                            connected_name_, call.argument)};
    }
    XSync(xdo_->xdpy, False);
    if (server_gone_)
      return {kKeyErrorDeviceIo,
              fmt::format("Device I/O error: the X display \"{}\" went away", connected_name_)};
    return {};
  }

 private:
  bool Connect(std::string& message) {
    if (server_gone_) Release();
    if (xdo_ != nullptr) return true;
    std::string name = display_name_;
    if (name.empty()) {
      const char* env = std::getenv("DISPLAY");
      name = env != nullptr ? env : "";
    }
    if (name.empty()) {
      message = "Device unavailable: no X display to type into (DISPLAY is not set)";
      return false;
    }
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
      message = fmt::format("Device unavailable: cannot open the X display \"{}\"", name);
      return false;
    }
    XSetIOErrorExitHandler(display, &XdoKeySender::ServerGone, this);
    connected_name_ = name;  // outlives the context, which may refer to it
    xdo_ = xdo_new_with_opened_display(display, connected_name_.c_str(), 1);
    if (xdo_ == nullptr) {
      XCloseDisplay(display);
      message = fmt::format("Device unavailable: no keyboard simulation on \"{}\"", name);
      return false;
    }
    xdo_->quiet = 1;
    return true;
  }

  // Frees the xdo context and closes its display. Xlib allows no further use of a display
  // whose connection broke, not even to close it: such a display is left behind.
  void Release() {
    if (xdo_ == nullptr) return;
    SigpipeGuard pipe_guard;
    XErrorHandlerGuard handler_guard;
    if (server_gone_) xdo_->close_display_when_freed = 0;
    xdo_free(xdo_);
    xdo_ = nullptr;
    server_gone_ = false;
  }

  int Perform(const XdoCall& call) {
    if (call.type == XdoCall::Type::kKeySequence)
      return xdo_send_keysequence_window(xdo_, CURRENTWINDOW, call.argument.c_str(), kKeyDelayUs);
    // libxdo reads the text as multibyte characters of the current locale: UTF-8 here.
    locale_t previous = static_cast<locale_t>(nullptr);
    if (utf8_ != static_cast<locale_t>(nullptr)) previous = uselocale(utf8_);
    int status = xdo_enter_text_window(xdo_, CURRENTWINDOW, call.argument.c_str(), kKeyDelayUs);
    if (previous != static_cast<locale_t>(nullptr)) uselocale(previous);
    return status;
  }

  // The connection to the X server broke; returning keeps the program running.
  static void ServerGone(Display*, void* self) {
    static_cast<XdoKeySender*>(self)->server_gone_ = true;
  }

  std::string display_name_;
  std::string connected_name_;
  xdo_t* xdo_ = nullptr;
  bool server_gone_ = false;
  locale_t utf8_ = static_cast<locale_t>(nullptr);
};

}  // namespace

std::unique_ptr<KeySender> MakeXdoKeySender(std::string display_name) {
  return std::make_unique<XdoKeySender>(std::move(display_name));
}

}  // namespace host

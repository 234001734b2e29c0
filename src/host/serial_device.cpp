#include "host/serial_device.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <thread>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <vector>

#include "host/serial_line_rate.h"

namespace host {
namespace {

struct BaudRate {
  int baud;
  speed_t speed;
};

// The rates the classic termios interface has constants for; every other rate is set
// through termios2 (serial_line_rate.h).
constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

const BaudRate* FindBaudRate(int baud) {
  for (const auto& rate : kBaudRates)
    if (rate.baud == baud) return &rate;
  return nullptr;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A whole decimal number (digits only), or nothing.
std::optional<int> WholeNumber(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

// One key=value token applied to `settings`; false with `error` set when it is not valid.
bool ApplyToken(std::string_view key, std::string_view value, LineSettings& settings,
                std::string& error) {
  if (key == "baud") {
    auto baud = WholeNumber(value);
    if (!baud || *baud < kMinBaud || *baud > kMaxBaud) {
      error = fmt::format("baud rate {} is not supported ({} to {})", value, kMinBaud, kMaxBaud);
      return false;
    }
    settings.baud = *baud;
  } else if (key == "parity") {
    std::string p = Lower(value);
    if (p.size() != 1 || std::string_view("neoms").find(p[0]) == std::string_view::npos) {
      error = fmt::format("parity {} is not supported (N, E, O, M or S)", value);
      return false;
    }
    settings.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
  } else if (key == "data") {
    auto bits = WholeNumber(value);
    if (!bits || *bits < 5 || *bits > 8) {
      error = fmt::format("data bits {} are not supported (5 to 8)", value);
      return false;
    }
    settings.data_bits = *bits;
  } else if (key == "stop") {
    if (value == "1") {
      settings.stop_bits_x10 = 10;
    } else if (value == "1.5") {
      settings.stop_bits_x10 = 15;
    } else if (value == "2") {
      settings.stop_bits_x10 = 20;
    } else {
      error = fmt::format("stop bits {} are not supported (1, 1.5 or 2)", value);
      return false;
    }
  } else if (key == "to" || key == "xon" || key == "odsr" || key == "octs" || key == "dtr" ||
             key == "rts" || key == "idsr") {
    // Handshake and time-out keys of the classic device-control text: the line runs raw
    // without flow control and reads time out by the polling interval, so they are accepted
    // and have no effect.
  } else {
    error = fmt::format("unknown key '{}'", key);
    return false;
  }
  return true;
}

tcflag_t DataBitsFlag(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

using SteadyClock = std::chrono::steady_clock;

int MillisecondsLeft(SteadyClock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A serial device through termios. The descriptor is non-blocking; waits are done with
// poll() so that their time-outs have millisecond resolution.
class TermiosSerialDevice final : public SerialDevice {
 public:
  ~TermiosSerialDevice() override { Close(); }

  int Open(const std::string& path) override {
    if (fd_ >= 0) return EBUSY;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    // Exclusive: TIOCEXCL turns away later opens (except privileged ones), the lock also
    // those of privileged openers that honour it, like this program.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      return error;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
      int error = errno;
      ::close(fd);
      return error;
    }
    fd_ = fd;
    return 0;
  }

  bool IsOpen() const override { return fd_ >= 0; }

  int Configure(const LineSettings& settings, int read_timeout_ms) override {
    if (fd_ < 0) return EBADF;
    if (settings.baud <= 0) return EINVAL;
    const BaudRate* rate = FindBaudRate(settings.baud);
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return errno;
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    // CIBAUD cleared: the input runs at the output's rate (a custom input rate set earlier
    // through termios2 would stay otherwise).
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CIBAUD);
    tio.c_cflag |= CLOCAL | CREAD | DataBitsFlag(settings.data_bits);
    // With five data bits the UART sends 1.5 stop bits for CSTOPB.
    if (settings.stop_bits_x10 != 10) tio.c_cflag |= CSTOPB;
    switch (settings.parity) {
      case 'E':
        tio.c_cflag |= PARENB;
        break;
      case 'O':
        tio.c_cflag |= PARENB | PARODD;
        break;
      case 'M':
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
      case 'S':
        tio.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        break;
    }
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // A rate without a constant keeps the line's present one here and is set just after.
    if (rate != nullptr &&
        (::cfsetispeed(&tio, rate->speed) != 0 || ::cfsetospeed(&tio, rate->speed) != 0))
      return errno;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return errno;
    if (rate == nullptr) {
      if (int error = SetAnyLineRate(fd_, settings.baud); error != 0) return error;
    }
    if (GetLineRate(fd_, line_rate_) != 0) line_rate_ = 0;
    read_timeout_ms_ = std::max(read_timeout_ms, 0);
    baud_ = settings.baud;
    return 0;
  }

  int LineRate() const override { return line_rate_; }

  int Queued(int& count) override {
    count = 0;
    if (fd_ < 0) return EBADF;
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0) return errno;
    count = queued;
    return 0;
  }

  void WaitForBytes(int count, int timeout_ms, const std::function<void(int)>&) override {
    // Returns as soon as the bytes are there: a frame on a fast line need not wait a whole
    // polling interval.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int queued = 0;
      if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &queued) != 0 || queued >= count) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return;
      // Bytes trickle in at the line's rate: look again in a millisecond.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(1)));
    }
  }

  int Read(std::string& out, int count) override {
    if (fd_ < 0) return EBADF;
    if (count <= 0) return 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(read_timeout_ms_);
    int got = 0;
    char chunk[512];
    for (;;) {
      ssize_t n = ::read(fd_, chunk, std::min<std::size_t>(sizeof chunk, count - got));
      if (n > 0) {
        out.append(chunk, static_cast<std::size_t>(n));
        got += static_cast<int>(n);
        if (got >= count) return 0;
        continue;
      }
      if (n == 0) return EIO;  // hung up
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      int wait = MillisecondsLeft(deadline);
      if (wait == 0) return 0;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, wait);
      if (ready < 0 && errno != EINTR) return errno;
    }
  }

  int Write(std::string_view bytes) override {
    if (fd_ < 0) return EBADF;
    // As long as the bytes take on the line, and one second more.
    const long long line_ms = static_cast<long long>(bytes.size()) * 10 * 1000 / baud_;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(1000 + line_ms);
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      int wait = MillisecondsLeft(deadline);
      if (wait == 0) return ETIMEDOUT;
      pollfd p{fd_, POLLOUT, 0};
      int ready = ::poll(&p, 1, wait);
      if (ready < 0 && errno != EINTR) return errno;
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT))
        return EIO;
    }
    return 0;
  }

  int Purge() override {
    if (fd_ < 0) return EBADF;
    return ::tcflush(fd_, TCIOFLUSH) == 0 ? 0 : errno;
  }

  int Close() override {
    if (fd_ < 0) return 0;
    ::ioctl(fd_, TIOCNXCL);
    int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return result;
  }

 private:
  int fd_ = -1;
  int read_timeout_ms_ = 0;
  int baud_ = 38400;
  int line_rate_ = 0;
};

}  // namespace

std::optional<LineSettings> ParseDcbText(std::string_view text, std::string& error) {
  LineSettings settings;
  std::vector<std::string> seen;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (IsBlank(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    std::string_view token = text.substr(pos, end - pos);
    pos = end;

    auto equals = token.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      error = fmt::format("'{}' is not of the form key=value", token);
      return std::nullopt;
    }
    std::string key = Lower(token.substr(0, equals));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      error = fmt::format("key '{}' is given twice", key);
      return std::nullopt;
    }
    if (!ApplyToken(key, token.substr(equals + 1), settings, error)) return std::nullopt;
    seen.push_back(std::move(key));
  }
  // What UARTs can send: 1.5 stop bits only with 5 data bits, 2 only with 6 to 8.
  if (settings.stop_bits_x10 == 15 && settings.data_bits != 5) {
    error = "stop=1.5 needs data=5";
    return std::nullopt;
  }
  if (settings.stop_bits_x10 == 20 && settings.data_bits == 5) {
    error = "stop=2 needs data=6 to 8 (data=5 takes stop=1.5)";
    return std::nullopt;
  }
  error.clear();
  return settings;
}

std::unique_ptr<SerialDevice> MakeTermiosSerialDevice() {
  return std::make_unique<TermiosSerialDevice>();
}

}  // namespace host

#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

// Real web peers on loopback for the HTTP client's tests: the recording web server
// (tests/support/http_test_server.py, on python3), a TLS variant with a self-signed
// certificate made by openssl, and tinyproxy as a forward proxy.
namespace testing_support {

#ifndef ZEB_TEST_SUPPORT_DIR
#define ZEB_TEST_SUPPORT_DIR "tests/support"
#endif

// A child process with its standard output on a pipe; killed at the end.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The peers' complaints about the faults the tests make on purpose stay out of the output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first line the child writes, "" when none comes within the time.
  std::string FirstLine(int timeout_ms = 10000) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A free TCP port on loopback (free when asked).
inline int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool AcceptsConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The recording web server; its answers by path are listed in the script.
class LocalWebServer {
 public:
  // With `tls`: HTTPS with a self-signed certificate for "localhost" made here.
  explicit LocalWebServer(bool tls = false) {
    std::vector<std::string> argv = {"python3", std::string(ZEB_TEST_SUPPORT_DIR) + "/http_test_server.py",
                                     "--record", folder_.File("requests.jsonl")};
    if (tls) {
      std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                         " -keyout " + folder_.File("key.pem") + " -out " + folder_.File("cert.pem") +
                         " >/dev/null 2>&1";
      if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl failed");
      argv.insert(argv.end(), {"--tls", folder_.File("cert.pem"), folder_.File("key.pem")});
    }
    process_ = std::make_unique<ChildProcess>(argv);
    port_ = std::atoi(process_->FirstLine().c_str());
    if (port_ <= 0) throw std::runtime_error("the test web server did not start");
  }
  int port() const { return port_; }
  std::string Url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Stops the server: its port refuses connections from now on.
  void Stop() { process_.reset(); }
  // One JSON line per request received, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(folder_.File("requests.jsonl")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempFolder folder_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// tinyproxy on loopback; forwarded requests carry "Via: 1.1 zebtestproxy".
class LocalProxy {
 public:
  LocalProxy() {
    port_ = FreeLoopbackPort();
    folder_.Write("tinyproxy.conf", "Port " + std::to_string(port_) +
                                        "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\n"
                                        "Allow 127.0.0.1\nViaProxyName \"zebtestproxy\"\n"
                                        "LogLevel Info\nLogFile \"" + folder_.File("proxy.log") +
                                        "\"\n");
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", folder_.File("tinyproxy.conf")});
    for (int i = 0; i < 200 && !AcceptsConnections(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!AcceptsConnections(port_)) throw std::runtime_error("tinyproxy did not start");
  }
  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  TempFolder folder_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace testing_support

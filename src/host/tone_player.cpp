#include "host/tone_player.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

extern char** environ;

namespace host {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kMaxPlaying = 4;

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= paths.size()) {
    std::size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    std::string dir = paths.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

std::vector<std::uint8_t> ToneWav(int frequency_hz, int duration_ms) {
  duration_ms = std::clamp(duration_ms, 10, 2000);
  frequency_hz = std::clamp(frequency_hz, 37, kRate / 2);
  const std::uint32_t samples = static_cast<std::uint32_t>(kRate * duration_ms / 1000);
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + samples);
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  PutLe(wav, 36 + samples, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(wav, 16, 4);      // format chunk size
  PutLe(wav, 1, 2);       // PCM
  PutLe(wav, 1, 2);       // mono
  PutLe(wav, kRate, 4);   // sample rate
  PutLe(wav, kRate, 4);   // bytes per second
  PutLe(wav, 1, 2);       // block align
  PutLe(wav, 8, 2);       // bits per sample
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  PutLe(wav, samples, 4);
  const double step = 2.0 * M_PI * frequency_hz / kRate;
  for (std::uint32_t i = 0; i < samples; ++i)
    wav.push_back(static_cast<std::uint8_t>(128 + std::lround(90 * std::sin(step * i))));
  return wav;
}

TonePlayer::TonePlayer(std::string player) : program_(FindOnPath(player)) {}

TonePlayer::~TonePlayer() { ReapFinished(); }

std::size_t TonePlayer::ReapFinished() {
  children_.erase(std::remove_if(children_.begin(), children_.end(),
                                 [](pid_t pid) {
                                   int status = 0;
                                   const pid_t done = waitpid(pid, &status, WNOHANG);
                                   return done == pid || (done < 0 && errno == ECHILD);
                                 }),
                  children_.end());
  return children_.size();
}

bool TonePlayer::Play(int frequency_hz, int duration_ms) {
  if (program_.empty() || ReapFinished() >= kMaxPlaying) return false;
  const std::vector<std::uint8_t> wav = ToneWav(frequency_hz, duration_ms);
  // A socket pair rather than a pipe: a player that ended early makes the send fail
  // instead of raising SIGPIPE.
  int pipe_fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::string quiet = "-q";
  std::string from_stdin = "-";
  char* argv[] = {program_.data(), quiet.data(), from_stdin.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipe_fds[0]);
  if (failed != 0) {
    close(pipe_fds[1]);
    return false;
  }
  children_.push_back(pid);
  // The image is far smaller than a socket's buffer: the send does not wait (and would
  // drop the rest rather than wait if it were not).
  const ssize_t sent = send(pipe_fds[1], wav.data(), wav.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)sent;
  close(pipe_fds[1]);
  return true;
}

}  // namespace host

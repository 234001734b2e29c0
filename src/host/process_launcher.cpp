#include "host/process_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace host {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// "scheme:rest" with a scheme of two or more letters, digits, "+", "." or "-" that starts
// with a letter ("C:" is no scheme); the rest begins with "//" or the scheme is a known one.
bool IsUrl(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon + 1 >= text.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-')
      return false;
  }
  std::string_view scheme = text.substr(0, colon);
  return text.substr(colon + 1, 2) == "//" || scheme == "mailto" || scheme == "tel" ||
         scheme == "news";
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The executable `name` in one of the folders of PATH, or "".
std::string FindOnPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr && *env != '\0' ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = path.find(':');
    std::string_view folder = path.substr(0, colon);
    if (folder.empty()) folder = ".";
    std::string candidate;
    candidate.append(folder).append("/").append(name);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return "";
    path.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<std::vector<std::string>> SplitShellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (IsBlank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      ++i;
      while (true) {
        if (i >= text.size()) return std::nullopt;
        char q = text[i];
        if (q == '"') break;
        if (q == '\\' && i + 1 < text.size()) {
          char next = text[i + 1];
          if (next == '\\' || next == '"' || next == '$' || next == '`') {
            word += next;
            i += 2;
            continue;
          }
        }
        word += q;
        ++i;
      }
      ++i;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

SpawnProcessLauncher::SpawnProcessLauncher(std::string opener) : opener_(std::move(opener)) {}

int SpawnProcessLauncher::Launch(std::string_view program_text, std::string_view parameters) {
  ReapFinished();
  std::string_view trimmed = TrimBlanks(program_text);
  if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"')
    trimmed = trimmed.substr(1, trimmed.size() - 2);
  std::string program(trimmed);
  if (program.empty()) return ENOENT;
  if (IsUrl(program)) return Spawn({opener_, program});

  if (program.find('/') == std::string::npos && !FindOnPath(program).empty()) {
    // A program on PATH.
  } else {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return errno;
    if (!IsExecutableFile(program)) return Spawn({opener_, program});
    // A program given by its path; "./" keeps a name without "/" from a PATH look-up.
    if (program.find('/') == std::string::npos) program = "./" + program;
  }
  std::optional<std::vector<std::string>> words = SplitShellWords(parameters);
  if (!words) return EINVAL;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), words->begin(), words->end());
  return Spawn(argv);
}

int SpawnProcessLauncher::Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  int err = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err == 0) children_.push_back(pid);
  return err;
}

std::size_t SpawnProcessLauncher::ReapFinished() {
  std::erase_if(children_, [](pid_t pid) {
    int status = 0;
    pid_t result = ::waitpid(pid, &status, WNOHANG);
    // Ended (reaped now) or no longer ours to wait for.
    return result == pid || (result < 0 && errno == ECHILD);
  });
  return children_.size();
}

}  // namespace host

#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Starting programs and opening documents, as a command line run per punch needs it.
namespace host {

// Splits a parameter text into words as a POSIX shell does, without expansions: blanks
// (space, tab, CR, LF) separate words; '...' is taken literally; inside "..." a backslash
// escapes only \ " $ and `; outside quotes a backslash escapes the next character; quoted
// and unquoted parts next to each other form one word; "" is an empty word. Nothing when a
// quote is not closed.
std::optional<std::vector<std::string>> SplitShellWords(std::string_view text);

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts `program` with `parameters` and does not wait for it to end. Surrounding double
  // quotes of the program are removed. A program name without "/" is looked up on PATH; a
  // path to an executable file runs directly. A document (an existing file or folder that
  // is not an executable file, or a URL such as https://… or mailto:…) is opened with the
  // desktop's opener, without the parameters. Returns 0, or the errno of the failure
  // (ENOENT: no such program or document; EINVAL: parameters with an unclosed quote).
  virtual int Launch(std::string_view program, std::string_view parameters) = 0;
};

// Starts processes with posix_spawn: the child gets /dev/null as input, the default signal
// dispositions, an empty signal mask and a process group of its own (so that Ctrl+C at the
// console does not reach it). Ended children are collected at each launch, so none of them
// stays a zombie for long.
class SpawnProcessLauncher final : public ProcessLauncher {
 public:
  // `opener` opens documents and URLs: a program name (looked up on PATH) or a path.
  explicit SpawnProcessLauncher(std::string opener = "xdg-open");
  SpawnProcessLauncher(const SpawnProcessLauncher&) = delete;
  SpawnProcessLauncher& operator=(const SpawnProcessLauncher&) = delete;

  int Launch(std::string_view program, std::string_view parameters) override;

  // Collects the started processes that have ended; returns how many still run.
  std::size_t ReapFinished();

 private:
  int Spawn(const std::vector<std::string>& argv);

  std::string opener_;
  std::vector<pid_t> children_;
};

}  // namespace host

// A fuzz target's temporary folder: <name>.XXXXXX in memory (/dev/shm) where the system has
// that, else under the system's temporary folder; made when the target starts and removed
// when it ends normally. A target that writes its settings file per input writes to memory,
// not to the disk's journal. A target that cannot make the folder aborts at once.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz_support {

struct TempFolder {
  explicit TempFolder(const char* name) {
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    std::string pattern = (base / (std::string(name) + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern + "/";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string path;  // ends in "/"
};

// A file of a target's folder that each input rewrites in place (opened by its name each
// time: the program may have replaced it by a new one). A target that cannot write it aborts.
struct InputFile {
  InputFile(const char* target, const char* name) : folder(target), path(folder.path + name) {}

  void Hold(std::string_view bytes) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::perror(path.c_str());
      std::abort();
    }
    ::close(fd);
  }

  TempFolder folder;
  std::string path;
};

}  // namespace fuzz_support

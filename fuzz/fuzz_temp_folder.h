// A fuzz target's temporary folder: <name>.XXXXXX in memory (/dev/shm) where the system has
// that, else under the system's temporary folder; made when the target starts and removed
// when it ends normally. A target that writes its settings file per input writes to memory,
// not to the disk's journal. A target that cannot make the folder aborts at once.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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

}  // namespace fuzz_support

/*
 * Creates a unique folder with mkdtemp and removes it and its contents when destroyed; the file
 * helpers resolve names inside it.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/files.h"

namespace testing_support {

TempFolder::TempFolder() {
  std::string pattern = host::TemporaryFolder() + "/zeb-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so `pattern` holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void TempFolder::Write(const std::string& name, const std::string& contents) const {
  // Truncation replaces any earlier contents.
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string TempFolder::Read(const std::string& name) const {
  std::string contents;
  host::ReadWholeFile(File(name), contents);
  return contents;
}

bool TempFolder::Exists(const std::string& name) const { return host::FileExists(File(name)); }

}  // namespace testing_support

#include "host/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace host {
namespace {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::int64_t Nanoseconds(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int RewriteInPlace(const std::string& path, std::string_view contents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = WriteAll(fd, contents);
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

FileStamp StatFile(const std::string& path) {
  struct stat st {};
  FileStamp stamp;
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified_ns = Nanoseconds(st.st_mtim);
  stamp.changed_ns = Nanoseconds(st.st_ctim);
  return stamp;
}

std::int64_t FileTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Nanoseconds(ts);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int ReadWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      contents.clear();
      break;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return err;
}

int ReplaceFileContents(const std::string& path, std::string_view contents) {
  struct stat st {};
  bool existed = ::stat(path.c_str(), &st) == 0;
  // A link is written through, so that the file it names keeps being the settings file.
  struct stat lst {};
  bool is_link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  if (is_link) return RewriteInPlace(path, contents);

  std::string temporary = path + ".tmp~";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  existed ? (st.st_mode & 07777) : 0644);
  if (fd < 0) return RewriteInPlace(path, contents);
  // The file keeps its mode exactly (the mask of new files does not apply to it).
  int err = existed && ::fchmod(fd, st.st_mode & 07777) != 0 ? errno : 0;
  if (err == 0) err = WriteAll(fd, contents);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    return RewriteInPlace(path, contents);
  }
  return 0;
}

int RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameWithoutExtension(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = (tmp && *tmp) ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string AbsoluteFolder(const std::string& folder) {
  std::string result = folder;
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real) {
    result = real;
    std::free(real);
  }
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

int CreateFolders(const std::string& folder) {
  if (folder.empty()) return ENOENT;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return error.value();
  return IsDirectory(folder) ? 0 : ENOTDIR;
}

int WriteToDescriptor(int fd, std::string_view bytes) { return WriteAll(fd, bytes); }

void FailWritesInsteadOfSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

AppendFile::~AppendFile() { Close(); }

int AppendFile::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd_ < 0 ? errno : 0;
}

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::int64_t AppendFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

int AppendFile::Append(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  if (::lseek(fd_, 0, SEEK_END) < 0) return errno;
  return WriteAll(fd_, bytes);
}

int AppendFile::OverwriteTail(std::size_t count, std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  std::int64_t size = Size();
  off_t position = static_cast<off_t>(size >= static_cast<std::int64_t>(count) ? size - count : size);
  if (::lseek(fd_, position, SEEK_SET) < 0) return errno;
  return WriteAll(fd_, bytes);
}

RecordFile::~RecordFile() { Close(); }

int RecordFile::Open(const std::string& path) {
  Close();
  path_ = path;
  // Without O_NONBLOCK a path that names a pipe would hold the program until a reader comes,
  // and a write to a full pipe until it is read; so they fail (ENXIO, EAGAIN) instead.
  // Regular files do not notice it.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  return fd_ < 0 ? errno : 0;
}

void RecordFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RecordFile::PathState RecordFile::CheckPath() const {
  struct stat open {};
  if (fd_ < 0 || ::fstat(fd_, &open) != 0) return PathState::kUnknown;
  struct stat named {};
  if (::stat(path_.c_str(), &named) != 0)
    return errno == ENOENT || errno == ENOTDIR ? PathState::kMissing : PathState::kUnknown;
  // The open file keeps its inode number while it is open, even when deleted, so no new
  // file can have the same device and inode.
  bool same = named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  return same ? PathState::kSameFile : PathState::kOtherFile;
}

int RecordFile::AppendRecord(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  if (bytes.empty()) return 0;
  ssize_t n;
  do {
    n = ::write(fd_, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) == bytes.size()) return 0;

  // A short write: the disk is full or the file reached its size limit. Writing the rest
  // tells which (or completes the record, if space came back meanwhile).
  const off_t record_end = ::lseek(fd_, 0, SEEK_CUR);  // O_APPEND: just after our bytes
  const off_t record_start = record_end - n;
  std::size_t written = static_cast<std::size_t>(n);
  off_t expected_end = record_end;
  int err = 0;
  while (written < bytes.size()) {
    ssize_t more = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (more < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    written += static_cast<std::size_t>(more);
    expected_end += more;
  }
  if (err == 0) return 0;

  // Cut the partial record off, unless another writer has appended after (or between) its
  // parts: cutting then would take that writer's records too.
  struct stat st {};
  if (record_end >= 0 && ::fstat(fd_, &st) == 0 && st.st_size == expected_end &&
      ::lseek(fd_, 0, SEEK_CUR) == expected_end) {
    while (::ftruncate(fd_, record_start) != 0 && errno == EINTR) {
    }
  }
  return err;
}

}  // namespace host

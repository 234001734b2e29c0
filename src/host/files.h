#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// File services of the host. Every call returns the errno of its failure (0 on success)
// so that the caller can report it once.
namespace host {

// What identifies one state of a file on disk; two equal stamps mean "not changed".
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StatFile(const std::string& path);
// The real-time clock in nanoseconds, on the scale of the stamps' file times.
std::int64_t FileTimeNow();
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Reads a whole file; on failure `contents` is left empty.
int ReadWholeFile(const std::string& path, std::string& contents);
// Replaces a file's contents: written beside it and renamed over it, or rewritten in place
// where the folder does not allow a new file.
int ReplaceFileContents(const std::string& path, std::string_view contents);
int RenameFile(const std::string& from, const std::string& to);

// The folder part of a path, with its trailing "/" ("" when there is none).
std::string FolderOf(const std::string& path);
// The file name part of a path without its extension.
std::string BaseNameWithoutExtension(const std::string& path);

// The running program's own file, from /proc/self/exe.
std::string ExecutablePath();
// The folder for temporary files ($TMPDIR, else /tmp), without a trailing "/".
std::string TemporaryFolder();
// A folder as an absolute path ending in "/".
std::string AbsoluteFolder(const std::string& folder);
// Makes a folder and the folders above it that are missing (mode 0777 less the mask);
// 0 when it exists as a folder afterwards, ENOTDIR when the path names something else.
int CreateFolders(const std::string& folder);

// Writes all bytes to an open descriptor (a terminal, a pipe); returns the errno of a failure.
int WriteToDescriptor(int fd, std::string_view bytes);

// From now on a write to a pipe nobody reads any more, or beyond the file size limit
// (ulimit -f), fails with EPIPE or EFBIG, which its caller reports, instead of ending the
// process by SIGPIPE or SIGXFSZ. Called once at start; started programs get the defaults back.
void FailWritesInsteadOfSignals();

// A file kept open for appending lines and extending the last one (the log file, which
// only this program writes).
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens (creating) the file for reading and writing.
  int Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  std::int64_t Size() const;
  // Writes at the end of the file.
  int Append(std::string_view bytes);
  // Writes over the last `count` bytes of the file (or appends when it is shorter).
  int OverwriteTail(std::size_t count, std::string_view bytes);

 private:
  int fd_ = -1;
};

// A file that punch texts are appended to, perhaps by other programs at the same time.
// Each record goes to the end of the file in one write (O_APPEND), so records of several
// writers never interleave, and a record the disk cannot take whole is taken out again.
class RecordFile {
 public:
  // What the file's path names now, compared with the open file.
  enum class PathState {
    kSameFile,   // the open file
    kMissing,    // nothing (deleted, renamed, its folder removed)
    kOtherFile,  // another file (replaced, or a new one made after a rename)
    kUnknown,    // cannot be told (no permission to look)
  };

  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  // Opens (creating) the file for appending; existing content stays.
  int Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  PathState CheckPath() const;
  // Appends one record. When the file cannot take all of it (disk full, file size limit),
  // the file is cut back to its size before the record and the error is returned.
  int AppendRecord(std::string_view bytes);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace host

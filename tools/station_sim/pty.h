#pragma once

#include <string>
#include <string_view>

namespace station_sim {

// The simulator's end of a pseudo-terminal: the program (or a test) opens the slave path as
// its serial port, the simulator reads and writes the master. The master does not block.
class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Creates the pair in raw mode. False, with `error` set, when the system refuses.
  bool Open(std::string& error);

  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_; }

  // Whether someone holds the slave open. Until the first peer opens it, and after the
  // last one closed it, the line counts as hung up.
  bool PeerConnected() const;

  // Appends what the peer wrote. 0, or the errno of a failed read.
  int Read(std::string& out);

  // Writes what the line takes now: the number of bytes written (0 when it is full), or
  // -errno when the write failed.
  long Write(std::string_view bytes);

 private:
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace station_sim

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// IPv4 TCP sockets on BSD sockets, never blocking the caller. Every call returns the errno
// of its failure, 0 on success; the caller turns it into text with the system error text.
namespace host {

// An IPv4 address, its bytes in network order (127.0.0.1 is {127, 0, 0, 1}).
using Ipv4Address = std::array<std::uint8_t, 4>;

inline constexpr Ipv4Address kIpv4Any{0, 0, 0, 0};
inline constexpr Ipv4Address kIpv4Loopback{127, 0, 0, 1};

// Dotted text of an address ("192.168.1.20").
std::string Ipv4Text(const Ipv4Address& address);

// Resolves a dotted address or a host name to its first IPv4 address. Errors:
// EAFNOSUPPORT the name has addresses, but only IPv6 ones; ENXIO the name is unknown (or
// empty); EAGAIN the name service could not answer now; another errno from the system.
int ResolveIpv4(const std::string& name, Ipv4Address& address);

// The name of an address by reverse lookup; "" when it has none.
std::string ReverseLookup(const Ipv4Address& address);

// One TCP socket, non-blocking from its creation; closed when destroyed.
class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The socket identifier (the descriptor), -1 when closed.
  int Id() const { return fd_; }

  // Creates the socket and starts connecting. 0 means connected or on the way: FinishConnect
  // tells which.
  int StartConnect(const Ipv4Address& address, std::uint16_t port);
  // Waits at most `timeout_ms` (0: only looks) for the connect started before. 0 when
  // connected; EINPROGRESS when still on the way at the time limit; otherwise the reason it
  // failed (ECONNREFUSED for a closed port).
  int FinishConnect(int timeout_ms);

  // Creates the socket and listens on `address`:`port` (port 0: any free port, see
  // LocalPort). The address may be taken again at once after a previous listener closed.
  int Listen(const Ipv4Address& address, std::uint16_t port, int backlog);
  // Takes one waiting connection into `peer` (non-blocking too) with the peer's address and
  // port. EAGAIN when none waits.
  int Accept(TcpSocket& peer, Ipv4Address& peer_address, std::uint16_t& peer_port);
  // The port the socket is bound to locally; 0 when it has none.
  std::uint16_t LocalPort() const;

  // Sends what the socket takes now: `sent` bytes from the start of `data` (0 when its
  // buffer is full). A peer gone gives EPIPE or ECONNRESET, never a signal.
  int Send(std::string_view data, std::size_t& sent);
  // Appends what has arrived, at most `max_bytes`, to `out`. Nothing waiting appends
  // nothing; `closed` becomes true when the peer has closed and everything sent before was
  // read (end of stream).
  int Receive(std::string& out, std::size_t max_bytes, bool& closed);
  // Bytes waiting to be read.
  int Waiting(std::size_t& count) const;
  // True when the peer has closed its side (end of stream, also behind bytes still unread)
  // or hung up, or the connection failed; found without taking any byte.
  bool PeerClosed() const;
  // Shuts down the receive direction (nothing more will be read).
  int ShutdownReceive();
  // Shuts down both directions and closes; a closed socket is left alone.
  int Close();

 private:
  explicit TcpSocket(int fd) : fd_(fd) {}
  int Create();

  int fd_ = -1;
};

}  // namespace host

#pragma once
// The sockets the program handles itself (the local server's connections, the readiness
// probe, the HTTP client's watch on libcurl's sockets), on the system's own calls: BSD
// sockets on Linux, Winsock on Windows. Modules above use these and never the system's
// headers, so the differences (closesocket, WSAPoll, no SIGPIPE, SD_* shutdowns, the error
// variable) live here only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace morvelta::platform {

/// A socket as the system names it (a file descriptor on Linux, a SOCKET on Windows).
#ifdef _WIN32
using socket_handle = std::uintptr_t;
#else
using socket_handle = int;
#endif
inline constexpr socket_handle NO_SOCKET = static_cast<socket_handle>(-1);

enum class SocketWait { Read, Write };

/// Makes the socket calls usable (Winsock's start-up, once per process; nothing on Linux).
void init_sockets();

/// Waits at most `wait` for `s` to be readable (or closed by the peer, or failed) or
/// writable; true when it is. A zero wait only looks.
bool wait_socket(socket_handle s, SocketWait what, std::chrono::milliseconds wait);

/// Sends what it can of `size` bytes, without a signal when the peer has gone; the count sent,
/// or -1 on failure. An interrupted call is retried.
std::ptrdiff_t send_some(socket_handle s, const char *data, std::size_t size);

/// Receives at most `size` bytes: the count, 0 at the end of the stream, -1 on failure.
std::ptrdiff_t receive_some(socket_handle s, char *data, std::size_t size);

/// Ends our sending side (the peer reads the end of the stream).
void shutdown_send(socket_handle s);

/// Shuts both sides and closes `s`.
void close_socket(socket_handle s);

/// Closes `s` as it is (what a library that hands its sockets' closing to us expects).
void close_only(socket_handle s);

/// Small writes leave at once (TCP_NODELAY).
void set_no_delay(socket_handle s);

/// Only SO_REUSEADDR: a second process may not bind a port that one listens on.
void set_reuse_address(socket_handle s);

/// Sets the listen backlog of a listening socket (a second listen, where the system allows).
void set_listen_backlog(socket_handle s, int backlog);

/// The peer's (or our own) address and port of a connected socket; false when unknown.
bool peer_address(socket_handle s, std::string &ip, int &port);
bool local_address(socket_handle s, std::string &ip, int &port);

/// A TCP socket bound to 127.0.0.1:`port` (0: a free one, read back into `port`), listening
/// with `backlog` unless it is 0. NO_SOCKET when it could not be set up.
socket_handle bind_loopback(int &port, int backlog);

/// Connects to 127.0.0.1:`port` from `source` (a numeric IPv4 address of this machine),
/// waiting at most `timeout`; NO_SOCKET when that failed.
socket_handle connect_loopback(int port, std::chrono::milliseconds timeout,
                               const std::string &source = "127.0.0.1");

/// Accepts one connection of a listening socket; NO_SOCKET on failure.
socket_handle accept_socket(socket_handle listening);

} // namespace morvelta::platform

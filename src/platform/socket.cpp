// BSD sockets on Linux, Winsock on Windows: the few calls that differ are chosen at the top,
// the rest is the same code.

#include "platform/socket.h"

#include <algorithm>

#ifdef _WIN32
#include <mutex>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace morvelta::platform {

namespace {

#ifdef _WIN32
using native = SOCKET;
using addr_len = int;
constexpr int SEND_FLAGS = 0;
constexpr int SHUT_SEND = SD_SEND;
constexpr int SHUT_BOTH = SD_BOTH;
int poll_native(pollfd *p, int ms) { return ::WSAPoll(p, 1, ms); }
bool interrupted() { return ::WSAGetLastError() == WSAEINTR; }
bool in_progress() {
    const int e = ::WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
}
void close_native(native s) { ::closesocket(s); }
bool set_blocking(native s, bool blocking) {
    u_long v = blocking ? 0 : 1;
    return ::ioctlsocket(s, FIONBIO, &v) == 0;
}
native new_tcp_socket() {
    init_sockets();
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
#else
using native = int;
using addr_len = socklen_t;
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
constexpr int SHUT_SEND = SHUT_WR;
constexpr int SHUT_BOTH = SHUT_RDWR;
int poll_native(pollfd *p, int ms) { return ::poll(p, 1, ms); }
bool interrupted() { return errno == EINTR; }
bool in_progress() { return errno == EINPROGRESS; }
void close_native(native s) { ::close(s); }
bool set_blocking(native s, bool blocking) {
    const int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 &&
           ::fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
native new_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
#endif

native n(socket_handle s) { return static_cast<native>(s); }
socket_handle h(native s) { return static_cast<socket_handle>(s); }

bool address_of(const sockaddr_storage &addr, std::string &ip, int &port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
        const auto &a = reinterpret_cast<const sockaddr_in &>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    } else {
        return false;
    }
    ip = text;
    return true;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Whether a connection started on non-blocking `s` is made within `timeout`. Windows reports
// a refused connection only in the exception set of select (WSAPoll missed it on older
// systems), so both systems ask select-like questions through one poll for writing and then
// read the socket's error.
bool connected_within(native s, std::chrono::milliseconds timeout) {
#ifdef _WIN32
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(timeout.count() / 1000),
               static_cast<long>(timeout.count() % 1000 * 1000)};
    if (::select(0, nullptr, &writable, &failed, &tv) != 1 || FD_ISSET(s, &failed))
        return false;
#else
    pollfd p{s, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc != 1)
        return false;
#endif
    int err = 0;
    addr_len len = sizeof err;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len);
    return err == 0;
}

} // namespace

void init_sockets() {
#ifdef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
}

bool wait_socket(socket_handle s, SocketWait what, std::chrono::milliseconds wait) {
    const short events = what == SocketWait::Read ? POLLIN : POLLOUT;
    pollfd p{n(s), events, 0};
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
    int rc;
    do {
        rc = poll_native(&p, ms);
    } while (rc < 0 && interrupted());
    return rc > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

std::ptrdiff_t send_some(socket_handle s, const char *data, std::size_t size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    std::ptrdiff_t sent;
    do {
        sent = ::send(n(s), data, chunk, SEND_FLAGS);
    } while (sent < 0 && interrupted());
    return sent;
}

std::ptrdiff_t receive_some(socket_handle s, char *data, std::size_t size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    std::ptrdiff_t got;
    do {
        got = ::recv(n(s), data, chunk, 0);
    } while (got < 0 && interrupted());
    return got;
}

void shutdown_send(socket_handle s) { ::shutdown(n(s), SHUT_SEND); }

void close_socket(socket_handle s) {
    if (s == NO_SOCKET)
        return;
    ::shutdown(n(s), SHUT_BOTH);
    close_native(n(s));
}

void close_only(socket_handle s) {
    if (s != NO_SOCKET)
        close_native(n(s));
}

void set_no_delay(socket_handle s) {
    int yes = 1;
    ::setsockopt(n(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&yes), sizeof yes);
}

void set_reuse_address(socket_handle s) {
#ifdef _WIN32
    // Windows' SO_REUSEADDR lets a second socket take a port in use; its exclusive use is what
    // Linux's SO_REUSEADDR means for a listening port.
    int yes = 1;
    ::setsockopt(n(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes),
                 sizeof yes);
#else
    int yes = 1;
    ::setsockopt(n(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

void set_listen_backlog(socket_handle s, int backlog) {
#ifdef _WIN32
    // Winsock keeps the first backlog; a second listen is a no-op there.
    (void)s;
    (void)backlog;
#else
    ::listen(s, backlog);
#endif
}

bool peer_address(socket_handle s, std::string &ip, int &port) {
    sockaddr_storage addr{};
    addr_len len = sizeof addr;
    return ::getpeername(n(s), reinterpret_cast<sockaddr *>(&addr), &len) == 0 &&
           address_of(addr, ip, port);
}

bool local_address(socket_handle s, std::string &ip, int &port) {
    sockaddr_storage addr{};
    addr_len len = sizeof addr;
    return ::getsockname(n(s), reinterpret_cast<sockaddr *>(&addr), &len) == 0 &&
           address_of(addr, ip, port);
}

socket_handle bind_loopback(int &port, int backlog) {
    const native s = new_tcp_socket();
    if (h(s) == NO_SOCKET)
        return NO_SOCKET;
    sockaddr_in a = loopback(port);
    addr_len len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (backlog > 0 && ::listen(s, backlog) != 0) ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close_native(s);
        return NO_SOCKET;
    }
    port = ntohs(a.sin_port);
    return h(s);
}

socket_handle connect_loopback(int port, std::chrono::milliseconds timeout,
                               const std::string &source) {
    const native s = new_tcp_socket();
    if (h(s) == NO_SOCKET)
        return NO_SOCKET;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    const sockaddr_in to = loopback(port);
    bool ok = ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
              ::bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
              set_blocking(s, false);
    if (ok && ::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
        ok = in_progress() && connected_within(s, timeout);
    if (!ok || !set_blocking(s, true)) {
        close_native(s);
        return NO_SOCKET;
    }
    return h(s);
}

socket_handle accept_socket(socket_handle listening) {
    native s;
    do {
        s = ::accept(n(listening), nullptr, nullptr);
    } while (h(s) == NO_SOCKET && interrupted());
    return h(s);
}

} // namespace morvelta::platform

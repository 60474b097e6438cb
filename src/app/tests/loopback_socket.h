#pragma once
// A TCP socket bound to a free port of 127.0.0.1, for tests that need a taken port or one that
// nothing listens on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace morvelta::app::testing {

class LoopbackSocket {
  public:
    /// Binds a free port; with `listen`, connections to it are accepted by the system.
    explicit LoopbackSocket(bool listen) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            (listen && ::listen(m_fd, 4) != 0))
            return;
        socklen_t len = sizeof a;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;
    ~LoopbackSocket() { close(); }

    /// The bound port; 0 when the socket could not be set up.
    int port() const { return m_port; }
    /// Frees the port (nothing answers on it afterwards).
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd;
    int m_port = 0;
};

} // namespace morvelta::app::testing

#pragma once
// A TCP socket bound to a free port of 127.0.0.1, for tests that need a taken port or one that
// nothing listens on.

#include "platform/socket.h"

namespace morvelta::app::testing {

class LoopbackSocket {
  public:
    /// Binds a free port; with `listen`, connections to it are accepted by the system.
    explicit LoopbackSocket(bool listen) : m_fd(platform::bind_loopback(m_port, listen ? 4 : 0)) {
        if (m_fd == platform::NO_SOCKET)
            m_port = 0;
    }
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;
    ~LoopbackSocket() { close(); }

    /// The bound port; 0 when the socket could not be set up.
    int port() const { return m_port; }
    /// Frees the port (nothing answers on it afterwards).
    void close() {
        platform::close_socket(m_fd);
        m_fd = platform::NO_SOCKET;
    }

  private:
    int m_port = 0;
    platform::socket_handle m_fd;
};

} // namespace morvelta::app::testing

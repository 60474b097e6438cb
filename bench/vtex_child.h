#pragma once
// The simulated VTEX store served from a child process (Linux), so that its work weighs neither
// on the time nor on the memory of the process a benchmark measures.

#include "fakes/vtex_simulator.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace morvelta::bench {

class VtexChild {
  public:
    /// Forks a child that serves the store of `opt` on 127.0.0.1 until this object ends. Throws
    /// std::runtime_error when the store does not start.
    explicit VtexChild(const simulador::VtexStoreOptions &opt) {
        int port_pipe[2], stop_pipe[2];
        if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0)
            throw std::runtime_error("pipe");
        m_child = fork();
        if (m_child == 0) {
            close(port_pipe[0]);
            close(stop_pipe[1]);
            serve(opt, port_pipe[1], stop_pipe[0]);
        }
        close(port_pipe[1]);
        close(stop_pipe[0]);
        m_stop = stop_pipe[1];
        const bool started =
            read(port_pipe[0], &m_port, sizeof m_port) == static_cast<ssize_t>(sizeof m_port);
        close(port_pipe[0]);
        if (!started) {
            stop();
            throw std::runtime_error("the simulated store did not start");
        }
    }
    ~VtexChild() { stop(); }
    VtexChild(const VtexChild &) = delete;
    VtexChild &operator=(const VtexChild &) = delete;

    int port() const { return m_port; }
    /// Ends the child and waits for it (once).
    void stop() {
        if (m_stop < 0)
            return;
        close(m_stop);
        m_stop = -1;
        waitpid(m_child, nullptr, 0);
    }

  private:
    [[noreturn]] static void serve(const simulador::VtexStoreOptions &opt, int out_fd,
                                   int stop_fd) {
        fakes::VtexSimulator store(opt);
        store.server().set_recording(false);
        store.start();
        const int port = store.port();
        if (write(out_fd, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
            std::_Exit(2);
        char c;
        while (read(stop_fd, &c, 1) > 0) {
        }
        store.stop();
        std::_Exit(0);
    }

    pid_t m_child = -1;
    int m_stop = -1;
    int m_port = 0;
};

} // namespace morvelta::bench

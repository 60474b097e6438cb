#pragma once
// Waiting on an Asio loop for a socket that another library owns (libcurl's) to become
// readable or writable. Linux watches the descriptor with epoll; Windows, whose loop is an
// I/O completion port, with a zero-byte receive for reading and the loop's select thread for
// writing. The watch never closes the socket.

#include "platform/socket.h"

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <system_error>

namespace morvelta::platform {

class SocketWatch {
  public:
    SocketWatch(const asio::any_io_executor &ex, socket_handle s);
    ~SocketWatch();
    SocketWatch(const SocketWatch &) = delete;
    SocketWatch &operator=(const SocketWatch &) = delete;

    /// Calls `done` on the loop once `s` is ready for `what` (or the wait was cancelled or
    /// failed: then with the error).
    void async_wait(SocketWait what, std::function<void(const std::error_code &)> done);
    /// Ends the pending waits (their handlers see operation_aborted).
    void cancel();
    /// Cancels and lets go of the socket, which stays open for its owner.
    void release();
    /// Cancels and closes the socket, for its owner. On Windows a watched socket stays tied to
    /// the loop until it is closed, so a socket that is watched again later (a kept-alive
    /// connection) keeps its watch, and its owner has the watch close it.
    void close();

  private:
    struct Impl;
    asio::any_io_executor m_ex;
    std::unique_ptr<Impl> m;
};

} // namespace morvelta::platform

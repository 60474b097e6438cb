#pragma once
// The connection layer under the local server: how a request's head is read and how long an
// idle kept-alive connection keeps its thread. cpp-httplib reads a head one byte at a time with
// a time limit per read only, counts neither the head's size nor its lines, and waits on idle
// connections for its compiled-in 5 seconds; every connection holds a thread of the pool all
// that time. Its `process_request` runs on any `httplib::Stream`, so this layer supplies the
// stream (a deadline for the whole head, size and line limits) and the keep-alive loop around
// it, and leaves parsing, routing and answering to the library.

#include "server/local_server.h"

#include <httplib.h>

namespace morvelta::server::detail {

/// Why a connection's head was refused (the error handler turns it into the answer).
enum class HeadRefusal { None, TooLarge, Timeout };

/// The refusal of the request being read on this thread (None outside a connection).
HeadRefusal current_head_refusal();

/// The bytes of the current request read after its head on this thread, framing included
/// (chunk sizes, a form's boundaries and part headers); 0 outside a connection.
std::size_t current_body_bytes();

class LimitedServer : public httplib::Server {
  public:
    explicit LimitedServer(const ServerLimits &limits) : m_limits(limits) {}

    /// Raises the listen backlog of the bound socket to the limits' value (the library listens
    /// with a compiled-in 5, which 200 page loads at once overflow).
    void raise_backlog() const;

  private:
    bool process_and_close_socket(socket_t sock) override;

    ServerLimits m_limits;
};

} // namespace morvelta::server::detail

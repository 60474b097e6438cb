#pragma once
// The connection layer under the local server: how a request's head and body are read and how
// long an idle kept-alive connection is kept. cpp-httplib gives every connection a thread of
// its pool from its first byte to its close, reads a head one byte at a time with a time limit
// per read only, counts neither the head's size nor its lines, and waits on idle connections
// for its compiled-in 5 seconds: a few clients that send slowly, or keep a connection open,
// hold every thread. Here one thread (the gate) watches every connection with poll(), takes in
// each request's head and body with the limits and deadlines below, and hands a connection to
// a worker only once its request has arrived whole (or has failed to). The worker runs the
// library's `process_request` on a stream that serves those bytes, then gives a kept-alive
// connection back to the gate. Parsing, routing and answering stay the library's.

#include "server/local_server.h"

#include <httplib.h>
#include <memory>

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
    explicit LimitedServer(const ServerLimits &limits);
    ~LimitedServer() override;
    LimitedServer(const LimitedServer &) = delete;
    LimitedServer &operator=(const LimitedServer &) = delete;

    /// Raises the listen backlog of the bound socket to the limits' value (the library listens
    /// with a compiled-in 5, which 200 page loads at once overflow).
    void raise_backlog() const;
    /// Starts the gate and the workers; called before the library's listen loop.
    void start_connections();
    /// Ends the gate (closing every connection it holds) and the workers, after the listen
    /// loop ended; safe to call more than once.
    void stop_connections();

    struct Gate;

  private:
    bool process_and_close_socket(socket_t sock) override;

    ServerLimits m_limits;
    std::unique_ptr<Gate> m_gate;
};

} // namespace morvelta::server::detail

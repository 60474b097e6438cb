#include "platform/socket_watch.h"

#include <asio/post.hpp>

#ifdef _WIN32
#include <asio/ip/tcp.hpp>
#else
#include <asio/posix/stream_descriptor.hpp>
#endif

namespace morvelta::platform {

#ifdef _WIN32
// A socket object adopting the handle associates it with the loop's completion port; release
// takes it out again, so that the handle, once its owner closes it and the system reuses the
// number, can join the port anew.
struct SocketWatch::Impl {
    Impl(const asio::any_io_executor &ex, socket_handle s) : sock(ex) {
        sock.assign(asio::ip::tcp::v4(), static_cast<SOCKET>(s), adopt_error);
    }
    asio::ip::tcp::socket sock;
    std::error_code adopt_error;
    bool released = false;

    bool usable() const { return !adopt_error && !released; }
    void wait(SocketWait what, std::function<void(const std::error_code &)> done) {
        sock.async_wait(what == SocketWait::Read ? asio::socket_base::wait_read
                                                 : asio::socket_base::wait_write,
                        std::move(done));
    }
    void cancel() {
        std::error_code ignored;
        sock.cancel(ignored);
    }
    void close() {
        std::error_code ignored;
        sock.close(ignored);
    }
    // True when the socket object no longer holds the handle. A system that cannot take a
    // handle out of a completion port leaves it held: the object must then never be
    // destroyed, or it would close the owner's socket.
    bool let_go() {
        std::error_code ec;
        if (adopt_error)
            return true;
        sock.release(ec);
        return !ec;
    }
};
#else
struct SocketWatch::Impl {
    Impl(const asio::any_io_executor &ex, socket_handle s) : sd(ex, s) {}
    asio::posix::stream_descriptor sd;
    std::error_code adopt_error;
    bool released = false;

    bool usable() const { return !released; }
    void wait(SocketWait what, std::function<void(const std::error_code &)> done) {
        sd.async_wait(what == SocketWait::Read ? asio::posix::stream_descriptor::wait_read
                                               : asio::posix::stream_descriptor::wait_write,
                      std::move(done));
    }
    void cancel() {
        std::error_code ignored;
        sd.cancel(ignored);
    }
    void close() {
        std::error_code ignored;
        sd.close(ignored);
    }
    bool let_go() {
        sd.release();
        return true;
    }
};
#endif

SocketWatch::SocketWatch(const asio::any_io_executor &ex, socket_handle s)
    : m_ex(ex), m(std::make_unique<Impl>(ex, s)) {}

SocketWatch::~SocketWatch() { release(); }

void SocketWatch::async_wait(SocketWait what, std::function<void(const std::error_code &)> done) {
    if (!m || !m->usable()) {
        const std::error_code ec = m && m->adopt_error
                                       ? m->adopt_error
                                       : std::make_error_code(std::errc::bad_file_descriptor);
        asio::post(m_ex, [done = std::move(done), ec] { done(ec); });
        return;
    }
    m->wait(what, std::move(done));
}

void SocketWatch::cancel() {
    if (m && m->usable())
        m->cancel();
}

void SocketWatch::close() {
    if (!m || m->released)
        return;
    m->released = true;
    m->close();
}

void SocketWatch::release() {
    if (!m || m->released)
        return;
    m->cancel();
    m->released = true;
    if (!m->let_go())
        (void)m.release(); // kept alive on purpose: see let_go
}

} // namespace morvelta::platform

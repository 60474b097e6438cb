#pragma once
// Runs one coroutine to its end on a loop and hands back its result or rethrows its failure.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>

namespace morvelta::net::testing {

template <class T> T run(asio::io_context &io, asio::awaitable<T> a) {
    std::optional<T> out;
    std::exception_ptr err;
    asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
        err = e;
        if (!e)
            out = std::move(v);
    });
    io.restart();
    io.run();
    if (err)
        std::rethrow_exception(err);
    return std::move(*out);
}

inline void run(asio::io_context &io, asio::awaitable<void> a) {
    std::exception_ptr err;
    asio::co_spawn(io, std::move(a), [&](std::exception_ptr e) { err = e; });
    io.restart();
    io.run();
    if (err)
        std::rethrow_exception(err);
}

} // namespace morvelta::net::testing

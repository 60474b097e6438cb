#pragma once
// Runs one coroutine to its end on a fresh event loop of the calling thread: the synchronous
// operations (the callback's code exchange, the options of an account) use it.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace morvelta::google_integration::detail {

template <class T> T rodar(asio::awaitable<T> a) {
    asio::io_context loop;
    std::optional<T> out;
    std::exception_ptr err;
    asio::co_spawn(loop, std::move(a), [&](std::exception_ptr e, T v) {
        err = e;
        if (!e)
            out.emplace(std::move(v));
    });
    loop.run();
    if (err)
        std::rethrow_exception(err);
    return std::move(*out);
}

} // namespace morvelta::google_integration::detail

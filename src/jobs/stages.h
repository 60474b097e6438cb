#pragma once
// Running a job's coroutine stages on its own event loop, one stage after the other, each to
// completion.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace morvelta::jobs {

/// Runs the coroutine `stage` on `loop` until it and everything it spawned have finished, and
/// returns its value; a failure inside it (OperacaoCancelada included) is thrown here.
template <class T> T run_stage(asio::io_context &loop, asio::awaitable<T> stage) {
    std::optional<T> value;
    std::exception_ptr failure;
    asio::co_spawn(loop, std::move(stage), [&](std::exception_ptr e, T v) {
        failure = e;
        if (!e)
            value.emplace(std::move(v));
    });
    loop.restart();
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

inline void run_stage(asio::io_context &loop, asio::awaitable<void> stage) {
    std::exception_ptr failure;
    asio::co_spawn(loop, std::move(stage), [&](std::exception_ptr e) { failure = e; });
    loop.restart();
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace morvelta::jobs

#pragma once
// Runs one coroutine to its end on a loop and hands back its result or rethrows its failure, and
// records what an operation posts to its progress callback. The tests of the modules that read
// through net (the VTEX client, the connectors) run their operations with these too.

#include "common/progress.h"
#include "net/time.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

/// Runs the awaitable that `make()` returns to completion on a fresh loop whose sleeper is
/// `sleeper`; gives its value or rethrows what it threw.
template <class F> auto run(F make, std::shared_ptr<Sleeper> sleeper) {
    asio::io_context loop;
    install_sleeper(loop, std::move(sleeper));
    auto result = asio::co_spawn(loop, make(), asio::use_future);
    loop.run();
    return result.get();
}

/// Every call an operation made to its progress callback. Setting `stop` makes the next call
/// raise OperacaoCancelada, as a job's callback does once the user stopped it.
struct Progress {
    std::vector<std::pair<std::optional<std::string>, std::optional<double>>> calls;
    bool stop = false;

    ProgressCallback cb() {
        return [this](std::optional<std::string> m, std::optional<double> p) {
            calls.emplace_back(std::move(m), p);
            if (stop)
                throw OperacaoCancelada{};
        };
    }
    /// The messages posted, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto &[m, p] : calls)
            if (m)
                out.push_back(*m);
        return out;
    }
    bool has(const std::string &msg) const {
        for (const auto &[m, p] : calls)
            if (m && *m == msg)
                return true;
        return false;
    }
    /// The fraction posted with the first call of message `msg`.
    std::optional<double> fraction_of(const std::string &msg) const {
        for (const auto &[m, p] : calls)
            if (m && *m == msg)
                return p;
        return std::nullopt;
    }
    /// The calls without message and fraction.
    std::size_t pings() const {
        std::size_t n = 0;
        for (const auto &[m, p] : calls)
            n += !m && !p;
        return n;
    }
};

} // namespace morvelta::net::testing

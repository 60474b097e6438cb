#pragma once
// Runs a coroutine of the VTEX client on its own event loop with an injected sleeper, and
// records what it posts to the progress callback.

#include "common/progress.h"
#include "net/time.h"
#include "simulador/vtex_simulator.h"
#include "vtex/host.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <simdjson.h>
#include <string>
#include <utility>
#include <vector>

namespace morvelta::vtex::testing {

/// A JSON fixture parsed with simdjson; the element lives as long as this object.
struct Parsed {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    explicit Parsed(const std::string &json) { root = parser.parse(json); }
};

/// The access to the simulated store's account at its loopback address.
inline VtexAccess access_to(const simulador::VtexSimulator &sim) {
    return {sim.options().account, sim.options().app_key, sim.options().app_token, sim.base_url()};
}

struct Progress {
    std::vector<std::pair<std::optional<std::string>, std::optional<double>>> calls;
    /// Set to stop the "job": the next call raises OperacaoCancelada.
    bool stop = false;

    ProgressCallback cb() {
        return [this](std::optional<std::string> m, std::optional<double> p) {
            calls.emplace_back(std::move(m), p);
            if (stop)
                throw OperacaoCancelada{};
        };
    }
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
    std::optional<double> fraction_of(const std::string &msg) const {
        for (const auto &[m, p] : calls)
            if (m && *m == msg)
                return p;
        return std::nullopt;
    }
    std::size_t pings() const {
        std::size_t n = 0;
        for (const auto &[m, p] : calls)
            n += !m && !p;
        return n;
    }
};

/// Runs `make()` (a function returning an awaitable) to completion on a fresh loop whose
/// sleeper is `sleeper`; rethrows what the coroutine threw.
template <class F> auto run(F make, std::shared_ptr<net::Sleeper> sleeper) {
    using Awaitable = decltype(make());
    using T = typename Awaitable::value_type;
    asio::io_context io;
    net::install_time(io, nullptr, std::move(sleeper));
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(io, make(), [&](std::exception_ptr e, T v) {
        error = e;
        if (!e)
            result = std::move(v);
    });
    io.run();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

} // namespace morvelta::vtex::testing

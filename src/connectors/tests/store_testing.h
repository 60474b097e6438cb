#pragma once
// What the connector tests share: net's runner and progress recorder (net/tests/run_util.h), a
// simulated store started on loopback, the check of a failure's message, the table of
// connection-test answers, and the full read of a seeded store compared with what the store
// holds.

#include "fakes/fake_server.h"
#include "model/records.h"
#include "net/http_utils.h"
#include "net/tests/run_util.h"
#include "net/time.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace morvelta::connectors::store_testing {

using net::testing::Progress;
using net::testing::run;

/// A simulated store (`Simulator`) built from `opts` and started, with a fake sleeper that
/// records the waits and a progress recorder.
template <class Simulator> struct StoreFixture : ::testing::Test {
    template <class Options> explicit StoreFixture(Options opts) : sim(std::move(opts)) {
        sim.start();
    }
    /// Runs the operation that `make` starts on a fresh event loop with this test's sleeper.
    template <class F> auto go(F make) { return run(std::move(make), sleeper); }

    Simulator sim;
    std::shared_ptr<net::FakeSleeper> sleeper = std::make_shared<net::FakeSleeper>();
    Progress progress;
};

/// Runs `make` with `sleeper`, expecting it to fail with `Error` whose message is `message`.
template <class Error, class F>
void expect_failure(F make, std::shared_ptr<net::FakeSleeper> sleeper, const std::string &message) {
    try {
        run(std::move(make), std::move(sleeper));
        ADD_FAILURE() << "no failure, expected: " << message;
    } catch (const Error &e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

/// For each (status, message): the store answers the connection test's GET (`path`, a
/// pattern) with that status once, and the test fails with that message and no label.
template <class Connector>
void expect_test_refusals(fakes::FakeServer &server, Connector &conn,
                          std::shared_ptr<net::FakeSleeper> sleeper, const std::string &path,
                          const std::vector<std::pair<int, std::string>> &cases) {
    for (const auto &[status, message] : cases) {
        server.script("GET", path, {simulador::FakeResponse::error(status)});
        auto r = run([&] { return conn.test_connection({}); }, sleeper);
        EXPECT_FALSE(r.ok) << status;
        EXPECT_EQ(r.message, message);
        EXPECT_FALSE(r.account_label.has_value()) << status;
    }
}

/// What a platform's connection test answers: the account label of good credentials, the
/// message of refused ones, and the message of each refusal of its probe (`probe`, a path
/// pattern) by status.
struct ConnectionMessages {
    std::string label;
    std::string bad_credentials;
    std::string probe;
    std::vector<std::pair<int, std::string>> refusals;
};

/// The connection test of `good` succeeds with "Credenciais validas." and the label, that of
/// `bad` fails with the credentials message and no label, and each refusal of the probe
/// fails with its message (expect_test_refusals).
template <class Connector>
void expect_connection_messages(fakes::FakeServer &server, Connector &good, Connector &bad,
                                std::shared_ptr<net::FakeSleeper> sleeper,
                                const ConnectionMessages &m) {
    auto ok = run([&] { return good.test_connection({}); }, sleeper);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.message, "Credenciais validas.");
    EXPECT_EQ(ok.account_label, m.label);
    auto refused = run([&] { return bad.test_connection({}); }, sleeper);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, m.bad_credentials);
    EXPECT_FALSE(refused.account_label.has_value());
    expect_test_refusals(server, good, std::move(sleeper), m.probe, m.refusals);
}

/// What one order of the store must read as: its total and how many sellable lines it has.
struct OrderFacts {
    std::int64_t total = 0; // cents
    std::size_t lines = 0;
    bool operator==(const OrderFacts &) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const OrderFacts &o) {
    return os << "{total " << o.total << ", lines " << o.lines << "}";
}
/// Order id -> its facts.
using StoreOrders = std::map<std::string, OrderFacts>;

/// What one sellable unit of the store must read as: its stock.
struct UnitStock {
    std::int64_t quantity = 0;
    bool unlimited = false;
    bool operator==(const UnitStock &) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const UnitStock &u) {
    return os << "{quantity " << u.quantity << (u.unlimited ? ", unlimited}" : "}");
}
/// Unit id -> its stock.
using StoreStock = std::map<std::string, UnitStock>;

/// A unit the platform counts, or one it sells without counting (99999, unlimited) or not at
/// all (0).
inline UnitStock counted(std::int64_t quantity) { return {quantity, false}; }
inline UnitStock unmanaged(bool sold) {
    return sold ? UnitStock{UNLIMITED_QTY, true} : UnitStock{};
}

/// Reads the orders of March 2024, the details of every order read and the stock, as one job
/// does with one connector, and compares them with what the store holds: every order once with
/// its total and the lines of its detail, the coverage the platform's count gives, every priced
/// unit once with its stock, and never two requests at once.
template <class Connector>
void expect_full_read(Connector &conn, fakes::FakeServer &server, const StoreOrders &orders,
                      const StoreStock &stock) {
    auto sleeper = std::make_shared<net::FakeSleeper>();
    const auto read =
        run([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }, sleeper);
    std::vector<std::string> ids;
    for (const auto &o : read)
        ids.push_back(o.order_id);
    const auto details = run([&] { return conn.fetch_order_details(ids, {}); }, sleeper);
    StoreOrders got;
    for (const auto &o : read) {
        const NormalizedOrderDetail *d = details.find(o.order_id);
        got[o.order_id] = {o.total_value, d ? d->items.size() : 0};
        EXPECT_NE(d, nullptr) << "no detail for " << o.order_id;
    }
    EXPECT_EQ(read.size(), orders.size()) << "each order once";
    EXPECT_EQ(got, orders);
    // the platform's own count of the period, as its list reports it, and nothing failed
    const ReadCoverage &cov = conn.coverage();
    EXPECT_EQ(cov.total_plataforma, static_cast<std::int64_t>(orders.size()));
    EXPECT_EQ(cov.lidos, static_cast<std::int64_t>(orders.size()));
    EXPECT_EQ(cov.janelas_divididas, 0);
    EXPECT_EQ(cov.falhas_detalhes, 0);

    const auto units = run([&] { return conn.fetch_stock({}); }, sleeper);
    StoreStock got_stock;
    for (const auto &s : units) {
        EXPECT_GT(s.price, 0) << s.sku_id;
        got_stock[s.sku_id] = {s.quantity, s.unlimited};
    }
    EXPECT_EQ(units.size(), stock.size()) << "each unit once";
    EXPECT_EQ(got_stock, stock);
    EXPECT_EQ(server.max_concurrent(), 1) << "one request at a time";
}

} // namespace morvelta::connectors::store_testing

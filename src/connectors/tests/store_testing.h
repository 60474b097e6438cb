#pragma once
// What the Shopify, WooCommerce and Magento connector tests share: a simulated store started
// on loopback with the test's sleeper and progress recorder, the check of a failure's message,
// the table of connection-test answers, and the full read of a seeded store.

#include "model/records.h"
#include "net/http_utils.h"
#include "net/time.h"
#include "simulador/fake_server.h"
#include "vtex/tests/harness.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace morvelta::connectors::store_testing {

using vtex::testing::Progress;
using vtex::testing::run;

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
void expect_test_refusals(simulador::FakeServer &server, Connector &conn,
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

/// What a full read of a store gives: the orders of March 2024, their details and the stock.
struct FullRead {
    std::vector<NormalizedOrder> orders;
    NormalizedDetails details;
    std::vector<NormalizedStockItem> stock;
};

/// Reads the orders of March 2024, the details of every order read and the stock, as one job
/// does with one connector; checks that every order has its detail, every unit a price and
/// that the store never saw two requests at once.
template <class Connector>
FullRead full_read(Connector &conn, simulador::FakeServer &server, std::size_t store_orders) {
    auto sleeper = std::make_shared<net::FakeSleeper>();
    FullRead r;
    r.orders = run([&] { return conn.fetch_orders("2024-03-01", "2024-03-31", {}); }, sleeper);
    EXPECT_EQ(r.orders.size(), store_orders);
    std::vector<std::string> ids;
    for (const auto &o : r.orders)
        ids.push_back(o.order_id);
    r.details = run([&] { return conn.fetch_order_details(ids, {}); }, sleeper);
    EXPECT_EQ(r.details.size(), r.orders.size());
    r.stock = run([&] { return conn.fetch_stock({}); }, sleeper);
    for (const auto &s : r.stock)
        EXPECT_GT(s.price, 0);
    EXPECT_EQ(server.max_concurrent(), 1) << "one request at a time";
    return r;
}

} // namespace morvelta::connectors::store_testing

/*
 * Makes a simulated VTEX store misbehave on demand. Bursts for a path pattern are queued on the
 * fake server as ready responses, while failing order pages and random errors are decided per
 * request by two interceptors that read state kept under one mutex. Fixed stock, changed order
 * statuses and replaced credentials are not faults: they reach the base class through overridden
 * virtual methods and outlive clear_faults.
 */
#include "fakes/vtex_simulator.h"

#include "simulador/detail/rng.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <regex>
#include <vector>

namespace morvelta::fakes {

namespace {

// The `page` parameter as a number; nothing when absent or not all digits.
std::optional<long long> page_number(const std::optional<std::string> &s) {
    if (!s || s->empty())
        return std::nullopt;
    long long v = 0;
    const char *end = s->data() + s->size();
    const auto [stop, ec] = std::from_chars(s->data(), end, v);
    // A number too large for long long sets ec, and trailing text, as in "2x", leaves stop short
    // of end; both count as no page.
    if (ec != std::errc{} || stop != end)
        return std::nullopt;
    return v;
}

// A negative count gives an empty list; cast straight to size_t it would turn into a huge one.
std::vector<FakeResponse> copies(int count, const FakeResponse &r) {
    return std::vector<FakeResponse>(static_cast<std::size_t>(std::max(count, 0)), r);
}

} // namespace

struct VtexSimulator::Impl {
    Impl(FakeServer &server, std::uint64_t seed) : server(server), seed(seed) {}

    FakeServer &server;
    std::uint64_t seed;

    mutable std::mutex mu; // faults, fixed stock, credentials
    std::optional<std::pair<std::string, std::string>> credentials;
    VtexFaults faults;
    // Atomic because it is advanced outside mu. clear_faults does not reset it, so later draws
    // carry on from where it stood.
    std::atomic<std::uint64_t> fault_draws{0};

    struct PageFault {
        int page;
        int status;
        int remaining; // < 0: always
    };
    std::vector<PageFault> page_faults;
    std::map<std::string, std::int64_t> stock_fixed;
    // Orders whose status changed since the store was generated: id -> status, last change.
    std::map<std::string, std::pair<std::string, std::string>> changed;

    std::optional<FakeResponse> random_fault() {
        VtexFaults f;
        {
            std::lock_guard lock(mu);
            f = faults;
        }
        if (f.rate_429 <= 0 && f.rate_5xx <= 0)
            return std::nullopt;
        // Each draw gets its own generator from the seed and the counter, so the nth draw repeats
        // from run to run; with concurrent requests, which of them takes it depends on timing.
        simulador::detail::Rng r(simulador::detail::mix_seed(seed ^ 0xFA017ULL, fault_draws++));
        const double u = r.unit();
        // One draw decides both kinds, so the two rates add up: with 0.1 for 429 and 0.2 for 5xx,
        // a u of 0.05 gives 429, 0.25 gives 503 and 0.5 lets the request through.
        if (u < f.rate_429)
            return FakeResponse::too_many_requests(f.retry_after);
        if (u < f.rate_429 + f.rate_5xx)
            return simulador::vtex_error(503, "Service Unavailable");
        return std::nullopt;
    }

    std::optional<FakeResponse> page_fault(const FakeRequest &req) {
        static const std::regex list_re(simulador::VTEX_ORDER_LIST_RE);
        if (!std::regex_match(req.path, list_re))
            return std::nullopt;
        const auto page = page_number(req.param("page"));
        std::lock_guard lock(mu);
        for (auto &f : page_faults) {
            // The first entry for this page with answers left is used, so entries for the same
            // page are spent in the order they were added. A list request without a page parameter
            // matches none, not even an entry for page 1.
            if (!page || *page != f.page || f.remaining == 0)
                continue;
            if (f.remaining > 0)
                --f.remaining;
            return simulador::vtex_error(f.status,
                                         "Simulated failure of page " + std::to_string(f.page));
        }
        return std::nullopt;
    }

    // The two interceptors read the state above, so clear_faults puts them back.
    void intercept() {
        server.intercept([this](const FakeRequest &r) { return page_fault(r); });
        server.intercept([this](const FakeRequest &) { return random_fault(); });
    }
};

// The cast is valid because the base is initialised before m and was handed a FakeServer.
VtexSimulator::VtexSimulator(const VtexStoreOptions &opt)
    : VtexServer(opt, std::make_unique<FakeServer>(opt.threads)),
      m(std::make_unique<Impl>(static_cast<FakeServer &>(http()), opt.seed)) {
    m->intercept();
}

// The server's threads call into Impl: they stop before it goes.
VtexSimulator::~VtexSimulator() { stop(); }

FakeServer &VtexSimulator::server() { return m->server; }

void VtexSimulator::set_credentials(std::string app_key, std::string app_token) {
    std::lock_guard lock(m->mu);
    m->credentials.emplace(std::move(app_key), std::move(app_token));
}

std::pair<std::string, std::string> VtexSimulator::credentials() const {
    {
        std::lock_guard lock(m->mu);
        if (m->credentials)
            return *m->credentials;
    }
    return VtexServer::credentials();
}

void VtexSimulator::set_faults(VtexFaults faults) {
    std::lock_guard lock(m->mu);
    m->faults = std::move(faults);
}

void VtexSimulator::throttle(const std::string &path_regex, int count, std::string retry_after) {
    m->server.script("*", path_regex,
                     copies(count, FakeResponse::too_many_requests(std::move(retry_after))));
}

void VtexSimulator::fail(const std::string &path_regex, int count, int status) {
    m->server.script("*", path_regex,
                     copies(count, simulador::vtex_error(status, "Simulated failure")));
}

// The late answer is itself a 504, so a client patient enough to wait still sees a failure.
void VtexSimulator::stall(const std::string &path_regex, int count, double seconds) {
    FakeResponse slow = simulador::vtex_error(504, "Gateway Timeout");
    slow.delay_s = seconds;
    m->server.script("*", path_regex, copies(count, slow));
}

void VtexSimulator::drop(const std::string &path_regex, int count) {
    FakeResponse cut = simulador::vtex_json("{}");
    cut.drop_connection = true;
    m->server.script("*", path_regex, copies(count, cut));
}

void VtexSimulator::fail_order_page(int page, int status, int times) {
    std::lock_guard lock(m->mu);
    // Any negative count is stored as -1, which page_fault never decrements; zero adds an entry
    // that never matches.
    m->page_faults.push_back({page, status, times < 0 ? -1 : times});
}

void VtexSimulator::set_stock(const std::string &sku_id, std::int64_t available) {
    std::lock_guard lock(m->mu);
    m->stock_fixed[sku_id] = available;
}

void VtexSimulator::set_order_status(const std::string &order_id, std::string status,
                                     std::string last_change) {
    std::lock_guard lock(m->mu);
    m->changed[order_id] = {std::move(status), std::move(last_change)};
}

std::optional<std::pair<std::string, std::string>>
VtexSimulator::changed_status(const std::string &order_id) const {
    std::lock_guard lock(m->mu);
    if (auto it = m->changed.find(order_id); it != m->changed.end())
        return it->second;
    return std::nullopt;
}

std::optional<std::int64_t> VtexSimulator::fixed_stock(const std::string &sku_id) const {
    std::lock_guard lock(m->mu);
    if (auto it = m->stock_fixed.find(sku_id); it != m->stock_fixed.end())
        return it->second;
    return std::nullopt;
}

void VtexSimulator::clear_faults() {
    {
        std::lock_guard lock(m->mu);
        m->page_faults.clear();
        m->faults = VtexFaults{};
    }
    // Called with mu released, so the lock is not held while the server works. The interceptors
    // are then registered again, or later set_faults and fail_order_page calls would have no
    // effect.
    m->server.clear_faults();
    m->intercept();
}

} // namespace morvelta::fakes

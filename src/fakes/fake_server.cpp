/*
 * Answers requests from interceptors and queued scripts ahead of the ordinary routes, and keeps
 * counts and copies of what arrived. before_routes() tries the interceptors, then the first
 * matching script with answers left; an empty result leaves the request to the routes. One mutex
 * guards the scripts, interceptors and records, while the counters are atomics. Each
 * before_routes() call needs a matching answered(), or the in-flight count stays too high.
 */
#include "fakes/fake_server.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <regex>

namespace morvelta::fakes {

namespace {

bool method_matches(const std::string &wanted, const std::string &method) {
    if (wanted == "*" || wanted == method)
        return true;
    return wanted == "GET" && method == "HEAD"; // httplib serves HEAD through GET routes
}

struct Script {
    std::string method;
    std::regex re;
    std::deque<FakeResponse> answers;
};

} // namespace

struct FakeServer::Impl {
    mutable std::mutex mu; // scripts, interceptors, recorded requests
    std::vector<Script> scripts;
    std::vector<FakeInterceptor> interceptors;
    std::vector<FakeRequest> recorded;
    bool recording = true;
    std::atomic<long> count{0};
    std::atomic<int> in_flight{0};
    std::atomic<int> peak{0};
};

FakeServer::FakeServer(int threads) : LoopbackServer(threads), m(std::make_unique<Impl>()) {}

FakeServer::~FakeServer() { stop(); }

std::optional<FakeResponse> FakeServer::before_routes(const FakeRequest &req) {
    const int now = ++m->in_flight;
    int prev = m->peak.load();
    // A failed exchange reloads `prev`, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    while (now > prev && !m->peak.compare_exchange_weak(prev, now)) {
    }
    ++m->count;
    std::vector<FakeInterceptor> icepts;
    {
        std::lock_guard lock(m->mu);
        if (m->recording)
            m->recorded.push_back(req);
        // The interceptors run on a copy, outside the lock, so one may call back into script() or
        // requests() without deadlocking.
        icepts = m->interceptors;
    }
    for (const auto &f : icepts)
        if (auto r = f(req))
            return r;
    std::lock_guard lock(m->mu);
    for (auto &s : m->scripts) {
        // A used-up script stays in the list and is skipped, so a later script for the same path
        // takes over.
        if (s.answers.empty() || !method_matches(s.method, req.method) ||
            !std::regex_match(req.path, s.re))
            continue;
        // Taking the answer under the lock keeps two concurrent requests from receiving the same
        // one.
        FakeResponse r = std::move(s.answers.front());
        s.answers.pop_front();
        return r;
    }
    return std::nullopt;
}

void FakeServer::answered() { --m->in_flight; }

void FakeServer::script(std::string method, const std::string &path_regex,
                        std::vector<FakeResponse> seq) {
    std::lock_guard lock(m->mu);
    m->scripts.push_back({std::move(method), std::regex(path_regex),
                          std::deque<FakeResponse>(std::make_move_iterator(seq.begin()),
                                                   std::make_move_iterator(seq.end()))});
}

void FakeServer::intercept(FakeInterceptor f) {
    std::lock_guard lock(m->mu);
    m->interceptors.push_back(std::move(f));
}

void FakeServer::clear_faults() {
    std::lock_guard lock(m->mu);
    m->scripts.clear();
    m->interceptors.clear();
}

void FakeServer::set_recording(bool on) {
    std::lock_guard lock(m->mu);
    m->recording = on;
}

std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard lock(m->mu);
    return m->recorded;
}

std::vector<FakeRequest> FakeServer::requests_matching(const std::string &path_regex) const {
    const std::regex re(path_regex);
    std::vector<FakeRequest> out;
    std::lock_guard lock(m->mu);
    for (const auto &r : m->recorded)
        if (std::regex_match(r.path, re))
            out.push_back(r);
    return out;
}

long FakeServer::request_count() const { return m->count.load(); }

void FakeServer::clear_requests() {
    std::lock_guard lock(m->mu);
    m->recorded.clear();
    m->count = 0;
}

int FakeServer::max_concurrent() const { return m->peak.load(); }

// Requests still being handled count towards the new peak, so it restarts from their number and
// not from zero.
void FakeServer::reset_max_concurrent() { m->peak = m->in_flight.load(); }

} // namespace morvelta::fakes

#include "simulador/fake_server.h"

#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

namespace morvelta::simulador {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, and a plain char above
               // 0x7F can be negative, hence the casts to unsigned char.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool method_matches(const std::string &wanted, const std::string &method) {
    if (wanted == "*" || wanted == method)
        return true;
    return wanted == "GET" && method == "HEAD"; // httplib serves HEAD through GET routes
}

// httplib listens with a tiny backlog; a burst of 60 connections would overflow it and cost
// the clients a SYN retransmission (a second each). Raising it after the bind fixes that.
class LoopbackServer : public httplib::Server {
  public:
    void widen_backlog() {
        // svr_sock_ is a protected member of httplib::Server, so reading it takes a subclass; it
        // holds INVALID_SOCKET while nothing is bound.
        const auto sock = svr_sock_.load();
        if (sock != INVALID_SOCKET)
            platform::set_listen_backlog(sock, 1024);
    }
};

struct Route {
    std::string method;
    // Source text of `re`: route() finds an existing entry by it, and answer() passes it on as
    // FakeRequest::route.
    std::string pattern;
    std::regex re;
    FakeHandler handler;
};

struct Script {
    std::string method;
    std::regex re;
    // Consumed from the front; a script whose answers ran out stays in the list and is skipped.
    std::deque<FakeResponse> answers;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Both digits must lie inside the string, so a cut escape such as "%4" and a malformed one
        // such as "%zz" are copied as they stand.
        if (c == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For "%2F", 2 * 16 + 15 gives 47, the slash. A decoded byte bypasses the '+' rule
                // below, so "%2B" stays a plus.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

std::multimap<std::string, std::string> parse_query(std::string_view query) {
    // httplib splits a pair at every '=', which loses values such as "_where=userId=abc";
    // a pair is split at its first '=' only.
    std::multimap<std::string, std::string> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // Pairs are cut before any decoding, so an encoded "%26" or "%3D" stays inside its value.
        // In "a=1&&b" the empty middle piece is skipped and "b" gets an empty value.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        out.emplace(percent_decode(pair.substr(0, eq), true),
                    eq == std::string_view::npos ? std::string{}
                                                 : percent_decode(pair.substr(eq + 1), true));
    }
    return out;
}

std::string FakeRequest::header(std::string_view name) const {
    for (const auto &[k, v] : headers)
        if (iequals(k, name))
            return v;
    return {};
}

std::optional<std::string> FakeRequest::param(const std::string &name) const {
    auto it = params.find(name);
    if (it == params.end())
        return std::nullopt;
    return it->second;
}

FakeResponse FakeResponse::json(std::string body, int status) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

FakeResponse FakeResponse::too_many_requests(std::string retry_after, std::string body) {
    FakeResponse r;
    r.status = 429;
    r.body = body.empty() ? R"({"error":"Too Many Requests"})" : std::move(body);
    if (!retry_after.empty())
        r.headers.emplace_back("Retry-After", std::move(retry_after));
    return r;
}

FakeResponse FakeResponse::error(int status, std::string message) {
    FakeResponse r;
    r.status = status;
    if (message.empty())
        message = "HTTP " + std::to_string(status);
    r.body = nlohmann::json{{"error", message}}.dump();
    return r;
}

struct FakeServer::Impl {
    explicit Impl(int threads) : threads(std::max(1, threads)) {}

    int threads;
    LoopbackServer server;
    std::thread listener;
    int port = 0;
    bool started = false;

    mutable std::mutex mu; // routes, scripts, interceptors, recorded requests
    std::vector<Route> routes;
    std::vector<Script> scripts;
    std::vector<FakeInterceptor> interceptors;
    FakeInterceptor guard;
    std::vector<FakeRequest> recorded;
    bool recording = true;
    std::atomic<long> count{0};
    std::atomic<double> latency{0.0};

    std::atomic<int> in_flight{0};
    std::atomic<int> peak{0};

    std::mutex stop_mu;
    std::condition_variable stop_cv;
    bool stopping = false;

    static FakeRequest convert(const httplib::Request &req) {
        FakeRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        if (auto q = req.target.find('?'); q != std::string::npos)
            r.query = req.target.substr(q + 1);
        r.body = req.body;
        r.params = parse_query(r.query);
        for (const auto &[k, v] : req.headers)
            r.headers.emplace_back(k, v);
        return r;
    }

    // `req` is the server's own copy: the matched route and its captures are written into it.
    FakeResponse answer(FakeRequest &req) {
        std::vector<FakeInterceptor> icepts;
        {
            std::lock_guard lock(mu);
            // Copied so that interceptors run without mu; one that calls script() or route() on
            // this server would otherwise deadlock, as the mutex is not recursive.
            icepts = interceptors;
        }
        for (const auto &f : icepts)
            if (auto r = f(req))
                return *r;
        FakeHandler handler;
        FakeInterceptor check;
        {
            std::lock_guard lock(mu);
            for (auto &s : scripts) {
                if (s.answers.empty() || !method_matches(s.method, req.method) ||
                    !std::regex_match(req.path, s.re))
                    continue;
                // Taken and removed under the lock that matched it, so two concurrent requests
                // cannot receive the same scripted answer. Returning here also means the guard is
                // not consulted.
                FakeResponse r = std::move(s.answers.front());
                s.answers.pop_front();
                return r;
            }
            for (const auto &rt : routes) {
                // The match results point into req.path, so the groups are copied out as strings.
                // Group 0 is the whole path and is left out.
                std::smatch m;
                if (method_matches(rt.method, req.method) && std::regex_match(req.path, m, rt.re)) {
                    handler = rt.handler;
                    req.route = rt.pattern;
                    for (std::size_t g = 1; g < m.size(); ++g)
                        req.captures.push_back(m[g].str());
                    break;
                }
            }
            check = guard;
        }
        // Comes before the guard, so an unknown path gets 404 even when the guard would have
        // refused the request.
        if (!handler)
            return FakeResponse::error(404, "no route for " + req.method + " " + req.path);
        if (check)
            if (auto r = check(req))
                return *r;
        // Runs without mu, so handlers of different requests can overlap and have to protect their
        // own state.
        return handler(req);
    }

    // Waits `seconds`, cut short by stop().
    void wait(double seconds) {
        if (seconds <= 0)
            return;
        std::unique_lock lock(stop_mu);
        // The predicate is tested before sleeping and after each wake-up: a stop() that came first
        // ends the wait at once, and a spurious wake-up does not end it.
        stop_cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping; });
    }

    void serve(const httplib::Request &hreq, httplib::Response &hres) {
        const int now = ++in_flight;
        int prev = peak.load();
        // A failed exchange reloads prev. With now = 5 and prev = 3, another thread storing 4
        // causes a retry, while one storing 6 ends the loop.
        while (now > prev && !peak.compare_exchange_weak(prev, now)) {
        }
        FakeRequest req = convert(hreq);
        ++count;
        {
            std::lock_guard lock(mu);
            // The copy is made before answer() fills in route and captures, so both are empty in
            // what requests() returns.
            if (recording)
                recorded.push_back(req);
        }
        FakeResponse res;
        try {
            res = answer(req);
        } catch (const std::exception &e) {
            res = FakeResponse::error(500, std::string("handler failed: ") + e.what());
        }
        wait(latency.load() + res.delay_s);
        // Lowered after the wait, so a delayed answer counts as concurrent until its delay is
        // over.
        --in_flight;

        hres.status = res.status;
        for (const auto &[k, v] : res.headers)
            hres.set_header(k, v);
        // With the body "{}" the announced length is max(2, 1) + 64 = 66 bytes, none of which is
        // sent.
        if (res.drop_connection) {
            // Announce a body, then fail the provider: httplib closes the socket mid-answer.
            const std::size_t announced = std::max<std::size_t>(res.body.size(), 1) + 64;
            hres.set_header("Connection", "close");
            hres.set_content_provider(
                announced, res.content_type,
                [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
            return;
        }
        hres.set_content(res.body, res.content_type);
    }
};

FakeServer::FakeServer(int threads) : m(std::make_unique<Impl>(threads)) {
    auto h = [this](const httplib::Request &req, httplib::Response &res) { m->serve(req, res); };
    // httplib sees one catch-all per method and the real matching happens in answer(), so routes
    // can be added or replaced while the server runs.
    m->server.Get(".*", h);
    m->server.Post(".*", h);
    m->server.Put(".*", h);
    m->server.Patch(".*", h);
    m->server.Delete(".*", h);
    m->server.Options(".*", h);
    m->server.set_keep_alive_max_count(1'000'000);
    // An idle keep-alive connection holds a pool thread and delays stop() by up to this long.
    m->server.set_keep_alive_timeout(1);
    m->server.set_tcp_nodelay(true);
    const int n = m->threads;
    // httplib takes ownership of the pool returned here.
    m->server.new_task_queue = [n] { return new httplib::ThreadPool(static_cast<std::size_t>(n)); };
}

// Destroying a joinable std::thread terminates the program, so the listener has to be joined
// before Impl goes away.
FakeServer::~FakeServer() { stop(); }

void FakeServer::route(std::string method, std::string path_regex, FakeHandler h) {
    std::lock_guard lock(m->mu);
    for (auto &rt : m->routes) {
        if (rt.method == method && rt.pattern == path_regex) {
            // Replaced in place: the route keeps its position, and with it its priority among
            // overlapping patterns.
            rt.handler = std::move(h);
            return;
        }
    }
    // Compiled before path_regex is moved from; an invalid pattern throws std::regex_error here
    // and leaves the table unchanged.
    std::regex re(path_regex);
    m->routes.push_back({std::move(method), std::move(path_regex), std::move(re), std::move(h)});
}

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

void FakeServer::guard(FakeInterceptor f) {
    std::lock_guard lock(m->mu);
    // An empty function switches the guard off, since answer() tests it before the call.
    m->guard = std::move(f);
}

void FakeServer::clear_faults() {
    std::lock_guard lock(m->mu);
    m->scripts.clear();
    m->interceptors.clear();
}

void FakeServer::set_latency(double seconds) { m->latency = std::max(0.0, seconds); }

void FakeServer::set_recording(bool on) {
    std::lock_guard lock(m->mu);
    m->recording = on;
}

void FakeServer::start() {
    if (m->started)
        return;
    platform::init_sockets();
    m->port = m->server.bind_to_any_port("127.0.0.1");
    if (m->port <= 0)
        throw std::runtime_error("fake server: cannot bind 127.0.0.1");
    m->server.widen_backlog();
    m->started = true;
    // The loop below gives up after 2000 sleeps of 1 ms, about two seconds, and start() then
    // returns all the same.
    m->listener = std::thread([this] { m->server.listen_after_bind(); });
    // The socket already listens (connections queue in the backlog); wait for the accept loop
    // anyway so that is_running-style checks right after start() hold.
    for (int i = 0; i < 2000 && !m->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int FakeServer::port() const { return m->port; }

std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m->port); }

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

// Requests still in progress keep counting, so the new peak starts at their number and not at
// zero.
void FakeServer::reset_max_concurrent() { m->peak = m->in_flight.load(); }

void FakeServer::stop() {
    if (!m->started)
        return;
    {
        std::lock_guard lock(m->stop_mu);
        // Set under stop_mu so that a thread between its test of the flag and its sleep cannot
        // miss the notification. Delayed answers must wake before the join below, or it would last
        // as long as their delays.
        m->stopping = true;
    }
    m->stop_cv.notify_all();
    m->server.stop();
    if (m->listener.joinable())
        m->listener.join();
    m->started = false;
}

} // namespace morvelta::simulador

/*
 * Runs a real httplib server on a thread of its own and answers from queues that the test fills.
 * The constructor registers the routes, binds a free port and returns once the server is running,
 * so url() is usable right away. Handlers run on pool threads while the test reads the counters,
 * so the shared state is guarded by `m_mu`. Echoed and scripted requests pass through enter() and
 * leave(), which keep the counts; the redirect and big-body routes do not. A script has to be
 * queued before the request that should receive it.
 */
#pragma once
// A small HTTP server on 127.0.0.1 (port 0) for the net tests: scripted answers per path,
// slow answers that wake at stop, and counters of concurrent requests and connections.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <httplib.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morvelta::net::testing {

// The default values are also the answer given when a path's queue is empty.
struct Scripted {
    int status = 200;
    std::string body = "{\"ok\":true}";
    std::vector<std::pair<std::string, std::string>> headers;
    // Real milliseconds; an `ms` query parameter takes precedence.
    int delay_ms = 0;
};

class TestServer {
  public:
    TestServer() {
        // A paused handler keeps its thread, so the pool has to be larger than the number of slow
        // requests a test holds open at once. The server takes ownership of the pool.
        m_srv.new_task_queue = [] { return new httplib::ThreadPool(48); };
        // At this many requests the server closes a connection. A low limit would break up reused
        // connections and raise the figure of connections().
        m_srv.set_keep_alive_max_count(1000);
        m_srv.set_tcp_nodelay(true); // no Nagle wait between the header and body writes
        // Routes are tried in the order of registration, so the fixed paths must come before the
        // catch-all pattern at the end.
        m_srv.Get("/echo", [this](const httplib::Request &q, httplib::Response &r) { echo(q, r); });
        m_srv.Post("/echo",
                   [this](const httplib::Request &q, httplib::Response &r) { echo(q, r); });
        m_srv.Put("/echo", [this](const httplib::Request &q, httplib::Response &r) { echo(q, r); });
        m_srv.Get("/redirect", [](const httplib::Request &, httplib::Response &r) {
            r.set_header("X-First", "1");
            r.set_redirect("/echo?from=redirect", 302);
        });
        m_srv.Get("/loop", [](const httplib::Request &, httplib::Response &r) {
            r.set_redirect("/loop", 302);
        });
        m_srv.Get("/big", [](const httplib::Request &q, httplib::Response &r) {
            std::size_t n = std::stoul(q.get_param_value("n"));
            std::string body = "[";
            // The size is tested before each object is added, so the body passes `n` by at most
            // about one object; for n of 0 or 1 it is just "[]".
            for (std::size_t i = 0; body.size() < n; ++i) {
                if (i)
                    body += ',';
                body += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
                        "\"}";
            }
            body += "]";
            r.set_content(body, "application/json");
        });
        // Everything else: the path's script first, then 200 {"ok":true}, after `ms` (query).
        m_srv.Get(".*",
                  [this](const httplib::Request &q, httplib::Response &r) { scripted(q, r); });
        // Binding comes before the thread starts, so the port is known without any
        // synchronisation.
        m_port = m_srv.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_srv.listen_after_bind(); });
        // stop() needs a running server, so construction does not finish before the listener is
        // up.
        while (!m_srv.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestServer() { stop(); }

    // The paused handlers are woken first; otherwise the join would last until their delays ran
    // out. May be called again, as the destructor does after an explicit stop.
    void stop() {
        {
            // Changing the flag under the lock keeps a handler that has just tested it, but is not
            // yet waiting, from missing the notification.
            std::lock_guard lk(m_mu);
            m_stopping = true;
        }
        m_cv.notify_all();
        m_srv.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Appends, so several calls for one path build a single sequence.
    void script(const std::string &path, std::vector<Scripted> seq) {
        std::lock_guard lk(m_mu);
        for (auto &s : seq)
            m_scripts[path].push_back(std::move(s));
    }
    int hits(const std::string &path) const {
        std::lock_guard lk(m_mu);
        auto it = m_hits.find(path);
        return it == m_hits.end() ? 0 : it->second;
    }
    int max_concurrent() const {
        std::lock_guard lk(m_mu);
        return m_max_concurrent;
    }
    int concurrent() const {
        std::lock_guard lk(m_mu);
        return m_concurrent;
    }
    // Counts distinct pairs of client address and port: requests that reuse a connection add
    // nothing.
    std::size_t connections() const {
        std::lock_guard lk(m_mu);
        return m_peers.size();
    }
    /// The value of `name` in the last request to `path`.
    std::string last_header(const std::string &path, const std::string &name) const {
        std::lock_guard lk(m_mu);
        // The key is compared exactly, so `name` needs the same letter case as the client sent.
        auto it = m_last_headers.find(path + "|" + name);
        return it == m_last_headers.end() ? "" : it->second;
    }

  private:
    void enter(const httplib::Request &q) {
        std::lock_guard lk(m_mu);
        ++m_hits[q.path];
        ++m_concurrent;
        m_max_concurrent = std::max(m_max_concurrent, m_concurrent);
        m_peers.insert(q.remote_addr + ":" + std::to_string(q.remote_port));
        for (const auto &[k, v] : q.headers)
            m_last_headers[q.path + "|" + k] = v;
    }
    void leave() {
        std::lock_guard lk(m_mu);
        --m_concurrent;
    }
    // Waits `ms` or until the server stops.
    void pause(int ms) {
        std::unique_lock lk(m_mu);
        // The wait releases the mutex, so other requests and the counters carry on; the predicate
        // ignores spurious wake-ups.
        m_cv.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_stopping; });
    }

    void echo(const httplib::Request &q, httplib::Response &r) {
        enter(q);
        // One line per field in a fixed order; an absent header leaves its line empty.
        std::string out = q.method + "\n" + q.body + "\n" + q.get_header_value("Content-Type") +
                          "\n" + q.get_header_value("X-Token") + "\n" +
                          q.get_header_value("Authorization") + "\n" + q.get_param_value("from");
        r.set_header("X-Multi", "a");
        // set_header adds instead of replacing, so the client receives both values.
        r.set_header("X-Multi", "b");
        r.set_content(out, "text/plain");
        leave();
    }

    void scripted(const httplib::Request &q, httplib::Response &r) {
        enter(q);
        Scripted s;
        {
            // The answer is taken under the lock, so concurrent requests get different ones. The
            // lock must end before pause(), which takes the same non-recursive mutex.
            std::lock_guard lk(m_mu);
            auto &seq = m_scripts[q.path];
            if (!seq.empty()) {
                s = std::move(seq.front());
                seq.pop_front();
            }
        }
        int ms = s.delay_ms;
        if (q.has_param("ms"))
            ms = std::stoi(q.get_param_value("ms"));
        if (ms > 0)
            pause(ms);
        r.status = s.status;
        for (const auto &[k, v] : s.headers)
            r.set_header(k.c_str(), v);
        r.set_content(s.body, "application/json");
        leave();
    }

    httplib::Server m_srv;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::map<std::string, std::deque<Scripted>> m_scripts;
    std::map<std::string, int> m_hits;
    std::map<std::string, std::string> m_last_headers;
    std::set<std::string> m_peers;
    int m_concurrent = 0;
    int m_max_concurrent = 0;
};

} // namespace morvelta::net::testing

/*
 * Runs HTTP requests as coroutines on an Asio loop by driving libcurl's multi interface. A request
 * takes a permit from the limit, start configures an easy handle and adds it to the multi handle,
 * and libcurl then asks through callbacks for socket and timer waits. When a wait ends, action
 * tells libcurl, check_done collects what has finished, and finish posts the result to the waiting
 * coroutine. The maps, flags and timer are shared without locks, so a client must be used from the
 * thread that runs its loop. Calls into libcurl's socket action are made from loop handlers, never
 * from inside one of its callbacks.
 */
#include "net/http_client.h"

#include "common/text.h"
#include "net/network_errors.h"
#include "platform/socket.h"
#include "platform/socket_watch.h"

#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <cstdint>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace morvelta::net {

// ---------------------------------------------------------------------------------------------
// Headers

namespace {

// Compares without regard to case. The casts matter: tolower is undefined for a negative char,
// which bytes above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// Repeated names are kept as separate entries in arrival order, which get, get_all and get_joined
// rely on.
void Headers::add(std::string name, std::string value) {
    m_items.emplace_back(std::move(name), std::move(value));
}

// The first match wins when a name is repeated.
std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto &[k, v] : m_items)
        if (iequals(k, name))
            return v;
    return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto &[k, v] : m_items)
        if (iequals(k, name))
            out.push_back(v);
    return out;
}

// Two entries "a" and "b" under one name give "a, b". No match gives nullopt, while a header
// present with an empty value gives an empty string.
std::optional<std::string> Headers::get_joined(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto &[k, v] : m_items) {
        if (!iequals(k, name))
            continue;
        if (out)
            *out += ", " + v;
        else
            out = v;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The client

namespace {

constexpr long MAX_REDIRECTS = 20;

// The host name of the address the transfer was trying (after any redirect).
std::string host_of(CURL *easy) {
    // This pointer belongs to the easy handle and is not freed here; it must be used before the
    // handle is reset. The host `h` further down is a separate allocation and needs curl_free.
    char *url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url)
        return "";
    std::string host;
    if (CURLU *u = curl_url()) {
        char *h = nullptr;
        if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            host = h;
            curl_free(h);
        }
        curl_url_cleanup(u);
    }
    return host;
}
// A Content-Length beyond this is not trusted for reserving memory up front.
constexpr curl_off_t MAX_RESERVE = 512L * 1024 * 1024;

void global_init() {
    // Clients may be built on several threads, each with its own loop; the flag lets one of them
    // do the process-wide set-up while the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owners of libcurl's handles: each is freed once, whichever path drops it.
struct EasyCleanup {
    void operator()(CURL *e) const noexcept { curl_easy_cleanup(e); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
    void operator()(curl_slist *l) const noexcept { curl_slist_free_all(l); }
};
using HeaderSlist = std::unique_ptr<curl_slist, SlistFree>;

struct MultiCleanup {
    void operator()(CURLM *m) const noexcept { curl_multi_cleanup(m); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

// Appends `line` to `list`; curl_slist_append hands back the head, or null when out of memory
// (the list is then unchanged).
void append_header(HeaderSlist &list, const char *line) {
    curl_slist *head = curl_slist_append(list.get(), line);
    if (!head)
        throw std::bad_alloc();
    (void)list.release();
    // For a non-empty list `head` is the pointer the owner already held, so it had to be released
    // first: reset would otherwise free the very nodes being kept.
    list.reset(head);
}

// The completion handler of one transfer, type-erased (asio handlers are move-only).
struct Completion {
    virtual ~Completion() = default;
    virtual void complete(std::exception_ptr e, Response r) = 0;
};

// Stores the concrete handler behind Completion. `handler` is declared before `work` because the
// initialiser of `work` asks the stored handler for its executor.
template <class Handler> struct CompletionOf final : Completion {
    CompletionOf(Handler h, const asio::any_io_executor &ex)
        : handler(std::move(h)), work(asio::prefer(asio::get_associated_executor(handler, ex),
                                                   asio::execution::outstanding_work.tracked)) {}
    void complete(std::exception_ptr e, Response r) override {
        // Never resume the awaiting coroutine from inside libcurl: post it.
        auto ex = work;
        // The posted lambda owns the handler, the error and the response, so the Transfer and this
        // object may be destroyed as soon as complete returns. The handler is moved out, which
        // means complete may be called once.
        asio::post(ex, [h = std::move(handler), e, r = std::move(r)]() mutable {
            std::move(h)(e, std::move(r));
        });
    }
    Handler handler;
    asio::any_io_executor work; // keeps the loop running while the transfer is pending
};

// Everything one request needs while libcurl works on it. libcurl keeps raw pointers to this
// object, its request body, its header list and its error buffer, so it stays at one heap address
// and is freed after remove_easy has detached the handle.
struct Transfer {
    std::uint64_t id = 0;
    EasyHandle easy;
    HeaderSlist header_list;
    Request req;
    Response resp;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::exception_ptr sink_error; // what the body sink threw
    std::unique_ptr<Completion> completion;
    asio::cancellation_slot slot;
};

// One socket of libcurl's. It is shared with the handlers that wait on it, so it can outlive its
// entry in `watches`; `alive` then tells those handlers to do nothing.
struct Watch {
    Watch(const asio::any_io_executor &ex, curl_socket_t s) : sd(ex, s), fd(s) {}
    platform::SocketWatch sd; // watches curl's socket; released, never closed, by us
    curl_socket_t fd;
    // The CURL_POLL_ bits libcurl last asked for; 0 while it wants no events.
    int what = 0;
    // Set while a wait or a posted on_ready is outstanding for that direction, so arm does not
    // start a second one.
    bool reading = false, writing = false;
    bool alive = true;
};

// A zero timeout makes this a poll that does not block the loop.
bool ready_now(curl_socket_t fd, platform::SocketWait what) {
    return platform::wait_socket(fd, what, std::chrono::milliseconds(0));
}

// What a loop's registry needs of a client when the loop is torn down.
struct Abandonable {
    virtual ~Abandonable() = default;
    virtual void abandon_all() = 0;
};

} // namespace

// Timer, posted-timeout and cancellation handlers hold weak pointers to this object and do nothing
// once it is gone. Socket handlers hold a raw `this` and depend on Watch::alive instead.
struct HttpClient::Impl : Abandonable, std::enable_shared_from_this<Impl> {
    Impl(asio::any_io_executor ex, ClientOptions o);
    // The loop's registry exists since the constructor, so finding it again does not fail.
    ~Impl(); // NOLINT(bugprone-exception-escape)

    template <class Handler> void start(Request req, Handler handler);
    void finish(Transfer *t, CURLcode rc);
    void abort(std::uint64_t id);
    void abandon_all() override;
    static int socket_cb(CURL *, curl_socket_t s, int what, void *userp, void *);
    static int close_cb(void *userp, curl_socket_t s);
    void on_close(curl_socket_t s);
    static int timer_cb(CURLM *, long timeout_ms, void *userp);
    void remove_easy(Transfer *t);

    void on_socket(curl_socket_t s, int what);
    void arm(const std::shared_ptr<Watch> &w);
    void on_ready(const std::shared_ptr<Watch> &w, int dir);
    void set_timer(long ms);
    void stop_timer();
    void action(curl_socket_t s, int ev);
    void check_done();

    asio::any_io_executor ex;
    ClientOptions opts;
    std::shared_ptr<AsyncLimit> limit;
    asio::steady_timer timer;
    MultiHandle multi;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
    // Owns each started transfer until finish, abort or abandon_all takes it out. Requests still
    // waiting for a permit are not in here.
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
    // Ids are handed out in sequence rather than reused, so a late cancellation cannot hit a newer
    // transfer.
    std::uint64_t next_id = 1;
    std::size_t peak = 0;
    // libcurl reprograms its timer after nearly every action; each change of an Asio timer is
    // a timerfd syscall, so "now" is posted instead, and a later deadline than the pending one
    // is left to the pending wait (an early wake-up only makes curl say its timeout again).
    bool timer_waiting = false;
    // Meaningful while timer_waiting is true.
    std::chrono::steady_clock::time_point timer_deadline{};
    // Lets the handler of a replaced or stopped wait see that it is no longer the current one.
    std::uint64_t timer_generation = 0;
    bool timeout_posted = false;
    // Finished easy handles, reset and kept for the next requests (init is costly).
    std::vector<EasyHandle> idle_easies;
};

namespace {

// Knows every client of one loop, so that a loop torn down with transfers still pending
// (a process ending mid-job) frees their coroutines instead of leaking them.
class ClientRegistry : public asio::execution_context::service {
  public:
    using key_type = ClientRegistry;
    static inline asio::execution_context::id id;
    explicit ClientRegistry(asio::execution_context &ctx) : asio::execution_context::service(ctx) {}
    // Asio calls this when the execution context is torn down. Abandoning a client destroys
    // coroutine frames, and a frame may own another client whose destructor erases itself from
    // this set, so each round starts again from begin() and the entry is erased before the call.
    void shutdown() override {
        while (!clients.empty()) {
            auto *c = *clients.begin();
            clients.erase(clients.begin());
            c->abandon_all();
        }
    }
    std::set<Abandonable *> clients;
};

// use_service creates the registry on first use, which is the client's constructor; later calls
// find the same object.
ClientRegistry &registry_of(const asio::any_io_executor &ex) {
    return asio::use_service<ClientRegistry>(asio::query(ex, asio::execution::context));
}

size_t write_cb(char *data, size_t size, size_t n, void *userp) {
    auto *t = static_cast<Transfer *>(userp);
    // Without a sink the body is gathered in memory; with one, nothing is stored in the response
    // and the sink sees each chunk as it comes.
    if (!t->req.body_sink) {
        t->resp.body.append(data, size * n);
        return size * n;
    }
    // Any other count than the one handed over makes curl end the transfer (a write error).
    try {
        return t->req.body_sink(std::string_view(data, size * n)) ? size * n : 0;
    } catch (...) {
        // An exception must not travel through libcurl's C frames. It is kept here and finish
        // hands it to the caller in place of the write error; a sink that returns false leaves no
        // exception, so the caller gets a transport error.
        t->sink_error = std::current_exception();
        return 0;
    }
}

// libcurl calls this once per header line, including the status line and the blank line at the
// end, which has no colon and is skipped below.
size_t header_cb(char *data, size_t size, size_t n, void *userp) {
    auto *t = static_cast<Transfer *>(userp);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a redirect or a 100 Continue): keep only the last one's.
        t->resp.headers.clear();
        return size * n;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // An obsolete folded continuation of the previous header.
        auto &items = const_cast<HeaderList &>(t->resp.headers.items());
        if (!items.empty())
            items.back().second += " " + std::string(trim_view(line));
        return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return size * n;
    std::string_view name = trim_view(line.substr(0, colon));
    std::string_view value = trim_view(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
        // The length is just a hint for reserving. "1000" reserves 1000 + BODY_PADDING bytes; an
        // empty value, a non-digit or a number above MAX_RESERVE gives 0 and no reservation.
        // Checking the cap after each digit also keeps `len` from overflowing on a long run of
        // digits.
        curl_off_t len = 0;
        for (char c : value) {
            if (c < '0' || c > '9') {
                len = 0;
                break;
            }
            len = len * 10 + (c - '0');
            if (len > MAX_RESERVE) {
                len = 0;
                break;
            }
        }
        if (len > 0 && !t->req.body_sink)
            t->resp.body.reserve(static_cast<std::size_t>(len) + BODY_PADDING);
    }
    t->resp.headers.add(std::string(name), std::string(value));
    return size * n;
}

// curl_easy_setopt is variadic, so `v` must already have the type the option reads: hence 1L
// rather than 1, and the casts to long and curl_off_t at the calls. A refused option throws, which
// start turns into a failed request.
template <class T> void setopt(CURL *e, CURLoption o, T v) {
    CURLcode rc = curl_easy_setopt(e, o, v);
    if (rc != CURLE_OK)
        throw HttpTransportError(network_error_text(rc));
}

// Same typing rule as setopt. These errors leave the client's constructor, as there is no request
// yet to report them to.
template <class T> void msetopt(CURLM *m, CURLMoption o, T v) {
    CURLMcode rc = curl_multi_setopt(m, o, v);
    if (rc != CURLM_OK)
        throw std::runtime_error(curl_multi_strerror(rc));
}

bool has_header(const HeaderList &h, std::string_view name) {
    return std::any_of(h.begin(), h.end(), [&](const auto &p) { return iequals(p.first, name); });
}

} // namespace

// The static callbacks turn libcurl's user pointer back into the client. Returning 0 reports
// success; another value would be taken as an error.
int HttpClient::Impl::socket_cb(CURL *, curl_socket_t s, int what, void *userp, void *) {
    static_cast<Impl *>(userp)->on_socket(s, what);
    return 0;
}

int HttpClient::Impl::close_cb(void *userp, curl_socket_t s) {
    static_cast<Impl *>(userp)->on_close(s);
    return 0;
}

int HttpClient::Impl::timer_cb(CURLM *, long timeout_ms, void *userp) {
    static_cast<Impl *>(userp)->set_timer(timeout_ms);
    return 0;
}

HttpClient::Impl::Impl(asio::any_io_executor e, ClientOptions o)
    : ex(std::move(e)), opts(std::move(o)), timer(ex) {
    global_init();
    // max_in_flight counts requests, max_connections counts sockets. With 0 and 8 the limit is 8;
    // with 20 and 8, up to 20 transfers are handed to libcurl, which shares at most 8 connections
    // among them. A shared_limit replaces this number, so several clients can draw on the same
    // places.
    int in_flight = opts.max_in_flight > 0 ? opts.max_in_flight : opts.max_connections;
    limit = opts.shared_limit
                ? opts.shared_limit
                : std::make_shared<AsyncLimit>(static_cast<std::size_t>(std::max(1, in_flight)));
    multi.reset(curl_multi_init());
    if (!multi)
        throw std::runtime_error("curl_multi_init falhou");
    CURLM *m = multi.get();
    msetopt(m, CURLMOPT_SOCKETFUNCTION, socket_cb);
    msetopt(m, CURLMOPT_SOCKETDATA, this);
    msetopt(m, CURLMOPT_TIMERFUNCTION, timer_cb);
    msetopt(m, CURLMOPT_TIMERDATA, this);
    // At least 1, because libcurl reads 0 as no limit for the total and per-host caps.
    long cap = std::max(1, opts.max_connections);
    msetopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, cap);
    msetopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, cap);
    msetopt(m, CURLMOPT_MAXCONNECTS, cap);
    // Last step: if anything above throws, the destructor does not run, and the registry must not
    // be left with a pointer to a dead client.
    registry_of(ex).clients.insert(this);
}

HttpClient::Impl::~Impl() { // NOLINT(bugprone-exception-escape): see the declaration
    // Leaves the registry first, so a later shutdown of the loop cannot reach this object.
    registry_of(ex).clients.erase(this);
    abandon_all();
    idle_easies.clear();
    // Done by hand, not left to member destruction: that would destroy `watches` before `multi`,
    // while closing the pool still calls back into on_socket and on_close, which look sockets up
    // there.
    multi.reset(); // closes the pool; its sockets are unwatched through socket_cb
    for (auto &[fd, w] : watches) {
        // Handlers still queued hold a raw pointer to this client; seeing alive == false, on_ready
        // returns before using it.
        w->alive = false;
        w->sd.release();
    }
    watches.clear();
}

// Ends in one of two ways: the transfer is entered in `transfers`, or a set-up error is posted to
// the handler through its completion. Set-up errors are not thrown at the caller.
template <class Handler> void HttpClient::Impl::start(Request req, Handler handler) {
    auto t = std::make_unique<Transfer>();
    t->id = next_id++;
    t->req = std::move(req);
    // Read before the handler is moved into the completion on the next line.
    auto slot = asio::get_associated_cancellation_slot(handler);
    t->completion = std::make_unique<CompletionOf<Handler>>(std::move(handler), ex);
    // Stays valid after `t` is moved into the map, since the map takes over the same heap object.
    // libcurl stores this address for its callbacks and check_done gets it back.
    Transfer *tp = t.get();
    try {
        // An idle handle was reset when it was put away, so every option is set again below,
        // whether the handle is new or reused.
        if (!idle_easies.empty()) {
            tp->easy = std::move(idle_easies.back());
            idle_easies.pop_back();
        } else {
            tp->easy.reset(curl_easy_init());
        }
        if (!tp->easy)
            throw HttpTransportError("curl_easy_init falhou");
        CURL *e = tp->easy.get();
        const Request &r = tp->req;
        setopt(e, CURLOPT_PRIVATE, tp);
        setopt(e, CURLOPT_URL, r.url.c_str());
        setopt(e, CURLOPT_NOSIGNAL, 1L);
        setopt(e, CURLOPT_CLOSESOCKETFUNCTION, close_cb);
        setopt(e, CURLOPT_CLOSESOCKETDATA, this);
        setopt(e, CURLOPT_ERRORBUFFER, tp->errbuf);
        setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
        setopt(e, CURLOPT_WRITEDATA, tp);
        setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
        setopt(e, CURLOPT_HEADERDATA, tp);
        // Covers the whole transfer. 0.5 s gives 500 ms; 0.0004 s would truncate to 0, which
        // libcurl takes as no time limit, so the minimum is 1 ms.
        setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(r.timeout_s * 1000.0)));
        setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
        setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        // Together with the next line this keeps both the first address and any redirect target to
        // HTTP, so a redirect to another scheme fails.
        setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Not brotli: servers compress it slowly enough to become the bottleneck of a bulk read.
        if (opts.compressed)
            setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        if (!opts.user_agent.empty())
            setopt(e, CURLOPT_USERAGENT, opts.user_agent.c_str());
        if (r.basic_auth) {
            setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            setopt(e, CURLOPT_USERNAME, r.basic_auth->user.c_str());
            setopt(e, CURLOPT_PASSWORD, r.basic_auth->password.c_str());
        }
        if (r.method == "GET") {
            setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            // HEAD has its own option: as a custom method name, libcurl would wait for a body that
            // does not come.
            setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            if (r.method == "POST")
                setopt(e, CURLOPT_POST, 1L);
            else
                setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            // The explicit size lets a body contain zero bytes. POSTFIELDS does not copy the data,
            // so it points into tp->req, which lives as long as the transfer. It also selects
            // POST, and for other methods CUSTOMREQUEST replaces the name sent.
            setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            setopt(e, CURLOPT_POSTFIELDS, r.body.c_str());
        }
        for (const auto &[k, v] : r.headers) {
            // The special form is needed because libcurl reads "Name:" with nothing after it as an
            // order to leave that header out.
            std::string line = v.empty() ? k + ";" : k + ": " + v; // "Name;" sends it empty
            append_header(tp->header_list, line.c_str());
        }
        if (!r.body.empty() && !has_header(r.headers, "Expect")) {
            // No 100-continue round trip before a body.
            append_header(tp->header_list, "Expect:");
        }
        // libcurl keeps the pointer and does not copy the list, so the list stays in the Transfer
        // until remove_easy. It is set once all lines are appended, because the head is null until
        // the first one.
        if (tp->header_list)
            setopt(e, CURLOPT_HTTPHEADER, tp->header_list.get());
        // Adding the handle makes libcurl ask for a timeout through timer_cb. set_timer posts or
        // waits and never calls action directly, so the transfer cannot finish before it is
        // entered in `transfers` below.
        CURLMcode mrc = curl_multi_add_handle(multi.get(), e);
        if (mrc != CURLM_OK)
            throw HttpTransportError(curl_multi_strerror(mrc));
    } catch (...) {
        // A handle that failed half-way through its set-up is not reused.
        tp->easy.reset();
        tp->header_list.reset();
        // Complete moves the handler into a posted task, so `t` can be destroyed on return and the
        // coroutine resumes later from the loop.
        tp->completion->complete(std::current_exception(), Response{});
        return;
    }
    // Assigned after the set-up has succeeded, so a failed start leaves nothing in the slot. The
    // lambda carries the id and a weak pointer, not `tp`, and so does no harm if it fires late.
    if (slot.is_connected()) {
        tp->slot = slot;
        slot.assign([w = weak_from_this(), id = tp->id](asio::cancellation_type) {
            if (auto self = w.lock())
                self->abort(id);
        });
    }
    transfers.emplace(tp->id, std::move(t));
    peak = std::max(peak, transfers.size());
}

// Detaches a transfer from cancellation and from libcurl. The order counts: the handle leaves the
// multi first, then it is reset or freed, and the header list it pointed to goes last.
void HttpClient::Impl::remove_easy(Transfer *t) {
    if (t->slot.is_connected())
        t->slot.clear();
    if (t->easy) {
        curl_multi_remove_handle(multi.get(), t->easy.get());
        // Keeps as many idle handles as there may be connections, at least one. curl_easy_reset
        // drops the options, and with them the pointers into this Transfer; open connections stay
        // in the multi handle's pool.
        if (idle_easies.size() < static_cast<std::size_t>(std::max(1, opts.max_connections))) {
            curl_easy_reset(t->easy.get());
            idle_easies.push_back(std::move(t->easy));
        } else {
            t->easy.reset();
        }
    }
    t->header_list.reset();
}

// Turns libcurl's result into a Response or an exception. CURLE_OK means that an answer arrived,
// whatever its status: a 404 is delivered as a Response, not as an error.
void HttpClient::Impl::finish(Transfer *t, CURLcode rc) {
    std::exception_ptr err;
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        t->resp.status = static_cast<int>(status);
        char *url = nullptr;
        if (curl_easy_getinfo(t->easy.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            t->resp.url = url;
        // Grows the capacity, not the size: a body of 1000 bytes still reports 1000 but has room
        // for BODY_PADDING more.
        t->resp.body.reserve(t->resp.body.size() + BODY_PADDING);
    } else if (t->sink_error) {
        err = t->sink_error;
    } else {
        // The user reads this text (connection test, exhausted reads): Portuguese, by code.
        const std::string host = host_of(t->easy.get());
        // Host and text are taken while the handle is intact; remove_easy resets it, and the
        // effective address is lost.
        std::string text = network_error_text(rc, host);
        if (rc == CURLE_OPERATION_TIMEDOUT)
            err = std::make_exception_ptr(HttpTimeoutError(text));
        else if (rc == CURLE_COULDNT_RESOLVE_HOST)
            err = std::make_exception_ptr(HttpHostNotResolvedError(text, host));
        else
            err = std::make_exception_ptr(HttpTransportError(text));
    }
    remove_easy(t);
    // Leaves the map before completing, while `node` keeps the Transfer alive to the end of the
    // function.
    auto node = transfers.extract(t->id);
    // With no transfer left, a pending timer wait would keep the loop's run() from returning, for
    // instance in fetch_blocking.
    if (transfers.empty())
        stop_timer();
    // On an error the partly received response is dropped.
    node.mapped()->completion->complete(err, err ? Response{} : std::move(node.mapped()->resp));
}

// Reached from the cancellation slot. The id is taken by value because remove_easy clears the
// slot, and with it the lambda that made this call.
void HttpClient::Impl::abort(std::uint64_t id) {
    auto it = transfers.find(id);
    // Already finished or abandoned: its completion has been dealt with and must not be called
    // again.
    if (it == transfers.end())
        return;
    auto node = transfers.extract(it);
    remove_easy(node.mapped().get());
    if (transfers.empty())
        stop_timer();
    node.mapped()->completion->complete(
        std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)), Response{});
}

void HttpClient::Impl::abandon_all() {
    // Handlers are destroyed, not called: the loop is going away (or the client is misused).
    std::vector<std::unique_ptr<Completion>> dropped;
    // Completions are set aside rather than destroyed in this loop: destroying one destroys a
    // coroutine frame, whose destructors may call back into this client while `transfers` is being
    // walked.
    for (auto &[id, t] : transfers) {
        remove_easy(t.get());
        dropped.push_back(std::move(t->completion));
    }
    transfers.clear();
    stop_timer();
    // Last, with the map empty and the timer stopped, because a destroyed frame may own this
    // client; no member is used after it.
    dropped.clear();
}

// Called by libcurl whenever the events it wants on a socket change. It records the wish and
// leaves the waiting to arm.
void HttpClient::Impl::on_socket(curl_socket_t s, int what) {
    auto it = watches.find(s);
    if (what == CURL_POLL_REMOVE) {
        // An idle kept-alive connection: its watch stays (waits cancelled) until libcurl
        // closes the socket through close_cb, so watching it again reuses it.
        if (it == watches.end())
            return;
        it->second->what = 0;
        it->second->sd.cancel();
        return;
    }
    std::shared_ptr<Watch> w;
    if (it == watches.end()) {
        w = std::make_shared<Watch>(ex, s);
        watches.emplace(s, w);
    } else {
        w = it->second;
    }
    w->what = what;
    arm(w);
}

// libcurl closes its sockets here: a watched one through its watch.
void HttpClient::Impl::on_close(curl_socket_t s) {
    auto it = watches.find(s);
    if (it == watches.end()) {
        platform::close_only(s);
        return;
    }
    auto w = it->second;
    watches.erase(it);
    // The system may give the same number to the next socket at once. Handlers still queued for
    // the old one hold this Watch, see the flag, and so do not report events on the new socket.
    w->alive = false;
    w->sd.close();
}

// The reactor is edge-triggered and libcurl expects level-triggered readiness, so before
// waiting for a new edge we look whether the socket is ready already.
void HttpClient::Impl::arm(const std::shared_ptr<Watch> &w) {
    // Reading and writing are tracked apart, so a socket wanted for both gets one wait per
    // direction.
    if ((w->what & CURL_POLL_IN) && !w->reading) {
        w->reading = true;
        // Posted even when ready: arm can run inside libcurl's socket callback, where calling
        // curl_multi_socket_action again is not allowed.
        if (ready_now(w->fd, platform::SocketWait::Read))
            asio::post(ex, [this, w] { on_ready(w, CURL_CSELECT_IN); });
        else
            w->sd.async_wait(platform::SocketWait::Read, [this, w](const asio::error_code &ec) {
                if (ec)
                    w->reading = false;
                else
                    on_ready(w, CURL_CSELECT_IN);
            });
    }
    if ((w->what & CURL_POLL_OUT) && !w->writing) {
        w->writing = true;
        if (ready_now(w->fd, platform::SocketWait::Write))
            asio::post(ex, [this, w] { on_ready(w, CURL_CSELECT_OUT); });
        else
            w->sd.async_wait(platform::SocketWait::Write, [this, w](const asio::error_code &ec) {
                if (ec)
                    w->writing = false;
                else
                    on_ready(w, CURL_CSELECT_OUT);
            });
    }
}

// Runs only while `w` is alive, which implies the client is: its destructor kills every watch.
void HttpClient::Impl::on_ready(const std::shared_ptr<Watch> &w, int dir) {
    (dir == CURL_CSELECT_IN ? w->reading : w->writing) = false;
    if (!w->alive)
        return;
    // libcurl may have changed its wishes between the wait and this call; an event it no longer
    // wants is not reported.
    int want = dir == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (w->what & want)
        action(w->fd, dir);
    // action may have closed this socket through on_close. If not, arm waits again for whatever
    // `what` now holds.
    if (w->alive)
        arm(w);
}

void HttpClient::Impl::set_timer(long ms) {
    if (ms < 0) {
        // While transfers run, a pending wait may as well fire (harmless: curl re-arms what it
        // needs); without any it must go, or it would hold the loop open.
        if (transfers.empty())
            stop_timer();
        return;
    }
    // Several requests for "now" share one posted action.
    if (ms == 0) {
        if (!timeout_posted) {
            timeout_posted = true;
            asio::post(ex, [w = weak_from_this()] {
                if (auto self = w.lock()) {
                    // Cleared before action, because libcurl may ask for another immediate timeout
                    // during that call and it has to be posted.
                    self->timeout_posted = false;
                    self->action(CURL_SOCKET_TIMEOUT, 0);
                }
            });
        }
        return;
    }
    // With a wait due in 200 ms, a request for 500 ms changes nothing, while one for 50 ms
    // replaces it.
    auto when = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (timer_waiting && timer_deadline <= when)
        return;
    timer_waiting = true;
    timer_deadline = when;
    // Setting a new expiry cancels the old wait, but its handler still runs later. If wait 4 is
    // replaced by wait 5, handler 4 finds a different generation and leaves timer_waiting set for
    // wait 5.
    std::uint64_t gen = ++timer_generation;
    timer.expires_at(when);
    timer.async_wait([w = weak_from_this(), gen](const asio::error_code &ec) {
        auto self = w.lock();
        if (!self)
            return;
        if (gen == self->timer_generation)
            self->timer_waiting = false;
        if (!ec)
            self->action(CURL_SOCKET_TIMEOUT, 0);
    });
}

void HttpClient::Impl::stop_timer() {
    if (!timer_waiting)
        return;
    timer_waiting = false;
    ++timer_generation;
    timer.cancel();
}

// Reports one event, or a timeout with CURL_SOCKET_TIMEOUT, and then collects results, since any
// such call can finish transfers. It must not be called from within a libcurl callback.
void HttpClient::Impl::action(curl_socket_t s, int ev) {
    int running = 0;
    curl_multi_socket_action(multi.get(), s, ev, &running);
    check_done();
}

void HttpClient::Impl::check_done() {
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        // Copied before finish, because removing the easy handle invalidates `msg`.
        CURLcode rc = msg->data.result;
        Transfer *t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        if (t)
            finish(t, rc);
    }
}

// ---------------------------------------------------------------------------------------------

HttpClient::HttpClient(asio::any_io_executor ex, ClientOptions opts)
    : m(std::make_shared<Impl>(std::move(ex), std::move(opts))) {}

HttpClient::~HttpClient() = default;

// `impl` is a raw pointer, so the client must stay alive until this coroutine has ended.
asio::awaitable<Response> HttpClient::send(Impl *impl, std::unique_ptr<Request> req) {
    // Held in the coroutine frame until the response or the exception is delivered, so the place
    // is given back on success, failure and cancellation alike.
    AsyncLimit::Permit permit = co_await impl->limit->acquire();
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::exception_ptr, Response)>(
        [impl](auto handler, std::unique_ptr<Request> r) {
            // The async_initiate call suspends the coroutine; the completion kept by start resumes
            // it.
            impl->start(std::move(*r), std::move(handler));
        },
        asio::use_awaitable, std::move(req));
}

// Plain functions that hand the request to the coroutine on the heap: GCC 12 miscopies braced
// aggregate temporaries passed by value to coroutines.
asio::awaitable<Response> HttpClient::request(Request req) {
    return send(m.get(), std::make_unique<Request>(std::move(req)));
}

asio::awaitable<Response> HttpClient::get(std::string url, HeaderList headers, double timeout_s) {
    auto r = std::make_unique<Request>();
    r->url = std::move(url);
    r->headers = std::move(headers);
    r->timeout_s = timeout_s;
    return send(m.get(), std::move(r));
}

asio::awaitable<Response> HttpClient::post(std::string url, std::string body,
                                           std::string content_type, HeaderList headers,
                                           double timeout_s) {
    auto r = std::make_unique<Request>();
    r->method = "POST";
    r->url = std::move(url);
    r->headers = std::move(headers);
    // A Content-Type among the caller's headers wins, in any letter case. If neither is given,
    // libcurl sends its own default for a POST.
    if (!content_type.empty() && !has_header(r->headers, "Content-Type"))
        r->headers.emplace_back("Content-Type", std::move(content_type));
    r->body = std::move(body);
    r->timeout_s = timeout_s;
    return send(m.get(), std::move(r));
}

// Counts started transfers, not requests queued for a permit.
std::size_t HttpClient::active_transfers() const { return m->transfers.size(); }
std::size_t HttpClient::peak_transfers() const { return m->peak; }
const ClientOptions &HttpClient::options() const { return m->opts; }
asio::any_io_executor HttpClient::get_executor() const { return m->ex; }

// Runs one request on a private loop and blocks the calling thread until it ends.
Response fetch_blocking(Request req, ClientOptions opts) {
    asio::io_context io;
    std::optional<Response> out;
    std::exception_ptr err;
    {
        // The inner scope destroys the client before `io`, whose registry its destructor needs,
        // and before the result is used.
        HttpClient client(io.get_executor(), std::move(opts));
        asio::co_spawn(io, client.request(std::move(req)), [&](std::exception_ptr e, Response r) {
            err = e;
            out = std::move(r);
        });
        // Returns once nothing is pending: finish stops the timer and idle sockets have their
        // waits cancelled.
        io.run();
    }
    if (err)
        std::rethrow_exception(err);
    // Reached when there was no error, in which case the handler has filled `out`.
    return std::move(*out);
}

} // namespace morvelta::net

#include "server/local_server.h"

#include "common/calendar_time.h"
#include "common/errors.h"
#include "common/request_log.h"
#include "common/text.h"
#include "platform/socket.h"
#include "server/detail/connection.h"
#include "server/guards.h"
#include "store/db.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <httplib.h>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>

namespace morvelta::server {

PortInUseError::PortInUseError(int port)
    : std::runtime_error("Nao foi possivel abrir a porta " + std::to_string(port) +
                         " em 127.0.0.1: ela ja esta em uso (outro Morvelta aberto?) ou nao "
                         "pode ser usada. Feche o programa que a ocupa ou escolha outra porta "
                         "com --port."),
      m_port(port) {}

namespace {

const char *method_name(Method m) {
    switch (m) {
    case Method::Get:
        return "GET";
    case Method::Post:
        return "POST";
    case Method::Put:
        return "PUT";
    case Method::Delete:
        return "DELETE";
    }
    return "";
}

bool changes_state(const std::string &method) {
    return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

bool content_type_is(const httplib::Request &req, std::string_view expected) {
    const std::string ct = req.get_header_value("Content-Type");
    return ascii_lower(trim(std::string_view(ct).substr(0, ct.find(';')))) == expected;
}

std::string current_exception_type() {
    const std::type_info *t = abi::__cxa_current_exception_type();
    if (t == nullptr)
        return "desconhecida";
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(
        abi::__cxa_demangle(t->name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : t->name();
}

void print_failure(const httplib::Request &req, const std::string &what) {
    std::string line = "Erro interno em " + req.method + " " + req.path + ": " +
                       current_exception_type() + ": " + what + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// 127.0.0.1 - - [20/Dec/2026 21:05:03] "GET /api/job/1a2b3c4d HTTP/1.1" 200 -
std::string log_line(const httplib::Request &req, const httplib::Response &res) {
    std::time_t now = std::time(nullptr);
    const std::tm tm = local_tm(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d/%b/%Y %H:%M:%S", &tm);
    const std::string &target = req.target.empty() ? req.path : req.target;
    return req.remote_addr + " - - [" + stamp + "] \"" + req.method + " " + target + " " +
           req.version + "\" " + std::to_string(res.status) + " -";
}

void apply(const Response &from, httplib::Response &to) {
    to.status = from.status;
    for (const auto &[k, v] : from.headers)
        to.set_header(k, v);
    to.set_content(from.body, from.content_type.c_str());
}

Json error_body(const ExpectedError &e) {
    Json j{{"error", e.mensagem()}};
    if (!e.motivo().empty())
        j["motivo"] = e.motivo();
    return j;
}

// The Content-Length of `req`: 0 when absent, nothing when a value is not a decimal number or
// two values differ (the body's end would be in doubt); a number too large for 64 bits is
// beyond every limit.
std::optional<std::uint64_t> announced_length(const httplib::Request &req) {
    const std::size_t count = req.get_header_value_count("Content-Length");
    std::optional<std::uint64_t> length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string v = trim(req.get_header_value("Content-Length", i));
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (v.empty() || end != v.data() + v.size() ||
            (ec != std::errc() && ec != std::errc::result_out_of_range))
            return std::nullopt;
        if (ec == std::errc::result_out_of_range)
            n = UINT64_MAX;
        if (i > 0 && n != *length)
            return std::nullopt;
        length = n;
    }
    return length;
}

// A request without Content-Length and Transfer-Encoding has no body (RFC 9112, 6.3); the
// library would read one until the client gives up.
bool has_body(const httplib::Request &req) {
    return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

// A database that is busy (`busy`), or that cannot be written: read-only, or a full disk.
Response db_unavailable(bool busy) {
    if (busy)
        return Response::error(
            "O banco de dados do Morvelta esta ocupado por outro programa (outra copia do "
            "Morvelta aberta?). Aguarde alguns segundos e tente de novo; se continuar, feche as "
            "outras copias do Morvelta.",
            503);
    return Response::error(
        "O banco de dados do Morvelta esta somente para leitura. Verifique se a pasta de dados "
        "do Morvelta permite gravacao e se o disco tem espaco livre, e tente de novo.",
        503);
}

Response too_large(std::size_t limit) {
    return Response::error("Requisicao grande demais: o limite e de " +
                               std::to_string(limit / (1024 * 1024)) + " MB",
                           413);
}

struct CompiledRoute {
    Route route;
    std::regex re;
};

} // namespace

struct LocalServer::Impl {
    ServerLimits limits;
    detail::LimitedServer http;
    std::vector<CompiledRoute> routes;
    int port = 0;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> listen_called{false};
    std::atomic<bool> listen_ended{false};

    Impl(std::vector<Route> table, const ServerLimits &l) : limits(l), http(limits) {
        platform::init_sockets();
        for (auto &r : table) {
            std::regex re(r.pattern);
            routes.push_back({std::move(r), std::move(re)});
        }
        // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second process bind
        // the same port silently instead of failing.
        http.set_socket_options([](socket_t sock) { platform::set_reuse_address(sock); });
        http.set_payload_max_length(MAX_BODY_BYTES);
        // Only for the Keep-Alive header the library writes; the connection layer keeps time.
        http.set_keep_alive_timeout(std::max<time_t>(
            1, std::chrono::duration_cast<std::chrono::seconds>(limits.keep_alive_idle).count()));
        // The page may not be framed by another site (it can delete clients), nor its answers
        // read as another type, nor its address sent on.
        http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                  {"X-Frame-Options", "DENY"},
                                  {"Content-Security-Policy", "frame-ancestors 'none'"},
                                  {"Referrer-Policy", "no-referrer"}});
        http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            return guard(req, res);
        });
        auto dispatch_all = [this](const httplib::Request &req, httplib::Response &res) {
            dispatch(req, res);
        };
        // Bodies are read here rather than by the library, which has no limit for a chunked
        // body and reads a body without length until the client gives up.
        auto dispatch_with_body = [this](const httplib::Request &req, httplib::Response &res,
                                         const httplib::ContentReader &reader) {
            read_body_and_dispatch(req, res, reader);
        };
        http.Get(".*", dispatch_all);
        http.Post(".*", dispatch_with_body);
        http.Put(".*", dispatch_with_body);
        http.Delete(".*", dispatch_with_body);
        http.Patch(".*", dispatch_with_body);
        http.Options(".*", dispatch_all);
        http.set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request &, httplib::Response &res) {
                return fill_empty_error(res);
            }));
        http.set_logger([](const httplib::Request &req, const httplib::Response &res) {
            write_request_log(log_line(req, res));
        });
    }

    // Runs before the body is read: a request for a foreign Host, or a cross-site request that
    // would change state, is refused without reading it.
    httplib::Server::HandlerResponse guard(const httplib::Request &req, httplib::Response &res) {
        if (!host_permitido(req.get_header_value("Host"), port)) {
            apply(
                Response::error("Acesso recusado: abra o Morvelta pelo endereco http://127.0.0.1:" +
                                    std::to_string(port),
                                403),
                res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (changes_state(req.method) &&
            !origem_permitida(req.get_header_value("Origin"),
                              req.get_header_value("Sec-Fetch-Site"), port)) {
            apply(Response::error("Requisicao de outro site recusada", 403), res);
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::optional<std::uint64_t> length = announced_length(req);
        if (!length) {
            apply(Response::error("Content-Length invalido", 400), res);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A body announced over the limit is refused before it is read (the library would
        // read and discard all of it first).
        if (*length > MAX_BODY_BYTES) {
            apply(too_large(MAX_BODY_BYTES), res);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    static httplib::Server::HandlerResponse fill_empty_error(httplib::Response &res) {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        switch (detail::current_head_refusal()) {
        case detail::HeadRefusal::TooLarge:
            apply(Response::text("Cabecalhos da requisicao grandes demais", 431), res);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        case detail::HeadRefusal::Timeout:
            apply(Response::text("A requisicao demorou demais para chegar", 408), res);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        case detail::HeadRefusal::None:
            break;
        }
        if (res.status == 413) {
            apply(too_large(MAX_BODY_BYTES), res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (res.status == 400) {
            apply(Response::text("Requisicao invalida", 400), res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // Reads the body of `req` (none without Content-Length and Transfer-Encoding; the form's
    // parts for a multipart form), at most MAX_BODY_BYTES of it whatever its framing, and
    // dispatches the request with it. The library stops reading as soon as a part is refused.
    void read_body_and_dispatch(const httplib::Request &head, httplib::Response &res,
                                const httplib::ContentReader &reader) {
        httplib::Request req = head;
        if (has_body(head)) {
            std::size_t total = 0;
            bool over_limit = false;
            // Every byte read counts, framing included: a form of empty parts is all
            // boundaries and part headers.
            auto within_limit = [&] {
                if (total > MAX_BODY_BYTES || detail::current_body_bytes() > MAX_BODY_BYTES)
                    over_limit = true;
                return !over_limit;
            };
            auto take = [&](std::string *into, const char *data, std::size_t n) {
                total += n;
                if (!within_limit())
                    return false;
                if (into != nullptr)
                    into->append(data, n);
                return true;
            };
            bool read = false;
            if (head.is_multipart_form_data()) {
                // Only the first part of a name is ever read (`form_part`): a repeated name's
                // content is counted and dropped, so many parts cost no memory of their own.
                std::string *part = nullptr;
                read = reader(
                    [&](const httplib::MultipartFormData &file) {
                        if (!within_limit())
                            return false;
                        part = req.files.count(file.name) != 0
                                   ? nullptr
                                   : &req.files.emplace(file.name, file)->second.content;
                        return true;
                    },
                    [&](const char *data, std::size_t n) { return take(part, data, n); });
            } else {
                read = reader(
                    [&](const char *data, std::size_t n) { return take(&req.body, data, n); });
            }
            if (!read) {
                if (over_limit)
                    apply(too_large(MAX_BODY_BYTES), res);
                else
                    apply(Response::text("Requisicao invalida", 400), res);
                res.set_header("Connection", "close");
                return;
            }
        }
        dispatch(req, res);
    }

    void dispatch(const httplib::Request &req, httplib::Response &res) {
        const std::string method = req.method == "HEAD" ? "GET" : req.method;
        std::string allowed;
        for (const auto &cr : routes) {
            std::smatch m;
            if (!std::regex_match(req.path, m, cr.re))
                continue;
            if (method != method_name(cr.route.method)) {
                if (allowed.find(method_name(cr.route.method)) == std::string::npos)
                    allowed +=
                        std::string(allowed.empty() ? "" : ", ") + method_name(cr.route.method);
                continue;
            }
            std::vector<std::string> params;
            for (std::size_t i = 1; i < m.size(); ++i)
                params.push_back(m[i].str());
            run(cr.route, req, std::move(params), res);
            return;
        }
        if (!allowed.empty()) {
            apply(Response::text("Metodo nao permitido", 405), res);
            res.set_header("Allow", allowed);
            return;
        }
        apply(Response::text("Nao encontrado", 404), res);
    }

    static void internal_error(const httplib::Request &req, const std::string &what,
                               httplib::Response &res) {
        print_failure(req, what);
        apply(Response::text("Erro interno do servidor", 500), res);
    }

    // The one place where answers come from failures: expected ones become their status with
    // `error` (and `motivo`); anything else is the generic 500, its description on standard
    // error, and the server goes on.
    static void run(const Route &route, const httplib::Request &req,
                    std::vector<std::string> params, httplib::Response &res) {
        try {
            Json body;
            bool has_json = false;
            if (route.body == Body::Json) {
                if (!content_type_is(req, "application/json")) {
                    apply(Response::error(
                              "Envie os dados como JSON (Content-Type: application/json)", 415),
                          res);
                    return;
                }
                if (req.body.size() > MAX_JSON_BODY_BYTES) {
                    apply(too_large(MAX_JSON_BODY_BYTES), res);
                    return;
                }
                try {
                    body = Json::parse(req.body);
                } catch (const Json::parse_error &) {
                    apply(Response::error("JSON invalido no corpo da requisicao", 400), res);
                    return;
                }
                if (!body.is_object()) {
                    apply(Response::error("O corpo da requisicao deve ser um objeto JSON", 400),
                          res);
                    return;
                }
                has_json = true;
            } else if (route.body == Body::Form && !req.is_multipart_form_data()) {
                apply(Response::error("Envie os dados como formulario (multipart/form-data)", 415),
                      res);
                return;
            }
            Request adapter(req, std::move(params), has_json ? &body : nullptr);
            apply(route.handler(adapter), res);
        } catch (const ExpectedError &e) {
            apply(Response::json(error_body(e), e.http_status()), res);
        } catch (const store::DbError &e) {
            // Another process holding the database, or a database that cannot be written, is
            // the user's to mend: the answer says so.
            if (e.busy() || e.read_only() || e.full())
                apply(db_unavailable(e.busy()), res);
            else
                internal_error(req, e.what(), res);
        } catch (const std::system_error &e) {
            // A full disk under a file the route writes is the user's to mend too.
            if (e.code() == std::errc::no_space_on_device)
                apply(db_unavailable(false), res);
            else
                internal_error(req, e.what(), res);
        } catch (const std::exception &e) {
            internal_error(req, e.what(), res);
        } catch (...) {
            internal_error(req, "falha sem descricao", res);
        }
    }
};

LocalServer::LocalServer(std::vector<Route> routes, const ServerLimits &limits)
    : m_impl(std::make_unique<Impl>(std::move(routes), limits)) {}

LocalServer::~LocalServer() { stop(); }

int LocalServer::bind(int port) {
    if (port == 0) {
        int bound = m_impl->http.bind_to_any_port("127.0.0.1");
        if (bound <= 0)
            throw PortInUseError(port);
        m_impl->port = bound;
    } else {
        if (!m_impl->http.bind_to_port("127.0.0.1", port))
            throw PortInUseError(port);
        m_impl->port = port;
    }
    m_impl->http.raise_backlog();
    return m_impl->port;
}

void LocalServer::listen() {
    // Marked before the stop request is read, and stop() marks its request before it reads this
    // mark: whichever comes second sees the other, so no stop is lost.
    m_impl->listen_called = true;
    if (!m_impl->stop_requested) {
        m_impl->http.start_connections();
        m_impl->http.listen_after_bind();
        m_impl->http.stop_connections();
    }
    m_impl->listen_ended = true;
}

void LocalServer::stop() {
    if (!m_impl)
        return;
    m_impl->stop_requested = true;
    // Before listen: it will see the request and not serve.
    if (!m_impl->listen_called)
        return;
    // The library's own stop is lost when its loop has not started yet; wait for the loop.
    while (!m_impl->http.is_running() && !m_impl->listen_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_impl->http.stop();
}

int LocalServer::port() const { return m_impl->port; }

} // namespace morvelta::server

#pragma once
// The route layer's own view of HTTP: a request adapter, an answer and the route table entry.
// Only src/server/ sees cpp-httplib; handlers see these types.

#include "model/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
}

namespace morvelta::server {

/// One file part of a multipart form.
struct FormFile {
    std::string filename;
    std::string content_type;
    std::string content;
};

/// A request as a handler sees it. Path parameters are the route pattern's capture groups, in
/// order, already percent-decoded.
class Request {
  public:
    Request(const httplib::Request &req, std::vector<std::string> params, const Json *body);

    const std::string &method() const;
    const std::string &path() const;
    /// The `i`-th capture of the route pattern (0-based).
    const std::string &param(std::size_t i) const;
    /// The `i`-th capture as a decimal integer; nothing when it does not fit 64 bits (patterns
    /// for "cid" and "conta_id" admit digits only).
    std::optional<std::int64_t> int_param(std::size_t i) const;
    /// The query value of `key`; empty text when absent.
    std::string query(const std::string &key) const;
    bool has_query(const std::string &key) const;
    /// The header `key` (case-insensitive); empty text when absent.
    std::string header(const std::string &key) const;
    const std::string &body() const;
    /// The JSON object of the body; only on routes declared with `Body::Json`.
    const Json &json() const;
    /// The peer address of the connection ("127.0.0.1", "::1", ...).
    const std::string &remote_addr() const;
    /// The port on which the request arrived (0 when the server does not tell).
    int local_port() const;
    /// A multipart file part by field name, if present.
    std::optional<FormFile> form_file(const std::string &name) const;
    /// The text of a multipart field by name, if present.
    std::optional<std::string> form_value(const std::string &name) const;

  private:
    const httplib::Request &m_req;
    std::vector<std::string> m_params;
    const Json *m_json;
};

/// An answer. The factories set the content type.
struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;

    static Response json(const Json &j, int status = 200);
    /// {"error": `mensagem`} with `status`.
    static Response error(const std::string &mensagem, int status);
    static Response html(std::string page);
    static Response text(std::string text, int status = 200);
    /// A file sent as an attachment named `filename` (a non-ASCII name is also given in the
    /// RFC 5987 form; the plain `filename=` carries its ASCII folding).
    static Response attachment(std::string bytes, const std::string &filename,
                               std::string content_type);
};

using Handler = std::function<Response(const Request &)>;

enum class Method { Get, Post, Put, Delete };

/// What a route takes as body: nothing checked, a JSON object (JSON content type required) or
/// a multipart form.
enum class Body { None, Json, Form };

/// One line of the route map: method, path pattern (a whole-path regular expression whose
/// groups are the path parameters), body kind and handler. Guards wrap the handler.
struct Route {
    Method method;
    std::string pattern;
    Body body;
    Handler handler;
};

} // namespace morvelta::server

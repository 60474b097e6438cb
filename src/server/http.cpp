#include "server/http.h"

#include "common/errors.h"
#include "net/http_utils.h"

#include <charconv>
#include <cstdlib>
#include <httplib.h>
#include <stdexcept>
#include <utf8proc.h>

namespace morvelta::server {

Request::Request(const httplib::Request &req, std::vector<std::string> params, const Json *body)
    : m_req(req), m_params(std::move(params)), m_json(body) {}

const std::string &Request::method() const { return m_req.method; }
const std::string &Request::path() const { return m_req.path; }

const std::string &Request::param(std::size_t i) const { return m_params.at(i); }

std::optional<std::int64_t> Request::int_param(std::size_t i) const {
    const std::string &s = m_params.at(i);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::string Request::query(const std::string &key) const { return m_req.get_param_value(key); }
bool Request::has_query(const std::string &key) const { return m_req.has_param(key); }
std::string Request::header(const std::string &key) const { return m_req.get_header_value(key); }
const std::string &Request::body() const { return m_req.body; }

const Json &Request::json() const {
    if (m_json == nullptr)
        throw std::logic_error("route declared without a JSON body");
    return *m_json;
}

const std::string &Request::remote_addr() const { return m_req.remote_addr; }
int Request::local_port() const { return m_req.local_port; }

namespace {

/// The part `name` of the multipart form (the first when the name repeats), or null. Read in
/// place: an upload is copied once, by the caller that keeps it.
const httplib::MultipartFormData *form_part(const httplib::Request &req, const std::string &name) {
    auto it = req.files.find(name);
    return it == req.files.end() ? nullptr : &it->second;
}

} // namespace

std::optional<FormFile> Request::form_file(const std::string &name) const {
    const auto *f = form_part(m_req, name);
    if (f == nullptr)
        return std::nullopt;
    return FormFile{f->filename, f->content_type, f->content};
}

std::optional<std::string> Request::form_value(const std::string &name) const {
    const auto *f = form_part(m_req, name);
    if (f == nullptr)
        return std::nullopt;
    return f->content;
}

Response Response::json(const Json &j, int status) {
    Response r;
    r.status = status;
    // Texts read from files or the database may hold bytes that are not UTF-8; they must not
    // turn an answer into a failure.
    r.body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    r.content_type = "application/json";
    return r;
}

Response Response::error(const std::string &mensagem, int status) {
    return json(Json{{"error", mensagem}}, status);
}

Response Response::html(std::string page) {
    Response r;
    r.body = std::move(page);
    r.content_type = "text/html; charset=utf-8";
    return r;
}

Response Response::text(std::string text, int status) {
    Response r;
    r.status = status;
    r.body = std::move(text);
    return r;
}

namespace {

// "Relatório São Paulo.xlsx" -> "Relatorio Sao Paulo.xlsx": compatibility decomposition, marks
// stripped, what is still not printable ASCII dropped; quotes and backslashes too, since they
// would end the quoted parameter.
std::string ascii_filename(const std::string &name) {
    utf8proc_uint8_t *folded = nullptr;
    auto n = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t *>(name.c_str()),
        static_cast<utf8proc_ssize_t>(name.size()), &folded,
        static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK));
    std::string src = n >= 0 ? std::string(reinterpret_cast<char *>(folded), n) : name;
    std::free(folded);
    std::string out;
    for (unsigned char c : src)
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out += static_cast<char>(c);
    return out.empty() ? "download" : out;
}

} // namespace

Response Response::attachment(std::string bytes, const std::string &filename,
                              std::string content_type) {
    Response r;
    r.body = std::move(bytes);
    r.content_type = std::move(content_type);
    std::string ascii = ascii_filename(filename);
    std::string disposition = "attachment; filename=\"" + ascii + "\"";
    if (ascii != filename)
        disposition += "; filename*=UTF-8''" + net::url_escape(filename);
    r.headers.emplace_back("Content-Disposition", disposition);
    return r;
}

} // namespace morvelta::server

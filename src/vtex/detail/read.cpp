#include "vtex/detail/read.h"

#include <stdexcept>

namespace morvelta::vtex::detail {

simdjson::dom::element parse_answer(simdjson::dom::parser &parser, const net::Response &r,
                                    const std::string &label) {
    static const std::string null_doc = "null";
    bool blank = r.body.find_first_not_of(" \t\r\n") == std::string::npos;
    const std::string &body = blank ? null_doc : r.body;
    bool padded = body.capacity() >= body.size() + simdjson::SIMDJSON_PADDING;
    simdjson::dom::element root;
    auto err = parser.parse(body.data(), body.size(), !padded).get(root);
    if (err)
        throw std::runtime_error("Resposta da VTEX nao e JSON valido (" + label +
                                 "): " + simdjson::error_message(err));
    return root;
}

asio::awaitable<net::Response> vtex_get(net::HttpClient &client, const std::string &base,
                                        const net::HeaderList &headers, const std::string &path,
                                        const ProgressCallback &cb, std::string label,
                                        const ReadKind &kind) {
    // Not a coroutine: the retry loop copies what it needs before its first wait.
    return _get_body_retry(client, base + path, headers, kind.timeout_s, cb, std::move(label),
                           kind.partial_ok ? net::OK_200_206 : net::OK_200, kind.max_attempts);
}

std::string failure_reason(const VtexPermanentError &e) {
    return e.detail.empty() ? "HTTP " + std::to_string(e.status) : e.detail;
}

std::string summary_of_failures(const std::vector<std::string> &items) {
    std::string out;
    std::size_t shown = std::min<std::size_t>(items.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i)
            out += "; ";
        out += items[i];
    }
    if (items.size() > 5)
        out += " e mais " + std::to_string(items.size() - 5);
    return out;
}

} // namespace morvelta::vtex::detail

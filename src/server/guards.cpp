#include "server/guards.h"

#include "common/text.h"

#include <string>

namespace morvelta::server {

Handler _apenas_local(Handler route) {
    return [route = std::move(route)](const Request &req) {
        const std::string &peer = req.remote_addr();
        if (peer != "127.0.0.1" && peer != "::1")
            return Response::error(std::string(MSG_APENAS_LOCAL), 403);
        return route(req);
    };
}

namespace {

bool is_loopback_name(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

} // namespace

bool host_permitido(std::string_view host_header, int port) {
    std::string host = ascii_lower(host_header);
    const std::string suffix = ":" + std::to_string(port);
    if (host.size() > suffix.size() && host.ends_with(suffix))
        return is_loopback_name(std::string_view(host).substr(0, host.size() - suffix.size()));
    return port == 80 && is_loopback_name(host);
}

bool origem_permitida(std::string_view origin, std::string_view sec_fetch_site, int port) {
    if (ascii_lower(sec_fetch_site) == "cross-site")
        return false;
    if (origin.empty())
        return true;
    std::string o = ascii_lower(origin);
    if (!o.starts_with("http://"))
        return false;
    return host_permitido(std::string_view(o).substr(7), port);
}

} // namespace morvelta::server

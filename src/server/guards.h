#pragma once
// The request guards of the local server: the local-only guard that wraps a route, and the
// checks every request passes before routing (Host against DNS rebinding; Origin and
// Sec-Fetch-Site against cross-site requests that change state).

#include "server/http.h"

#include <string_view>

namespace morvelta::server {

inline constexpr std::string_view MSG_APENAS_LOCAL = "Acesso permitido apenas nesta maquina";

/// Wraps `route`: the request's peer must be "127.0.0.1" or "::1", else 403 with `error`
/// "Acesso permitido apenas nesta maquina" and `route` does not run.
Handler _apenas_local(Handler route);

/// True when `host` (the Host header) names this server: 127.0.0.1, localhost or [::1] with
/// `port` (without a port only when `port` is 80).
bool host_permitido(std::string_view host, int port);

/// True when a state-changing request may proceed: no `origin` or the page's own origin
/// (http:// with one of the hosts above and `port`), and `sec_fetch_site` not "cross-site".
bool origem_permitida(std::string_view origin, std::string_view sec_fetch_site, int port);

} // namespace morvelta::server

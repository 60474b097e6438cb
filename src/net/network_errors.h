#pragma once
// The user's words for a request that got no answer. libcurl describes its failures in
// English ("Could not resolve host", "SSL: no alternative certificate subject name matches");
// every failure the HTTP client raises carries instead the Portuguese text of its libcurl code,
// from one table, so a job's or a connection test's message never shows the library's text.

#include <string>
#include <string_view>

namespace morvelta::net {

/// The Portuguese description of libcurl's result code `curl_code` for a request to `host`
/// (may be empty): lower case, no final stop, ready to follow "Erro de rede ao validar
/// credenciais: " or to stand in parentheses. A code the table lacks gives "falha de rede
/// (codigo <n> do libcurl)".
std::string network_error_text(int curl_code, std::string_view host = {});

} // namespace morvelta::net

#pragma once
// GA4 and Search Console through the linked account: the one authenticated request with its
// retries, the refusal texts, the property and site listings for the client screen's pickers,
// and the demand reads of the stock-out job, in the shapes of the file readers.

#include "common/progress.h"
#include "model/json.h"
#include "model/stock_out.h"
#include "net/http_client.h"

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvelta::google_integration {

inline constexpr int MAX_TENTATIVAS = 5;
inline constexpr int GA_PAGINA = 100000;
inline constexpr int GSC_PAGINA = 25000;
inline constexpr int MAX_PAGINAS = 20;

using Parametros = std::vector<std::pair<std::string, std::string>>;

/// The authenticated request: up to MAX_TENTATIVAS attempts, waits of 1, 2, 4, 8 s (cancel
/// pings through `cb`) on network failures, 429 and 5xx, one token renewal on a 401. Returns the
/// status-200 answer unparsed (its body has room for simdjson). Throws GoogleAuthError,
/// GoogleError ("sem_conexao", "http_<status>", "erro") or what `cb` throws.
asio::awaitable<net::Response> _api_resposta(std::int64_t conta_id, std::string metodo,
                                             std::string url, Parametros params = {},
                                             std::optional<Json> corpo = std::nullopt,
                                             ProgressCallback cb = {});
/// `_api_resposta` with the body decoded as JSON (whatever its content type).
asio::awaitable<Json> _api(std::int64_t conta_id, std::string metodo, std::string url,
                           Parametros params = {}, std::optional<Json> corpo = std::nullopt,
                           ProgressCallback cb = {});

/// The Portuguese text of a refusal with `status` and the answer's `corpo`.
std::string _msg_erro_http(int status, std::string_view corpo);

struct PropriedadeOpcao {
    std::string id;
    std::string nome;
    std::string conta;
};
struct SiteOpcao {
    std::string site_url;
    std::string permissao;
};

asio::awaitable<std::vector<PropriedadeOpcao>> listar_propriedades_ga4(std::int64_t conta_id);
asio::awaitable<std::vector<SiteOpcao>> listar_sites_gsc(std::int64_t conta_id);
/// `ga4`, `gsc` and `erros`, both listings at once on a fresh loop. Throws GoogleError
/// "conta_inexistente" or GoogleAuthError.
Json listar_opcoes(std::int64_t conta_id);

asio::awaitable<SearchConsoleData> buscar_gsc(std::int64_t conta_id, std::string site_url,
                                              std::string df, std::string dt,
                                              ProgressCallback cb = {});
asio::awaitable<AnalyticsData> buscar_ga4(std::int64_t conta_id, std::string property_id,
                                          std::string df, std::string dt, ProgressCallback cb = {});

/// "DD/MM/YYYY a DD/MM/YYYY"; a day that is not YYYY-MM-DD is written as given.
std::string _rotulo_periodo(std::string_view df, std::string_view dt);

} // namespace morvelta::google_integration

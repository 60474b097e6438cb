/*
 * Reads GA4 and Search Console over HTTP for one stored account id. Requests go through
 * _api_resposta, which obtains the token, retries and turns refusals into exceptions; _api adds
 * JSON decoding for the listings and buscar_gsc, while GA4 reports hand the raw body to the row
 * reader in detail. listar_opcoes is the blocking entry: it checks the granted scopes and runs
 * both listings on a loop of its own. buscar_gsc and buscar_ga4 are coroutines that page through
 * the results, collect rows in a local object and return it only when paging ends without an
 * exception.
 */
#include "google_integration/consultas.h"

#include "common/dates.h"
#include "common/text.h"
#include "domain/caminho.h"
#include "google_integration/conexao.h"
#include "google_integration/config.h"
#include "google_integration/contas.h"
#include "google_integration/detail/runreport.h"
#include "google_integration/errors.h"
#include "net/http_utils.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <cstdio>
#include <exception>

namespace morvelta::google_integration {

namespace {

// Upper bound of the doubling wait. Five attempts sleep 1, 2, 4 and 8 s and stay below it; with
// seven the waits would run 1, 2, 4, 8, 16, 30.
constexpr double ESPERA_MAX_S = 30;
// Set on the request built for an attempt, so a retry starts with the full limit again.
constexpr double LIMITE_S = 60;

// Statuses worth repeating unchanged. A 4xx other than 429 would be refused again, so it fails at
// once; 401 has its own path in _api_resposta.
bool temporario(int status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Plain functions, so that no braced temporary is built inside a coroutine body.
net::Request montar(const std::string &metodo, const std::string &url, const Parametros &params,
                    const std::optional<Json> &corpo, const std::string &token) {
    // Built anew for an attempt because the token may have changed since the last one. With no
    // params the URL is left without a "?".
    net::Request req;
    req.method = metodo;
    req.url = params.empty() ? url : url + "?" + net::form_encode(params);
    req.headers.emplace_back("Authorization", "Bearer " + token);
    req.headers.emplace_back("User-Agent", std::string(USER_AGENT));
    if (corpo) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = corpo->dump();
    }
    req.timeout_s = LIMITE_S;
    return req;
}

// Ends a request that will not be repeated. A 401 becomes GoogleAuthError, which listar_opcoes
// lets through to its caller; a 403, for example, becomes GoogleError with the code "http_403" and
// the text of _msg_erro_http.
[[noreturn]] void recusa(const net::Response &r) {
    if (r.status == 401)
        throw GoogleAuthError();
    throw GoogleError("http_" + std::to_string(r.status), _msg_erro_http(r.status, r.body));
}

// A missing key, a value of another type and a j that is not an object all give the empty string,
// so callers test for empty instead of catching.
std::string texto(const Json &j, const char *k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A metric that is absent or not a number counts as 0.0 and does not drop its row.
double numero(const Json &j, const char *k) {
    auto it = j.find(k);
    return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Returns a reference into j, or to one shared empty array, without copying the rows. The Json
// passed in must therefore outlive the result: bind it to a named variable first, as the callers
// do.
const Json &lista(const Json &j, const char *k) {
    static const Json vazia = Json::array();
    auto it = j.find(k);
    return it != j.end() && it->is_array() ? *it : vazia;
}

// With "page" as the only dimension, the address is the first entry of a row's "keys", where
// buscar_gsc looks for it. The second page is asked with startRow 25000.
Json corpo_gsc(const std::string &df, const std::string &dt, int inicio) {
    return Json{{"startDate", df},
                {"endDate", dt},
                {"dimensions", Json::array({"page"})},
                {"rowLimit", GSC_PAGINA},
                {"startRow", inicio}};
}

// Json::array is spelled out because a bare brace list of string-led pairs would become an object.
// GA4 answers metric values in the order requested, so reordering `metricas` moves the values
// within the rows given to the callback.
Json corpo_ga4(const std::string &df, const std::string &dt, const char *dimensao,
               const std::vector<const char *> &metricas) {
    Json m = Json::array();
    for (const char *n : metricas)
        m.push_back(Json{{"name", n}});
    return Json{{"dateRanges", Json::array({Json{{"startDate", df}, {"endDate", dt}}})},
                {"dimensions", Json::array({Json{{"name", dimensao}}})},
                {"metrics", std::move(m)}};
}

// Takes the body by value, so the caller's base body stays free of paging fields and serves for
// the next page.
Json com_pagina(Json corpo, std::uint64_t offset) {
    corpo["limit"] = GA_PAGINA;
    corpo["offset"] = offset;
    return corpo;
}

// The first page is asked without pageToken; later ones carry the nextPageToken of the answer
// before.
Parametros pagina_de_contas(const std::string &token) {
    Parametros p{{"pageSize", "200"}};
    if (!token.empty())
        p.emplace_back("pageToken", token);
    return p;
}

// Positional initialization: the order must follow the fields of SearchConsoleRow. The address is
// stored trimmed beside the normalized path.
SearchConsoleRow linha_gsc(const Json &l, const std::string &endereco, std::string caminho) {
    return {trim(endereco),           std::move(caminho), numero(l, "clicks"),
            numero(l, "impressions"), numero(l, "ctr"),   numero(l, "position")};
}

PropriedadeOpcao propriedade(const std::string &id, const std::string &nome, std::string conta) {
    return {id, nome.empty() ? id : nome, std::move(conta)};
}

SiteOpcao site(std::string url, std::string nivel) { return {std::move(url), std::move(nivel)}; }

std::string sem_caixa(const std::string &s) { return ascii_lower(s); }

/// Every row of the GA4 report `corpo`, page after page.
asio::awaitable<void> _relatorio_ga4(std::int64_t conta_id, const std::string &property_id,
                                     const Json &corpo, const ProgressCallback &cb,
                                     const detail::LinhaGa4 &linha) {
    // The references in the parameters stay valid across suspensions because buscar_ga4 awaits
    // this call directly, keeping its locals and the row callback alive until it ends. Called in
    // any other way, the arguments could be gone by the time of a resume.
    const std::string url =
        endpoint(Papel::Data, "/v1beta/properties/" + property_id + ":runReport");
    std::uint64_t offset = 0;
    // The total reported by the reader decides the end: for 250000 rows the offsets are 0, 100000
    // and 200000, then 300000 stops the loop. MAX_PAGINAS caps a report at 20 pages, 2000000 rows,
    // whatever the total says.
    for (int pagina = 0; pagina < MAX_PAGINAS; ++pagina) {
        net::Response r = co_await _api_resposta(conta_id, "POST", url, Parametros(),
                                                 com_pagina(corpo, offset), cb);
        std::uint64_t total = 0;
        // Only the reading of the body is inside the try, so the errors of _api_resposta keep
        // their own codes. Rows delivered before a failure are dropped with the caller's local
        // result.
        try {
            total = detail::ler_pagina_runreport(r.body, linha);
        } catch (const std::runtime_error &) {
            throw GoogleError("resposta_invalida", "O Google devolveu uma resposta ilegivel.");
        }
        offset += GA_PAGINA;
        if (offset >= total)
            break;
    }
}

} // namespace

// Builds one sentence from the status, a hint for 403, 404 or 400, and Google's own message if
// there is one. A 404 whose error message is "X" gives "O Google recusou a consulta (HTTP 404):
// propriedade ou site nao encontrado (X).".
std::string _msg_erro_http(int status, std::string_view corpo) {
    std::string out = "O Google recusou a consulta (HTTP " + std::to_string(status) + ")";
    if (status == 403)
        out += ": a conta conectada pode nao ter acesso a essa propriedade/site, ou a API nao "
               "esta ativada no projeto Google";
    else if (status == 404)
        out += ": propriedade ou site nao encontrado";
    else if (status == 400)
        out += ": pedido invalido";
    // Parsing without exceptions: a body that is not JSON, such as an HTML error page, yields a
    // value that is no object and the sentence ends without a detail.
    Json j = Json::parse(corpo, nullptr, false);
    if (j.is_object()) {
        auto e = j.find("error");
        if (e != j.end() && e->is_object()) {
            std::string m = texto(*e, "message");
            if (!m.empty())
                out += " (" + utf8_prefix(m, 200) + ")";
        }
    }
    return out + ".";
}

// Parameters are taken by value so that the coroutine frame owns them across suspensions, and
// because the request is rebuilt from them on a retry. A 401 renewal uses up one of the attempts
// but adds no wait.
asio::awaitable<net::Response> _api_resposta(std::int64_t conta_id, std::string metodo,
                                             std::string url, Parametros params,
                                             std::optional<Json> corpo, ProgressCallback cb) {
    auto ex = co_await asio::this_coro::executor;
    net::ClientOptions opts;
    opts.max_connections = 2;
    net::HttpClient http(ex, opts);
    double espera = 1;
    bool renovado = false;
    for (int tentativa = 1; tentativa <= MAX_TENTATIVAS; ++tentativa) {
        // Gives `cb` a chance to cancel by throwing before the attempt does any work; the waits
        // between attempts check it as well.
        ping(cb);
        // Asked inside the loop: after _esquecer_token the next attempt must not go out with the
        // refused token.
        std::string token = co_await _access_token(conta_id);
        std::optional<net::Response> r;
        try {
            // A network failure leaves `r` empty, which below counts as temporary. Only HttpError
            // is swallowed, so a failure to get a token still leaves the function.
            r = co_await http.request(montar(metodo, url, params, corpo, token));
        } catch (const net::HttpError &) {
        }
        // Success is exactly 200; any other 2xx goes on to recusa.
        if (r && r->status == 200)
            co_return std::move(*r);
        if (r && r->status == 401 && !renovado) {
            // One renewal: the next attempt asks the token endpoint for a fresh access token.
            renovado = true;
            _esquecer_token(conta_id);
            continue;
        }
        // A second 401 lands here with `renovado` set; it is not temporary, so it goes to recusa
        // and out as GoogleAuthError.
        const bool repetir = !r || temporario(r->status);
        if (!repetir || tentativa == MAX_TENTATIVAS) {
            if (!r)
                throw GoogleError("sem_conexao", MSG_SEM_CONEXAO);
            recusa(*r);
        }
        co_await net::sleep_checking_cancel(espera, cb);
        espera = std::min(2 * espera, ESPERA_MAX_S);
    }
    // Reached when the first 401 comes on the last attempt: `continue` then leaves the loop with
    // no attempt left for the renewed token.
    throw GoogleError("erro", "Falha ao consultar o Google.");
}

asio::awaitable<Json> _api(std::int64_t conta_id, std::string metodo, std::string url,
                           Parametros params, std::optional<Json> corpo, ProgressCallback cb) {
    net::Response r = co_await _api_resposta(conta_id, std::move(metodo), std::move(url),
                                             std::move(params), std::move(corpo), std::move(cb));
    // Checks only that the body is JSON. The root may still be an array or a scalar, which lista
    // and texto treat as having no keys.
    Json j = Json::parse(r.body, nullptr, false);
    if (j.is_discarded())
        throw GoogleError("resposta_invalida", "O Google devolveu uma resposta ilegivel.");
    co_return j;
}

// Flattens accounts and their properties into one sorted list, following nextPageToken for at most
// MAX_PAGINAS pages. Entries of an unexpected shape are skipped without failing the listing.
asio::awaitable<std::vector<PropriedadeOpcao>> listar_propriedades_ga4(std::int64_t conta_id) {
    const std::string url = endpoint(Papel::Admin, "/v1beta/accountSummaries");
    std::vector<PropriedadeOpcao> out;
    std::string token;
    for (int pagina = 0; pagina < MAX_PAGINAS; ++pagina) {
        Json r = co_await _api(conta_id, "GET", url, pagina_de_contas(token));
        for (const Json &conta : lista(r, "accountSummaries")) {
            if (!conta.is_object())
                continue;
            for (const Json &p : lista(conta, "propertySummaries")) {
                if (!p.is_object())
                    continue;
                std::string prop = texto(p, "property");
                // "properties/123" gives "123". Without a slash rfind returns npos, npos + 1 wraps
                // to 0 and the whole string is kept; so_digitos then decides.
                std::string id = prop.substr(prop.rfind('/') + 1);
                if (!so_digitos(id))
                    continue;
                std::string nome = texto(p, "displayName");
                out.push_back(propriedade(id, nome, texto(conta, "displayName")));
            }
        }
        token = texto(r, "nextPageToken");
        if (token.empty())
            break;
    }
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
        auto ka = sem_caixa(a.nome), kb = sem_caixa(b.nome);
        // Equal names are ordered by id as text, so "10" comes before "9".
        return ka != kb ? ka < kb : a.id < b.id;
    });
    co_return out;
}

asio::awaitable<std::vector<SiteOpcao>> listar_sites_gsc(std::int64_t conta_id) {
    Json r = co_await _api(conta_id, "GET", endpoint(Papel::SearchConsole, "/webmasters/v3/sites"));
    std::vector<SiteOpcao> out;
    for (const Json &s : lista(r, "siteEntry")) {
        if (!s.is_object())
            continue;
        std::string url = texto(s, "siteUrl");
        std::string nivel = texto(s, "permissionLevel");
        // An unverified user cannot read the site's data, so offering the site would only lead to
        // a refusal later.
        if (url.empty() || nivel == "siteUnverifiedUser")
            continue;
        out.push_back(site(std::move(url), std::move(nivel)));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
        return sem_caixa(a.site_url) < sem_caixa(b.site_url);
    });
    co_return out;
}

// Blocks the calling thread until both listings finish. An account without either scope makes no
// request and returns two empty lists with both texts in `erros`.
Json listar_opcoes(std::int64_t conta_id) {
    auto conta = _ler_conta(conta_id);
    if (!conta)
        throw GoogleError("conta_inexistente", "Conta Google nao encontrada.");
    Json ga4 = Json::array(), gsc = Json::array(), erros = Json::object();
    const bool tem_ga = tem_escopo(conta->scopes, ESCOPO_GA);
    const bool tem_gsc = tem_escopo(conta->scopes, ESCOPO_GSC);
    if (!tem_ga)
        erros["ga4"] = "Esta conta nao concedeu acesso ao Google Analytics.";
    if (!tem_gsc)
        erros["gsc"] = "Esta conta nao concedeu acesso ao Search Console.";

    // Both listings run at once on one fresh loop; an authorization failure of either ends the
    // call, any other failure only empties its own list.
    asio::io_context loop;
    std::exception_ptr falha_ga, falha_gsc;
    std::vector<PropriedadeOpcao> props;
    std::vector<SiteOpcao> sites;
    if (tem_ga)
        asio::co_spawn(loop, listar_propriedades_ga4(conta_id),
                       [&](std::exception_ptr e, std::vector<PropriedadeOpcao> v) {
                           falha_ga = e;
                           props = std::move(v);
                       });
    if (tem_gsc)
        asio::co_spawn(loop, listar_sites_gsc(conta_id),
                       [&](std::exception_ptr e, std::vector<SiteOpcao> v) {
                           falha_gsc = e;
                           sites = std::move(v);
                       });
    loop.run();
    // A listing that was not started has a null exception here, which keeps the missing-scope text
    // already set under its key. An exception that is not a GoogleError passes on to the caller.
    auto registrar = [&](std::exception_ptr e, const char *chave) {
        if (!e)
            return;
        try {
            std::rethrow_exception(e);
        } catch (const GoogleAuthError &) {
            throw;
        } catch (const GoogleError &g) {
            erros[chave] = g.mensagem();
        }
    };
    registrar(falha_ga, "ga4");
    registrar(falha_gsc, "gsc");
    for (const auto &p : props)
        ga4.push_back(Json{{"id", p.id}, {"nome", p.nome}, {"conta", p.conta}});
    for (const auto &s : sites)
        gsc.push_back(Json{{"site_url", s.site_url}, {"permissao", s.permissao}});
    return Json{{"ga4", std::move(ga4)}, {"gsc", std::move(gsc)}, {"erros", std::move(erros)}};
}

asio::awaitable<SearchConsoleData> buscar_gsc(std::int64_t conta_id, std::string site_url,
                                              std::string df, std::string dt, ProgressCallback cb) {
    // The site is escaped in full: "https://x/" and "sc-domain:x" are one path segment.
    const std::string url =
        endpoint(Papel::SearchConsole,
                 "/webmasters/v3/sites/" + net::url_escape(site_url) + "/searchAnalytics/query");
    SearchConsoleData out;
    int inicio = 0;
    for (int pagina = 0; pagina < MAX_PAGINAS; ++pagina) {
        Json r = co_await _api(conta_id, "POST", url, Parametros(), corpo_gsc(df, dt, inicio), cb);
        const Json &linhas = lista(r, "rows");
        for (const Json &l : linhas) {
            if (!l.is_object())
                continue;
            const Json &keys = lista(l, "keys");
            // A row without a text key gets an empty address; a row whose normalized path is empty
            // is left out.
            std::string endereco =
                !keys.empty() && keys[0].is_string() ? keys[0].get<std::string>() : "";
            std::string caminho = domain::normalizar_caminho(endereco);
            if (caminho.empty())
                continue;
            out.linhas.push_back(linha_gsc(l, endereco, std::move(caminho)));
        }
        // This loop works without a total: a page shorter than GSC_PAGINA is the last. The count
        // is of rows received, before the skips above, since counting kept rows would end the
        // paging early. Exactly 25000 rows cost one more request, which comes back empty.
        if (linhas.size() < static_cast<std::size_t>(GSC_PAGINA))
            break;
        inicio += GSC_PAGINA;
    }
    out.periodo = _rotulo_periodo(df, dt);
    co_return out;
}

asio::awaitable<AnalyticsData> buscar_ga4(std::int64_t conta_id, std::string property_id,
                                          std::string df, std::string dt, ProgressCallback cb) {
    // The id becomes part of the URL path, so anything but digits is refused before a request: "
    // 123 " passes after trimming, "properties/123" does not.
    property_id = trim(property_id);
    if (!so_digitos(property_id))
        throw GoogleError("propriedade_invalida", "ID de propriedade do GA4 invalido.");
    AnalyticsData out;
    // Two reports run one after the other, by page and by channel. If the second fails the pages
    // already read are discarded too.
    const Json paginas = corpo_ga4(df, dt, "pagePath", {"sessions", "activeUsers"});
    co_await _relatorio_ga4(conta_id, property_id, paginas, cb,
                            [&](const auto &dims, const auto &mets) {
                                detail::adicionar_pagina(dims, mets, out.por_pagina);
                            });
    const Json canais = corpo_ga4(df, dt, "sessionDefaultChannelGroup",
                                  {"sessions", "activeUsers", "totalRevenue", "engagementRate"});
    co_await _relatorio_ga4(conta_id, property_id, canais, cb,
                            [&](const auto &dims, const auto &mets) {
                                detail::adicionar_canal(dims, mets, out.por_canal);
                            });
    out.periodo = _rotulo_periodo(df, dt);
    co_return out;
}

std::string _rotulo_periodo(std::string_view df, std::string_view dt) {
    // "2024-03-05" becomes "05/03/2024"; the fixed positions hold only because is_iso_day has
    // passed.
    auto um = [](std::string_view d) {
        if (!is_iso_day(d))
            return std::string(d);
        return std::string(d.substr(8, 2)) + "/" + std::string(d.substr(5, 2)) + "/" +
               std::string(d.substr(0, 4));
    };
    return um(df) + " a " + um(dt);
}

} // namespace morvelta::google_integration

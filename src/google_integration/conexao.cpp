#include "google_integration/conexao.h"

#include "common/clock.h"
#include "common/text.h"
#include "google_integration/config.h"
#include "google_integration/contas.h"
#include "google_integration/detail/loop.h"
#include "google_integration/errors.h"
#include "net/http_client.h"
#include "net/http_utils.h"
#include "platform/desktop.h"

#include <asio/this_coro.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <sodium.h>

namespace morvelta::google_integration {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex &seam_mutex() {
    static std::mutex m;
    return m;
}
std::function<bool(const std::string &)> &abridor_ref() {
    static std::function<bool(const std::string &)> f;
    return f;
}

/// The monotonic time of the pending flows and of the token cache (tests move it).
Clock::time_point agora() { return steady_now(); }

struct Pendente {
    std::string verifier;
    std::string redirect_uri;
    Clock::time_point t0;
    std::string status;
    std::string mensagem;
    std::optional<std::int64_t> conta_id;
    std::string email;
};

// The pending flows, guarded by LOCK: the connect, poll and callback routes of one flow run
// on different request threads.
std::mutex LOCK;
std::map<std::string, Pendente> PENDENTES;

struct TokenCache {
    std::string token;
    Clock::time_point ate;
};
// The access tokens, shared by request threads and job threads, under their own lock.
std::mutex TOKENS_LOCK;
std::map<std::int64_t, TokenCache> TOKENS;

constexpr auto TTL = std::chrono::seconds(PENDENTE_TTL_S);

void guardar_token(std::int64_t conta_id, const Json &r) {
    std::string token = r.value("access_token", "");
    double expira = 3600;
    if (auto it = r.find("expires_in"); it != r.end() && it->is_number())
        expira = it->get<double>();
    auto ate = agora() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(expira - 60));
    std::lock_guard lock(TOKENS_LOCK);
    TOKENS[conta_id] = {std::move(token), ate};
}

std::string texto_de(const Json &j, const char *k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// Google's `error` code of a token answer, or the HTTP status when it has none.
std::string motivo_token(int status, const Json &r) {
    std::string e = texto_de(r, "error");
    return e.empty() ? std::to_string(status) : e;
}

std::vector<std::pair<std::string, std::string>>
com_segredo(std::vector<std::pair<std::string, std::string>> fields) {
    std::string secret = settings().client_secret;
    if (!secret.empty())
        fields.emplace_back("client_secret", std::move(secret));
    return fields;
}

// Plain functions, so that no braced temporary is built inside a coroutine body.
std::vector<std::pair<std::string, std::string>> campos_troca(const std::string &code,
                                                              const std::string &verifier,
                                                              const std::string &redirect_uri) {
    return com_segredo({{"client_id", settings().client_id},
                        {"code", code},
                        {"code_verifier", verifier},
                        {"redirect_uri", redirect_uri},
                        {"grant_type", "authorization_code"}});
}

std::vector<std::pair<std::string, std::string>> campos_renovacao(const std::string &refresh) {
    return com_segredo({{"client_id", settings().client_id},
                        {"refresh_token", refresh},
                        {"grant_type", "refresh_token"}});
}

net::Request pedido_de_formulario(std::string url, std::string corpo, double timeout_s) {
    net::Request req;
    req.method = "POST";
    req.url = std::move(url);
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.headers.emplace_back("User-Agent", std::string(USER_AGENT));
    req.body = std::move(corpo);
    req.timeout_s = timeout_s;
    return req;
}

} // namespace

// ---- PKCE ---------------------------------------------------------------------------------

std::string _b64url(std::string_view bytes) {
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string _aleatorio_b64url(std::size_t n) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium indisponivel");
    std::string bytes(n, '\0');
    randombytes_buf(bytes.data(), n);
    std::string out = _b64url(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    return out;
}

std::string _challenge_s256(std::string_view verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(verifier.data()),
                       verifier.size());
    return _b64url(std::string_view(reinterpret_cast<const char *>(digest), sizeof digest));
}

// ---- The flow -----------------------------------------------------------------------------

std::pair<std::string, std::string> iniciar_conexao(int porta) {
    auto d = disponivel();
    if (!d.ok)
        throw GoogleError(d.motivo, d.mensagem);
    const auto t = agora();
    {
        std::lock_guard lock(LOCK);
        std::erase_if(PENDENTES, [&](const auto &kv) { return t - kv.second.t0 > 3 * TTL; });
    }
    std::string state = _aleatorio_b64url(32);
    std::string verifier = _aleatorio_b64url(64);
    std::string redirect = "http://127.0.0.1:" + std::to_string(porta) + "/api/google/callback";
    std::string url = endpoint(Papel::Autorizacao, "/o/oauth2/v2/auth") + "?" +
                      net::form_encode({{"client_id", settings().client_id},
                                        {"redirect_uri", redirect},
                                        {"response_type", "code"},
                                        {"scope", escopos()},
                                        {"code_challenge", _challenge_s256(verifier)},
                                        {"code_challenge_method", "S256"},
                                        {"state", state},
                                        {"access_type", "offline"},
                                        {"prompt", "consent"}});
    {
        std::lock_guard lock(LOCK);
        PENDENTES[state] = {std::move(verifier), std::move(redirect), t, "pendente", "", {}, ""};
    }
    return {std::move(state), std::move(url)};
}

bool abrir_navegador(const std::string &url) {
    std::function<bool(const std::string &)> f;
    {
        std::lock_guard lock(seam_mutex());
        f = abridor_ref();
    }
    try {
        return f ? f(url) : platform::open_in_browser(url).opened();
    } catch (...) {
        return false;
    }
}

Json status_conexao(const std::string &state) {
    std::lock_guard lock(LOCK);
    auto it = PENDENTES.find(state);
    if (it == PENDENTES.end())
        return Json{{"status", "erro"},
                    {"mensagem", "Fluxo de conexao nao encontrado ou expirado."}};
    Pendente &p = it->second;
    if (p.status == "pendente" && agora() - p.t0 > TTL) {
        p.status = "expirado";
        p.mensagem = "Tempo esgotado. Clique em conectar de novo.";
    }
    Json out{{"status", p.status}, {"mensagem", p.mensagem}};
    out["conta_id"] = p.conta_id ? Json(*p.conta_id) : Json(nullptr);
    out["email"] = p.email;
    return out;
}

Json concluir_conexao(const std::string &state, const std::string &code, const std::string &erro) {
    std::string verifier, redirect;
    {
        std::lock_guard lock(LOCK);
        auto it = PENDENTES.find(state);
        const bool valido = it != PENDENTES.end() && it->second.status == "pendente" &&
                            agora() - it->second.t0 <= TTL;
        if (!valido)
            return Json{{"ok", false},
                        {"mensagem", "Solicitacao invalida ou expirada. Volte ao Morvelta e tente "
                                     "conectar de novo."}};
        it->second.status = "processando";
        verifier = it->second.verifier;
        redirect = it->second.redirect_uri;
    }
    auto falhar = [&](const std::string &texto) {
        {
            std::lock_guard lock(LOCK);
            auto &p = PENDENTES[state];
            p.status = "erro";
            p.mensagem = texto;
        }
        return Json{{"ok", false}, {"mensagem", texto}};
    };
    if (!erro.empty())
        return falhar(erro == "access_denied" ? "Voce cancelou a autorizacao no Google."
                                              : "O Google recusou a autorizacao.");
    if (code.empty())
        return falhar("O Google nao devolveu o codigo de autorizacao.");

    Json r;
    try {
        r = detail::rodar(_trocar_codigo(code, verifier, redirect));
    } catch (const GoogleError &e) {
        return falhar(e.mensagem());
    } catch (...) {
        return falhar("Erro inesperado ao concluir a conexao com o Google.");
    }
    std::string scopes = texto_de(r, "scope");
    if (!tem_escopo(scopes, ESCOPO_GA) && !tem_escopo(scopes, ESCOPO_GSC))
        return falhar("Nenhum acesso ao Analytics ou ao Search Console foi concedido. Marque as "
                      "permissoes na tela do Google e tente de novo.");
    std::string refresh = texto_de(r, "refresh_token");
    std::string email = _email_do_id_token(texto_de(r, "id_token"));
    if (email.empty()) {
        static constexpr char HEX[] = "0123456789abcdef";
        email = "conta-";
        for (int i = 0; i < 6; ++i)
            email += HEX[randombytes_uniform(16)];
    }
    std::int64_t conta_id = 0;
    try {
        if (refresh.empty() && !_conta_existe_por_email(email))
            return falhar("O Google nao devolveu a permissao de acesso continuo. Tente conectar "
                          "de novo.");
        conta_id = _salvar_conta(email, refresh, scopes);
    } catch (...) {
        return falhar("Erro inesperado ao concluir a conexao com o Google.");
    }
    guardar_token(conta_id, r);
    {
        std::lock_guard lock(LOCK);
        auto &p = PENDENTES[state];
        p.status = "ok";
        p.mensagem.clear();
        p.conta_id = conta_id;
        p.email = email;
    }
    return Json{{"ok", true}, {"mensagem", "Conta " + email + " conectada."}};
}

std::string pagina_callback(bool ok, const std::string &mensagem) {
    const std::string titulo = ok ? "Conectado ao Google" : "Nao foi possivel conectar";
    const std::string texto =
        ok ? "Pode fechar esta aba e voltar ao Morvelta." : html_escape(mensagem);
    return "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
           "<title>Morvelta</title><style>"
           "body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
           "background:#14121f;color:#eee;font-family:Segoe UI,Arial,sans-serif}"
           ".caixa{max-width:420px;padding:0 20px;text-align:center}"
           "</style></head><body><div class=\"caixa\"><h2>" +
           titulo + "</h2><p>" + texto + "</p></div></body></html>\n";
}

// ---- Tokens -------------------------------------------------------------------------------

asio::awaitable<std::pair<int, Json>>
_token_post(std::vector<std::pair<std::string, std::string>> fields) {
    auto ex = co_await asio::this_coro::executor;
    net::ClientOptions opts;
    opts.max_connections = 2;
    net::HttpClient http(ex, opts);
    net::Response res;
    try {
        res = co_await http.request(
            pedido_de_formulario(endpoint(Papel::Token, "/token"), net::form_encode(fields), 30));
    } catch (const net::HttpError &) {
        throw GoogleError("sem_conexao", MSG_SEM_CONEXAO);
    }
    Json j = Json::parse(res.body, nullptr, false);
    if (!j.is_object())
        j = Json::object();
    co_return std::make_pair(res.status, std::move(j));
}

asio::awaitable<Json> _trocar_codigo(std::string code, std::string verifier,
                                     std::string redirect_uri) {
    auto [status, r] = co_await _token_post(campos_troca(code, verifier, redirect_uri));
    if (status != 200 || texto_de(r, "access_token").empty())
        throw GoogleError("erro_token", "O Google recusou a troca do codigo de autorizacao (" +
                                            motivo_token(status, r) + ").");
    co_return r;
}

std::string _email_do_id_token(std::string_view id_token) {
    auto p1 = id_token.find('.');
    if (p1 == std::string_view::npos)
        return {};
    auto p2 = id_token.find('.', p1 + 1);
    if (p2 == std::string_view::npos || id_token.find('.', p2 + 1) != std::string_view::npos)
        return {};
    std::string parte(id_token.substr(p1 + 1, p2 - p1 - 1));
    while (parte.size() % 4 != 0)
        parte += '=';
    std::string bin(parte.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(bin.data()), bin.size(), parte.data(),
                          parte.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_URLSAFE) != 0)
        return {};
    bin.resize(len);
    Json j = Json::parse(bin, nullptr, false);
    if (!j.is_object())
        return {};
    return texto_de(j, "email");
}

asio::awaitable<std::string> _access_token(std::int64_t conta_id) {
    {
        std::lock_guard lock(TOKENS_LOCK);
        auto it = TOKENS.find(conta_id);
        if (it != TOKENS.end() && agora() < it->second.ate)
            co_return it->second.token;
    }
    auto conta = _ler_conta(conta_id);
    if (!conta || conta->refresh_token.empty())
        throw GoogleAuthError(MSG_CONTA_SUMIU);
    auto [status, r] = co_await _token_post(campos_renovacao(conta->refresh_token));
    if (status == 200 && !texto_de(r, "access_token").empty()) {
        guardar_token(conta_id, r);
        co_return texto_de(r, "access_token");
    }
    if (texto_de(r, "error") == "invalid_grant") {
        _marcar_expirada(conta_id);
        _esquecer_token(conta_id);
        throw GoogleAuthError();
    }
    throw GoogleError("erro_token", "Nao foi possivel renovar o acesso ao Google (" +
                                        motivo_token(status, r) + ").");
}

void _esquecer_token(std::int64_t conta_id) {
    std::lock_guard lock(TOKENS_LOCK);
    TOKENS.erase(conta_id);
}

void _esquecer_tokens() {
    std::lock_guard lock(TOKENS_LOCK);
    TOKENS.clear();
}

bool desconectar_conta(std::int64_t conta_id) {
    auto conta = _ler_conta(conta_id);
    if (!conta)
        return false;
    if (!conta->refresh_token.empty()) {
        try {
            net::fetch_blocking(
                pedido_de_formulario(endpoint(Papel::Revogacao, "/revoke"),
                                     net::form_encode({{"token", conta->refresh_token}}), 15));
        } catch (...) {
            // Revocation is a courtesy to Google: the account is removed here all the same.
        }
    }
    _apagar_conta(conta_id);
    _esquecer_token(conta_id);
    return true;
}

// ---- Seams --------------------------------------------------------------------------------

void set_abridor(std::function<bool(const std::string &)> f) {
    std::lock_guard lock(seam_mutex());
    abridor_ref() = std::move(f);
}

} // namespace morvelta::google_integration

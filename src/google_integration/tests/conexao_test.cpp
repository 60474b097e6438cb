// The account link against the simulated Google: the authorization address, the callback's
// outcomes, the polling answers, reconnection, refused refresh tokens, disconnection, links,
// and what the database file holds.

#include "common/clock.h"
#include "google_fixture.h"
#include "google_integration/detail/loop.h"
#include "google_integration/errors.h"
#include "platform/protect.h"

#include <fstream>
#include <sstream>

using namespace morvelta;
using namespace morvelta::google_integration;
using namespace morvelta::google_integration::testing;

namespace {

const std::string INVALIDA =
    "Solicitacao invalida ou expirada. Volte ao Morvelta e tente conectar de novo.";

std::string ler_arquivo(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Conexao : public GoogleTest {};

TEST_F(Conexao, AuthorizationAddressCarriesTheParametersInOrder) {
    auto [state, url] = iniciar_conexao(5123);
    EXPECT_EQ(state.size(), 43u);
    const std::string base = g->base_url() + "/o/oauth2/v2/auth?";
    ASSERT_EQ(url.rfind(base, 0), 0u) << url;
    auto q = url.substr(base.size());
    std::vector<std::string> nomes;
    for (std::size_t i = 0; i < q.size();) {
        auto fim = q.find('&', i);
        auto par = q.substr(i, fim == std::string::npos ? std::string::npos : fim - i);
        nomes.push_back(par.substr(0, par.find('=')));
        i = fim == std::string::npos ? q.size() : fim + 1;
    }
    EXPECT_EQ(nomes, (std::vector<std::string>{"client_id", "redirect_uri", "response_type",
                                               "scope", "code_challenge", "code_challenge_method",
                                               "state", "access_type", "prompt"}));
    auto p = sim::parse_query(q);
    EXPECT_EQ(p.find("redirect_uri")->second, "http://127.0.0.1:5123/api/google/callback");
    EXPECT_EQ(p.find("scope")->second, escopos());
    EXPECT_EQ(p.find("code_challenge_method")->second, "S256");
    EXPECT_EQ(p.find("access_type")->second, "offline");
    EXPECT_EQ(p.find("prompt")->second, "consent");
    EXPECT_EQ(p.find("state")->second, state);
    EXPECT_EQ(status_conexao(state),
              Json::parse(R"({"status":"pendente","mensagem":"","conta_id":null,"email":""})"));
}

TEST_F(Conexao, UnavailableWithoutClientId) {
    set_settings({"", "", g->base_url()});
    auto d = disponivel();
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.motivo, "sem_config");
    try {
        iniciar_conexao(5050);
        FAIL() << "expected GoogleError";
    } catch (const GoogleError &e) {
        EXPECT_EQ(e.motivo(), "sem_config");
        EXPECT_EQ(e.mensagem(), "Integracao com o Google nao configurada nesta versao.");
    }
}

TEST_F(Conexao, SuccessfulLinkSavesTheAccountAndThePollSeesIt) {
    // The simulated Google lives for the whole suite: the grants of earlier tests stay live.
    const std::size_t grants_antes = g->live_grants();
    auto [state, url] = iniciar_conexao(5050);
    auto ret = consentir(url);
    Json r = concluir_conexao(ret.state, ret.code, "");
    EXPECT_EQ(r,
              Json::parse(R"({"ok":true,"mensagem":"Conta agencia@exemplo.com.br conectada."})"));
    Json s = status_conexao(state);
    EXPECT_EQ(s["status"], "ok");
    EXPECT_EQ(s["email"], "agencia@exemplo.com.br");
    auto contas = listar_contas();
    ASSERT_EQ(contas.size(), 1u);
    EXPECT_EQ(contas[0].id, s["conta_id"].get<std::int64_t>());
    EXPECT_TRUE(contas[0].tem_ga);
    EXPECT_TRUE(contas[0].tem_gsc);
    EXPECT_EQ(contas[0].status, "ok");
    // A second callback of the same flow is refused and leaves it as it was.
    EXPECT_EQ(concluir_conexao(ret.state, ret.code, "")["mensagem"], INVALIDA);
    EXPECT_EQ(status_conexao(state)["status"], "ok");
    // The token exchange proved the verifier: the simulator checks it against the challenge.
    EXPECT_EQ(g->live_grants(), grants_antes + 1);
}

TEST_F(Conexao, CallbackFailures) {
    struct Caso {
        const char *nome;
        std::function<void()> preparar;
        bool permitir;
        bool sem_code;
        std::string esperado;
    };
    const Caso casos[] = {
        {"access_denied", [] {}, false, false, "Voce cancelou a autorizacao no Google."},
        {"no code", [] {}, true, true, "O Google nao devolveu o codigo de autorizacao."},
        {"email scope only",
         [] {
             g->set_granted_scopes(std::vector<std::string>{"openid", "email"});
         },
         true, false,
         "Nenhum acesso ao Analytics ou ao Search Console foi concedido. Marque as permissoes na "
         "tela do Google e tente de novo."},
        {"no refresh token for a new login", [] { g->set_omit_refresh_token(true); }, true, false,
         "O Google nao devolveu a permissao de acesso continuo. Tente conectar de novo."},
        {"token endpoint refuses",
         [] { g->fail_next(sim::GoogleApi::token, 1, 400, "invalid_grant"); }, true, false,
         "O Google recusou a troca do codigo de autorizacao (invalid_grant)."},
        {"token endpoint unreachable", [] { g->drop_next(sim::GoogleApi::token, 1); }, true, false,
         "Nao foi possivel falar com o Google. Verifique sua conexao com a internet."},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.nome);
        g->clear_faults();
        g->set_granted_scopes(std::nullopt);
        g->set_omit_refresh_token(false);
        c.preparar();
        auto [state, url] = iniciar_conexao(5050);
        auto ret = consentir(url, c.permitir);
        Json r = concluir_conexao(ret.state, c.sem_code ? "" : ret.code, ret.error);
        EXPECT_EQ(r, (Json{{"ok", false}, {"mensagem", c.esperado}}));
        Json s = status_conexao(state);
        EXPECT_EQ(s["status"], "erro");
        EXPECT_EQ(s["mensagem"], c.esperado);
        EXPECT_TRUE(listar_contas().empty());
    }
    EXPECT_EQ(concluir_conexao("", "x", "")["mensagem"], INVALIDA);
    EXPECT_EQ(concluir_conexao("nunca-emitido", "x", "")["mensagem"], INVALIDA);
    EXPECT_EQ(
        status_conexao("nunca-emitido"),
        Json::parse(
            R"({"status":"erro","mensagem":"Fluxo de conexao nao encontrado ou expirado."})"));
}

TEST_F(Conexao, FlowsExpireAfterTenMinutesAndAreClearedLater) {
    auto relogio = std::make_shared<FakeClock>();
    const ScopedClock tempo(relogio);
    auto [velho, url] = iniciar_conexao(5050);
    auto [outro, url2] = iniciar_conexao(5050);
    relogio->advance(std::chrono::seconds(601));
    // The callback of an old flow is refused and the flow is left unchanged...
    auto ret = consentir(url);
    EXPECT_EQ(concluir_conexao(ret.state, ret.code, "")["mensagem"], INVALIDA);
    EXPECT_EQ(status_conexao(velho)["status"], "expirado");
    EXPECT_EQ(status_conexao(velho)["mensagem"], "Tempo esgotado. Clique em conectar de novo.");
    // ...and a flow started after 30 minutes removes it.
    relogio->advance(std::chrono::seconds(1200));
    iniciar_conexao(5050);
    EXPECT_EQ(status_conexao(velho)["mensagem"], "Fluxo de conexao nao encontrado ou expirado.");
    (void)url2;
    (void)outro;
}

TEST_F(Conexao, ReconnectingKeepsTheIdAndTheStoredTokenWhenNoneIsIssued) {
    const std::int64_t id = conectar();
    _marcar_expirada(id);
    g->set_omit_refresh_token(true);
    EXPECT_EQ(conectar(), id);
    auto conta = _ler_conta(id);
    ASSERT_TRUE(conta);
    EXPECT_EQ(conta->status, "ok");
    EXPECT_FALSE(conta->refresh_token.empty());
    // The kept refresh token still works.
    _esquecer_tokens();
    EXPECT_FALSE(detail::rodar(_access_token(id)).empty());
}

TEST_F(Conexao, IdTokenWithoutEmailLabelsTheAccount) {
    for (auto forma : {sim::GoogleIdToken::without_email, sim::GoogleIdToken::malformed}) {
        g->set_id_token(forma);
        conectar();
    }
    auto contas = listar_contas();
    ASSERT_EQ(contas.size(), 2u);
    for (const auto &c : contas) {
        ASSERT_EQ(c.email.size(), 12u) << c.email;
        EXPECT_EQ(c.email.substr(0, 6), "conta-");
        EXPECT_EQ(c.email.find_first_not_of("0123456789abcdef", 6), std::string::npos) << c.email;
    }
}

TEST_F(Conexao, RefusedRefreshMarksTheAccountExpired) {
    const std::int64_t id = conectar();
    g->revoke_all_grants();
    _esquecer_tokens();
    try {
        detail::rodar(_access_token(id));
        FAIL() << "expected GoogleAuthError";
    } catch (const GoogleAuthError &e) {
        EXPECT_EQ(e.motivo(), "reconectar");
        EXPECT_EQ(e.http_status(), 401);
        EXPECT_EQ(e.mensagem(), MSG_RECONECTAR);
    }
    EXPECT_EQ(listar_contas()[0].status, "expirada");
    // Another refusal of the token endpoint is not a lost authorization.
    const std::int64_t outro = (g->set_email("outra@exemplo.com.br"), conectar());
    _esquecer_tokens();
    g->fail_next(sim::GoogleApi::token, 1, 500);
    try {
        detail::rodar(_access_token(outro));
        FAIL() << "expected GoogleError";
    } catch (const GoogleAuthError &) {
        FAIL() << "not an authorization failure";
    } catch (const GoogleError &e) {
        EXPECT_EQ(e.motivo(), "erro_token");
        EXPECT_EQ(e.mensagem(), "Nao foi possivel renovar o acesso ao Google (server_error).");
    }
    EXPECT_THROW(detail::rodar(_access_token(999)), GoogleAuthError);
}

TEST_F(Conexao, DisconnectionRemovesLinksAndRevokesEvenWhenRevocationFails) {
    for (bool revogacao_falha : {false, true}) {
        SCOPED_TRACE(revogacao_falha);
        g->clear_faults();
        const std::int64_t id = conectar();
        std::vector<std::int64_t> clientes;
        for (int i = 0; i < 3; ++i) {
            clientes.push_back(
                novo_cliente("Cliente " + std::to_string(id) + "-" + std::to_string(i)));
            set_vinculo(clientes.back(), id, "123456", "GA", "https://www.loja.example/");
        }
        const auto revogados = g->revoked_tokens().size();
        if (revogacao_falha)
            g->drop_next(sim::GoogleApi::revoke, 1);
        EXPECT_TRUE(desconectar_conta(id));
        for (auto c : clientes)
            EXPECT_FALSE(get_vinculo(c));
        EXPECT_FALSE(_ler_conta(id));
        EXPECT_EQ(g->revoked_tokens().size(), revogados + (revogacao_falha ? 0 : 1));
        EXPECT_FALSE(desconectar_conta(id));
    }
}

TEST_F(Conexao, LinkRules) {
    const std::int64_t id = conectar();
    const std::int64_t cliente = novo_cliente("Loja Exemplo");
    auto motivo = [&](std::int64_t cid, std::int64_t conta, const char *prop, const char *site) {
        try {
            set_vinculo(cid, conta, prop, "", site);
        } catch (const GoogleError &e) {
            return e.motivo();
        }
        return std::string("ok");
    };
    EXPECT_EQ(motivo(cliente, id, "  ", " "), "vinculo_vazio");
    EXPECT_EQ(motivo(cliente, id, "12a", ""), "propriedade_invalida");
    EXPECT_EQ(motivo(cliente, 999, "12", ""), "conta_inexistente");
    EXPECT_EQ(motivo(999, id, "12", ""), "cliente_inexistente");
    EXPECT_FALSE(get_vinculo(cliente));
    set_vinculo(cliente, id, " 123456 ", " Loja GA4 ", "");
    set_vinculo(cliente, id, "", "", " sc-domain:loja.example ");
    auto v = get_vinculo(cliente);
    ASSERT_TRUE(v);
    EXPECT_EQ(to_json(*v), (Json{{"conta_id", id},
                                 {"ga4_property_id", ""},
                                 {"ga4_nome", ""},
                                 {"gsc_site_url", "sc-domain:loja.example"},
                                 {"email", "agencia@exemplo.com.br"},
                                 {"status", "ok"}}));
    del_vinculo(cliente);
    del_vinculo(cliente);
    EXPECT_FALSE(get_vinculo(cliente));
}

TEST_F(Conexao, PlainLegacyTokenIsReadAndRewrittenProtected) {
    const std::int64_t id = conectar();
    const std::string plano = _ler_conta(id)->refresh_token;
    {
        store::Connection conn(store::DB_FILE());
        conn.run("UPDATE google_contas SET refresh_token = ? WHERE id = ?", plano, id);
    }
    EXPECT_EQ(_ler_conta(id)->refresh_token, plano);
    _esquecer_tokens();
    EXPECT_FALSE(detail::rodar(_access_token(id)).empty());
    g->set_omit_refresh_token(true);
    conectar();
    store::Connection conn(store::DB_FILE());
    auto st = conn.prepare("SELECT refresh_token FROM google_contas WHERE id = ?");
    st.bind(1, id);
    ASSERT_TRUE(st.step());
    EXPECT_TRUE(platform::is_protected(st.text(0)));
    EXPECT_EQ(_ler_conta(id)->refresh_token, plano);
    // A value that cannot be unprotected counts as missing: the user must reconnect.
    conn.run("UPDATE google_contas SET refresh_token = ? WHERE id = ?",
             std::string(platform::PROTECTED_PREFIX) + "AAAA", id);
    _esquecer_tokens();
    try {
        detail::rodar(_access_token(id));
        FAIL() << "expected GoogleAuthError";
    } catch (const GoogleAuthError &e) {
        EXPECT_EQ(e.mensagem(), MSG_CONTA_SUMIU);
    }
}

TEST_F(Conexao, DatabaseFileHoldsNoTokenCodeOrSecretInClear) {
    auto [state, url] = iniciar_conexao(5050);
    auto ret = consentir(url);
    ASSERT_TRUE(concluir_conexao(ret.state, ret.code, "")["ok"].get<bool>());
    const std::int64_t id = status_conexao(state)["conta_id"].get<std::int64_t>();
    // A refresh shows the refresh token on the wire (the simulator recorded it).
    _esquecer_tokens();
    const std::string access = detail::rodar(_access_token(id));
    std::string refresh;
    for (const auto &r :
         g->server().requests_matching(sim::google_path_regex(sim::GoogleApi::token))) {
        auto f = sim::parse_query(r.body);
        if (auto it = f.find("refresh_token"); it != f.end())
            refresh = it->second;
    }
    ASSERT_FALSE(refresh.empty());
    const std::string bytes = ler_arquivo(store::DB_FILE());
    ASSERT_NE(bytes.find("agencia@exemplo.com.br"), std::string::npos) << "the scan reads the file";
    for (const std::string &segredo :
         {refresh, access, ret.code, ret.state, g->options().client_secret})
        EXPECT_EQ(bytes.find(segredo), std::string::npos) << segredo;
}

} // namespace

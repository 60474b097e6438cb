// The pure rules of the Google link: PKCE, the ID token's e-mail, the refusal texts, the period
// label, the log filter and the runReport page reader.

#include "common/tests/support.h"
#include "google_integration/conexao.h"
#include "google_integration/config.h"
#include "google_integration/consultas.h"
#include "google_integration/detail/runreport.h"
#include "google_integration/filtro_log.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace gi = morvelta::google_integration;

TEST(Pkce, Rfc7636AppendixBVectorAndLengths) {
    EXPECT_EQ(gi::_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string state = gi::_aleatorio_b64url(32);
    const std::string verifier = gi::_aleatorio_b64url(64);
    EXPECT_EQ(state.size(), 43u);
    EXPECT_EQ(verifier.size(), 86u);
    EXPECT_NE(state, gi::_aleatorio_b64url(32));
    for (char c : state + verifier)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
}

TEST(IdToken, EmailOfThePayloadOrEmpty) {
    // {"email":"ana@agencia.com.br","sub":"1"} in URL-safe Base64 without padding.
    const std::string payload = gi::_b64url(R"({"email":"ana@agencia.com.br","sub":"1"})");
    EXPECT_EQ(gi::_email_do_id_token("h." + payload + ".sig"), "ana@agencia.com.br");
    const struct {
        std::string token;
    } vazios[] = {{""},
                  {"semponto"},
                  {"a." + payload},
                  {"a." + payload + ".b.c"},
                  {"a.%%%.b"},
                  {"a." + gi::_b64url(R"({"sub":"1"})") + ".b"},
                  {"a." + gi::_b64url(R"({"email":""})") + ".b"},
                  {"a." + gi::_b64url("[1,2]") + ".b"}};
    for (const auto &c : vazios)
        EXPECT_EQ(gi::_email_do_id_token(c.token), "") << c.token;
}

TEST(MsgErroHttp, ExplanationPerStatusAndGooglesMessage) {
    const std::string msg403 =
        "O Google recusou a consulta (HTTP 403): a conta conectada pode nao ter acesso a essa "
        "propriedade/site, ou a API nao esta ativada no projeto Google";
    EXPECT_EQ(gi::_msg_erro_http(403, R"({"error":{"message":"User does not have access"}})"),
              msg403 + " (User does not have access).");
    EXPECT_EQ(gi::_msg_erro_http(403, ""), msg403 + ".");
    EXPECT_EQ(gi::_msg_erro_http(403, R"({"error":{"message":""}})"), msg403 + ".");
    EXPECT_EQ(gi::_msg_erro_http(403, R"({"error":"forbidden"})"), msg403 + ".");
    EXPECT_EQ(gi::_msg_erro_http(404, R"({"error":{"message":"Not found"}})"),
              "O Google recusou a consulta (HTTP 404): propriedade ou site nao encontrado "
              "(Not found).");
    EXPECT_EQ(gi::_msg_erro_http(400, "<html>"),
              "O Google recusou a consulta (HTTP 400): pedido invalido.");
    EXPECT_EQ(gi::_msg_erro_http(429, "{}"), "O Google recusou a consulta (HTTP 429).");
    const std::string longa(300, 'x');
    EXPECT_EQ(gi::_msg_erro_http(500, R"({"error":{"message":")" + longa + "\"}}"),
              "O Google recusou a consulta (HTTP 500) (" + std::string(200, 'x') + ").");
}

TEST(RotuloPeriodo, DaysWrittenBrazilianOrAsGiven) {
    EXPECT_EQ(gi::_rotulo_periodo("2026-08-01", "2026-08-31"), "01/08/2026 a 31/08/2026");
    EXPECT_EQ(gi::_rotulo_periodo("ontem", "2026-02-30"), "ontem a 2026-02-30");
}

TEST(FiltroLog, CallbackValuesHiddenRestUnchanged) {
    const std::string linha =
        "127.0.0.1 - - [21/Dec/2026 03:00:00] \"GET /api/google/callback?state=abc-_1&code=4/0AX"
        "y%2Fz&scope=email%20openid&authuser=0 HTTP/1.1\" 200 -";
    EXPECT_EQ(gi::_redigir_linha(linha),
              "127.0.0.1 - - [21/Dec/2026 03:00:00] \"GET /api/google/callback?state=[oculto]"
              "&code=[oculto]&scope=[oculto]&authuser=0 HTTP/1.1\" 200 -");
    // Other routes, and names that only end in "code", pass untouched.
    const std::string outra = "\"GET /api/job/1?code=x HTTP/1.1\" 200 -";
    EXPECT_EQ(gi::_redigir_linha(outra), outra);
    const std::string parecida = "\"GET /api/google/callback?zipcode=1&error=access_denied\"";
    EXPECT_EQ(gi::_redigir_linha(parecida), parecida);
    EXPECT_EQ(gi::_redigir_linha("GET /api/google/callback?code="),
              "GET /api/google/callback?code=[oculto]");
}

namespace {

std::string acolchoado(std::string s) {
    s.reserve(s.size() + 64);
    return s;
}

} // namespace

TEST(RunReportPagina, RowsValuesAndRowCount) {
    std::string body = acolchoado(R"({"dimensionHeaders":[{"name":"pagePath"}],"rows":[
        {"dimensionValues":[{"value":"/a"}],"metricValues":[{"value":"12"},{"value":"3.5"}]},
        {"dimensionValues":[{}],"metricValues":[{"value":"abc"},{"value":""}]},
        {"metricValues":[{"value":"1e2"}]},
        {"dimensionValues":[{"value":"/cal\u00e7a\/p"} , {"value" : 7}],"metricValues":[{"value" : "5" }]}],"rowCount":100001,"kind":"analyticsData#runReport"})");
    std::vector<std::pair<std::vector<std::string>, std::vector<double>>> linhas;
    auto n = gi::detail::ler_pagina_runreport(body, [&](const auto &d, const auto &m) {
        linhas.emplace_back(std::vector<std::string>(d.begin(), d.end()), m);
    });
    EXPECT_EQ(n, 100001u);
    ASSERT_EQ(linhas.size(), 4u);
    EXPECT_EQ(linhas[0].first, std::vector<std::string>{"/a"});
    EXPECT_EQ(linhas[0].second, (std::vector<double>{12, 3.5}));
    EXPECT_EQ(linhas[1].first, std::vector<std::string>{""});
    EXPECT_EQ(linhas[1].second, (std::vector<double>{0, 0}));
    EXPECT_TRUE(linhas[2].first.empty());
    EXPECT_EQ(linhas[2].second, std::vector<double>{100});
    // Escapes are undone; a value that is not text reads as empty.
    EXPECT_EQ(linhas[3].first, (std::vector<std::string>{"/cal\u00e7a/p", ""}));
    EXPECT_EQ(linhas[3].second, std::vector<double>{5});

    std::string sem_total = acolchoado(R"({"rows":[]})");
    EXPECT_EQ(gi::detail::ler_pagina_runreport(sem_total, [](auto &, auto &) {}), 0u);
    std::string quebrado = acolchoado(R"({"rows":[{"dimensionValues":)");
    EXPECT_THROW(gi::detail::ler_pagina_runreport(quebrado, [](auto &, auto &) {}),
                 std::runtime_error);
}

TEST(Configuracao, SecretsFileFirstThenTheEnvironment) {
    morvelta::test_support::TempDir dir;
    morvelta::test_support::set_env("MORVELTA_GOOGLE_CLIENT_ID", "  id-do-ambiente  ");
    morvelta::test_support::set_env("MORVELTA_GOOGLE_CLIENT_SECRET", "segredo-do-ambiente");
    morvelta::test_support::set_env("MORVELTA_GOOGLE_BASE_URL", "http://127.0.0.1:9999/");
    const struct {
        const char *nome;
        const char *conteudo; // nullptr: no file
        const char *id;
        const char *segredo;
    } casos[] = {
        {"file", R"({"client_id":" id-do-arquivo ","client_secret":" s "})", "id-do-arquivo", "s"},
        {"file without secret", R"({"client_id":"id-do-arquivo"})", "id-do-arquivo", ""},
        {"no file", nullptr, "id-do-ambiente", "segredo-do-ambiente"},
        {"not JSON", "client_id=x", "id-do-ambiente", "segredo-do-ambiente"},
        {"not an object", "[1]", "id-do-ambiente", "segredo-do-ambiente"},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.nome);
        auto arquivo = dir.path() / (std::string(c.nome) + ".json");
        if (c.conteudo)
            dir.write(arquivo.filename().string(), c.conteudo);
        auto s = gi::read_settings(arquivo);
        EXPECT_EQ(s.client_id, c.id);
        EXPECT_EQ(s.client_secret, c.segredo);
        EXPECT_EQ(s.base_url, "http://127.0.0.1:9999");
    }
    morvelta::test_support::unset_env("MORVELTA_GOOGLE_CLIENT_ID");
    morvelta::test_support::unset_env("MORVELTA_GOOGLE_CLIENT_SECRET");
    morvelta::test_support::unset_env("MORVELTA_GOOGLE_BASE_URL");
    EXPECT_EQ(gi::read_settings(dir.path() / "nada.json").client_id, "");

    // The base address replaces scheme and host of every role and keeps the path.
    const auto antes = gi::settings();
    gi::set_settings({"id", "", "http://127.0.0.1:9999"});
    EXPECT_EQ(gi::endpoint(gi::Papel::Token, "/token"), "http://127.0.0.1:9999/token");
    gi::set_settings({"id", "", ""});
    EXPECT_EQ(gi::endpoint(gi::Papel::Autorizacao, "/o/oauth2/v2/auth"),
              "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(gi::endpoint(gi::Papel::Data, "/v1beta/properties/1:runReport"),
              "https://analyticsdata.googleapis.com/v1beta/properties/1:runReport");
    EXPECT_EQ(gi::endpoint(gi::Papel::SearchConsole, "/webmasters/v3/sites"),
              "https://www.googleapis.com/webmasters/v3/sites");
    gi::set_settings(antes);
}

#pragma once
// A fresh database file per test beside one simulated Google per test binary, the module's
// settings pointed at it, and the consent driven without a browser: the "Permitir" address is
// fetched and the redirect's code and state are handed to the callback as the browser would.

#include "common/tests/support.h"
#include "fakes/fake_server.h"
#include "fakes/google_simulator.h"
#include "google_integration/conexao.h"
#include "google_integration/config.h"
#include "google_integration/contas.h"
#include "net/http_client.h"
#include "store/clients.h"
#include "store/db.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace morvelta::google_integration::testing {

namespace sim = morvelta::fakes;

class GoogleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g = new sim::GoogleSimulator();
        g->start();
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }

    void SetUp() override {
        dir = std::make_unique<test_support::TempDir>();
        store::set_paths(dir->path(), dir->path());
        registrar_na_abertura_do_banco();
        store::init_db();
        set_settings({g->options().client_id, g->options().client_secret, g->base_url()});
        g->clear_faults();
        g->set_granted_scopes(std::nullopt);
        g->set_omit_refresh_token(false);
        g->set_id_token(sim::GoogleIdToken::with_email);
        g->set_email("agencia@exemplo.com.br");
        g->set_properties({demo_property()});
        g->set_sites({{"https://www.loja.example/", "siteOwner", {}, 0}});
        g->server().clear_requests();
        set_abridor([](const std::string &) { return false; });
    }
    void TearDown() override {
        set_abridor({});
        set_settings({});
        dir.reset();
    }

    static sim::GoogleProperty demo_property() {
        sim::GoogleProperty p;
        p.id = "123456";
        p.display_name = "Loja Exemplo GA4";
        p.account = "Agencia";
        p.pages = {{"/camiseta-azul/p", "10", "8", "0", "0"}, {"(not set)", "4", "4", "0", "0"}};
        p.channels = {{"Organic Search", "800", "600", "2450.5", "0.58"}};
        return p;
    }

    /// Where the simulated consent page's button sends the browser (the 302's Location).
    static std::string redirecionamento(const std::string &url) {
        net::Request req;
        req.url = url;
        req.follow_redirects = false;
        auto r = net::fetch_blocking(req);
        EXPECT_EQ(r.status, 302) << r.body;
        return r.header("Location").value_or("");
    }

    struct Retorno {
        std::string state, code, error;
    };
    /// The redirect of the consent page of a new flow: "Permitir" or "Cancelar".
    static Retorno consentir(const std::string &auth_url, bool permitir = true) {
        std::string loc =
            redirecionamento(permitir ? sim::approval_url(auth_url) : sim::denial_url(auth_url));
        auto q = sim::parse_query(loc.substr(loc.find('?') + 1));
        auto v = [&](const char *k) {
            auto it = q.find(k);
            return it == q.end() ? std::string() : it->second;
        };
        return {v("state"), v("code"), v("error")};
    }

    /// The whole link of the signed-in user; returns the account id.
    std::int64_t conectar() {
        auto [state, url] = iniciar_conexao(5050);
        auto ret = consentir(url);
        Json r = concluir_conexao(ret.state, ret.code, ret.error);
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        return status_conexao(state).value("conta_id", std::int64_t{0});
    }

    /// A client row in the store, for links; returns its id.
    static std::int64_t novo_cliente(const std::string &nome) {
        store::db_add_client(Json{{"nome", nome},
                                  {"platform", "vtex"},
                                  {"account", "loja"},
                                  {"key", "k"},
                                  {"token", "t"}});
        std::int64_t id = 0;
        for (const auto &c : store::load_clients())
            if (c.nome == nome)
                id = c.id;
        return id;
    }

    static inline sim::GoogleSimulator *g = nullptr;
    std::unique_ptr<test_support::TempDir> dir;
};

} // namespace morvelta::google_integration::testing

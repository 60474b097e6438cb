/*
 * Walks GoogleSimulator through the flow a client program follows: open the authorization address,
 * approve it, exchange the code for tokens, then call the Analytics and Search Console paths with
 * the access token. Free helpers build addresses and request bodies, and the GoogleSim fixture
 * turns the steps into short calls, with connect() joining consent and exchange. Grants, tokens
 * and queued faults live in the simulator, so the order of calls within a test matters, above all
 * around expiry and revocation. The last test runs the same flow against the simulator filled from
 * the demo store.
 */
#include "fakes/google_simulator.h"
#include "fakes/vtex_simulator.h"
#include "simulador/demo_exports.h"
#include "simulador/detail/google_text.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

using namespace morvelta::simulador;
using namespace morvelta::fakes;
using nlohmann::json;

namespace {

// RFC 7636, appendix B.
constexpr const char *RFC_VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// Must stay paired with RFC_VERIFIER: it is the unpadded base64url form of the verifier's SHA-256,
// and exchange() sends that verifier by default.
constexpr const char *RFC_CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Consent and exchange must name the same address, port included. Nothing has to listen there,
// since the tests read the Location header and do not follow it.
constexpr const char *REDIRECT = "http://127.0.0.1:5050/api/google/callback";

// Asks for the e-mail scope by its short name; the simulator reports it back as
// GOOGLE_SCOPE_EMAIL.
std::string scopes_all() {
    return std::string("openid email ") + GOOGLE_SCOPE_GA + " " + GOOGLE_SCOPE_GSC;
}

// The authorization address the program builds, with `extra` overriding or adding pairs.
std::string auth_path(const std::map<std::string, std::string> &extra = {}) {
    // A complete request that the simulator accepts, so a test that changes one pair knows what
    // caused the refusal.
    std::map<std::string, std::string> q = {{"client_id", GoogleSimulatorOptions{}.client_id},
                                            {"redirect_uri", REDIRECT},
                                            {"response_type", "code"},
                                            {"scope", scopes_all()},
                                            {"code_challenge", RFC_CHALLENGE},
                                            {"code_challenge_method", "S256"},
                                            {"state", "estado-1"},
                                            {"access_type", "offline"},
                                            {"prompt", "consent"}};
    for (auto &[k, v] : extra)
        q[k] = v;
    std::string out = GOOGLE_AUTH_PATH;
    char sep = '?';
    for (const auto &[k, v] : q) {
        if (v == "<none>")
            continue;
        // The separator is '?' for the first pair written and '&' afterwards. The map is sorted,
        // so the default address starts with "?access_type=offline".
        out += sep + k + "=" + detail::form_escape(v);
        sep = '&';
    }
    return out;
}

// The query pairs of a redirect address.
std::multimap<std::string, std::string> redirect_query(const std::string &location) {
    // An address without '?' gives an empty map. Callers that dereference find() directly rely on
    // the key being present.
    const auto q = location.find('?');
    return q == std::string::npos ? std::multimap<std::string, std::string>{}
                                  : parse_query(location.substr(q + 1));
}

// A status of 0 with a null body means that no HTTP answer arrived.
struct Tokens {
    int status = 0;
    json body;
};

// GoogleTest builds a new fixture for each test, so grants, faults and changed settings do not
// carry over.
class GoogleSim : public ::testing::Test {
  protected:
    void SetUp() override {
        // One property with one page and one channel. Metrics not given here are served as "0",
        // which the channel report below relies on.
        sim.set_properties({{.id = "111",
                             .display_name = "Loja A",
                             .account = "Agencia",
                             .pages = {{.dimension = "/a/p", .sessions = "10"}},
                             .channels = {{.dimension = "Direct", .sessions = "4"}}}});
        // The second site appears in the site list but its data is refused, because its permission
        // level is unverified.
        sim.set_sites({{.site_url = "https://www.a.com.br/"},
                       {.site_url = "sc-domain:b.com.br", .permission = "siteUnverifiedUser"}});
        sim.start();
        // Created after start() because it needs the port the server is listening on.
        http = std::make_unique<httplib::Client>("127.0.0.1", sim.server().port());
    }

    // Approves the consent of `path` and answers the code Google sent to the redirect.
    std::string consent_code(const std::string &path = auth_path()) {
        // approval_url() turns the authorization path into the request that pressing "Permitir"
        // would make. Any failure yields an empty code, which the token endpoint then refuses.
        auto r = http->Get(approval_url(path));
        if (!r || r->status != 302)
            return {};
        const auto q = redirect_query(r->get_header_value("Location"));
        auto it = q.find("code");
        return it == q.end() ? std::string{} : it->second;
    }

    // Builds a form body with escaped values and plain names, so field names must need no
    // escaping.
    Tokens token(const std::map<std::string, std::string> &form) {
        std::string body;
        for (const auto &[k, v] : form)
            body += (body.empty() ? "" : "&") + k + "=" + detail::form_escape(v);
        auto r = http->Post(GOOGLE_TOKEN_PATH, body, "application/x-www-form-urlencoded");
        if (!r)
            return {};
        // Parsing runs with exceptions off: a body that is not JSON gives a discarded value and
        // the status can still be checked.
        return {r->status, json::parse(r->body, nullptr, false)};
    }

    // The verifier and the redirect can be replaced to provoke a mismatch. An empty verifier is
    // still sent, as "code_verifier=".
    Tokens exchange(const std::string &code, const std::string &verifier = RFC_VERIFIER,
                    const std::string &redirect = REDIRECT) {
        return token({{"client_id", sim.options().client_id},
                      {"client_secret", sim.options().client_secret},
                      {"code", code},
                      {"code_verifier", verifier},
                      {"redirect_uri", redirect},
                      {"grant_type", "authorization_code"}});
    }

    Tokens refresh(const std::string &rt) {
        return token({{"client_id", sim.options().client_id},
                      {"client_secret", sim.options().client_secret},
                      {"refresh_token", rt},
                      {"grant_type", "refresh_token"}});
    }

    // The result is empty when the connection breaks, so dereference it only where an answer is
    // expected.
    httplib::Result get(const std::string &path, const std::string &access) {
        return http->Get(path, {{"Authorization", "Bearer " + access}});
    }

    httplib::Result post(const std::string &path, const json &body, const std::string &access) {
        return http->Post(path, {{"Authorization", "Bearer " + access}}, body.dump(),
                          "application/json");
    }

    // A whole link: consent, exchange; answers the token endpoint's answer.
    json connect(const std::string &path = auth_path()) {
        // Each call goes through consent again. A refused exchange returns the error body, so
        // callers that index a token expect success.
        return exchange(consent_code(path)).body;
    }

    // Declared before `http` so that the client is destroyed first, while the server still exists.
    GoogleSimulator sim;
    std::unique_ptr<httplib::Client> http;
};

// Builds a runReport body with one dimension. `limit` and `offset` select the page, with the
// offset counted from zero.
json report_body(const std::string &dimension, std::vector<std::string> metrics, long limit,
                 long offset) {
    json m = json::array();
    for (auto &n : metrics)
        m.push_back({{"name", n}});
    // The extra braces matter: {{"name", x}} is an object, and one more pair around it makes the
    // array of objects that the API takes.
    return {{"dateRanges", {{{"startDate", "2026-08-01"}, {"endDate", "2026-08-31"}}}},
            {"dimensions", {{{"name", dimension}}}},
            {"metrics", m},
            {"limit", limit},
            {"offset", offset}};
}

// The Search Console counterpart of report_body(): rowLimit is the page size and startRow the
// zero-based first row.
json search_body(long row_limit, long start_row) {
    return {{"startDate", "2026-08-01"},
            {"endDate", "2026-08-31"},
            {"dimensions", {"page"}},
            {"rowLimit", row_limit},
            {"startRow", start_row}};
}

std::string query_path(const std::string &site) {
    return std::string(GOOGLE_SITES_PATH) + "/" + detail::form_escape(site) +
           "/searchAnalytics/query";
}

// Counts hits in the raw text, which spares parsing bodies of many thousand rows.
std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The claims of an unsigned ID token.
json id_claims(const std::string &id_token) {
    // The claims lie between the first and the last dot. In "aa.bbb.cc" the dots are at 2 and 6,
    // so substr(3, 3) gives "bbb".
    const auto a = id_token.find('.'), b = id_token.rfind('.');
    return json::parse(detail::b64url_decode(id_token.substr(a + 1, b - a - 1)), nullptr, false);
}

} // namespace

TEST(GoogleText, PkceS256MatchesTheRfcVector) {
    EXPECT_EQ(pkce_s256(RFC_VERIFIER), RFC_CHALLENGE);
    // One more character in the verifier must change the whole challenge.
    EXPECT_NE(pkce_s256(std::string(RFC_VERIFIER) + "x"), RFC_CHALLENGE);
    // A space is written as %20, not '+', and '~' stays as it is.
    EXPECT_EQ(detail::form_escape("https://a.b/c d~"), "https%3A%2F%2Fa.b%2Fc%20d~");
    EXPECT_TRUE(detail::fully_encoded("https%3A%2F%2Fa.b%2F"));
    EXPECT_FALSE(detail::fully_encoded("https://a.b/"));
    // The text ends in an escape with one hex digit, which does not count as encoded.
    EXPECT_FALSE(detail::fully_encoded("https%3A%2"));
}

TEST_F(GoogleSim, ConsentPageOffersBothChoicesAndEscapesTheRequest) {
    // The state contains the characters that could break out of an HTML attribute. The page must
    // hold them as entities and never as the raw "<x>".
    auto r = http->Get(auth_path({{"state", "<x>\"&"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(">Permitir</button>"), std::string::npos);
    EXPECT_NE(r->body.find(">Cancelar</button>"), std::string::npos);
    EXPECT_NE(r->body.find(sim.options().email), std::string::npos);
    EXPECT_NE(r->body.find("<b>Morvelta</b>"), std::string::npos);
    EXPECT_NE(r->body.find("value=\"&lt;x&gt;&quot;&amp;\""), std::string::npos);
    EXPECT_EQ(r->body.find("<x>"), std::string::npos);

    // "Cancelar" sends the user back with access_denied and the state
    auto denied = http->Get(denial_url(auth_path()));
    ASSERT_EQ(denied->status, 302);
    const std::string loc = denied->get_header_value("Location");
    // rfind with position 0 tests for a prefix: the user goes back to the registered address with
    // a query added.
    EXPECT_EQ(loc.rfind(std::string(REDIRECT) + "?", 0), 0u) << loc;
    const auto q = redirect_query(loc);
    EXPECT_EQ(q.find("error")->second, "access_denied");
    EXPECT_EQ(q.find("state")->second, "estado-1");
    EXPECT_EQ(q.count("code"), 0u);
}

TEST_F(GoogleSim, BadAuthorizationRequestsGetGooglesErrorPage) {
    // Each case changes one pair of the valid request and names the status and the error code
    // expected on the page.
    struct Case {
        std::map<std::string, std::string> change;
        int status;
        const char *code;
    };
    const std::vector<Case> cases = {
        {{{"client_id", "<none>"}}, 400, "invalid_request"},
        {{{"client_id", "outro.apps.googleusercontent.com"}}, 401, "invalid_client"},
        {{{"redirect_uri", "https://atacante.example/cb"}}, 400, "redirect_uri_mismatch"},
        {{{"redirect_uri", "http://127.0.0.1.atacante.example/cb"}}, 400, "redirect_uri_mismatch"},
        {{{"response_type", "token"}}, 400, "unsupported_response_type"},
        {{{"scope", "openid inventado"}}, 400, "invalid_scope"},
        {{{"code_challenge", "<none>"}}, 400, "invalid_request"},
        {{{"code_challenge_method", "plain"}}, 400, "invalid_request"},
        {{{"code_challenge", "curto"}}, 400, "invalid_request"},
    };
    for (const auto &c : cases) {
        // The approval request is checked like the page itself, so going straight to it does not
        // skip the validation.
        for (const std::string &path : {auth_path(c.change), approval_url(auth_path(c.change))}) {
            auto r = http->Get(path);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, c.status) << path;
            EXPECT_NE(r->body.find(std::string("Erro ") + std::to_string(c.status) + ": " + c.code),
                      std::string::npos)
                << path;
            // These errors are shown on the page and not sent to the redirect, which may be the
            // very value refused.
            EXPECT_FALSE(r->has_header("Location")) << path;
        }
    }
}

TEST_F(GoogleSim, CodeExchangeChecksVerifierRedirectClientAndSingleUse) {
    // Done by hand instead of through consent_code(), because the state and the scope of the
    // redirect are needed too.
    auto approved = http->Get(approval_url(auth_path()));
    ASSERT_EQ(approved->status, 302);
    const auto q = redirect_query(approved->get_header_value("Location"));
    EXPECT_EQ(q.find("state")->second, "estado-1");
    const std::string code = q.find("code")->second;
    // The granted scopes come back in full form: the short "email" that was asked for returns as
    // GOOGLE_SCOPE_EMAIL.
    EXPECT_EQ(q.find("scope")->second, std::string("openid ") + GOOGLE_SCOPE_EMAIL + " " +
                                           GOOGLE_SCOPE_GA + " " + GOOGLE_SCOPE_GSC);

    // refusals leave the code usable
    auto wrong_verifier = exchange(code, std::string(43, 'a'));
    // 43 characters is the shortest verifier RFC 7636 allows, so this one is well formed and
    // simply has another hash.
    EXPECT_EQ(wrong_verifier.status, 400);
    EXPECT_EQ(wrong_verifier.body["error"], "invalid_grant");
    EXPECT_EQ(exchange(code, "").body["error"], "invalid_grant");
    // Only the port differs, 5051 against 5050, and that is enough for a mismatch.
    EXPECT_EQ(
        exchange(code, RFC_VERIFIER, "http://127.0.0.1:5051/api/google/callback").body["error"],
        "redirect_uri_mismatch");
    auto bad_secret = token({{"client_id", sim.options().client_id},
                             {"client_secret", "errado"},
                             {"code", code},
                             {"code_verifier", RFC_VERIFIER},
                             {"redirect_uri", REDIRECT},
                             {"grant_type", "authorization_code"}});
    EXPECT_EQ(bad_secret.status, 401);
    EXPECT_EQ(bad_secret.body["error"], "invalid_client");
    // A missing secret is a malformed request (400), while a wrong one is a failed client login
    // (401).
    auto no_secret = token({{"client_id", sim.options().client_id},
                            {"code", code},
                            {"code_verifier", RFC_VERIFIER},
                            {"redirect_uri", REDIRECT},
                            {"grant_type", "authorization_code"}});
    EXPECT_EQ(no_secret.status, 400);

    // The same code still works after five refusals, so it is consumed by a successful exchange
    // only.
    auto ok = exchange(code);
    ASSERT_EQ(ok.status, 200) << ok.body.dump();
    EXPECT_EQ(ok.body["token_type"], "Bearer");
    EXPECT_EQ(ok.body["expires_in"], 3599);
    EXPECT_FALSE(ok.body.value("access_token", "").empty());
    EXPECT_FALSE(ok.body.value("refresh_token", "").empty());
    // The token carries the scopes fixed at consent, not those named in the exchange.
    EXPECT_EQ(ok.body["scope"], q.find("scope")->second);
    EXPECT_EQ(id_claims(ok.body.value("id_token", ""))["email"], sim.options().email);

    // A used code and an invented one get the same error.
    auto again = exchange(code);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body["error"], "invalid_grant");
    EXPECT_EQ(exchange("4/0SimInventado").body["error"], "invalid_grant");
}

TEST_F(GoogleSim, GrantedScopesDecideWhichApisAnswer) {
    // Must be set before connect(), since the scopes are bound to the token at consent. The
    // identity scopes are granted even though this list leaves them out.
    sim.set_granted_scopes(std::vector<std::string>{GOOGLE_SCOPE_GSC});
    const json only_gsc = connect();
    EXPECT_EQ(only_gsc["scope"],
              std::string("openid ") + GOOGLE_SCOPE_EMAIL + " " + GOOGLE_SCOPE_GSC);
    const std::string access = only_gsc["access_token"];
    auto ga = get(GOOGLE_ACCOUNT_SUMMARIES_PATH, access);
    // The token is valid but lacks the scope, hence 403; a 401 would tell the program to refresh,
    // which could not help.
    EXPECT_EQ(ga->status, 403);
    EXPECT_EQ(json::parse(ga->body)["error"]["message"],
              "Request had insufficient authentication scopes.");
    EXPECT_EQ(get(GOOGLE_SITES_PATH, access)->status, 200);

    // only the e-mail: no data API at all
    sim.set_granted_scopes(std::vector<std::string>{});
    const json only_email = connect();
    EXPECT_EQ(only_email["scope"], std::string("openid ") + GOOGLE_SCOPE_EMAIL);
    EXPECT_EQ(get(GOOGLE_SITES_PATH, only_email["access_token"])->status, 403);

    // the consent form's unticked boxes decide the same way
    sim.set_granted_scopes(std::nullopt);
    // Imitates the submitted form: with these fields, only the scopes named in `conceder` are
    // granted, here Analytics without Search Console. The pairs can be appended with '&' because
    // the address already has a query.
    auto form = http->Get(approval_url(auth_path()) +
                          "&consentimento=1&conceder=" + detail::form_escape(GOOGLE_SCOPE_GA));
    const auto q = redirect_query(form->get_header_value("Location"));
    EXPECT_EQ(q.find("scope")->second,
              std::string("openid ") + GOOGLE_SCOPE_EMAIL + " " + GOOGLE_SCOPE_GA);
}

TEST_F(GoogleSim, RefreshTokenOnlyForOfflineAccessAndForcedConsent) {
    // The default request has both access_type=offline and prompt=consent, the pair that earns a
    // refresh token even from a login seen before.
    EXPECT_TRUE(connect().contains("refresh_token"));
    // a second authorization of the same login without prompt=consent gets none
    EXPECT_FALSE(connect(auth_path({{"prompt", "<none>"}})).contains("refresh_token"));
    EXPECT_TRUE(connect().contains("refresh_token"));
    EXPECT_FALSE(connect(auth_path({{"access_type", "<none>"}})).contains("refresh_token"));
    // The switch overrides a request that would earn a refresh token, while the access token is
    // still issued.
    sim.set_omit_refresh_token(true);
    const json none = connect();
    EXPECT_FALSE(none.contains("refresh_token"));
    EXPECT_TRUE(none.contains("access_token"));
}

TEST_F(GoogleSim, IdTokenForms) {
    sim.set_email("outra@exemplo.com.br");
    EXPECT_EQ(id_claims(connect()["id_token"])["email"], "outra@exemplo.com.br");
    sim.set_id_token(GoogleIdToken::without_email);
    const json claims = id_claims(connect()["id_token"]);
    // Checked first so that the missing e-mail is a real absence and not the result of a token
    // that failed to decode.
    ASSERT_TRUE(claims.is_object());
    EXPECT_FALSE(claims.contains("email"));
    sim.set_id_token(GoogleIdToken::malformed);
    const std::string bad = connect()["id_token"];
    // A well-formed token has three parts and so two dots.
    EXPECT_NE(std::count(bad.begin(), bad.end(), '.'), 2);
}

TEST_F(GoogleSim, RefreshExpiryAndRevocation) {
    const json first = connect();
    const std::string access = first["access_token"], rt = first["refresh_token"];
    EXPECT_EQ(get(GOOGLE_SITES_PATH, access)->status, 200);
    // An unknown token and a missing Authorization header both answer 401.
    EXPECT_EQ(get(GOOGLE_SITES_PATH, "ya29.inventado")->status, 401);
    EXPECT_EQ(http->Get(GOOGLE_SITES_PATH)->status, 401);

    // an expired access token answers 401 until the program refreshes it
    sim.expire_access_tokens();
    auto expired = get(GOOGLE_SITES_PATH, access);
    EXPECT_EQ(expired->status, 401);
    EXPECT_EQ(json::parse(expired->body)["error"]["status"], "UNAUTHENTICATED");
    const Tokens renewed = refresh(rt);
    ASSERT_EQ(renewed.status, 200);
    // A refresh returns no new refresh token, so the program must keep the one it has.
    EXPECT_FALSE(renewed.body.contains("refresh_token"));
    EXPECT_EQ(renewed.body["scope"], first["scope"]);
    EXPECT_EQ(get(GOOGLE_SITES_PATH, renewed.body["access_token"])->status, 200);

    // revoking the refresh token ends the grant: refresh and access both refused
    auto revoked = http->Post(GOOGLE_REVOKE_PATH, "token=" + detail::form_escape(rt),
                              "application/x-www-form-urlencoded");
    EXPECT_EQ(revoked->status, 200);
    EXPECT_EQ(sim.revoked_tokens(), std::vector<std::string>{rt});
    EXPECT_EQ(sim.live_grants(), 0u);
    const Tokens refused = refresh(rt);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "invalid_grant");
    // This token had not expired; it fails because it depends on the revoked grant.
    EXPECT_EQ(get(GOOGLE_SITES_PATH, renewed.body["access_token"])->status, 401);
    // The token is no longer known after the first revocation, so repeating it answers 400.
    EXPECT_EQ(http->Post(GOOGLE_REVOKE_PATH, "token=" + detail::form_escape(rt),
                         "application/x-www-form-urlencoded")
                  ->status,
              400);

    // a grant revoked on Google's side
    const std::string rt2 = connect()["refresh_token"];
    // Shows that the token worked, so the refusal that follows comes from the revocation.
    EXPECT_EQ(refresh(rt2).status, 200);
    sim.revoke_all_grants();
    EXPECT_EQ(refresh(rt2).body["error"], "invalid_grant");
    EXPECT_EQ(refresh("1//desconhecido").body["error"], "invalid_grant");
    EXPECT_EQ(sim.live_grants(), 0u);

    // what is issued afterwards works: a new grant, and a fresh token after an expiry
    const json third = connect();
    // Only the new grant counts; the two revoked before it are gone.
    EXPECT_EQ(sim.live_grants(), 1u);
    const Tokens again = refresh(third["refresh_token"]);
    ASSERT_EQ(again.status, 200);
    sim.expire_access_tokens();
    // Expiry reaches tokens issued before the call, and the one refreshed right after it is
    // accepted.
    EXPECT_EQ(get(GOOGLE_SITES_PATH, again.body["access_token"])->status, 401);
    EXPECT_EQ(get(GOOGLE_SITES_PATH, refresh(third["refresh_token"]).body["access_token"])->status,
              200);
}

TEST_F(GoogleSim, AccountSummariesPageAndCarryTheProperties) {
    std::vector<GoogleProperty> props;
    for (int a = 0; a < 5; ++a)
        for (int p = 0; p < 3; ++p)
            props.push_back({.id = std::to_string(1000 + a * 10 + p),
                             .display_name = p == 2 ? "" : "Prop " + std::to_string(p),
                             .account = "Conta " + std::to_string(a)});
    // An id that is not a number must still be listed. It is added last but belongs to the first
    // account.
    props.push_back({.id = "abc", .display_name = "Fora do padrao", .account = "Conta 0"});
    sim.set_properties(props);
    const std::string access = connect()["access_token"];

    std::vector<std::string> accounts, properties;
    std::string next;
    int pages = 0;
    // Follows nextPageToken until it is missing or empty; the cap of 10 ends the loop if the
    // tokens never run out.
    do {
        std::string path = std::string(GOOGLE_ACCOUNT_SUMMARIES_PATH) + "?pageSize=2";
        if (!next.empty())
            path += "&pageToken=" + detail::form_escape(next);
        auto r = get(path, access);
        ASSERT_EQ(r->status, 200) << r->body;
        const json page = json::parse(r->body);
        for (const auto &s : page["accountSummaries"]) {
            accounts.push_back(s["displayName"]);
            for (const auto &p : s["propertySummaries"]) {
                properties.push_back(p["property"]);
                // The five exceptions are the properties seeded with an empty name; "abc" has a
                // name and must show it.
                EXPECT_EQ(p.contains("displayName"), p["property"] != "properties/1002" &&
                                                         p["property"] != "properties/1012" &&
                                                         p["property"] != "properties/1022" &&
                                                         p["property"] != "properties/1032" &&
                                                         p["property"] != "properties/1042");
            }
        }
        next = page.value("nextPageToken", "");
        ++pages;
    } while (!next.empty() && pages < 10);
    // Paging counts accounts, not properties: five accounts at two a page make 2 + 2 + 1.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(accounts,
              (std::vector<std::string>{"Conta 0", "Conta 1", "Conta 2", "Conta 3", "Conta 4"}));
    EXPECT_EQ(properties.size(), 16u);
    // Properties are grouped by account, so "abc" comes right after 1000, 1001 and 1002, at index
    // 3.
    EXPECT_EQ(properties[3], "properties/abc");
    EXPECT_EQ(
        get(std::string(GOOGLE_ACCOUNT_SUMMARIES_PATH) + "?pageToken=inventado", access)->status,
        400);
}

TEST_F(GoogleSim, RunReportPagesByLimitAndOffsetWithRowCount) {
    const std::string access = connect()["access_token"];
    const std::string path = "/v1beta/properties/111:runReport";
    // One row more than the page of 100,000, so the second page must hold exactly one.
    sim.set_generated_pages("111", 100001);
    // A full page is ten megabytes: its rows are counted in the text, the small pages parsed.
    auto first =
        post(path, report_body("pagePath", {"sessions", "activeUsers"}, 100000, 0), access);
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(occurrences(first->body, "\"dimensionValues\""), 100000u);
    EXPECT_NE(first->body.find("\"rowCount\":100001"), std::string::npos);
    EXPECT_EQ(first->body.find("/produto-sintetico-100001/p"), std::string::npos);
    const json small = json::parse(
        post(path, report_body("pagePath", {"sessions", "activeUsers"}, 2, 0), access)->body);
    ASSERT_EQ(small["rows"].size(), 2u);
    EXPECT_EQ(small["rows"][0]["dimensionValues"][0]["value"], "/produto-sintetico-1/p");
    EXPECT_EQ(small["rows"][0]["metricValues"].size(), 2u);
    EXPECT_EQ(small["metricHeaders"][1]["name"], "activeUsers");
    // rowCount is the total before paging, the same on each page, and tells a caller when to stop.
    EXPECT_EQ(small["rowCount"], 100001);
    const json p2 = json::parse(
        post(path, report_body("pagePath", {"sessions"}, 100000, 100000), access)->body);
    ASSERT_EQ(p2["rows"].size(), 1u);
    // Offsets start at 0 and the generated names at 1, so offset 100000 is product 100001.
    EXPECT_EQ(p2["rows"][0]["dimensionValues"][0]["value"], "/produto-sintetico-100001/p");
    EXPECT_EQ(p2["rowCount"], 100001);
    // Past the end the `rows` key is missing altogether, so a reader must not assume an empty
    // array.
    EXPECT_FALSE(
        json::parse(post(path, report_body("pagePath", {"sessions"}, 10, 200000), access)->body)
            .contains("rows"));

    const json channels = json::parse(
        post(path,
             report_body("sessionDefaultChannelGroup",
                         {"sessions", "activeUsers", "totalRevenue", "engagementRate"}, 100000, 0),
             access)
            ->body);
    // The channel report still has its single seeded row; the generated pages only concern
    // pagePath.
    EXPECT_EQ(channels["rowCount"], 1);
    EXPECT_EQ(channels["rows"][0]["dimensionValues"][0]["value"], "Direct");
    EXPECT_EQ(channels["rows"][0]["metricValues"][0]["value"], "4");
    // Values follow the order of the requested metrics. Index 3 is engagementRate, which was not
    // seeded and so is "0".
    EXPECT_EQ(channels["rows"][0]["metricValues"][3]["value"], "0");

    struct Bad {
        std::string path;
        json body;
        int status;
    };
    json no_dates = report_body("pagePath", {"sessions"}, 10, 0);
    no_dates.erase("dateRanges");
    // Unknown metric, unknown dimension and missing dates are 400. A well-formed property that the
    // account does not have is 403, while an id with a letter is 400 again.
    const std::vector<Bad> bad = {
        {path, report_body("pagePath", {"pageViews"}, 10, 0), 400},
        {path, report_body("cidade", {"sessions"}, 10, 0), 400},
        {path, no_dates, 400},
        {"/v1beta/properties/999:runReport", report_body("pagePath", {"sessions"}, 10, 0), 403},
        {"/v1beta/properties/12a:runReport", report_body("pagePath", {"sessions"}, 10, 0), 400},
    };
    for (const auto &b : bad) {
        auto r = post(b.path, b.body, access);
        EXPECT_EQ(r->status, b.status) << b.body.dump();
        EXPECT_TRUE(json::parse(r->body)["error"].contains("message"));
    }
}

TEST_F(GoogleSim, SearchAnalyticsPagesAndWantsTheSiteEncodedInFull) {
    const std::string access = connect()["access_token"];
    const json sites = json::parse(get(GOOGLE_SITES_PATH, access)->body);
    ASSERT_EQ(sites["siteEntry"].size(), 2u);
    // The list includes sites the account cannot query, so a program has to look at
    // permissionLevel.
    EXPECT_EQ(sites["siteEntry"][1]["permissionLevel"], "siteUnverifiedUser");

    const std::string site = "https://www.a.com.br/";
    // Exactly one full page: the first answer cannot show that it is the last, and the request
    // after it finds no rows.
    sim.set_generated_rows(site, 25000);
    auto full = post(query_path(site), search_body(25000, 0), access);
    ASSERT_EQ(full->status, 200);
    EXPECT_EQ(occurrences(full->body, "\"keys\""), 25000u);
    const json small = json::parse(post(query_path(site), search_body(1, 0), access)->body);
    ASSERT_EQ(small["rows"].size(), 1u);
    EXPECT_EQ(small["rows"][0]["keys"][0], "https://www.a.com.br/produto-sintetico-1/p");
    // Clicks are JSON numbers here, whereas the Analytics report gives its metric values as
    // strings.
    EXPECT_TRUE(small["rows"][0]["clicks"].is_number());
    const json after = json::parse(post(query_path(site), search_body(25000, 25000), access)->body);
    EXPECT_FALSE(after.contains("rows"));
    // Starting at 24950 of 25000 leaves 50 rows, although 100 were asked for.
    EXPECT_EQ(
        json::parse(post(query_path(site), search_body(100, 24950), access)->body)["rows"].size(),
        50u);

    // Only the colon is left unescaped, and that alone turns the address into a 404.
    const std::string bare =
        std::string(GOOGLE_SITES_PATH) + "/https:%2F%2Fwww.a.com.br%2F/searchAnalytics/query";
    EXPECT_EQ(post(bare, search_body(10, 0), access)->status, 404);
    // A listed but unverified site and a site unknown to the account are both refused with 403.
    EXPECT_EQ(post(query_path("sc-domain:b.com.br"), search_body(10, 0), access)->status, 403);
    EXPECT_EQ(post(query_path("https://outro.com.br/"), search_body(10, 0), access)->status, 403);
    // One above the largest page is refused, not cut down to 25000.
    EXPECT_EQ(post(query_path(site), search_body(25001, 0), access)->status, 400);
}

TEST_F(GoogleSim, ScriptedFaultsThenNormalAnswers) {
    const std::string access = connect()["access_token"];
    const std::string path = "/v1beta/properties/111:runReport";
    const json body = report_body("pagePath", {"sessions"}, 10, 0);

    // The fault is counted per API: two calls fail and the third gets the normal answer.
    sim.fail_next(GoogleApi::run_report, 2, 503);
    EXPECT_EQ(post(path, body, access)->status, 503);
    EXPECT_EQ(post(path, body, access)->status, 503);
    EXPECT_EQ(post(path, body, access)->status, 200);

    // Two faults queued on the same API are served in the order they were added, one for each
    // call.
    sim.fail_next(GoogleApi::sites, 1, 403, "Google Search Console API has not been used.");
    sim.fail_next(GoogleApi::sites, 1, 403, "");
    const json with = json::parse(get(GOOGLE_SITES_PATH, access)->body);
    EXPECT_EQ(with["error"]["message"], "Google Search Console API has not been used.");
    EXPECT_EQ(with["error"]["code"], 403);
    const json without = json::parse(get(GOOGLE_SITES_PATH, access)->body);
    // An empty message leaves the key out, so a program must cope with an error that has no text.
    EXPECT_FALSE(without["error"].contains("message"));
    EXPECT_EQ(get(GOOGLE_SITES_PATH, access)->status, 200);

    sim.fail_next(GoogleApi::search_analytics, 1, 429);
    auto throttled = post(query_path("https://www.a.com.br/"), search_body(10, 0), access);
    EXPECT_EQ(throttled->status, 429);
    // The status name in the body follows from the scripted code.
    EXPECT_EQ(json::parse(throttled->body)["error"]["status"], "RESOURCE_EXHAUSTED");

    // a scripted 401 comes whatever the token
    sim.fail_next(GoogleApi::account_summaries, 1, 401);
    EXPECT_EQ(get(GOOGLE_ACCOUNT_SUMMARIES_PATH, access)->status, 401);
    EXPECT_EQ(get(GOOGLE_ACCOUNT_SUMMARIES_PATH, access)->status, 200);

    sim.fail_next(GoogleApi::token, 1, 400, "invalid_grant");
    EXPECT_EQ(refresh("1//qualquer").body["error"], "invalid_grant");

    sim.drop_next(GoogleApi::sites, 1);
    // A dropped connection gives an empty result, with no status to read.
    EXPECT_FALSE(get(GOOGLE_SITES_PATH, access));
    EXPECT_EQ(get(GOOGLE_SITES_PATH, access)->status, 200);
}

TEST(GoogleDemo, DemoAccountServesTheDemoStoresPages) {
    // The same store feeds the simulator and the expected values, so the comparisons need no fixed
    // figures.
    const VtexStore store(demo_store_options());
    auto sim = start_demo_google(store);
    httplib::Client http("127.0.0.1", sim->port());
    const GoogleSite site = demo_google_site(store);
    const GoogleProperty prop = demo_google_property(store);

    const auto sought = demo_sought_pages(store);
    // The sizes are asserted before the loop indexes both lists with the same counter.
    ASSERT_EQ(site.rows.size(), sought.size());
    EXPECT_EQ(site.site_url, std::string(DEMO_SITE) + "/");
    for (std::size_t i = 0; i < sought.size(); ++i)
        EXPECT_EQ(site.rows[i].page, demo_page_address(sought[i].key));
    // the GA4 pages are the same paths, plus GA4's "(not set)"
    ASSERT_EQ(prop.pages.size(), sought.size() + 1);
    EXPECT_EQ(prop.pages.back().dimension, "(not set)");
    const auto channels = demo_channels(store);
    ASSERT_EQ(prop.channels.size(), channels.size());
    EXPECT_EQ(prop.channels[0].dimension, "Organic Search");

    // a product page of the catalogue is among them
    bool product = false;
    // One match between the catalogue and the report pages is enough; the product's path is "/" +
    // link_text + "/p".
    for (const auto &p : store.products())
        for (const auto &r : prop.pages)
            product = product || r.dimension == "/" + p.link_text + "/p";
    EXPECT_TRUE(product);

    // and the simulator serves them over the whole flow with its fresh client
    const std::string path = auth_path({{"client_id", sim->options().client_id}});
    auto approved = http.Get(approval_url(path));
    ASSERT_EQ(approved->status, 302);
    const auto code = redirect_query(approved->get_header_value("Location")).find("code")->second;
    // Written out by hand because this test runs without the GoogleSim fixture and its exchange().
    std::string form = "grant_type=authorization_code&code=" + detail::form_escape(code) +
                       "&code_verifier=" + RFC_VERIFIER +
                       "&redirect_uri=" + detail::form_escape(REDIRECT) +
                       "&client_id=" + detail::form_escape(sim->options().client_id) +
                       "&client_secret=" + sim->options().client_secret;
    auto tok = http.Post(GOOGLE_TOKEN_PATH, form, "application/x-www-form-urlencoded");
    ASSERT_EQ(tok->status, 200) << tok->body;
    const std::string access = json::parse(tok->body)["access_token"];
    const httplib::Headers auth = {{"Authorization", "Bearer " + access}};
    // 25000 is the largest page allowed, so the demo rows are expected to arrive in one answer.
    auto rows = http.Post(query_path(site.site_url), auth, search_body(25000, 0).dump(),
                          "application/json");
    ASSERT_EQ(rows->status, 200);
    EXPECT_EQ(json::parse(rows->body)["rows"].size(), sought.size());
    auto report =
        http.Post(std::string("/v1beta/properties/") + DEMO_GA_PROPERTY_ID + ":runReport", auth,
                  report_body("pagePath", {"sessions"}, 100000, 0).dump(), "application/json");
    ASSERT_EQ(report->status, 200);
    // rowCount includes the extra "(not set)" row, one more than the Search Console total.
    EXPECT_EQ(json::parse(report->body)["rowCount"], prop.pages.size());
}

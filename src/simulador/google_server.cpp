// The simulated Google's HTTP face: the OAuth 2.0 service of an installed application, the
// Analytics Admin and Data APIs and the Search Console API, with their checks and faults.

#include "simulador/google_server.h"

#include "common/dates.h"
#include "common/text.h"
#include "simulador/demo_exports.h"
#include "simulador/detail/google_text.h"
#include "simulador/detail/json_out.h"
#include "simulador/detail/rng.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <variant>

namespace morvelta::simulador {

using nlohmann::json;
using namespace detail;

namespace {

constexpr const char *GOOGLE_JSON = "application/json; charset=UTF-8";
// Google serves at most this many rows of one report or query page.
constexpr std::size_t GA_MAX_LIMIT = 250000;
// Used when a report request leaves out `limit` or sends 0. A larger limit than GA_MAX_LIMIT is
// cut down to it without an error.
constexpr std::size_t GA_DEFAULT_LIMIT = 10000;
// Unlike the report limit above, a rowLimit beyond this is refused with a 400 and not cut down.
constexpr std::int64_t GSC_MAX_ROWS = 25000;
constexpr std::int64_t GSC_DEFAULT_ROWS = 1000;
// A pageSize above this is lowered to it, and a missing or zero one becomes the default below.
constexpr std::int64_t SUMMARIES_MAX_PAGE = 200;
constexpr std::int64_t SUMMARIES_DEFAULT_PAGE = 50;

// check_bearer() recognises the route by comparing this same text with FakeRequest::route, so
// registration and check must share the constant. The group accepts anything but a slash, which
// lets run_report() answer a non-numeric id with its own 400 where a stricter pattern would give a
// plain 404.
constexpr const char *RUN_REPORT_RE = "/v1beta/properties/([^/]+):runReport";
constexpr const char *SEARCH_ANALYTICS_RE = "/webmasters/v3/sites/(.+)/searchAnalytics/query";

const char *status_name(int status) {
    switch (status) {
    case 400:
        return "INVALID_ARGUMENT";
    case 401:
        return "UNAUTHENTICATED";
    case 403:
        return "PERMISSION_DENIED";
    case 404:
        return "NOT_FOUND";
    case 429:
        return "RESOURCE_EXHAUSTED";
    case 500:
        return "INTERNAL";
    case 503:
        return "UNAVAILABLE";
    case 504:
        return "DEADLINE_EXCEEDED";
    default:
        return "UNKNOWN";
    }
}

// Statuses without a text of their own here, 400 and 404 among them, get the general one at the
// end.
const char *usual_message(int status) {
    switch (status) {
    case 401:
        return "Request had invalid authentication credentials. Expected OAuth 2 access token, "
               "login cookie or other valid authentication credential.";
    case 403:
        return "The caller does not have permission";
    case 429:
        return "Resource has been exhausted (e.g. check quota).";
    case 500:
        return "Internal error encountered.";
    case 503:
        return "The service is currently unavailable.";
    default:
        return "Request failed.";
    }
}

// Google's error document of the data APIs; without `message` when it is nothing.
FakeResponse api_fault(int status, const std::optional<std::string> &message) {
    // The numeric code and its symbolic name both derive from `status`, so the document cannot
    // disagree with the HTTP status line.
    json err{{"code", status}, {"status", status_name(status)}};
    if (message)
        err["message"] = *message;
    FakeResponse r = FakeResponse::json(json{{"error", err}}.dump(), status);
    r.content_type = GOOGLE_JSON;
    if (status == 401)
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", "
                                                   "error=\"invalid_token\"");
    return r;
}

// Shorthand for the checks in this file, which have a text to give; leaving the message out is
// possible only through api_fault().
FakeResponse api_error(int status, const std::string &message) {
    return api_fault(status, message);
}

// The OAuth endpoints' error document.
FakeResponse oauth_error(int status, const std::string &error, const std::string &description) {
    // Flat, with `error` as a plain string, whereas api_fault() nests an object under that key. A
    // client therefore needs a different reader for each of the two families of endpoints.
    FakeResponse r = FakeResponse::json(
        json{{"error", error}, {"error_description", description}}.dump(), status);
    r.content_type = GOOGLE_JSON;
    return r;
}

FakeResponse google_json(std::string body) {
    FakeResponse r = FakeResponse::json(std::move(body));
    r.content_type = GOOGLE_JSON;
    return r;
}

FakeResponse html(int status, std::string body) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/html; charset=utf-8";
    return r;
}

// Escapes the title but inserts `body` as markup, so callers must escape whatever request text or
// option they put into it, as error_page() and consent() do.
std::string page(const std::string &title, const std::string &body) {
    return "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           html_escape(title) +
           "</title><style>body{font-family:Arial,sans-serif;background:#f0f4f9;margin:0}"
           "main{max-width:460px;margin:48px auto;background:#fff;border-radius:16px;"
           "padding:32px}h1{font-size:24px;font-weight:400}.erro{color:#b3261e}"
           "label{display:block;margin:10px 0}.acoes{text-align:right;margin-top:28px}"
           "button{border-radius:20px;padding:9px 22px;font-size:14px;margin-left:8px;"
           "cursor:pointer}.nota{color:#5f6368;font-size:12px;margin-top:24px}#permitir{background:"
           "#0b57d0;color:#fff;border:0}"
           "#cancelar{background:#fff;color:#0b57d0;border:1px solid #747775}</style>"
           "</head><body><main>" +
           body + "</main></body></html>\n";
}

// Google's error page of a bad authorization request ("Erro 400: invalid_request").
FakeResponse error_page(int status, const std::string &code, const std::string &detail) {
    // Both texts are escaped because `detail` can repeat parameters of the request, such as the
    // redirect address or an unknown scope.
    return html(status,
                page("Erro de autorização", "<h1>Acesso bloqueado: erro de autorização</h1>"
                                            "<p class=\"erro\">Erro " +
                                                std::to_string(status) + ": " + html_escape(code) +
                                                "</p><p>" + html_escape(detail) + "</p>"));
}

// The scopes Google knows among those the program may ask; the short "email" and "profile"
// stand for their userinfo scopes, which is how the token endpoint writes them back.
const std::map<std::string, std::string> &known_scopes() {
    // Maps each accepted spelling to the one kept in AuthRequest::scopes. Later steps compare
    // scopes as exact strings, so they work only on the mapped values; a new scope needs an entry
    // here before check_auth() lets it through.
    static const std::map<std::string, std::string> SCOPES = {
        {"openid", "openid"},
        {"email", GOOGLE_SCOPE_EMAIL},
        {"profile", "https://www.googleapis.com/auth/userinfo.profile"},
        {GOOGLE_SCOPE_EMAIL, GOOGLE_SCOPE_EMAIL},
        {"https://www.googleapis.com/auth/userinfo.profile",
         "https://www.googleapis.com/auth/userinfo.profile"},
        {GOOGLE_SCOPE_GA, GOOGLE_SCOPE_GA},
        {"https://www.googleapis.com/auth/analytics", "https://www.googleapis.com/auth/analytics"},
        {GOOGLE_SCOPE_GSC, GOOGLE_SCOPE_GSC},
        {"https://www.googleapis.com/auth/webmasters",
         "https://www.googleapis.com/auth/webmasters"},
    };
    return SCOPES;
}

// Scopes the user may untick on the consent screen; the sign-in ones are always granted.
bool optional_scope(const std::string &scope) {
    // consent() uses this to choose between a tick box and a fixed line, and approve() to decide
    // which scopes can be dropped. Both need the same answer, or a scope could be shown as fixed
    // and still be refused.
    return scope != "openid" && scope != GOOGLE_SCOPE_EMAIL &&
           scope != "https://www.googleapis.com/auth/userinfo.profile";
}

std::string scope_label(const std::string &scope) {
    if (scope == GOOGLE_SCOPE_GA || scope == "https://www.googleapis.com/auth/analytics")
        return "Ver e baixar seus dados do Google Analytics";
    if (scope == GOOGLE_SCOPE_GSC || scope == "https://www.googleapis.com/auth/webmasters")
        return "Ver os dados do Search Console dos seus sites verificados";
    if (scope == GOOGLE_SCOPE_EMAIL)
        return "Ver o endereço de e-mail principal da sua Conta do Google";
    if (scope == "openid")
        return "Associar você às suas informações pessoais no Google";
    // Reached by the userinfo profile scope, the one entry of known_scopes() that the tests above
    // do not name. A scope added to that table without a label here would be described by this
    // text too.
    return "Ver suas informações pessoais, incluindo as que você disponibilizou publicamente";
}

// What a data API needs of the token's scopes (either of the two).
bool grants(const std::vector<std::string> &scopes, GoogleApi api) {
    // Scopes match as whole strings, so a read-only scope and its broader form have to be asked
    // about separately.
    auto has = [&](const char *s) {
        return std::find(scopes.begin(), scopes.end(), s) != scopes.end();
    };
    // The two Analytics calls share one pair of scopes and the remaining APIs fall to the Search
    // Console pair. check_bearer() does not ask about the token and revocation endpoints, so they
    // do not reach that second case.
    if (api == GoogleApi::account_summaries || api == GoogleApi::run_report)
        return has(GOOGLE_SCOPE_GA) || has("https://www.googleapis.com/auth/analytics");
    return has(GOOGLE_SCOPE_GSC) || has("https://www.googleapis.com/auth/webmasters");
}

// Google accepts only loopback redirects for an installed application.
bool loopback_redirect(const std::string &uri) {
    for (const char *host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        const std::string h = host;
        if (uri.compare(0, h.size(), h) != 0)
            continue;
        const std::string rest = uri.substr(h.size());
        return rest.empty() || rest[0] == ':' || rest[0] == '/';
    }
    return false;
}

// True for an empty string, so a caller has to check the length itself. Padding with '=' is not
// accepted.
bool is_b64url(const std::string &s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// A PKCE verifier as RFC 7636 allows it: 43 to 128 unreserved characters.
bool valid_verifier(const std::string &v) {
    return v.size() >= 43 && v.size() <= 128 &&
           std::all_of(v.begin(), v.end(), [](char c) { return is_unreserved(c); });
}

// A day of a date range: YYYY-MM-DD, "today", "yesterday" or "NdaysAgo".
bool valid_ga_day(const std::string &d) {
    if (is_iso_day(d) || d == "today" || d == "yesterday")
        return true;
    const std::string suffix = "daysAgo";
    // compare() returns non-zero when the ending differs. The size test requires at least one
    // character before the suffix: "7daysAgo" has 8 against 7 and goes on to the digit check,
    // while a bare "daysAgo" stops here.
    if (d.size() <= suffix.size() || d.compare(d.size() - suffix.size(), suffix.size(), suffix))
        return false;
    return std::all_of(d.begin(), d.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// An int64 field as proto3 JSON carries it (a number or its text); `fallback` when absent.
std::optional<std::int64_t> int_field(const json &body, const char *name, std::int64_t fallback) {
    if (!body.contains(name) || body[name].is_null())
        return fallback;
    const json &v = body[name];
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // At most 18 digits pass, so the largest value is 999999999999999999, which fits an int64,
        // and stoll cannot overflow.
        if (!s.empty() && s.size() < 19 &&
            std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::stoll(s);
    }
    return std::nullopt;
}

// `format` must consume exactly one double. Output longer than 47 characters is cut, because
// snprintf keeps the last byte of the buffer for the terminator.
std::string number_text(double v, const char *format) {
    char buf[48];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The synthetic page `n` (from 1) of the row-count knobs.
std::string generated_path(std::size_t n) {
    return "/produto-sintetico-" + std::to_string(n) + "/p";
}

// Fills `r` with generated page `n`, reusing its buffers (a page holds 100,000 of them).
void fill_generated_page(GoogleReportRow &r, std::size_t n) {
    r.dimension = generated_path(n);
    // Ranges from 1 to 50. For n = 1 it is 1 + 7 % 50 = 8 sessions, and the users below are 8 - 8
    // / 5 = 7 by integer division; they do not fall under 1, since one session gives 1 - 0.
    const std::size_t sessions = 1 + (n * 7) % 50;
    r.sessions = std::to_string(sessions);
    r.active_users = std::to_string(sessions - sessions / 5);
    r.total_revenue = "0";
    r.engagement_rate = "0.5";
}

// The address prefix of a site's pages: a domain property is served over https.
std::string site_base(const std::string &site_url) {
    std::string base = site_url;
    if (base.rfind("sc-domain:", 0) == 0)
        base = "https://" + base.substr(10);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

void fill_generated_search(GoogleSearchRow &r, const std::string &base, std::size_t n) {
    r.page = base + generated_path(n);
    // Between 1 and 40. For n = 1 there are 1 + 3 = 4 clicks and 80 impressions, and 4 / 80 is the
    // constant 0.05 below; changing the factor 20 means changing that ratio as well.
    r.clicks = static_cast<double>(1 + (n * 3) % 40);
    r.impressions = r.clicks * 20;
    r.ctr = 0.05;
    r.position = 1.0 + static_cast<double>(n % 30);
}

// The authorization request's parameters, once checked.
struct AuthRequest {
    std::string client_id, redirect_uri, challenge, state;
    std::vector<std::string> scopes; // as the token endpoint writes them, in request order
    bool offline = false, prompt_consent = false;
};

// Made by approve() and spent by exchange(). `granted` can be shorter than req.scopes when the
// user unticked something. A spent code stays in the map with `used` set, which gives its reuse a
// different answer from that of an unknown code.
struct Code {
    AuthRequest req;
    std::vector<std::string> granted;
    std::string email;
    bool used = false;
};

// Tokens refer to a grant by its position in grant_list. Entries are added at the end and a
// revoked one stays in place, so those positions remain valid; erasing one would point later
// tokens at the wrong grant.
struct Grant {
    std::string client_id, email, refresh_token; // refresh_token empty: none issued
    std::vector<std::string> scopes;
    bool revoked = false;         // through the revocation endpoint
    std::uint64_t generation = 0; // GoogleStates::grant_generation when it was made
};

// Holds no expiry time: the lifetime sent to the client is only reported. A token stops working
// when the states' access_generation rises above its own or when its grant is revoked.
struct AccessToken {
    std::size_t grant = 0;
    std::uint64_t generation = 0; // GoogleStates::access_generation when it was issued
};

} // namespace

// Gives the same pattern text that install() registers, so a caller can aim at an endpoint without
// repeating its path.
std::string google_path_regex(GoogleApi api) {
    switch (api) {
    case GoogleApi::token:
        return GOOGLE_TOKEN_PATH;
    case GoogleApi::revoke:
        return GOOGLE_REVOKE_PATH;
    case GoogleApi::account_summaries:
        return GOOGLE_ACCOUNT_SUMMARIES_PATH;
    case GoogleApi::run_report:
        return RUN_REPORT_RE;
    case GoogleApi::sites:
        return GOOGLE_SITES_PATH;
    case GoogleApi::search_analytics:
        return SEARCH_ANALYTICS_RE;
    }
    return {};
}

FakeResponse google_error_answer(GoogleApi api, int status, std::optional<std::string> message) {
    // For the two OAuth endpoints `message` is used as the error code itself, such as
    // "invalid_grant", and not as a description.
    if (api == GoogleApi::token || api == GoogleApi::revoke)
        return oauth_error(status, message.value_or("server_error"), "Simulated failure");
    // Three cases: no message gives the usual text of the status, an empty one produces a document
    // without a `message` field, and any other is sent as given.
    return api_fault(status, !message           ? std::optional<std::string>(usual_message(status))
                             : message->empty() ? std::nullopt
                                                : message);
}

namespace {

std::string swap_path(const std::string &auth_url, const char *target) {
    const auto at = auth_url.find(GOOGLE_AUTH_PATH);
    const std::size_t end =
        at == std::string::npos ? at : at + std::string(GOOGLE_AUTH_PATH).size();
    // The path must be followed by the query or by the end of the address, so a longer path that
    // merely begins the same way is refused. The npos test comes first and keeps auth_url[end]
    // from being read when nothing was found.
    if (at == std::string::npos || (end < auth_url.size() && auth_url[end] != '?'))
        throw std::invalid_argument("not an authorization address: " + auth_url);
    // Host, port and query are kept, so the new address carries the same authorization parameters
    // and passes or fails check_auth() in the same way.
    return auth_url.substr(0, at) + target + auth_url.substr(end);
}

} // namespace

std::string approval_url(const std::string &auth_url) {
    // Stands for a user who accepts without opening the form. Unless the query carries the form's
    // "consentimento" mark, approve() takes the granted scopes from the owner's states and not
    // from tick boxes.
    return swap_path(auth_url, GOOGLE_APPROVE_PATH);
}

std::string denial_url(const std::string &auth_url) {
    return swap_path(auth_url, GOOGLE_DENY_PATH);
}

std::string pkce_s256(const std::string &verifier) { return s256_challenge(verifier); }

struct GoogleServer::Impl {
    // Members are initialised in declaration order, so server_owned must stay declared before the
    // reference `server` that is bound to it. A null `http` makes the simulator create its own
    // server.
    Impl(GoogleServer &owner, GoogleSimulatorOptions o, std::unique_ptr<LoopbackServer> http)
        : owner(owner), opts(std::move(o)),
          server_owned(http ? std::move(http) : std::make_unique<LoopbackServer>()),
          server(*server_owned) {
        std::random_device rd;
        // Joins two 32-bit draws into a 64-bit seed: the first is shifted into the upper half and
        // the second fills the lower one.
        rng = std::make_unique<Rng>((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    }

    // Asked for states() and told of grants and revocations. Several of these calls happen with mu
    // held, so code behind them must not use members that lock mu again, such as properties() or
    // set_sites(), or it deadlocks.
    GoogleServer &owner;
    GoogleSimulatorOptions opts;
    std::unique_ptr<LoopbackServer> server_owned;
    LoopbackServer &server;

    mutable std::mutex mu; // everything below
    std::unique_ptr<Rng> rng;
    std::vector<GoogleProperty> properties;
    std::vector<GoogleSite> sites;
    // Authorization codes by their text, added by approve(). Entries remain after use.
    std::map<std::string, Code> codes;
    std::vector<Grant> grant_list;
    std::map<std::string, AccessToken> access;
    std::map<std::string, std::size_t> refresh; // refresh token -> grant
    std::set<std::string> offline_before;       // client id + "\n" + e-mail with a refresh token

    // Gives the checked request or the error page to send. It reads the options and none of the
    // members that mu guards, so its callers run it before taking the lock.
    std::variant<AuthRequest, FakeResponse> check_auth(const FakeRequest &req) const;
    FakeResponse consent(const FakeRequest &req);
    FakeResponse approve(const FakeRequest &req);
    FakeResponse deny(const FakeRequest &req);
    FakeResponse token(const FakeRequest &req);
    FakeResponse exchange(const std::multimap<std::string, std::string> &f,
                          const std::string &client_id);
    FakeResponse renew(const std::multimap<std::string, std::string> &f,
                       const std::string &client_id);
    FakeResponse revoke(const FakeRequest &req);
    std::optional<FakeResponse> check_bearer(const FakeRequest &req);
    FakeResponse account_summaries(const FakeRequest &req);
    FakeResponse run_report(const FakeRequest &req);
    FakeResponse list_sites();
    FakeResponse search_analytics(const FakeRequest &req);

    // Under mu.
    std::string signed_in() const { return owner.states().email.value_or(opts.email); }
    // A grant ends either on its own, through the flag, or together with all older ones: when the
    // states report generation 3, grants made at 0 to 2 count as revoked and one made at 3 does
    // not.
    bool grant_revoked(const Grant &g) const {
        return g.revoked || g.generation < owner.states().grant_generation;
    }
    std::string issue_access(std::size_t grant);
    std::string token_answer(std::size_t grant, bool with_refresh, const std::string &access);
    std::string id_token(const Grant &g);
    void install();
};

namespace {

// Gives the same empty string for an absent key and an empty value; code that must tell the two
// apart uses has().
std::string first(const std::multimap<std::string, std::string> &m, const std::string &k) {
    auto it = m.find(k);
    return it == m.end() ? std::string{} : it->second;
}

bool has(const std::multimap<std::string, std::string> &m, const std::string &k) {
    return m.find(k) != m.end();
}

} // namespace

std::variant<AuthRequest, FakeResponse>
GoogleServer::Impl::check_auth(const FakeRequest &req) const {
    const auto &p = req.params;
    // Each failure below is shown as a page and not sent to redirect_uri. consent(), approve() and
    // deny() all pass through here, so an address with a bad parameter fails alike on each of
    // them.
    AuthRequest a;
    a.client_id = first(p, "client_id");
    if (a.client_id.empty())
        return error_page(400, "invalid_request", "Missing required parameter: client_id");
    if (a.client_id != opts.client_id)
        return error_page(401, "invalid_client", "The OAuth client was not found.");
    a.redirect_uri = first(p, "redirect_uri");
    if (a.redirect_uri.empty())
        return error_page(400, "invalid_request", "Missing required parameter: redirect_uri");
    if (!loopback_redirect(a.redirect_uri))
        return error_page(400, "redirect_uri_mismatch",
                          "Aplicativos instalados só podem redirecionar para o loopback: " +
                              a.redirect_uri);
    if (first(p, "response_type") != "code")
        return error_page(400, "unsupported_response_type",
                          "Invalid response_type: " + first(p, "response_type"));
    const std::string scope = first(p, "scope");
    if (scope.empty())
        return error_page(400, "invalid_request", "Missing required parameter: scope");
    for (const auto &s : split_blanks(scope)) {
        auto it = known_scopes().find(s);
        if (it == known_scopes().end())
            return error_page(400, "invalid_scope",
                              "Some requested scopes were invalid. {invalid=[" + s + "]}");
        // Compares the mapped names, so "email" asked together with the full userinfo address is
        // stored once and appears once on the consent screen.
        if (std::find(a.scopes.begin(), a.scopes.end(), it->second) == a.scopes.end())
            a.scopes.push_back(it->second);
    }
    // Google takes requests without PKCE too; an installed application must use S256, and the
    // simulator holds the program to it.
    a.challenge = first(p, "code_challenge");
    if (a.challenge.empty())
        return error_page(400, "invalid_request", "Missing required parameter: code_challenge");
    if (first(p, "code_challenge_method") != "S256")
        return error_page(400, "invalid_request",
                          "Invalid code_challenge_method: " + first(p, "code_challenge_method"));
    // A SHA-256 digest has 32 bytes, which base64url without padding writes in exactly 43
    // characters.
    if (a.challenge.size() != 43 || !is_b64url(a.challenge))
        return error_page(400, "invalid_request", "Invalid code_challenge: " + a.challenge);
    a.state = first(p, "state");
    a.offline = first(p, "access_type") == "offline";
    // True when "consent" is the whole list; a second word beside it makes the lists differ.
    // exchange() uses the flag to decide whether to issue another refresh token.
    a.prompt_consent = split_blanks(first(p, "prompt")) == std::vector<std::string>{"consent"};
    return a;
}

FakeResponse GoogleServer::Impl::consent(const FakeRequest &req) {
    auto checked = check_auth(req);
    if (auto *err = std::get_if<FakeResponse>(&checked))
        return *err;
    const AuthRequest &a = std::get<AuthRequest>(checked);
    const std::string who = signed_in();
    // The form sends the request back as it came, with the scopes left ticked.
    std::string hidden;
    // Approval validates the request again from scratch, so every parameter has to travel through
    // the form, repeated ones included.
    for (const auto &[k, v] : req.params)
        hidden += "<input type=\"hidden\" name=\"" + html_escape(k) + "\" value=\"" +
                  html_escape(v) + "\">";
    // Browsers do not send unticked boxes, so a form with all of them cleared has no "conceder"
    // field at all. This mark lets approve() tell that case from a direct visit to the approval
    // address, where the owner's states decide.
    hidden += "<input type=\"hidden\" name=\"consentimento\" value=\"1\">";
    std::string list;
    for (const auto &s : a.scopes) {
        // The box carries the mapped scope name, because approve() compares its value with
        // AuthRequest::scopes. Scopes that cannot be refused get a line without an input.
        if (optional_scope(s))
            list += "<label><input type=\"checkbox\" name=\"conceder\" value=\"" + html_escape(s) +
                    "\" checked> " + html_escape(scope_label(s)) + "</label>";
        else
            list += "<label>&#10003; " + html_escape(scope_label(s)) + "</label>";
    }
    // One form serves both buttons: "Permitir" follows the form's action, while "Cancelar"
    // overrides it through formaction and sends the same fields to the denial path.
    const std::string body =
        "<h1>O app quer acessar sua Conta do Google</h1>"
        "<p id=\"conta\">" +
        html_escape(who) + "</p><p>Isso permitirá que <b>" + html_escape(opts.app_name) +
        "</b> faça o seguinte:</p><form method=\"get\" action=\"" + GOOGLE_APPROVE_PATH + "\">" +
        hidden + list +
        "<div class=\"acoes\"><button id=\"cancelar\" type=\"submit\" formaction=\"" +
        GOOGLE_DENY_PATH +
        "\">Cancelar</button><button id=\"permitir\" type=\"submit\">Permitir</button></div>"
        "</form><p class=\"nota\">Google simulado: nenhum dado sai deste computador.</p>";
    return html(200, page("Fazer login com o Google", body));
}

namespace {

FakeResponse redirect(const std::string &uri,
                      const std::vector<std::pair<std::string, std::string>> &q) {
    std::string to = uri + (uri.find('?') == std::string::npos ? "?" : "&");
    bool first_pair = true;
    for (const auto &[k, v] : q) {
        if (!first_pair)
            to += "&";
        first_pair = false;
        to += k + "=" + form_escape(v);
    }
    FakeResponse r;
    r.status = 302;
    r.content_type = "text/html; charset=utf-8";
    r.headers.emplace_back("Location", to);
    r.body = "<a href=\"" + html_escape(to) + "\">Continuar</a>";
    return r;
}

std::string join_blanks(const std::vector<std::string> &v) {
    std::string out;
    for (const auto &s : v)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

} // namespace

FakeResponse GoogleServer::Impl::approve(const FakeRequest &req) {
    auto checked = check_auth(req);
    if (auto *err = std::get_if<FakeResponse>(&checked))
        return *err;
    const AuthRequest &a = std::get<AuthRequest>(checked);
    // Needed from here on, since the random generator and the table of codes are shared with the
    // token endpoint.
    std::lock_guard lock(mu);
    std::vector<std::string> granted;
    const bool from_form = has(req.params, "consentimento");
    for (const auto &s : a.scopes) {
        bool keep = true;
        if (optional_scope(s)) {
            if (from_form) {
                // Each ticked box arrives as its own "conceder" value, so the whole range of that
                // key is searched for the scope.
                auto [lo, hi] = req.params.equal_range("conceder");
                keep = std::any_of(lo, hi, [&](const auto &kv) { return kv.second == s; });
            } else if (const auto only = owner.states().granted_scopes) {
                // With no list in the states, keep stays true and every scope asked for is
                // granted.
                keep = std::find(only->begin(), only->end(), s) != only->end();
            }
        }
        if (keep)
            granted.push_back(s);
    }
    const std::string code = "4/0Sim" + rng->hex(40);
    // The account is fixed at this moment: if the signed-in e-mail changes before the exchange,
    // the code still belongs to the earlier one.
    codes[code] = Code{a, granted, signed_in(), false};
    std::vector<std::pair<std::string, std::string>> q;
    // Returned exactly as received, so the program can match the answer to its own request; left
    // out when the request had none.
    if (!a.state.empty())
        q.emplace_back("state", a.state);
    q.emplace_back("code", code);
    // Lists what was granted and not what was asked, which is how the program learns that the user
    // unticked something.
    q.emplace_back("scope", join_blanks(granted));
    q.emplace_back("authuser", "0");
    q.emplace_back("prompt", "consent");
    return redirect(a.redirect_uri, q);
}

FakeResponse GoogleServer::Impl::deny(const FakeRequest &req) {
    auto checked = check_auth(req);
    if (auto *err = std::get_if<FakeResponse>(&checked))
        return *err;
    const AuthRequest &a = std::get<AuthRequest>(checked);
    // Nothing is stored for a refusal, so mu is not taken and no code exists afterwards.
    std::vector<std::pair<std::string, std::string>> q{{"error", "access_denied"}};
    if (!a.state.empty())
        q.emplace_back("state", a.state);
    return redirect(a.redirect_uri, q);
}

std::string GoogleServer::Impl::issue_access(std::size_t grant) {
    // Call with mu held, because the generator and the map are both changed. Earlier access tokens
    // of the same grant are left in place and keep working.
    std::string t = "ya29.Sim" + rng->hex(48);
    access[t] = AccessToken{grant, owner.states().access_generation};
    return t;
}

std::string GoogleServer::Impl::id_token(const Grant &g) {
    // One copy of the state is used for the whole token, so the format test and the e-mail test
    // below cannot see different settings.
    const GoogleIdToken form = owner.states().id_token;
    if (form == GoogleIdToken::malformed)
        return "token-de-identidade-invalido";
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // `sub` is 10^17 plus a remainder below 9 * 10^17, so it has 18 digits whatever the hash. The
    // same e-mail gives the same value within one run, but std::hash promises nothing between
    // runs.
    json claims{{"iss", "https://accounts.google.com"},
                {"azp", g.client_id},
                {"aud", g.client_id},
                {"sub", std::to_string(100000000000000000ULL +
                                       std::hash<std::string>{}(g.email) % 900000000000000000ULL)},
                {"iat", now},
                {"exp", now + 3600}};
    const bool email_scope =
        std::find(g.scopes.begin(), g.scopes.end(), GOOGLE_SCOPE_EMAIL) != g.scopes.end();
    // The address appears only if the states ask for it and the user's grant includes the e-mail
    // scope; otherwise the token is well formed but has no label for the account.
    if (form == GoogleIdToken::with_email && email_scope) {
        claims["email"] = g.email;
        claims["email_verified"] = true;
    }
    // Unsigned: the program reads the token only as the account's label.
    return b64url(R"({"alg":"RS256","kid":"simulado","typ":"JWT"})") + "." + b64url(claims.dump()) +
           "." + b64url("assinatura-simulada");
}

std::string GoogleServer::Impl::token_answer(std::size_t grant, bool with_refresh,
                                             const std::string &access_token) {
    // Call with mu held: this refers to an element of grant_list, and an entry added meanwhile
    // could move the vector's storage.
    const Grant &g = grant_list[grant];
    json a{{"access_token", access_token},
           {"expires_in", opts.expires_in_s},
           {"scope", join_blanks(g.scopes)},
           {"token_type", "Bearer"}};
    // Left out on renewal, so the program has to keep the refresh token it already holds.
    if (with_refresh)
        a["refresh_token"] = g.refresh_token;
    if (std::find(g.scopes.begin(), g.scopes.end(), "openid") != g.scopes.end())
        a["id_token"] = id_token(g);
    return a.dump();
}

FakeResponse GoogleServer::Impl::token(const FakeRequest &req) {
    // Searched for and not compared whole, so a header with a charset after the media type is
    // accepted.
    if (req.header("Content-Type").find("application/x-www-form-urlencoded") == std::string::npos)
        return oauth_error(400, "invalid_request", "Invalid content type.");
    const auto f = parse_query(req.body);
    const std::string client_id = first(f, "client_id");
    if (client_id.empty())
        return oauth_error(400, "invalid_request", "Could not determine client ID from request.");
    if (client_id != opts.client_id)
        return oauth_error(401, "invalid_client", "The OAuth client was not found.");
    const std::string secret = first(f, "client_secret");
    // A missing secret and a wrong one get different answers: 400 invalid_request here, 401
    // invalid_client in the next check.
    if (!opts.client_secret.empty() && !has(f, "client_secret"))
        return oauth_error(400, "invalid_request", "client_secret is missing.");
    if (secret != opts.client_secret)
        return oauth_error(401, "invalid_client", "Unauthorized");
    const std::string grant_type = first(f, "grant_type");
    // mu is not held yet; exchange() and renew() each take it once their own required parameter is
    // present.
    if (grant_type == "authorization_code")
        return exchange(f, client_id);
    if (grant_type == "refresh_token")
        return renew(f, client_id);
    return oauth_error(400, "unsupported_grant_type", "Invalid grant_type: " + grant_type);
}

FakeResponse GoogleServer::Impl::exchange(const std::multimap<std::string, std::string> &f,
                                          const std::string &client_id) {
    const std::string code = first(f, "code");
    if (code.empty())
        return oauth_error(400, "invalid_request", "Missing required parameter: code");
    // Held from the lookup until the code is marked used, so of two simultaneous exchanges of one
    // code only one can succeed.
    std::lock_guard lock(mu);
    auto it = codes.find(code);
    if (it == codes.end())
        return oauth_error(400, "invalid_grant", "Malformed auth code.");
    Code &c = it->second;
    if (c.used)
        return oauth_error(400, "invalid_grant", "Bad Request");
    if (c.req.client_id != client_id)
        return oauth_error(400, "unauthorized_client", "Unauthorized");
    if (!has(f, "redirect_uri"))
        return oauth_error(400, "invalid_request", "Missing parameter: redirect_uri");
    // Compared as exact text with the address of the authorization request; a different port or an
    // extra slash is a mismatch.
    if (first(f, "redirect_uri") != c.req.redirect_uri)
        return oauth_error(400, "redirect_uri_mismatch", "Bad Request");
    const std::string verifier = first(f, "code_verifier");
    if (verifier.empty())
        return oauth_error(400, "invalid_grant", "Missing code verifier.");
    // Hashing the verifier must reproduce the challenge from the authorization request, which
    // shows that the sender is the program that began the sign-in.
    if (!valid_verifier(verifier) || s256_challenge(verifier) != c.req.challenge)
        return oauth_error(400, "invalid_grant", "Bad Request");
    // Set after all the checks, so an attempt refused for a wrong verifier or redirect address
    // leaves the code usable.
    c.used = true;

    // Google issues a refresh token for offline access at the first consent, and again only
    // when the consent screen was forced.
    const std::string who = c.req.client_id + "\n" + c.email;
    // The first offline consent of an account yields a refresh token; a second one without
    // prompt=consent yields none, and one with it yields a new one. Revoking a grant does not
    // clear offline_before, so a later unforced consent still gets none.
    const bool with_refresh = c.req.offline && !owner.states().omit_refresh_token &&
                              (c.req.prompt_consent || offline_before.count(who) == 0);
    Grant g{c.req.client_id, c.email, "", c.granted, false, owner.states().grant_generation};
    if (with_refresh) {
        g.refresh_token = "1//0Sim" + rng->hex(48);
        offline_before.insert(who);
    }
    grant_list.push_back(std::move(g));
    const std::size_t index = grant_list.size() - 1;
    // Read back from the list because g was moved into it and its strings can no longer be relied
    // on.
    if (with_refresh)
        refresh[grant_list[index].refresh_token] = index;
    // Runs with mu held and before the access token is made, so issue_access() stamps the token
    // with the generation the states report after this call.
    owner.granted();
    const std::string t = issue_access(index);
    return google_json(token_answer(index, with_refresh, t));
}

FakeResponse GoogleServer::Impl::renew(const std::multimap<std::string, std::string> &f,
                                       const std::string &client_id) {
    const std::string rt = first(f, "refresh_token");
    if (rt.empty())
        return oauth_error(400, "invalid_request", "Missing required parameter: refresh_token");
    std::lock_guard lock(mu);
    auto it = refresh.find(rt);
    // Unknown and revoked tokens get the same invalid_grant, the answer that tells a program to
    // ask the user to sign in again.
    if (it == refresh.end() || grant_revoked(grant_list[it->second]))
        return oauth_error(400, "invalid_grant", "Token has been expired or revoked.");
    if (grant_list[it->second].client_id != client_id)
        return oauth_error(401, "unauthorized_client", "Unauthorized");
    const std::string t = issue_access(it->second);
    // The refresh token stays valid and is not replaced, hence `false`; the scopes are those of
    // the original grant.
    return google_json(token_answer(it->second, false, t));
}

FakeResponse GoogleServer::Impl::revoke(const FakeRequest &req) {
    std::string tok = first(parse_query(req.body), "token");
    // The token may come in the form body or in the query; the body is preferred when both carry
    // one.
    if (tok.empty())
        tok = req.param("token").value_or("");
    if (tok.empty())
        return oauth_error(400, "invalid_request", "Bad Request");
    std::lock_guard lock(mu);
    // Either kind of token leads to its grant. An access token's generation is not checked here,
    // so one that no longer opens the data APIs can still be used to end its grant.
    std::optional<std::size_t> grant;
    if (auto r = refresh.find(tok); r != refresh.end())
        grant = r->second;
    else if (auto a = access.find(tok); a != access.end())
        grant = a->second.grant;
    if (!grant || grant_revoked(grant_list[*grant]))
        return oauth_error(400, "invalid_token", "Token expired or revoked");
    // Revoking either token of a grant ends the whole grant.
    grant_list[*grant].revoked = true;
    // Receives the token as the client sent it, which may be the access token or the refresh
    // token, and runs with mu held.
    owner.revoked(tok);
    return google_json("{}");
}

// Installed as the server's guard, so it runs before each handler; an empty result lets the
// request go on. The lock taken below is released on return, which matters because the data
// handlers take mu again themselves.
std::optional<FakeResponse> GoogleServer::Impl::check_bearer(const FakeRequest &req) {
    GoogleApi api;
    // `route` holds the pattern that matched and not the request's path, so these comparisons
    // depend on install() registering the very same constants.
    if (req.route == GOOGLE_ACCOUNT_SUMMARIES_PATH)
        api = GoogleApi::account_summaries;
    else if (req.route == RUN_REPORT_RE)
        api = GoogleApi::run_report;
    else if (req.route == GOOGLE_SITES_PATH)
        api = GoogleApi::sites;
    else if (req.route == SEARCH_ANALYTICS_RE)
        api = GoogleApi::search_analytics;
    else
        return std::nullopt; // the OAuth endpoints take no access token
    const std::string auth = req.header("Authorization");
    const std::string prefix = "Bearer ";
    // The prefix, blank included, is compared with its case, so a header with "bearer" in lower
    // case counts as no credential.
    if (auth.compare(0, prefix.size(), prefix) != 0)
        return api_error(401, "Request is missing required authentication credential. Expected "
                              "OAuth 2 access token, login cookie or other valid authentication "
                              "credential.");
    std::lock_guard lock(mu);
    auto it = access.find(auth.substr(prefix.size()));
    // An unknown token, an outdated one and one whose grant was revoked all get the same 401, so
    // the client cannot tell from the answer whether renewing will help; renew() decides that.
    if (it == access.end() || it->second.generation < owner.states().access_generation ||
        grant_revoked(grant_list[it->second.grant]))
        return api_error(401, usual_message(401));
    // 403 and not 401: the token is valid, and renewing it would bring back the same scopes. It
    // happens when the user unticked this API on the consent screen.
    if (!grants(grant_list[it->second.grant].scopes, api))
        return api_error(403, "Request had insufficient authentication scopes.");
    return std::nullopt;
}

FakeResponse GoogleServer::Impl::account_summaries(const FakeRequest &req) {
    std::int64_t size = SUMMARIES_DEFAULT_PAGE;
    if (auto s = req.param("pageSize")) {
        // Query parameters are text, so the value is wrapped in an object to reuse the text branch
        // of int_field(). "abc" becomes a 400, "0" gives 50 and "500" gives 200.
        json probe{{"v", *s}};
        auto v = int_field(probe, "v", 0);
        if (!v)
            return api_error(400, "Invalid value at 'page_size' (TYPE_INT32), \"" + *s + "\"");
        size = *v == 0 ? SUMMARIES_DEFAULT_PAGE : std::min(*v, SUMMARIES_MAX_PAGE);
    }
    std::size_t start = 0;
    if (auto t = req.param("pageToken"); t && !t->empty()) {
        const std::string decoded = b64url_decode(*t);
        // A valid token decodes to "summaries:" and digits. The prefix has 10 characters, so a
        // decoded size of exactly 10 means that the number is missing.
        if (decoded.rfind("summaries:", 0) != 0 || decoded.size() == 10 ||
            !std::all_of(decoded.begin() + 10, decoded.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return api_error(400, "Invalid page token.");
        start = std::stoul(decoded.substr(10));
    }
    std::lock_guard lock(mu);
    // Accounts in the order their first property appears.
    std::vector<std::string> accounts;
    for (const auto &p : properties)
        if (std::find(accounts.begin(), accounts.end(), p.account) == accounts.end())
            accounts.push_back(p.account);
    // A start beyond the last account makes `end` smaller than `start`, so the loop is skipped and
    // the answer has neither a list nor a next token.
    const std::size_t end = std::min(accounts.size(), start + static_cast<std::size_t>(size));
    json out = json::object();
    json list = json::array();
    for (std::size_t i = start; i < end; ++i) {
        // Derived from the position among all accounts and not within the page, so an account
        // keeps its id whatever the page size: position 50 is 200000050 on any page. Reordering
        // the properties can change it.
        const std::string id = std::to_string(200000000 + i);
        json props = json::array();
        for (const auto &p : properties) {
            if (p.account != accounts[i])
                continue;
            json ps{{"property", "properties/" + p.id},
                    {"propertyType", "PROPERTY_TYPE_ORDINARY"},
                    {"parent", "accounts/" + id}};
            // Unnamed properties go out without the field, so a client must not count on it being
            // there.
            if (!p.display_name.empty())
                ps["displayName"] = p.display_name;
            props.push_back(std::move(ps));
        }
        list.push_back({{"name", "accountSummaries/" + id},
                        {"account", "accounts/" + id},
                        {"displayName", accounts[i]},
                        {"propertySummaries", std::move(props)}});
    }
    if (!list.empty())
        out["accountSummaries"] = std::move(list);
    // With 120 accounts and pages of 50, the first two answers carry tokens for 50 and 100, and
    // the third ends at 120 without one.
    if (end < accounts.size())
        out["nextPageToken"] = b64url("summaries:" + std::to_string(end));
    return google_json(out.dump());
}

namespace {

// Joins a metric's API name and type to the GoogleReportRow member that stores it, so supporting
// another metric takes one entry in the table below and a member to point to.
struct MetricSpec {
    const char *name, *type;
    std::string GoogleReportRow::*field;
};

const std::vector<MetricSpec> &metric_specs() {
    // run_report() keeps pointers to these entries while it writes its answer, so the table has to
    // be static and must not be changed after it is built.
    static const std::vector<MetricSpec> SPECS = {
        {"sessions", "TYPE_INTEGER", &GoogleReportRow::sessions},
        {"activeUsers", "TYPE_INTEGER", &GoogleReportRow::active_users},
        {"totalRevenue", "TYPE_CURRENCY", &GoogleReportRow::total_revenue},
        {"engagementRate", "TYPE_FLOAT", &GoogleReportRow::engagement_rate},
    };
    return SPECS;
}

// Begins with a blank because it is appended straight after the full stop of a message.
const char *SCHEMA_HINT = " For a list of valid dimensions and metrics, see "
                          "https://developers.google.com/analytics/devguides/reporting/data/v1/"
                          "api-schema";

// The `name`s of a list of {"name": ...} objects; nothing when the list is malformed.
std::optional<std::vector<std::string>> names_of(const json &body, const char *field) {
    std::vector<std::string> out;
    // A missing list counts as empty and not as malformed, so run_report() can answer it with the
    // more exact message about the number of dimensions or metrics.
    if (!body.contains(field))
        return out;
    if (!body[field].is_array())
        return std::nullopt;
    for (const auto &d : body[field]) {
        if (!d.is_object() || !d.contains("name") || !d["name"].is_string())
            return std::nullopt;
        out.push_back(d["name"].get<std::string>());
    }
    return out;
}

// Returns the text of the error, or nothing when every range is acceptable. The ranges are checked
// but do not filter the report: the rows are the same for any dates.
std::optional<std::string> check_date_ranges(const json &body) {
    if (!body.contains("dateRanges") || !body["dateRanges"].is_array() ||
        body["dateRanges"].empty())
        return "Must specify at least one date range.";
    for (const auto &r : body["dateRanges"]) {
        const std::string s = r.is_object() ? r.value("startDate", "") : "";
        const std::string e = r.is_object() ? r.value("endDate", "") : "";
        if (!valid_ga_day(s) || !valid_ga_day(e))
            return "Invalid date range: startDate \"" + s + "\", endDate \"" + e + "\".";
        // Text order equals date order for YYYY-MM-DD. Relative days are not resolved, so a range
        // from "today" to "yesterday" passes this check.
        if (is_iso_day(s) && is_iso_day(e) && s > e)
            return "Invalid date range: startDate is after endDate.";
    }
    return std::nullopt;
}

} // namespace

FakeResponse GoogleServer::Impl::run_report(const FakeRequest &req) {
    const std::string &id = req.captures.at(0);
    if (id.empty() ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return api_error(400, "Invalid property ID: properties/" + id +
                                  ". A numeric Property ID is required.");
    // The last argument turns exceptions off: a broken body gives a discarded value, answered with
    // a 400 below.
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return api_error(400, "Invalid JSON payload received.");
    if (auto bad = check_date_ranges(body))
        return api_error(400, *bad);
    const auto dims = names_of(body, "dimensions");
    const auto mets = names_of(body, "metrics");
    if (!dims || !mets)
        return api_error(400, "Invalid JSON payload received. Dimensions and metrics are lists "
                              "of objects with a name.");
    // Names are checked before the count, so an unknown dimension gets the API's kind of message
    // even when several were sent.
    for (const auto &d : *dims)
        if (d != "pagePath" && d != "sessionDefaultChannelGroup")
            return api_error(400, "Field " + d + " is not a valid dimension." + SCHEMA_HINT);
    if (dims->size() != 1)
        return api_error(400, "The simulated Google serves reports of exactly one dimension.");
    // Keeps the order of the request. The headers and the values of each row are both written by
    // walking this list, which is what makes column i of a row belong to header i.
    std::vector<const MetricSpec *> wanted;
    for (const auto &mname : *mets) {
        auto it = std::find_if(metric_specs().begin(), metric_specs().end(),
                               [&](const MetricSpec &s) { return mname == s.name; });
        if (it == metric_specs().end())
            return api_error(400, "Field " + mname + " is not a valid metric." + SCHEMA_HINT);
        wanted.push_back(&*it);
    }
    if (wanted.empty())
        return api_error(400, "Must specify at least one metric.");
    // Zero stands for "not given" in both fields: a zero limit selects the default below, and a
    // zero offset starts at the first row.
    const auto limit_in = int_field(body, "limit", 0);
    const auto offset_in = int_field(body, "offset", 0);
    if (!limit_in || *limit_in < 0)
        return api_error(400, "limit must be positive.");
    if (!offset_in || *offset_in < 0)
        return api_error(400, "offset must be positive.");
    // A limit of 0 becomes 10000, 500 stays 500, and 300000 is lowered to 250000, so a client
    // asking for more has to continue from the rows it received.
    const std::size_t limit =
        *limit_in == 0 ? GA_DEFAULT_LIMIT
                       : std::min<std::size_t>(static_cast<std::size_t>(*limit_in), GA_MAX_LIMIT);
    const auto offset = static_cast<std::size_t>(*offset_in);

    // The table is copied out, so a long page does not hold up the other requests.
    GoogleProperty prop;
    {
        std::lock_guard lock(mu);
        auto it = std::find_if(properties.begin(), properties.end(),
                               [&](const GoogleProperty &p) { return p.id == id; });
        // An unknown property gets the same 403 as one the account may not see, not a 404.
        if (it == properties.end())
            return api_error(403, "User does not have sufficient permissions for this property. "
                                  "To learn more about Property ID, see "
                                  "https://developers.google.com/analytics/devguides/reporting/"
                                  "data/v1/property-id.");
        prop = *it;
    }
    const bool by_page = dims->front() == "pagePath";
    // The row-count knob applies to the page report alone; the channel report comes from the
    // stored table even when the knob is set.
    const bool generated = by_page && prop.generated_pages > 0;
    const std::vector<GoogleReportRow> &table = by_page ? prop.pages : prop.channels;
    const std::size_t total = generated ? prop.generated_pages : table.size();
    GoogleReportRow scratch;
    // In the generated case the result refers to the shared scratch row, which the next call
    // overwrites, so each row must be written out before the next is asked for.
    auto row_at = [&](std::size_t i) -> const GoogleReportRow & {
        if (!generated)
            return table[i];
        fill_generated_page(scratch, i + 1);
        return scratch;
    };

    JsonOut out;
    out.obj();
    out.key("dimensionHeaders").arr().obj().kv("name", dims->front()).end_obj().end_arr();
    out.key("metricHeaders").arr();
    for (const auto *s : wanted)
        out.obj().kv("name", s->name).kv("type", s->type).end_obj();
    out.end_arr();
    // With 25000 rows, offset 20000 and limit 10000, this is 25000 and the page has 5000 rows. An
    // offset past the end leaves out `rows` altogether, while rowCount is still sent.
    const std::size_t end = std::min(total, offset + limit);
    if (offset < end) {
        out.key("rows").arr();
        for (std::size_t i = offset; i < end; ++i) {
            const GoogleReportRow &r = row_at(i);
            out.obj()
                .key("dimensionValues")
                .arr()
                .obj()
                .kv("value", r.dimension)
                .end_obj()
                .end_arr();
            out.key("metricValues").arr();
            for (const auto *s : wanted)
                out.obj().kv("value", r.*(s->field)).end_obj();
            out.end_arr().end_obj();
        }
        out.end_arr();
    }
    // Counts the whole table and not this page, so the client can tell from it how many more pages
    // to ask for.
    if (total > 0)
        out.kv("rowCount", static_cast<std::int64_t>(total));
    out.key("metadata")
        .obj()
        .kv("currencyCode", "BRL")
        .kv("timeZone", "America/Sao_Paulo")
        .end_obj();
    out.kv("kind", "analyticsData#runReport");
    out.end_obj();
    return google_json(out.take());
}

FakeResponse GoogleServer::Impl::list_sites() {
    std::lock_guard lock(mu);
    json out = json::object();
    json list = json::array();
    // Sites with the "siteUnverifiedUser" permission are listed too, although search_analytics()
    // refuses them, so a client has to look at permissionLevel before it queries one.
    for (const auto &s : sites)
        list.push_back({{"siteUrl", s.site_url}, {"permissionLevel", s.permission}});
    if (!list.empty())
        out["siteEntry"] = std::move(list);
    return google_json(out.dump());
}

FakeResponse GoogleServer::Impl::search_analytics(const FakeRequest &req) {
    // The site travels percent-encoded in full ("https%3A%2F%2F..."); a bare ':' or '/' there
    // is a request Google does not route to the site.
    const std::string raw = req.target.substr(0, req.target.find('?'));
    const std::string head = std::string(GOOGLE_SITES_PATH) + "/";
    const std::string tail = "/searchAnalytics/query";
    // Takes the site from the target as sent, because the route's capture is already decoded. For
    // "https%3A%2F%2Fexample.com%2F" between head and tail exactly that text remains. The size
    // test keeps the unsigned subtraction from wrapping round when the target is too short.
    const std::string segment =
        raw.size() >= head.size() + tail.size()
            ? raw.substr(head.size(), raw.size() - head.size() - tail.size())
            : std::string{};
    if (!fully_encoded(segment))
        return api_error(404, "Requested entity was not found. The site in the path must be "
                              "percent-encoded in full: " +
                                  segment);
    // Decoded once and then compared with site_url as exact text, so the trailing slash of an
    // address matters.
    const std::string site_url = percent_decode(segment);
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return api_error(400, "Invalid JSON payload received.");
    const std::string start_date = body.value("startDate", "");
    const std::string end_date = body.value("endDate", "");
    if (!is_iso_day(start_date) || !is_iso_day(end_date))
        return api_error(400, "startDate and endDate must be given as YYYY-MM-DD.");
    // Both are known to be YYYY-MM-DD by now, so comparing them as text compares the dates. They
    // do not filter the rows.
    if (start_date > end_date)
        return api_error(400, "startDate must be earlier than or equal to endDate.");
    // Compared as a whole: a missing list, an empty one or "page" beside another dimension is
    // refused.
    if (body.value("dimensions", json::array()) != json::array({"page"}))
        return api_error(400, "The simulated Google serves the page dimension alone.");
    const auto row_limit = int_field(body, "rowLimit", GSC_DEFAULT_ROWS);
    const auto start_row = int_field(body, "startRow", 0);
    // An absent rowLimit is already 1000 here, so this refuses only values that were sent:
    // malformed text, 0, or anything above 25000.
    if (!row_limit || *row_limit < 1 || *row_limit > GSC_MAX_ROWS)
        return api_error(400, "rowLimit must be between 1 and 25000.");
    if (!start_row || *start_row < 0)
        return api_error(400, "startRow must be zero or more.");

    GoogleSite site;
    {
        std::lock_guard lock(mu);
        auto it = std::find_if(sites.begin(), sites.end(),
                               [&](const GoogleSite &s) { return s.site_url == site_url; });
        if (it == sites.end() || it->permission == "siteUnverifiedUser")
            return api_error(403, "User does not have sufficient permission for site '" + site_url +
                                      "'. See also: https://support.google.com/webmasters/"
                                      "answer/2451999.");
        // Copied under the lock and used after it is released, so writing a long page does not
        // block other requests and set_sites() cannot change the rows halfway.
        site = *it;
    }
    const bool generated = site.generated_rows > 0;
    const std::size_t total = generated ? site.generated_rows : site.rows.size();
    const auto from = static_cast<std::size_t>(*start_row);
    // Nothing in the answer gives the total, so a client learns that it has reached the end from a
    // page that is short or has no `rows`.
    const std::size_t end = std::min(total, from + static_cast<std::size_t>(*row_limit));
    const std::string base = site_base(site.site_url);
    GoogleSearchRow scratch;
    JsonOut out;
    out.obj();
    if (from < end) {
        out.key("rows").arr();
        for (std::size_t i = from; i < end; ++i) {
            // The same scratch row is refilled on each pass and written out before the next; rows
            // are numbered from 1, hence i + 1.
            if (generated)
                fill_generated_search(scratch, base, i + 1);
            const GoogleSearchRow &r = generated ? scratch : site.rows[i];
            out.obj().key("keys").arr().str(r.page).end_arr();
            out.key("clicks").dbl(r.clicks).key("impressions").dbl(r.impressions);
            out.key("ctr").dbl(r.ctr).key("position").dbl(r.position).end_obj();
        }
        out.end_arr();
    }
    out.kv("responseAggregationType", "byPage");
    out.end_obj();
    return google_json(out.take());
}

// The handlers keep a plain pointer to this Impl, so the server must have stopped before the Impl
// is destroyed.
void GoogleServer::Impl::install() {
    server.route("GET", GOOGLE_AUTH_PATH, [this](const FakeRequest &r) { return consent(r); });
    server.route("GET", GOOGLE_APPROVE_PATH, [this](const FakeRequest &r) { return approve(r); });
    server.route("GET", GOOGLE_DENY_PATH, [this](const FakeRequest &r) { return deny(r); });
    server.route("POST", GOOGLE_TOKEN_PATH, [this](const FakeRequest &r) { return token(r); });
    server.route("POST", GOOGLE_REVOKE_PATH, [this](const FakeRequest &r) { return revoke(r); });
    server.route("GET", GOOGLE_ACCOUNT_SUMMARIES_PATH,
                 [this](const FakeRequest &r) { return account_summaries(r); });
    server.route("POST", RUN_REPORT_RE, [this](const FakeRequest &r) { return run_report(r); });
    server.route("GET", GOOGLE_SITES_PATH, [this](const FakeRequest &) { return list_sites(); });
    server.route("POST", SEARCH_ANALYTICS_RE,
                 [this](const FakeRequest &r) { return search_analytics(r); });
    // One guard covers all the routes above; check_bearer() itself lets the OAuth ones pass. A new
    // data route needs a branch there, or it would be served without a token.
    server.guard([this](const FakeRequest &r) { return check_bearer(r); });
}

GoogleServer::GoogleServer(GoogleSimulatorOptions opts, std::unique_ptr<LoopbackServer> http)
    : m(std::make_unique<Impl>(*this, std::move(opts), std::move(http))) {
    // Only registers the routes; nothing listens until start(), so data can be set in between.
    m->install();
}

// Stops the server first: Impl's token tables are declared after its server and so are destroyed
// before it, and a handler still running would use them.
GoogleServer::~GoogleServer() { stop(); }

void GoogleServer::start() { m->server.start(); }

void GoogleServer::stop() { m->server.stop(); }

int GoogleServer::port() const { return m->server.port(); }

std::string GoogleServer::base_url() const { return m->server.base_url(); }

const GoogleSimulatorOptions &GoogleServer::options() const { return m->opts; }

LoopbackServer &GoogleServer::http() { return m->server; }

void GoogleServer::set_properties(std::vector<GoogleProperty> properties) {
    std::lock_guard lock(m->mu);
    // Requests that already copied their property finish with the old table, but a client in the
    // middle of paging gets its next page from the new one.
    m->properties = std::move(properties);
}

void GoogleServer::set_sites(std::vector<GoogleSite> sites) {
    std::lock_guard lock(m->mu);
    m->sites = std::move(sites);
}

std::vector<GoogleProperty> GoogleServer::properties() const {
    std::lock_guard lock(m->mu);
    return m->properties;
}

std::vector<GoogleSite> GoogleServer::sites() const {
    std::lock_guard lock(m->mu);
    return m->sites;
}

// Gives a default-constructed state on each call, so the generations stamped on grants and tokens
// stay equal to the current ones and nothing expires by generation.
GoogleStates GoogleServer::states() const { return {}; }

void GoogleServer::granted() {}

void GoogleServer::revoked(const std::string &) {}

GoogleProperty demo_google_property(const VtexStore &store) {
    GoogleProperty p;
    p.id = DEMO_GA_PROPERTY_ID;
    p.display_name = "Loja Demo - GA4";
    p.account = "Loja Demo";
    // Visitors of a page from search open somewhat more sessions than Search Console counts
    // clicks, as in the channel report.
    for (const auto &d : demo_sought_pages(store)) {
        GoogleReportRow r;
        // An empty key is the home page, which the report writes as "/".
        r.dimension = d.key.empty() ? "/" : d.key;
        // Ten clicks give floor(13.0) = 13 sessions and then floor(10.4) = 10 active users.
        // Rounding down keeps both whole and the users no higher than the sessions.
        const double sessions = std::floor(d.clicks * 1.3);
        r.sessions = number_text(sessions, "%.0f");
        r.active_users = number_text(std::floor(sessions * 0.8), "%.0f");
        p.pages.push_back(std::move(r));
    }
    // GA4 puts sessions it cannot place under "(not set)".
    GoogleReportRow unset;
    unset.dimension = "(not set)";
    unset.sessions = "37";
    unset.active_users = "35";
    p.pages.push_back(std::move(unset));
    for (const auto &c : demo_channels(store)) {
        GoogleReportRow r;
        r.dimension = c.name;
        r.sessions = number_text(c.sessions, "%.0f");
        r.active_users = number_text(c.users, "%.0f");
        // Report values are text, so the number of decimals is chosen here: two for money and,
        // below, four for the engagement rate.
        r.total_revenue = number_text(c.revenue, "%.2f");
        r.engagement_rate = number_text(c.engagement, "%.4f");
        p.channels.push_back(std::move(r));
    }
    return p;
}

GoogleSite demo_google_site(const VtexStore &store) {
    GoogleSite s;
    // Ends in a slash, and clients must send it that way, since search_analytics() looks the site
    // up by exact text.
    s.site_url = std::string(DEMO_SITE) + "/";
    for (const auto &d : demo_sought_pages(store)) {
        GoogleSearchRow r;
        r.page = demo_page_address(d.key);
        r.clicks = d.clicks;
        r.impressions = d.impressions;
        // A fraction and not a percentage: 50 clicks in 1000 impressions give 0.05. The test
        // avoids dividing by zero for a page without impressions.
        r.ctr = d.impressions > 0 ? d.clicks / d.impressions : 0;
        r.position = d.position;
        s.rows.push_back(std::move(r));
    }
    return s;
}

std::unique_ptr<GoogleServer> start_demo_google(const VtexStore &store) {
    std::random_device rd;
    Rng r((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    GoogleSimulatorOptions opts;
    // The credentials are drawn anew on each call, so a caller has to read them from options() of
    // the returned server.
    opts.client_id = "morvelta-demo-" + r.hex(8) + ".apps.googleusercontent.com";
    opts.client_secret = r.hex(32);
    opts.email = "contato@lojademo.com.br";
    auto sim = std::make_unique<GoogleServer>(std::move(opts));
    // The data is in place before start(), so the first request already finds the property and the
    // site. The caller owns the returned server, and destroying it stops the service.
    sim->set_properties({demo_google_property(store)});
    sim->set_sites({demo_google_site(store)});
    sim->start();
    return sim;
}

} // namespace morvelta::simulador

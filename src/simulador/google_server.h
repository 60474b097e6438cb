#pragma once
// A simulated Google on loopback, built on LoopbackServer: the OAuth 2.0 service of an installed
// application (a consent page in Portuguese, the token endpoint with PKCE S256, refresh and
// revocation, an unsigned ID token with the e-mail), the Analytics Admin account summaries,
// the Analytics Data runReport and the Search Console sites and searchAnalytics.query, under
// Google's own paths. Every data request needs a Bearer access token that this server issued
// with the scope of its API. Google's own states are one call each (an expired access token,
// a revoked grant, fewer scopes granted, a login without a refresh token). The demo's Google
// runs on it; the tests' Google, built on it, adds scripted faults and recorded requests.
//
// The program points at it with its base address (`base_url()`) and the client of `options()`.
// A test drives the consent without a browser: it GETs `approval_url(authorization address)`
// (what the "Permitir" button sends) and reads the redirect address from the 302's Location.

#include "simulador/loopback_server.h"
#include "simulador/vtex_store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvelta::simulador {

/// Google's paths, as the program calls them with its base address in front.
inline constexpr const char *GOOGLE_AUTH_PATH = "/o/oauth2/v2/auth";
inline constexpr const char *GOOGLE_TOKEN_PATH = "/token";
inline constexpr const char *GOOGLE_REVOKE_PATH = "/revoke";
inline constexpr const char *GOOGLE_ACCOUNT_SUMMARIES_PATH = "/v1beta/accountSummaries";
inline constexpr const char *GOOGLE_SITES_PATH = "/webmasters/v3/sites";
/// Where the consent page's "Permitir" and "Cancelar" buttons send the authorization request.
inline constexpr const char *GOOGLE_APPROVE_PATH = "/o/oauth2/v2/auth/permitir";
inline constexpr const char *GOOGLE_DENY_PATH = "/o/oauth2/v2/auth/cancelar";

/// The scopes the simulator knows (Google's documented names).
inline constexpr const char *GOOGLE_SCOPE_GA = "https://www.googleapis.com/auth/analytics.readonly";
inline constexpr const char *GOOGLE_SCOPE_GSC =
    "https://www.googleapis.com/auth/webmasters.readonly";
inline constexpr const char *GOOGLE_SCOPE_EMAIL = "https://www.googleapis.com/auth/userinfo.email";

/// One row of a GA4 table: the value of its one dimension (pagePath or
/// sessionDefaultChannelGroup) and its metrics as GA4 writes them, as text. Metrics served:
/// sessions, activeUsers, totalRevenue, engagementRate; a metric the row lacks reads "0".
struct GoogleReportRow {
    std::string dimension;
    std::string sessions = "0", active_users = "0", total_revenue = "0", engagement_rate = "0";
};

/// One GA4 property the signed-in user can read.
struct GoogleProperty {
    std::string id;                        // as in "properties/<id>"; Google's are digits
    std::string display_name;              // may be empty
    std::string account;                   // the display name of the Analytics account holding it
    std::vector<GoogleReportRow> pages;    // the pagePath table
    std::vector<GoogleReportRow> channels; // the sessionDefaultChannelGroup table
    /// When above 0, the pagePath table is this many generated rows instead of `pages`
    /// ("/produto-sintetico-<n>/p", n from 1), for paging tests of 100,001 rows.
    std::size_t generated_pages = 0;
};

/// One row of a Search Console page table.
struct GoogleSearchRow {
    std::string page; // the full address, as Search Console writes it
    double clicks = 0, impressions = 0, ctr = 0, position = 0;
};

/// One Search Console site listed for the signed-in user.
struct GoogleSite {
    std::string site_url;                 // "https://www.example.com/" or "sc-domain:..."
    std::string permission = "siteOwner"; // Google's permissionLevel
    std::vector<GoogleSearchRow> rows;    // the page table
    std::size_t generated_rows = 0;       // like GoogleProperty::generated_pages
};

/// What the ID token says of the user.
enum class GoogleIdToken {
    with_email,    // a three-part JWT (unsigned) whose payload carries `email`
    without_email, // the same without `email`
    malformed,     // text that is not three dot-separated parts
};

struct GoogleSimulatorOptions {
    std::string client_id = "morvelta-simulado.apps.googleusercontent.com";
    /// Checked when not empty; when empty, token requests must carry none.
    std::string client_secret = "segredo-simulado";
    std::string app_name = "Morvelta";            // the application the consent page names
    std::string email = "agencia@exemplo.com.br"; // the signed-in Google user
    int expires_in_s = 3599;                      // `expires_in` of every access token
};

/// The states of Google that change under a user's feet.
struct GoogleStates {
    /// What the "Permitir" button grants: the requested scopes among these (openid and e-mail
    /// are always granted when requested). Nothing: every requested scope.
    std::optional<std::vector<std::string>> granted_scopes;
    /// The code exchange leaves the refresh token out (as Google does for a login already
    /// authorized without prompt=consent, which the simulator also does by itself).
    bool omit_refresh_token = false;
    GoogleIdToken id_token = GoogleIdToken::with_email;
    /// The signed-in user (`email` of the next ID tokens); nothing: the options' own.
    std::optional<std::string> email;
    /// An access token issued under an older generation than this one has expired (401;
    /// refreshing works); a grant made under an older one is revoked (`invalid_grant`, and its
    /// access tokens stop working).
    std::uint64_t access_generation = 0;
    std::uint64_t grant_generation = 0;
};

/// The APIs, for faults and for reading the recorded requests.
enum class GoogleApi { token, revoke, account_summaries, run_report, sites, search_analytics };

/// The whole-path regex of `api` (as FakeServer::requests_matching takes).
std::string google_path_regex(GoogleApi api);
/// Google's error answer of `api` with `status`. For the data APIs the body is {"error":
/// {"code", "message", "status"}}: `message` nothing gives Google's usual text for the status,
/// an empty text leaves `message` out. For the token and revocation endpoints `message` is
/// the OAuth `error` code (nothing: "server_error").
FakeResponse google_error_answer(GoogleApi api, int status,
                                 std::optional<std::string> message = std::nullopt);

/// The address the "Permitir" (or "Cancelar") button of the consent page of `auth_url` sends:
/// the same query on GOOGLE_APPROVE_PATH (GOOGLE_DENY_PATH). A GET answers 302 to the
/// `redirect_uri` with `code` and `state` (`error=access_denied` and `state`), or Google's
/// error page when the request is not valid. Throws std::invalid_argument when `auth_url`
/// has no authorization path.
std::string approval_url(const std::string &auth_url);
std::string denial_url(const std::string &auth_url);

/// The S256 code challenge of `verifier`: URL-safe Base64 of its SHA-256, without "=".
std::string pkce_s256(const std::string &verifier);

/// The simulated Google. Thread-safe; data and states can change while it runs.
class GoogleServer {
  public:
    /// Serves on `http` (a plain LoopbackServer when none: the demo's).
    explicit GoogleServer(GoogleSimulatorOptions opts = {},
                          std::unique_ptr<LoopbackServer> http = {});
    virtual ~GoogleServer();
    GoogleServer(const GoogleServer &) = delete;
    GoogleServer &operator=(const GoogleServer &) = delete;

    void start(); // binds 127.0.0.1 on a free port
    void stop();
    int port() const;
    std::string base_url() const; // "http://127.0.0.1:<port>", for MORVELTA_GOOGLE_BASE_URL
    const GoogleSimulatorOptions &options() const;

    /// Replaces what the signed-in user can see. Account summaries list the accounts in the
    /// order their first property appears, each with its properties in the given order.
    void set_properties(std::vector<GoogleProperty> properties);
    void set_sites(std::vector<GoogleSite> sites);
    /// What the signed-in user can see now.
    std::vector<GoogleProperty> properties() const;
    std::vector<GoogleSite> sites() const;

  protected:
    /// The server the routes are on.
    LoopbackServer &http();
    /// Google's states that a test changes; the demo's Google keeps these defaults. Read at
    /// every request that depends on them.
    virtual GoogleStates states() const;
    /// Told when a grant is made (a code exchanged) and when a refresh token is revoked
    /// through the revocation endpoint.
    virtual void granted();
    virtual void revoked(const std::string &refresh_token);

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

/// The demo account's data, drawn against the demo store's catalogue: one GA4 property
/// (DEMO_GA_PROPERTY_ID) whose pages and channels match the demo exports, and one Search Console
/// site (DEMO_SITE with a final "/") whose pages are the demo export's.
inline constexpr const char *DEMO_GA_PROPERTY_ID = "412345678";
GoogleProperty demo_google_property(const VtexStore &store);
GoogleSite demo_google_site(const VtexStore &store);

/// A running simulated Google serving the demo account, with fresh random client credentials.
std::unique_ptr<GoogleServer> start_demo_google(const VtexStore &store);

} // namespace morvelta::simulador

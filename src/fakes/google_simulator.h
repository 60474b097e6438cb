#pragma once
// The tests' Google: the simulated Google (simulador/google_server.h) on a FakeServer, with
// Google's states (an expired access token, refused refresh tokens, fewer scopes granted, a
// login without a refresh token, another user) and scripted faults (403 with a message,
// 429/503 bursts, cut connections) one call each, and
// `server().requests_matching(google_path_regex(api))` showing what the program sent.

#include "fakes/fake_server.h"
#include "simulador/google_server.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvelta::fakes {

using simulador::approval_url;
using simulador::denial_url;
using simulador::google_path_regex;
using simulador::GoogleApi;
using simulador::GoogleIdToken;
using simulador::GoogleProperty;
using simulador::GoogleReportRow;
using simulador::GoogleSearchRow;
using simulador::GoogleSimulatorOptions;
using simulador::GoogleSite;
using simulador::GoogleStates;
using simulador::pkce_s256;

class GoogleSimulator : public simulador::GoogleServer {
  public:
    explicit GoogleSimulator(GoogleSimulatorOptions opts = {});
    ~GoogleSimulator() override;
    GoogleSimulator(const GoogleSimulator &) = delete;
    GoogleSimulator &operator=(const GoogleSimulator &) = delete;

    FakeServer &server(); // recorded requests and raw scripts

    /// The knobs of row counts: the property's pagePath table (the site's page table) becomes
    /// `n` generated rows. Throws std::invalid_argument for an unknown property or site.
    void set_generated_pages(const std::string &property_id, std::size_t n);
    void set_generated_rows(const std::string &site_url, std::size_t n);

    /// GoogleStates::granted_scopes from now on.
    void set_granted_scopes(std::optional<std::vector<std::string>> scopes);
    /// GoogleStates::omit_refresh_token from now on.
    void set_omit_refresh_token(bool omit);
    void set_id_token(GoogleIdToken form);
    /// The signed-in user from now on (`email` of the next ID tokens).
    void set_email(std::string email);

    /// Every access token issued so far answers 401 from now on (it expired); refreshing works.
    void expire_access_tokens();
    /// Every refresh token issued so far is refused with `invalid_grant` from now on, and its
    /// access tokens stop working (the user revoked the access, or it expired).
    void revoke_all_grants();

    /// How many grants (codes exchanged) are live, and the refresh tokens revoked through
    /// the revocation endpoint, in order.
    std::size_t live_grants() const;
    std::vector<std::string> revoked_tokens() const;

    /// The next `count` requests to `api` answer `status` with Google's error body
    /// (simulador::google_error_answer: `message` as it takes it).
    void fail_next(GoogleApi api, int count, int status,
                   std::optional<std::string> message = std::nullopt);
    /// The next `count` requests to `api` get their connection cut mid-answer.
    void drop_next(GoogleApi api, int count);
    /// Removes the scripted faults (not the expired or revoked tokens).
    void clear_faults();

  protected:
    GoogleStates states() const override;
    void granted() override;
    void revoked(const std::string &refresh_token) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace morvelta::fakes

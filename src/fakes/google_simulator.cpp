/*
 * Holds the changeable state of a simulated Google and turns failures on for tests. The state is
 * handed out as a snapshot by states(), while granted() and revoked() keep the tally of grants.
 * One mutex guards the states, the tally and the revoked tokens; properties and sites go through
 * the base class's getters and setters. Faults are queued as scripts on the FakeServer that the
 * constructor gives to the base class.
 */
#include "fakes/google_simulator.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace morvelta::fakes {

namespace {

// The scripts match on method as well as path, so a wrong method here would leave a queued fault
// unused.
const char *method_of(GoogleApi api) {
    return api == GoogleApi::account_summaries || api == GoogleApi::sites ? "GET" : "POST";
}

} // namespace

struct GoogleSimulator::Impl {
    mutable std::mutex mu;
    GoogleStates states;
    std::size_t live = 0; // grants made and not revoked
    std::vector<std::string> revoked;
};

GoogleSimulator::GoogleSimulator(GoogleSimulatorOptions opts)
    : GoogleServer(std::move(opts), std::make_unique<FakeServer>()), m(std::make_unique<Impl>()) {}

// The server's threads read the states: they stop before those go.
GoogleSimulator::~GoogleSimulator() { stop(); }

GoogleStates GoogleSimulator::states() const {
    std::lock_guard lock(m->mu);
    return m->states;
}

void GoogleSimulator::granted() {
    std::lock_guard lock(m->mu);
    ++m->live;
}

void GoogleSimulator::revoked(const std::string &refresh_token) {
    std::lock_guard lock(m->mu);
    // revoke_all_grants() may already have set the count to 0; without this check a later
    // revocation would wrap the unsigned value round.
    if (m->live > 0)
        --m->live;
    m->revoked.push_back(refresh_token);
}

void GoogleSimulator::set_generated_pages(const std::string &property_id, std::size_t n) {
    std::vector<GoogleProperty> all = properties();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const GoogleProperty &p) { return p.id == property_id; });
    // The throw comes before set_properties(), so an unknown id changes nothing.
    if (it == all.end())
        throw std::invalid_argument("unknown GA4 property: " + property_id);
    it->generated_pages = n;
    set_properties(std::move(all));
}

void GoogleSimulator::set_generated_rows(const std::string &site_url, std::size_t n) {
    std::vector<GoogleSite> all = sites();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const GoogleSite &s) { return s.site_url == site_url; });
    if (it == all.end())
        throw std::invalid_argument("unknown Search Console site: " + site_url);
    it->generated_rows = n;
    set_sites(std::move(all));
}

void GoogleSimulator::set_granted_scopes(std::optional<std::vector<std::string>> scopes) {
    std::lock_guard lock(m->mu);
    m->states.granted_scopes = std::move(scopes);
}

void GoogleSimulator::set_omit_refresh_token(bool omit) {
    std::lock_guard lock(m->mu);
    m->states.omit_refresh_token = omit;
}

void GoogleSimulator::set_id_token(GoogleIdToken form) {
    std::lock_guard lock(m->mu);
    m->states.id_token = form;
}

void GoogleSimulator::set_email(std::string email) {
    std::lock_guard lock(m->mu);
    m->states.email = std::move(email);
}

void GoogleSimulator::expire_access_tokens() {
    std::lock_guard lock(m->mu);
    ++m->states.access_generation;
}

void GoogleSimulator::revoke_all_grants() {
    std::lock_guard lock(m->mu);
    // The tokens ended this way are not added to `revoked`, which lists those passed to revoked().
    ++m->states.grant_generation;
    m->live = 0;
}

std::size_t GoogleSimulator::live_grants() const {
    std::lock_guard lock(m->mu);
    return m->live;
}

std::vector<std::string> GoogleSimulator::revoked_tokens() const {
    std::lock_guard lock(m->mu);
    return m->revoked;
}

// The cast relies on the constructor having given the base class a FakeServer; another server type
// there would make it undefined behaviour.
FakeServer &GoogleSimulator::server() { return static_cast<FakeServer &>(http()); }

void GoogleSimulator::fail_next(GoogleApi api, int count, int status,
                                std::optional<std::string> message) {
    // A negative count becomes 0, since casting -1 to size_t would ask for an enormous vector. A
    // count of 0 queues an empty script, which is skipped.
    server().script(
        method_of(api), google_path_regex(api),
        std::vector<FakeResponse>(static_cast<std::size_t>(std::max(0, count)),
                                  simulador::google_error_answer(api, status, std::move(message))));
}

void GoogleSimulator::drop_next(GoogleApi api, int count) {
    FakeResponse r;
    r.drop_connection = true;
    server().script(method_of(api), google_path_regex(api),
                    std::vector<FakeResponse>(static_cast<std::size_t>(std::max(0, count)), r));
}

// This also removes interceptors and scripts that a test added directly through server().
void GoogleSimulator::clear_faults() { server().clear_faults(); }

} // namespace morvelta::fakes

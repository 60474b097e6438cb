#pragma once
// The tests' Google: the simulated Google (simulador/google_server.h) on a FakeServer, with
// scripted faults (403 with a message, 429/503 bursts, cut connections) one call each, and
// `server().requests_matching(google_path_regex(api))` showing what the program sent.

#include "fakes/fake_server.h"
#include "simulador/google_server.h"

#include <memory>
#include <optional>
#include <string>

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
using simulador::pkce_s256;

class GoogleSimulator : public simulador::GoogleServer {
  public:
    explicit GoogleSimulator(GoogleSimulatorOptions opts = {});
    ~GoogleSimulator() override;
    GoogleSimulator(const GoogleSimulator &) = delete;
    GoogleSimulator &operator=(const GoogleSimulator &) = delete;

    FakeServer &server(); // recorded requests and raw scripts

    /// The next `count` requests to `api` answer `status` with Google's error body
    /// (simulador::google_error_answer: `message` as it takes it).
    void fail_next(GoogleApi api, int count, int status,
                   std::optional<std::string> message = std::nullopt);
    /// The next `count` requests to `api` get their connection cut mid-answer.
    void drop_next(GoogleApi api, int count);
    /// Removes the scripted faults (not the expired or revoked tokens).
    void clear_faults();
};

} // namespace morvelta::fakes

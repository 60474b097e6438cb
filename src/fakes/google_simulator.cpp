#include "fakes/google_simulator.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace morvelta::fakes {

namespace {

const char *method_of(GoogleApi api) {
    return api == GoogleApi::account_summaries || api == GoogleApi::sites ? "GET" : "POST";
}

} // namespace

GoogleSimulator::GoogleSimulator(GoogleSimulatorOptions opts)
    : GoogleServer(std::move(opts), std::make_unique<FakeServer>()) {}

GoogleSimulator::~GoogleSimulator() { stop(); }

FakeServer &GoogleSimulator::server() { return static_cast<FakeServer &>(http()); }

void GoogleSimulator::fail_next(GoogleApi api, int count, int status,
                                std::optional<std::string> message) {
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

void GoogleSimulator::clear_faults() { server().clear_faults(); }

} // namespace morvelta::fakes

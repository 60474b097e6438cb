#pragma once
// What the VTEX client's tests share: JSON fixtures parsed with simdjson, the simulated store's
// access, and net's runner and progress recorder (net/tests/run_util.h).

#include "fakes/vtex_simulator.h"
#include "net/tests/run_util.h"
#include "vtex/host.h"

#include <simdjson.h>
#include <string>

namespace morvelta::vtex::testing {

/// A JSON fixture parsed with simdjson; the element lives as long as this object.
struct Parsed {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    explicit Parsed(const std::string &json) { root = parser.parse(json); }
};

/// The access to the simulated store's account at its loopback address.
inline VtexAccess access_to(const fakes::VtexSimulator &sim) {
    return {sim.options().account, sim.options().app_key, sim.options().app_token, sim.base_url()};
}

using net::testing::Progress;
using net::testing::run;

} // namespace morvelta::vtex::testing

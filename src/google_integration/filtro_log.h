#pragma once
// The request-log filter: the OAuth callback's line carries the authorization code and the
// state, and the connection poll's line the state, so their values (and the scope's) are
// masked before the line is written.

#include <string>
#include <string_view>

namespace morvelta::google_integration {

/// `linha` with the values of `code`, `state` and `scope` replaced by "[oculto]" when it names
/// "/api/google/callback", and the path segment after "/api/google/connect/" (the poll's state)
/// replaced by "[oculto]"; any other line unchanged.
std::string _redigir_linha(std::string_view linha);

/// Wraps the current request-log writer with `_redigir_linha`; does nothing when the current
/// writer is already the filter.
void instalar_filtro_de_log();

} // namespace morvelta::google_integration

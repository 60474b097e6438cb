#pragma once
// Handlers of the update check and of the update itself, and how the process ends after a
// successful update start.

#include "server/http.h"

#include <chrono>
#include <functional>

namespace morvelta::server::detail {

/// The check result record, plus `adiada`: true when the user put this newer version off
/// ("Lembrar depois") since the program started.
Response update_check(const Request &req);
Response update_apply(const Request &req);
/// Remembers, until the program ends, that the user put off the version `versao` of the JSON
/// body; 400 without a version text.
Response update_postpone(const Request &req);
/// This build's version (`versao`): the page waits for another one after an update.
Response version(const Request &req);

/// How the apply route ends the process once the installer runs: on a thread of its own,
/// `esperar` the pause (1.5 s, so the answer reaches the page first), then `sair` with code 0.
/// By default a plain sleep and an immediate exit without clean-up (std::_Exit).
struct SaidaAposAtualizar {
    std::function<void(std::chrono::milliseconds)> esperar;
    std::function<void(int)> sair;
};

/// Test seam: forgets the put-off version, as a restart of the program does.
void _esquecer_adiamento();

/// Test seam: replaces the pause and the exit; an empty member keeps the default.
void set_saida_apos_atualizar(SaidaAposAtualizar saida);

} // namespace morvelta::server::detail

#pragma once
// The failures of the Google link: a short code `motivo` and a finished Portuguese `mensagem`.
// Routes answer 400 for a GoogleError and 401 for a GoogleAuthError (the authorization is gone
// and the user must reconnect); the stock-out job reports "google_" + `motivo`.

#include "common/errors.h"

#include <string>

namespace morvelta::google_integration {

class GoogleError : public ExpectedError {
  public:
    GoogleError(std::string motivo, std::string mensagem, int http_status = 400)
        : ExpectedError(std::move(motivo), std::move(mensagem), http_status) {}
};

inline constexpr const char *MSG_RECONECTAR =
    "A conexao com o Google expirou ou foi revogada. Reconecte a conta na tela Clientes "
    "(editar o cliente).";
inline constexpr const char *MSG_CONTA_SUMIU = "Conta Google nao encontrada. Reconecte a conta.";

/// The account's authorization is no longer valid (revoked, expired, or the account or its
/// refresh token is missing).
class GoogleAuthError : public GoogleError {
  public:
    explicit GoogleAuthError(std::string mensagem = MSG_RECONECTAR)
        : GoogleError("reconectar", std::move(mensagem), 401) {}
};

inline constexpr const char *MSG_SEM_CONEXAO =
    "Nao foi possivel falar com o Google. Verifique sua conexao com a internet.";

} // namespace morvelta::google_integration

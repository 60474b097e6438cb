#pragma once
// Linking a Google account: the OAuth 2.0 flow of an installed application through the default
// browser with a loopback redirect to the local server, PKCE (S256) and a `state`; the token
// endpoint; the access tokens, kept only in memory and renewed on demand; disconnection with
// revocation.

#include "model/json.h"

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace morvelta::google_integration {

// ---- PKCE ---------------------------------------------------------------------------------

/// URL-safe Base64 without the trailing "=".
std::string _b64url(std::string_view bytes);
/// `n` bytes from libsodium's random source in URL-safe Base64 without padding.
std::string _aleatorio_b64url(std::size_t n);
/// The S256 code challenge of `verifier`: URL-safe Base64 (no padding) of its SHA-256.
std::string _challenge_s256(std::string_view verifier);

// ---- The flow -----------------------------------------------------------------------------

/// (state, authorization address). Throws GoogleError when `disponivel` says no.
std::pair<std::string, std::string> iniciar_conexao(int porta);
/// True when the default browser accepted `url`; never throws.
bool abrir_navegador(const std::string &url);
/// `status`, `mensagem` and, for a known flow, `conta_id` and `email`.
Json status_conexao(const std::string &state);
/// `ok` and `mensagem`; the browser's redirect with `state`, `code` and `erro` (Google's error).
Json concluir_conexao(const std::string &state, const std::string &code, const std::string &erro);
/// The HTML page answered to the browser's redirect for the result of `concluir_conexao`.
std::string pagina_callback(bool ok, const std::string &mensagem);

// ---- Tokens -------------------------------------------------------------------------------

/// POST of the form `fields` to the token endpoint (30 s): (status, the answer as a JSON object,
/// empty when it is not one). Throws GoogleError "sem_conexao" without an answer.
asio::awaitable<std::pair<int, Json>>
_token_post(std::vector<std::pair<std::string, std::string>> fields);
/// The authorization code exchanged for tokens; throws GoogleError "erro_token".
asio::awaitable<Json> _trocar_codigo(std::string code, std::string verifier,
                                     std::string redirect_uri);
/// The `email` of an ID token's payload (signature unchecked), or "".
std::string _email_do_id_token(std::string_view id_token);
/// A valid access token of the account, from the cache or renewed with its refresh token.
/// Throws GoogleAuthError (and marks the account "expirada" on invalid_grant) or GoogleError.
asio::awaitable<std::string> _access_token(std::int64_t conta_id);
/// Drops the account's cached access token.
void _esquecer_token(std::int64_t conta_id);
/// Drops every cached access token (another database file holds other accounts).
void _esquecer_tokens();

/// Revokes the refresh token (failures ignored), deletes the account and its links. False when
/// there is no such account.
bool desconectar_conta(std::int64_t conta_id);

// ---- Seams --------------------------------------------------------------------------------

// The pending flows and the token cache read the program clock (common/clock.h).
/// How `abrir_navegador` opens an address (tests record it instead). Empty: the platform layer.
void set_abridor(std::function<bool(const std::string &url)> f);

} // namespace morvelta::google_integration

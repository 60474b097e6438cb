#pragma once
// Updates: whether a newer release exists (the maker's manifest), and on request the download,
// verification and detached start of its installer, after which the caller ends the process.
// The module keeps no state between calls and knows nothing of clients, jobs or reports.

#include "common/errors.h"
#include "common/runtime.h"
#include "model/json.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::updater {

using morvelta::VERSAO_ATUAL;

/// The manifest on the product site, and the site's address in the User-Agent of both requests.
inline constexpr std::string_view VERSION_URL = "https://morvelta.com.br/version.json";
inline constexpr std::string_view USER_AGENT = USER_AGENT_DESKTOP;
inline constexpr double TIMEOUT_CHECK_S = 10;
inline constexpr double TIMEOUT_DOWNLOAD_S = 120;
/// The largest manifest (as decompressed) and the largest installer read; a longer answer is
/// refused whole.
inline constexpr std::uint64_t MAX_MANIFESTO_BYTES = 1024 * 1024;
inline constexpr std::uint64_t MAX_INSTALADOR_BYTES = 1024ull * 1024 * 1024;
/// The installer is written in blocks of this size, and hashed in blocks of the next.
inline constexpr std::size_t DOWNLOAD_BLOCK = 262144;
inline constexpr std::size_t HASH_BLOCK = 1048576;

/// The check result record. Its JSON (`to_json`) always has the eight keys, in this order.
/// `assinatura` is the manifest's `signature`, kept for the apply route when a signing key is
/// built in; it never reaches the page.
struct ResultadoChecagem {
    bool disponivel = false;
    std::string plataforma;
    std::string versao_atual{VERSAO_ATUAL};
    std::optional<std::string> versao_nova;
    std::optional<std::string> installer_url;
    std::optional<std::string> apk_url;
    std::optional<std::string> sha256;
    std::optional<std::string> notas;
    std::optional<std::string> assinatura;
};

void to_json(Json &j, const ResultadoChecagem &r);

/// A download, verification or launch failure; its text is shown to the user unchanged
/// (motivo "erro", HTTP 500).
class AtualizacaoError : public ExpectedError {
  public:
    explicit AtualizacaoError(std::string mensagem)
        : ExpectedError("erro", std::move(mensagem), 500) {}
};

/// "android" in the Android host, else the system the program runs on ("windows", "linux").
std::string plataforma_atual();

/// The manifest's address: MORVELTA_UPDATE_URL when set and not empty, else `VERSION_URL`.
std::string url_do_manifesto();

/// The numbers of a dotted version: each component's leading decimal digits ("0-beta" is 0,
/// "beta" is 0). A component too large for 64 bits saturates.
std::vector<std::uint64_t> _versao_para_tupla(std::string_view versao);

/// True only when `versao` is strictly newer than `atual` (element by element from the left;
/// a prefix is smaller).
bool versao_mais_nova(std::string_view versao, std::string_view atual = VERSAO_ATUAL);

/// Reads the manifest afresh and says whether a newer version exists. Never fails: any
/// network, time-out or parse failure gives the record with `disponivel` false.
ResultadoChecagem check_for_update();

/// Where the installer is downloaded: "MorveltaSetup_update.exe" (Windows) or
/// "MorveltaSetup_update" in the system's temporary folder.
std::filesystem::path caminho_do_instalador();

/// Downloads the installer at `installer_url` to `caminho_do_instalador()`, checks its
/// SHA-256 against `sha256_esperado` (either case) and, when a signing key is built in, its
/// Ed25519 signature `assinatura` (Base64), then starts it detached with "/SILENT". A file that
/// fails a check is deleted. Throws AtualizacaoError; the caller ends the process soon after a
/// return.
void baixar_e_instalar(const std::optional<std::string> &installer_url,
                       const std::optional<std::string> &sha256_esperado,
                       const std::optional<std::string> &assinatura = std::nullopt);

/// The Ed25519 public key installers must be signed with: the build's (MORVELTA_UPDATE_PUBKEY),
/// or nothing when the build has none (signatures are then not required).
std::optional<std::array<unsigned char, 32>> chave_de_assinatura();

/// Test seam: the manifest's size and time limits and the installer's size limit (nothing
/// restores the defaults).
struct LimitesDaAtualizacao {
    std::uint64_t manifesto = MAX_MANIFESTO_BYTES;
    std::uint64_t instalador = MAX_INSTALADOR_BYTES;
    double segundos_manifesto = TIMEOUT_CHECK_S;
};
void _set_limites_da_atualizacao(std::optional<LimitesDaAtualizacao> limites);

/// Test seam: replaces the build's public key (hexadecimal; nothing turns signing off) until the
/// next call. Throws InvalidArgumentError for text that is not 64 hexadecimal digits.
void set_chave_de_assinatura(std::optional<std::string_view> hex);

} // namespace morvelta::updater

#pragma once
// What every download route shares: the refusals (the Android host, a job that is not done)
// and the pieces of the file names. The attachment itself is `Response::attachment`, which
// names the file in ASCII and, when the name is not pure ASCII, again in UTF-8 (RFC 6266).

#include "server/http.h"

#include <optional>
#include <string>

namespace morvelta::server {

/// 400 {"error": "nao_suportado", "mensagem": "Download de planilha não é suportado no
/// Android."} when the program runs inside the Android host; nothing otherwise.
std::optional<Response> recusa_download_android();

/// 404 {"error": "nao disponivel"}: no such job, or it is not done.
Response download_nao_disponivel();

/// `bytes` sent as the workbook attachment `filename`.
Response xlsx(std::string bytes, const std::string &filename);

/// N of the file names: the client's `nome` with every space replaced by "_".
std::string nome_para_arquivo(const std::string &nome);

/// D of the file names: "2025-03-07" gives "07Mar2025". Throws InvalidArgumentError for a text that
/// is not a real "YYYY-MM-DD" day.
std::string data_para_arquivo(const std::string &ymd);

/// P of the monitor's file name: the first two SKUs joined by "_", else the first two EANs,
/// else "Produto"; cut to 30 characters, spaces replaced by "_".
std::string produto_para_arquivo(const std::vector<std::string> &skus,
                                 const std::vector<std::string> &eans);

/// A period's label for the comparison workbook: "2025-02-01", "2025-02-28" give
/// "01/02 a 28/02/2025".
std::string rotulo_periodo(const std::string &df, const std::string &dt);

} // namespace morvelta::server

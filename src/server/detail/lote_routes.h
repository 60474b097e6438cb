#pragma once
// Handlers of the batch report: its start route and its two downloads (the zip of every
// client's workbook with the summary, and the summary alone).

#include "server/http.h"

#include <string>
#include <vector>

namespace morvelta::server::detail {

Response start_lote(const Request &req);
Response download_lote(const Request &req);
Response download_lote_resumo(const Request &req);

/// The names of the zip's entries: `nomes` as they are, with the characters that a file
/// system or an unzip tool reads as a folder or refuses ("/", "\", ":", "*", "?", '"', "<",
/// ">", "|", control characters) replaced by "_", and each name that two or more entries share
/// prefixed with the client's id (`ids`, in the same order) so that none is lost.
std::vector<std::string> nomes_no_zip(const std::vector<std::string> &nomes,
                                      const std::vector<std::int64_t> &ids);

} // namespace morvelta::server::detail

#pragma once
// Handlers of the order report jobs: the four start routes and the four downloads. Each reads
// the request, calls one module function and answers.

#include "jobs/job_registry.h"
#include "jobs/lote.h"
#include "server/http.h"

#include <optional>
#include <string>

namespace morvelta::server::detail {

Response start_extract(const Request &req);
Response start_products_by_user(const Request &req);
Response start_monitor_product(const Request &req);
Response start_compare(const Request &req);

Response download_extract(const Request &req);
Response download_products(const Request &req);
Response download_monitor(const Request &req);
Response download_compare(const Request &req);

/// The single report's own fields of body `d` (all but the client) for the kind `tipo` (the
/// start route's name: "extract", "products-by-user", "monitor", "compare"), checked as that
/// start route checks them. Throws ValidationError with the route's words, or "Tipo de
/// relatorio invalido" for another kind.
jobs::PedidoLote campos_relatorio(const std::string &tipo, const Json &d);

/// A workbook and its file name.
struct Planilha {
    std::string bytes;
    std::string nome;
};

/// The workbook that the download route of a done single report sends, under that route's
/// file name; nothing for results of another kind.
std::optional<Planilha> planilha_do_relatorio(const jobs::JobResults &results);

} // namespace morvelta::server::detail

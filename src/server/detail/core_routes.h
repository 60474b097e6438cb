#pragma once
// Handlers of the page, static files, clients, platforms and jobs. Each reads the request,
// calls one module function and answers.

#include "server/http.h"

namespace morvelta::server::detail {

Response index(const Request &req);
Response static_files(const Request &req);

Response list_platforms(const Request &req);
Response list_clients(const Request &req);
Response add_client(const Request &req);
Response update_client(const Request &req);
Response delete_client(const Request &req);
/// GET /api/clients/<cid>/pedidos-guardados: the client's kept order details, `pedidos` and
/// `bytes` (with `aviso` and `pedidos` null when the file cannot be read).
Response kept_details_size(const Request &req);
/// DELETE /api/clients/<cid>/pedidos-guardados: empties them; the next report reads every
/// detail from the platform.
Response kept_details_drop(const Request &req);
/// POST /api/clients/test: the connection test of a client body as the save route takes it.
Response test_client(const Request &req);

/// GET /api/jobs: every job of this run, newest first (no results, no credentials).
Response list_jobs(const Request &req);
Response job_status(const Request &req);
Response cancel_job(const Request &req);

} // namespace morvelta::server::detail

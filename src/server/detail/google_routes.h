#pragma once
// The Google link's routes: status, connection flow and callback, account options and
// disconnection, and each client's link. Every one carries the local-only guard.

#include "server/http.h"

namespace morvelta::server::detail {

Response google_status(const Request &req);
Response google_connect(const Request &req);
Response google_connect_status(const Request &req);
Response google_callback(const Request &req);
Response google_opcoes(const Request &req);
Response google_desconectar(const Request &req);
Response client_google_get(const Request &req);
Response client_google_put(const Request &req);
Response client_google_delete(const Request &req);

} // namespace morvelta::server::detail

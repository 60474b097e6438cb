// The route map: method, path pattern, body, handler (guards wrap the handler). Patterns match
// the whole decoded path; "cid" and "conta_id" take decimal digits only, so any other text
// gets the server's 404.

#include "server/detail/agendamento_routes.h"
#include "server/detail/core_routes.h"
#include "server/detail/google_routes.h"
#include "server/detail/lote_routes.h"
#include "server/detail/report_routes.h"
#include "server/detail/ruptura_routes.h"
#include "server/detail/updater_routes.h"
#include "server/guards.h"
#include "server/routes.h"

namespace morvelta::server {

using enum Method;
using detail::add_client, detail::cancel_job, detail::delete_client, detail::index,
    detail::job_status, detail::list_clients, detail::list_platforms, detail::static_files,
    detail::update_client;
using detail::client_google_delete, detail::client_google_get, detail::client_google_put,
    detail::google_callback, detail::google_connect, detail::google_connect_status,
    detail::google_desconectar, detail::google_opcoes, detail::google_status;
using detail::demo_ga, detail::demo_search_console, detail::download_ruptura,
    detail::download_ruptura_pptx, detail::start_ruptura, detail::template_analytics,
    detail::template_search_console;
using detail::download_compare, detail::download_extract, detail::download_monitor,
    detail::download_products, detail::start_compare, detail::start_extract,
    detail::start_monitor_product, detail::start_products_by_user;
using detail::update_postpone, detail::update_apply, detail::update_check, detail::version;

using detail::agendamento_abrir_pasta, detail::agendamento_cancelar, detail::agendamento_historico,
    detail::agendamento_obter, detail::agendamento_salvar, detail::agendamento_status,
    detail::agendamento_testar, detail::agendamento_verificar, detail::agendamentos_execucoes,
    detail::agendamentos_listar;

using detail::download_lote, detail::download_lote_resumo, detail::start_lote;
using detail::kept_details_drop, detail::kept_details_size, detail::list_jobs, detail::test_client;
using detail::list_jobs, detail::test_client;

// Builds the whole table afresh on each call and returns it by value; the LocalServer constructor
// takes it over and compiles each pattern once, so a malformed pattern throws while the server is
// being built, not when a request arrives. Dispatch walks the entries in this order and runs the
// first whose pattern matches the whole path and whose method agrees, with HEAD looked up as GET.
// A path that matches only under other methods gets 405 with those methods in Allow: GET
// /api/clients/7 answers "PUT, DELETE". A path that matches no entry gets 404.
std::vector<Route> route_map() {
    // Each capture group becomes a handler parameter by position, so adding or reordering groups
    // shifts what param(i) returns. An optional group still counts: /api/demo/ga.csv gives
    // param(0) as empty text, /api/demo/ga-en.csv gives "-en". Because [^/]+ cannot cross a slash,
    // /api/download/lote/ab12/resumo misses the shorter lote pattern and reaches the resumo entry
    // with "ab12", while (.+) under /static/ does admit subfolders. \d+ sets no length, so an id
    // may still exceed 64 bits. The body kind is checked before the handler is called, hence also
    // before a wrapping _apenas_local.
    return {
        // Page and files
        {Get, R"(/)", Body::None, index},
        {Get, R"(/static/(.+))", Body::None, static_files},

        // Clients and platforms
        {Get, R"(/api/platforms)", Body::None, list_platforms},
        {Get, R"(/api/clients)", Body::None, list_clients},
        {Post, R"(/api/clients)", Body::Json, add_client},
        {Post, R"(/api/clients/test)", Body::Json, test_client},
        {Put, R"(/api/clients/(\d+))", Body::Json, update_client},
        {Delete, R"(/api/clients/(\d+))", Body::None, delete_client},
        {Get, R"(/api/clients/(\d+)/pedidos-guardados)", Body::None, kept_details_size},
        {Delete, R"(/api/clients/(\d+)/pedidos-guardados)", Body::None, kept_details_drop},

        // Jobs
        {Get, R"(/api/jobs)", Body::None, list_jobs},
        {Get, R"(/api/job/([^/]+))", Body::None, job_status},
        {Post, R"(/api/job/([^/]+)/cancel)", Body::None, cancel_job},

        // Order reports
        {Post, R"(/api/extract)", Body::Json, start_extract},
        {Post, R"(/api/products-by-user)", Body::Json, start_products_by_user},
        {Post, R"(/api/monitor-product)", Body::Json, start_monitor_product},
        {Post, R"(/api/compare)", Body::Json, start_compare},
        {Get, R"(/api/download/extract/([^/]+))", Body::None, download_extract},
        {Get, R"(/api/download/products/([^/]+))", Body::None, download_products},
        {Get, R"(/api/download/monitor/([^/]+))", Body::None, download_monitor},
        {Get, R"(/api/download/compare/([^/]+))", Body::None, download_compare},

        // One order report over many clients
        {Post, R"(/api/lote)", Body::Json, start_lote},
        {Get, R"(/api/download/lote/([^/]+))", Body::None, download_lote},
        {Get, R"(/api/download/lote/([^/]+)/resumo)", Body::None, download_lote_resumo},

        // Stock-out analysis
        {Post, R"(/api/ruptura)", Body::Form, start_ruptura},
        {Get, R"(/api/download/ruptura/([^/]+))", Body::None, download_ruptura},
        {Get, R"(/api/ruptura/pptx/([^/]+))", Body::None, download_ruptura_pptx},
        {Get, R"(/api/template/search-console)", Body::None, template_search_console},
        {Get, R"(/api/template/analytics)", Body::None, template_analytics},
        {Get, R"(/api/demo/search-console(-en)?\.xlsx)", Body::None, demo_search_console},
        {Get, R"(/api/demo/ga(-en)?\.csv)", Body::None, demo_ga},

        // Updates
        {Get, R"(/api/update/check)", Body::None, update_check},
        {Post, R"(/api/update/apply)", Body::None, update_apply},
        {Post, R"(/api/update/postpone)", Body::Json, update_postpone},
        {Get, R"(/api/version)", Body::None, version},
        // Google link
        {Get, R"(/api/google/status)", Body::None, _apenas_local(google_status)},
        {Post, R"(/api/google/connect)", Body::None, _apenas_local(google_connect)},
        {Get, R"(/api/google/connect/([^/]+))", Body::None, _apenas_local(google_connect_status)},
        {Get, R"(/api/google/callback)", Body::None, _apenas_local(google_callback)},
        {Get, R"(/api/google/contas/(\d+)/opcoes)", Body::None, _apenas_local(google_opcoes)},
        {Post, R"(/api/google/contas/(\d+)/desconectar)", Body::None,
         _apenas_local(google_desconectar)},
        {Get, R"(/api/clients/(\d+)/google)", Body::None, _apenas_local(client_google_get)},
        {Put, R"(/api/clients/(\d+)/google)", Body::Json, _apenas_local(client_google_put)},
        {Delete, R"(/api/clients/(\d+)/google)", Body::None, _apenas_local(client_google_delete)},
        // Stock-snapshot schedules (this machine only)
        {Get, R"(/api/agendamento/status)", Body::None, _apenas_local(agendamento_status)},
        {Get, R"(/api/clients/(\d+)/agendamento)", Body::None, _apenas_local(agendamento_obter)},
        {Put, R"(/api/clients/(\d+)/agendamento)", Body::None, _apenas_local(agendamento_salvar)},
        {Delete, R"(/api/clients/(\d+)/agendamento)", Body::None,
         _apenas_local(agendamento_cancelar)},
        {Post, R"(/api/clients/(\d+)/agendamento/testar)", Body::None,
         _apenas_local(agendamento_testar)},
        {Get, R"(/api/clients/(\d+)/agendamento/verificar)", Body::None,
         _apenas_local(agendamento_verificar)},
        {Post, R"(/api/clients/(\d+)/agendamento/abrir-pasta)", Body::None,
         _apenas_local(agendamento_abrir_pasta)},
        {Get, R"(/api/clients/(\d+)/agendamento/historico\.xlsx)", Body::None,
         _apenas_local(agendamento_historico)},
        {Get, R"(/api/agendamentos)", Body::None, _apenas_local(agendamentos_listar)},
        {Get, R"(/api/agendamentos/execucoes)", Body::None, _apenas_local(agendamentos_execucoes)},
    };
}

} // namespace morvelta::server

#include "server/detail/core_routes.h"

#include "jobs/connection_test.h"
#include "jobs/job_registry.h"
#include "server/detail/page.h"
#include "server/routes.h"
#include "store/clients.h"
#include "store/detail_store.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace morvelta::server {
namespace {

std::mutex &static_dir_mutex() {
    static std::mutex m;
    return m;
}
std::filesystem::path &static_dir_value() {
    static std::filesystem::path dir;
    return dir;
}

Response not_found() { return Response::error("nao encontrado", 404); }
Response ok() { return Response::json(Json{{"ok", true}}); }

} // namespace

void set_static_dir(const std::filesystem::path &dir) {
    std::lock_guard lock(static_dir_mutex());
    static_dir_value() = dir;
}

std::filesystem::path STATIC_DIR() {
    std::lock_guard lock(static_dir_mutex());
    return static_dir_value();
}

const std::string &index_page() {
    static const std::string page = detail::assemble_page(detail::web_assets());
    return page;
}

namespace detail {

Response index(const Request &) { return Response::html(index_page()); }

Response static_files(const Request &req) {
    auto file = resolve_static(STATIC_DIR(), req.param(0));
    if (!file)
        return Response::text("Arquivo nao encontrado", 404);
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return Response::text("Arquivo nao encontrado", 404);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Response r;
    r.body = std::move(bytes);
    r.content_type = content_type_for(*file);
    return r;
}

Response list_platforms(const Request &) { return Response::json(store::platforms_json()); }

Response list_clients(const Request &req) {
    const std::string platform = req.query("platform");
    Json out = Json::array();
    for (const auto &c : store::load_clients())
        if (platform.empty() || (c.platform && *c.platform == platform))
            out.push_back(c);
    return Response::json(out);
}

Response add_client(const Request &req) {
    store::db_add_client(req.json());
    return ok();
}

Response update_client(const Request &req) {
    auto cid = req.int_param(0);
    if (!cid) {
        // Too large for any id: validate the body first, as for any other missing client.
        store::_validar_cliente(req.json());
        return not_found();
    }
    if (store::db_update_client(*cid, req.json()) == 0)
        return not_found();
    return ok();
}

Response test_client(const Request &req) {
    // The body of the save route, checked the same way; nothing is stored and the
    // credentials go only to the platform.
    const store::ValidatedClient v = store::_validar_cliente(req.json());
    ClientRecord client;
    client.platform = v.platform;
    client.credentials = v.credentials;
    const ConnectionTestResult r = jobs::testar_conexao(client);
    Json out{{"ok", r.ok}, {"message", r.message}, {"account_label", nullptr}};
    if (r.account_label)
        out["account_label"] = *r.account_label;
    return Response::json(out);
}

Response delete_client(const Request &req) {
    auto cid = req.int_param(0);
    if (!cid || store::db_delete_client(*cid) == 0)
        return not_found();
    return ok();
}

Response kept_details_size(const Request &req) {
    auto cid = req.int_param(0);
    if (!cid || !store::client_by_id(*cid))
        return not_found();
    try {
        const store::DetailStoreSize n = store::detail_store_size(*cid);
        return Response::json(Json{{"pedidos", n.pedidos}, {"bytes", n.bytes}});
    } catch (const std::exception &e) {
        // A damaged file is no failure of the page: the next report replaces it.
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(store::detail_store_file(*cid), ec);
        return Response::json(
            Json{{"pedidos", nullptr},
                 {"bytes", ec ? 0 : static_cast<std::int64_t>(bytes)},
                 {"aviso", "Arquivo de pedidos guardados ilegivel: " + std::string(e.what())}});
    }
}

Response kept_details_drop(const Request &req) {
    auto cid = req.int_param(0);
    if (!cid || !store::client_by_id(*cid))
        return not_found();
    try {
        store::drop_detail_store(*cid);
    } catch (const std::filesystem::filesystem_error &) {
        return Response::error("Nao foi possivel esvaziar os pedidos guardados agora (o arquivo "
                               "esta em uso); tente de novo quando os relatorios terminarem",
                               409);
    }
    return ok();
}

Response job_status(const Request &req) {
    auto rec = jobs::JOBS.get(req.param(0));
    if (!rec)
        return not_found();
    return Response::json(jobs::job_status_json(*rec));
}

Response list_jobs(const Request &) {
    Json out = Json::array();
    for (const auto &rec : jobs::JOBS.list())
        out.push_back(jobs::job_list_entry_json(rec));
    return Response::json(out);
}

Response cancel_job(const Request &req) {
    if (!jobs::JOBS.request_cancel(req.param(0)))
        return not_found();
    return ok();
}

} // namespace detail
} // namespace morvelta::server

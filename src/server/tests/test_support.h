#pragma once
// A real local server on a free port over a temporary data folder (alone, or beside a simulated
// VTEX store), and a raw HTTP client for requests that ordinary clients would tidy up (traversal
// paths, missing Host, other peers).

#include "common/paths.h"
#include "common/tests/support.h"
#include "fakes/vtex_simulator.h"
#include "jobs/job_registry.h"
#include "platform/socket.h"
#include "server/guards.h"
#include "server/local_server.h"
#include "server/routes.h"
#include "store/clients.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include <zip.h>

namespace morvelta::server::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const std::string &tag) {
    fs::path dir = fs::temp_directory_path() /
                   ("mv-" + tag + "-" + std::to_string(morvelta::test_support::process_id()) + "-" +
                    jobs::novo_job_id());
    fs::create_directories(dir);
    return dir;
}

inline void write_file(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

/// Sends `request` as written to 127.0.0.1:`port` from `source` and reads the whole answer.
inline RawAnswer raw_request(int port, const std::string &request,
                             const std::string &source = "127.0.0.1") {
    RawAnswer out;
    const platform::socket_handle fd =
        platform::connect_loopback(port, std::chrono::seconds(10), source);
    if (fd == platform::NO_SOCKET)
        return out;
    platform::send_some(fd, request.data(), request.size());
    std::string all;
    char buf[4096];
    for (std::ptrdiff_t n; (n = platform::receive_some(fd, buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<size_t>(n));
    platform::close_socket(fd);
    auto end = all.find("\r\n\r\n");
    out.head = all.substr(0, end);
    out.body = end == std::string::npos ? "" : all.substr(end + 4);
    if (all.size() > 12)
        out.status = std::stoi(all.substr(9, 3));
    return out;
}

/// GET `target` with the given Host, closing the connection.
inline RawAnswer raw_get(int port, const std::string &target, const std::string &host = "",
                         const std::string &source = "127.0.0.1") {
    std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
    return raw_request(
        port, "GET " + target + " HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n",
        source);
}

/// The sheet names of the .xlsx `xlsx`, in workbook order, read from its xl/workbook.xml.
inline std::vector<std::string> sheet_names(const std::string &xlsx) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_buffer_create(xlsx.data(), xlsx.size(), 0, &err);
    zip_t *z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    if (z == nullptr) {
        if (src)
            zip_source_free(src);
        ADD_FAILURE() << "not a zip file";
        return {};
    }
    std::string xml;
    if (zip_file_t *f = zip_fopen(z, "xl/workbook.xml", 0)) {
        char buf[4096];
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
            xml.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    zip_close(z);
    std::vector<std::string> names;
    std::regex re("<sheet [^>]*name=\"([^\"]+)\"");
    for (std::sregex_iterator it(xml.begin(), xml.end(), re), end; it != end; ++it)
        names.push_back((*it)[1].str());
    return names;
}

class ServerTest : public ::testing::Test {
  protected:
    /// Routes added after the map (test-only routes).
    virtual std::vector<Route> extra_routes() { return {}; }
    /// The server's connection limits (tests shorten the times).
    virtual ServerLimits limits() { return {}; }

    void SetUp() override {
        data_dir = make_temp_dir("server");
        static_dir = data_dir / "static";
        fs::create_directories(static_dir);
        store::set_paths(data_dir, data_dir);
        store::init_db();
        set_static_dir(static_dir);
        auto routes = route_map();
        for (auto &r : extra_routes())
            routes.push_back(std::move(r));
        server = std::make_unique<LocalServer>(std::move(routes), limits());
        port = server->bind(0);
        thread = std::thread([this] { server->listen(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(10, 0);
    }

    void TearDown() override {
        client.reset();
        server->stop();
        thread.join();
        server.reset();
        fs::remove_all(data_dir);
    }

    static Json body_json(const httplib::Result &r) { return Json::parse(r->body); }

    /// The status answer of job `id`.
    Json status(const std::string &id) { return body_json(client->Get("/api/job/" + id)); }

    /// Polls job `id` until it leaves "running" (at most `limit`, then a failure).
    Json wait_finished(const std::string &id,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            Json j = status(id);
            if (j["status"] != "running")
                return j;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "job " << id << " still running";
        return status(id);
    }

    /// The job id in `r`, the answer of a start route, which must be there with status 200.
    static std::string job_id_of(const httplib::Result &r) {
        EXPECT_TRUE(r);
        if (!r)
            return "";
        EXPECT_EQ(r->status, 200) << r->body;
        return body_json(r).value("job_id", "");
    }

    httplib::Result post_json(const std::string &path, const Json &body) {
        return client->Post(path.c_str(), body.dump(), "application/json");
    }
    httplib::Result put_json(const std::string &path, const Json &body) {
        return client->Put(path.c_str(), body.dump(), "application/json");
    }

    fs::path data_dir;
    fs::path static_dir;
    std::unique_ptr<LocalServer> server;
    std::thread thread;
    int port = 0;
    std::unique_ptr<httplib::Client> client;
};

/// A ServerTest beside a simulated VTEX store on loopback, one per suite: the suite's
/// SetUpTestSuite starts it with `start_store`, and the VTEX connector reaches it through
/// MORVELTA_VTEX_BASE_URL. Every test starts and ends without faults.
class VtexStoreTest : public ServerTest {
  protected:
    static void start_store(const simulador::VtexStoreOptions &opt) {
        sim = new fakes::VtexSimulator(opt);
        sim->start();
        morvelta::test_support::set_env("MORVELTA_VTEX_BASE_URL", sim->base_url());
    }
    static void TearDownTestSuite() {
        morvelta::test_support::unset_env("MORVELTA_VTEX_BASE_URL");
        delete sim;
        sim = nullptr;
    }

    void SetUp() override {
        ServerTest::SetUp();
        sim->clear_faults();
    }
    void TearDown() override {
        sim->clear_faults();
        ServerTest::TearDown();
    }

    /// Registers the client `nome` of the store, with the store's credentials and `avisa_me`.
    void add_store_client(const std::string &nome, const std::string &avisa_me) {
        const auto &o = sim->options();
        Json c{{"nome", nome},     {"platform", "vtex"},   {"account", o.account},
               {"key", o.app_key}, {"token", o.app_token}, {"avisa_me", avisa_me}};
        ASSERT_EQ(post_json("/api/clients", c)->status, 200);
    }

    static inline fakes::VtexSimulator *sim = nullptr;
};

} // namespace morvelta::server::testing

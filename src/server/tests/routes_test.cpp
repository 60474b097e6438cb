#include "jobs/job_runner.h"
#include "test_support.h"

#include <algorithm>
#include <regex>
#include <string_view>

using namespace morvelta;
using namespace morvelta::server;
using namespace morvelta::server::testing;

namespace {

// A body that passes every check for this platform, so a case that sends it can fail only for its
// id or its path.
Json vtex(const std::string &nome, const std::string &account = "loja") {
    return Json{{"nome", nome},          {"platform", "vtex"}, {"account", account},
                {"key", "vtexappkey-x"}, {"token", "segredo"}, {"avisa_me", "sim"}};
}

// Shares only "nome" and "platform" with the vtex body. The update test relies on that: a
// credential left over from the old platform would show up as an extra key.
Json shopify(const std::string &nome) {
    return Json{{"nome", nome},
                {"platform", "shopify"},
                {"shop_domain", "loja.myshopify.com"},
                {"access_token", "shpat_x"}};
}

// Results with one key held back. Only what add_status_keys copies into `out` can reach the status
// answer, so `utms` stays hidden simply by not being copied, while the empty `stock` is still sent
// as a key.
struct ExtractResults : jobs::JobResults {
    Json orders = Json::array({1, 2});
    Json stock = Json::array();
    Json utms = Json::object(); // stays on the server
    void add_status_keys(Json &out) const override {
        out["orders"] = orders;
        out["stock"] = stock;
    }
};

} // namespace

using ClientRoutes = ServerTest;

TEST_F(ClientRoutes, PlatformsInCatalogueOrderWithOneDisplayField) {
    auto r = client->Get("/api/platforms");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    Json j = body_json(r);
    // Collected in the order received and compared as a whole vector, so a platform that is
    // missing, added or moved fails the test.
    std::vector<std::string> ids;
    for (const auto &p : j) {
        ids.push_back(p["id"]);
        std::vector<std::string> keys;
        // Iteration has to give id, label, fields, which is not alphabetical order: the Json type
        // must keep keys as they were inserted. A type that sorts them would give fields, id,
        // label.
        for (auto it = p.begin(); it != p.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "fields"}));
        // Counts the fields that have the key at all, whatever its value. Together with the check
        // on fields[0] this pins the display field to the first place: a "display": false on a
        // later field would already make the count 2.
        int displays = 0;
        for (const auto &f : p["fields"])
            displays += f.contains("display") ? 1 : 0;
        EXPECT_EQ(displays, 1) << p["id"];
        EXPECT_TRUE(p["fields"][0].value("display", false)) << p["id"];
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"vtex", "shopify", "woocommerce", "magento"}));
}

TEST_F(ClientRoutes, AddListFilterUpdateDelete) {
    auto r = post_json("/api/clients", vtex("Loja A"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_json(r), Json({{"ok", true}}));
    ASSERT_EQ(post_json("/api/clients", shopify("Loja B"))->status, 200);

    Json all = body_json(client->Get("/api/clients"));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["nome"], "Loja A");
    EXPECT_EQ(all[0]["platform"], "vtex");
    EXPECT_EQ(all[0]["token"], "segredo"); // credentials included
    EXPECT_EQ(all[0]["avisa_me"], "sim");
    // The answer to an add is only {"ok": true}, so the ids have to come from the list. Index 0 is
    // the client added first.
    const std::int64_t id_a = all[0]["id"];
    const std::int64_t id_b = all[1]["id"];

    Json only = body_json(client->Get("/api/clients?platform=shopify"));
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]["nome"], "Loja B");
    // An empty filter means no filter and gives both clients, while a platform without clients
    // gives an empty list rather than an error.
    EXPECT_EQ(body_json(client->Get("/api/clients?platform=")).size(), 2u);
    EXPECT_EQ(body_json(client->Get("/api/clients?platform=magento")).size(), 0u);

    // Changing the platform replaces the credentials wholesale.
    r = put_json("/api/clients/" + std::to_string(id_a), shopify("Loja A2"));
    EXPECT_EQ(r->status, 200);
    all = body_json(client->Get("/api/clients"));
    EXPECT_EQ(all[0]["nome"], "Loja A2");
    EXPECT_EQ(all[0]["platform"], "shopify");
    // The shopify body has no "token". An update that merged the new keys into the old record
    // would still show "segredo" here.
    EXPECT_FALSE(all[0].contains("token"));

    r = client->Delete(("/api/clients/" + std::to_string(id_b)).c_str());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_json(r), Json({{"ok", true}}));
    // The same id again: the first delete removed the record, so the second answers as for an id
    // that never existed.
    r = client->Delete(("/api/clients/" + std::to_string(id_b)).c_str());
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_json(r), Json({{"error", "nao encontrado"}}));
    EXPECT_EQ(body_json(client->Get("/api/clients")).size(), 1u);
}

// The cases fix the order of the checks as well as the texts. The body is judged before the id is
// looked up: id 999 with a blank name gives 400, and 404 only with a valid body. Inside the body
// the name comes before the platform. The 20-digit id exceeds 9223372036854775807, the largest
// signed 64-bit value, and must still end as a plain 404 and not as a conversion error.
TEST_F(ClientRoutes, Refusals) {
    // One client exists beforehand, so the check at the end can notice a refused request that
    // changed or removed a record as well as one that added something.
    ASSERT_EQ(post_json("/api/clients", vtex("Existente"))->status, 200);
    struct Case {
        const char *name;
        std::string method;
        std::string path;
        Json body;
        int status;
        std::string error;
    } cases[] = {
        {"blank token", "POST", "/api/clients",
         Json{
             {"nome", "X"}, {"platform", "vtex"}, {"account", "a"}, {"key", "k"}, {"token", "   "}},
         400, "Preencha todos os campos"},
        {"name checked first", "POST", "/api/clients", Json{{"nome", ""}, {"platform", "nada"}},
         400, "Preencha o nome do cliente"},
        {"unknown platform", "POST", "/api/clients", Json{{"nome", "X"}, {"platform", "nada"}}, 400,
         "Plataforma invalida"},
        {"update missing, valid body", "PUT", "/api/clients/999", vtex("X"), 404, "nao encontrado"},
        {"update missing, invalid body", "PUT", "/api/clients/999", Json{{"nome", " "}}, 400,
         "Preencha o nome do cliente"},
        {"update id beyond 64 bits", "PUT", "/api/clients/99999999999999999999", vtex("X"), 404,
         "nao encontrado"},
        {"update id beyond 64 bits, invalid body", "PUT", "/api/clients/99999999999999999999",
         Json{{"nome", "X"}, {"platform", "nada"}}, 400, "Plataforma invalida"},
        {"delete missing", "DELETE", "/api/clients/999", Json(), 404, "nao encontrado"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A method other than POST or PUT is sent as DELETE, and the body of such a row is not
        // used.
        httplib::Result r = c.method == "POST"  ? post_json(c.path, c.body)
                            : c.method == "PUT" ? put_json(c.path, c.body)
                                                : client->Delete(c.path.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(body_json(r), Json({{"error", c.error}}));
    }
    // Nothing was added or changed by the refusals.
    Json all = body_json(client->Get("/api/clients"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["nome"], "Existente");
}

// The last path decodes to "1a", so a leading digit is not enough even when it arrives escaped.
// The trailing slash in "/api/clients/1/" also makes it another path.
TEST_F(ClientRoutes, IdsTakeDigitsOnly) {
    // Another text in the place of "cid" is an unknown path: the server's own 404, not JSON.
    for (const char *path : {"/api/clients/abc", "/api/clients/-1", "/api/clients/1.5",
                             "/api/clients/1/", "/api/clients/%31a"}) {
        SCOPED_TRACE(path);
        auto r = client->Put(path, vtex("X").dump(), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        // Tells this 404 from the one for a well-formed id without a record, which carries a JSON
        // error.
        EXPECT_FALSE(Json::accept(r->body));
    }
}

using JobRoutes = ServerTest;

TEST_F(JobRoutes, StatusAnswers) {
    auto r = client->Get("/api/job/naoexiste");
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_json(r), Json({{"error", "nao encontrado"}}));

    // Running: exactly the three small keys.
    const std::string running = jobs::JOBS.create();
    // The callback is bound to the job's id and writes message and progress into its record. The
    // answer shows progress with two decimals: 0.456 is read back as 0.46.
    jobs::_fazer_cb(running)("Lendo pedidos", 0.456);
    r = client->Get(("/api/job/" + running).c_str());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_json(r),
              Json::parse(R"({"status":"running","progress":0.46,"msg":"Lendo pedidos"})"));
    // The registry is the process's: leave no record running for the tests that follow.
    jobs::JOBS.finish_cancelled(running);

    // Done: the passed-on results, not the ones that stay on the server.
    const std::string done = jobs::JOBS.create();
    // run_job has ended the job by the time it returns, which is why the status is read next
    // without any waiting.
    jobs::run_job(done, [](jobs::JobContext &) {
        return std::shared_ptr<const jobs::JobResults>(std::make_shared<ExtractResults>());
    });
    Json j = body_json(client->Get(("/api/job/" + done).c_str()));
    EXPECT_EQ(j["status"], "done");
    EXPECT_EQ(j["msg"], "Concluido!");
    EXPECT_EQ(j["progress"], 1.0);
    EXPECT_EQ(j["orders"], Json::array({1, 2}));
    EXPECT_TRUE(j.contains("stock"));
    EXPECT_FALSE(j.contains("utms"));

    // A failed job is still a 200 answer, with its reason code.
    const std::string failed = jobs::JOBS.create();
    // The third argument comes back as "motivo". The progress of this job was never moved, so it
    // reads 0.0.
    jobs::JOBS.finish_error(failed, "Conta desconectada", "google_token");
    r = client->Get(("/api/job/" + failed).c_str());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(
        body_json(r),
        Json::parse(
            R"({"status":"error","progress":0.0,"msg":"Conta desconectada","motivo":"google_token"})"));
}

TEST_F(JobRoutes, CancelMarksRunningAndLeavesFinishedAlone) {
    auto r = client->Post("/api/job/naoexiste/cancel", "", "application/json");
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_json(r), Json({{"error", "nao encontrado"}}));

    const std::string running = jobs::JOBS.create();
    // Kept in a variable because the same callback is needed on both sides of the cancel: first to
    // report, then to find the stop.
    auto cb = jobs::_fazer_cb(running);
    cb("Lendo", 0.3);
    r = client->Post(("/api/job/" + running + "/cancel").c_str(), "", "text/plain");
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_json(r), Json({{"ok", true}}));
    // Cancelling only marks the job and changes its message. The record is not ended until the job
    // itself reacts.
    EXPECT_EQ(body_json(client->Get(("/api/job/" + running).c_str()))["msg"], "Parando...");
    // The job's next callback raises the stop; the runner then ends it "cancelled".
    EXPECT_THROW(cb(std::nullopt, std::nullopt), OperacaoCancelada);
    // No runner is behind this record, so the test does the runner's last step itself. Ending it
    // also takes the progress from 0.3 back to 0.0.
    jobs::JOBS.finish_cancelled(running);
    EXPECT_EQ(
        body_json(client->Get(("/api/job/" + running).c_str())),
        Json::parse(R"({"status":"cancelled","progress":0.0,"msg":"Cancelado pelo usuario"})"));

    const std::string done = jobs::JOBS.create();
    jobs::JOBS.finish_done(done, std::make_shared<ExtractResults>());
    // Taken before the cancel and compared afterwards as a whole, so a change in any key of the
    // finished job would show, the message included.
    Json before = body_json(client->Get(("/api/job/" + done).c_str()));
    r = client->Post(("/api/job/" + done + "/cancel").c_str(), "", "text/plain");
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_json(r), Json({{"ok", true}}));
    EXPECT_EQ(body_json(client->Get(("/api/job/" + done).c_str())), before);
    EXPECT_FALSE(jobs::JOBS.get(done)->cancel);
}

TEST_F(JobRoutes, StopReachesARunningJobThread) {
    // The return type is written out because the loop never returns a value and the lambda would
    // otherwise be deduced as void. The only way out is the exception that the callback throws
    // through ping once the job is marked.
    const std::string id =
        jobs::start_job([](jobs::JobContext &job) -> std::shared_ptr<const jobs::JobResults> {
            for (;;)
                ping(job.cb); // a long wait that pings, as the retry waits do
        });
    ASSERT_EQ(client->Post(("/api/job/" + id + "/cancel").c_str(), "", "text/plain")->status, 200);
    Json j;
    // The stop arrives on another thread, so the status is polled. The bound keeps a job that
    // never stops from hanging the test: the loop runs out and the comparison below fails on
    // "running".
    for (int i = 0; i < 20000; ++i) {
        j = body_json(client->Get(("/api/job/" + id).c_str()));
        if (j["status"] != "running")
            break;
    }
    EXPECT_EQ(
        j, Json::parse(R"({"status":"cancelled","progress":0.0,"msg":"Cancelado pelo usuario"})"));
}

using PageRoutes = ServerTest;

TEST_F(PageRoutes, IndexIsTheEmbeddedPage) {
    auto r = client->Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->body.find("<title>Morvelta</title>"), std::string::npos);
    EXPECT_EQ(r->body, index_page());
}

TEST_F(PageRoutes, StaticFilesWithTheirTypes) {
    // The eight bytes of the PNG signature. They include a carriage return, a line feed and a
    // control byte, so the body check at the end would notice a file read or sent as text.
    write_file(static_dir / "logo.png", std::string("\x89PNG\r\n\x1a\n", 8));
    write_file(static_dir / "css" / "tema.css", "body{}");
    write_file(static_dir / "morvelta.ico", "ico");
    struct Case {
        const char *path;
        int status;
        const char *type;
    } cases[] = {
        {"/static/logo.png", 200, "image/png"},
        {"/static/css/tema.css", 200, "text/css; charset=utf-8"},
        {"/static/morvelta.ico", 200, "image/vnd.microsoft.icon"},
        {"/static/nada.png", 404, nullptr},
        {"/static/css", 404, nullptr}, // a folder is no file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        auto r = client->Get(c.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // The refused rows have a null type, since only a served file has a content type to
        // compare.
        if (c.type) {
            EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
        }
    }
    EXPECT_EQ(client->Get("/static/logo.png")->body, std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(PageRoutes, StaticRefusesEveryWayOut) {
    write_file(data_dir / "segredo.txt", "SEGREDO");
    write_file(static_dir / "sub" / "ok.txt", "ok");
    std::error_code link_error;
    fs::create_symlink(data_dir / "segredo.txt", static_dir / "atalho.txt", link_error);
#ifndef _WIN32
    ASSERT_FALSE(link_error) << link_error.message();
#endif
    // Windows makes links only with a privilege (Wine not at all): the link case then has no
    // link to follow and still must answer 404.
    const std::string abs = (data_dir / "segredo.txt").string();
    const char *paths[] = {
        "/static/../segredo.txt",
        "/static/sub/../../segredo.txt",
        "/static/%2e%2e/segredo.txt",
        "/static/%2e%2e%2fsegredo.txt",
        "/static/..%2Fsegredo.txt",
        "/static/..%2fsegredo.txt",
        "/static/%252e%252e%252fsegredo.txt", // encoded twice
        "/static/..%5csegredo.txt",           // backslash
        "/static/atalho.txt",                 // a link that leads outside
    };
    for (const char *p : paths) {
        SCOPED_TRACE(p);
        RawAnswer a = raw_get(port, p);
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.body.find("SEGREDO"), std::string::npos);
    }
    RawAnswer a = raw_get(port, "/static/" + abs);
    EXPECT_EQ(a.status, 404);
    a = raw_get(port, "/static/%2F" + abs.substr(1));
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body.find("SEGREDO"), std::string::npos);
    // A ".." that stays inside is refused too; a plain nested path is served.
    EXPECT_EQ(raw_get(port, "/static/sub/../sub/ok.txt").status, 404);
    EXPECT_EQ(raw_get(port, "/static/sub/ok.txt").body, "ok");
}

// Every API path follows one spelling: "/api/" and lower-case words joined by hyphens, ids as
// whole segments, a file with its extension. The page's files keep their own two routes.
TEST(RouteMap, ApiPathsFollowOneSpelling) {
    const std::regex segment_rule(R"(/([a-z0-9]+(-[a-z0-9]+)*(\.[a-z]+)?|ID))");
    int checked = 0;
    for (const Route &r : route_map()) {
        if (r.pattern == "/" || r.pattern.starts_with("/static/"))
            continue;
        std::string path = r.pattern;
        for (const char *id : {R"((\d+))", R"(([^/]+))"})
            for (auto at = path.find(id); at != std::string::npos; at = path.find(id))
                path.replace(at, std::string_view(id).size(), "ID");
        for (const char *optional : {"(-en)?"})
            if (auto at = path.find(optional); at != std::string::npos)
                path.erase(at, std::string_view(optional).size());
        for (auto at = path.find(R"(\.)"); at != std::string::npos; at = path.find(R"(\.)"))
            path.replace(at, 2, ".");
        ASSERT_TRUE(path.starts_with("/api/")) << r.pattern;
        std::size_t from = 4;
        while (from < path.size()) {
            const std::size_t next = std::min(path.find('/', from + 1), path.size());
            EXPECT_TRUE(std::regex_match(path.substr(from, next - from), segment_rule))
                << r.pattern << " at " << path.substr(from, next - from);
            from = next;
        }
        ++checked;
    }
    EXPECT_GT(checked, 40);
}

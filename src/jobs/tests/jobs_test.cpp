/*
 * Exercises the job registry, the progress callback, the job wrapper and the stage helper with
 * small lambda runners in place of real reports. Apart from the client lookup, which needs a
 * database in a temporary folder, each test builds its own registry, creates a job in it and reads
 * back a record to check. run_job works on the calling thread, so its outcome can be read on the
 * next line; start_job works on another thread, so those tests wait by polling or on a condition
 * variable. Runners capture the test's locals by reference, so their jobs must end before the test
 * returns.
 */
#include "common/errors.h"
#include "common/tests/support.h"
#include "jobs/job_registry.h"
#include "jobs/job_runner.h"
#include "jobs/stages.h"
#include "store/clients.h"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

using namespace morvelta;
using namespace morvelta::jobs;

namespace {

// A job kind for the tests: two passed-on keys and one that stays on the server.
struct DummyResults : JobResults {
    // The length of this list tells a test which call of dummy produced the result it reads back.
    std::vector<int> orders;
    std::vector<int> stock;
    std::string client = "Loja X"; // stays on the server
    void add_status_keys(Json &out) const override {
        out["orders"] = orders;
        out["stock"] = stock;
    }
};

// Adds no keys and is never produced by a job here; it exists to ask results_of for the wrong
// kind.
struct OtherResults : JobResults {
    void add_status_keys(Json &) const override {}
};

// The argument shows up in both keys: dummy(3) gives orders [0,1,2] and stock [3].
std::shared_ptr<const DummyResults> dummy(int n) {
    auto r = std::make_shared<DummyResults>();
    for (int i = 0; i < n; ++i)
        r->orders.push_back(i);
    r->stock = {n};
    return r;
}

// Waits for a job thread to leave "running"; bounded so a hang fails the test.
JobRecord wait_finished(JobRegistry &reg, const std::string &id) {
    // 20000 rounds with a sleep of at least 100 microseconds give a job two seconds or more before
    // the test fails.
    for (int i = 0; i < 20000; ++i) {
        auto rec = reg.get(id);
        if (rec && rec->status != STATUS_RUNNING)
            return *rec;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // ADD_FAILURE records the failure without leaving the function, so the unfinished record is
    // still returned. The id must therefore be one the registry knows.
    ADD_FAILURE() << "job " << id << " never finished";
    return *reg.get(id);
}

} // namespace

TEST(JobRegistry, NewRecordAndIdForm) {
    JobRegistry reg;
    const std::string id = reg.create();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;
    auto rec = reg.get(id);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->status, "running");
    EXPECT_EQ(rec->progress, 0.0);
    EXPECT_EQ(rec->msg, "Iniciando...");
    EXPECT_FALSE(rec->cancel);
    // Comparing the dumped text also fixes the order of the keys and shows that a job without a
    // reason has no "motivo" key at all.
    EXPECT_EQ(job_status_json(*rec).dump(),
              R"({"status":"running","progress":0.0,"msg":"Iniciando..."})");
    EXPECT_FALSE(reg.get("naoexiste"));
    EXPECT_NE(reg.create(), id);
}

TEST(ProgressCallback, UpdatesRoundsAndPings) {
    JobRegistry reg;
    const std::string id = reg.create();
    auto cb = _fazer_cb(id, reg);

    // The steps share one record and build on each other, so their order matters: the ping expects
    // 0.46 because the step before it rounded 0.456. The value 0.125 is exact in binary, which
    // makes it a true tie between 0.12 and 0.13.
    struct Step {
        std::optional<std::string> msg;
        std::optional<double> pct;
        std::string want_msg;
        double want_pct;
    } steps[] = {
        {"Lendo pedidos", 0.456, "Lendo pedidos", 0.46},
        {std::nullopt, std::nullopt, "Lendo pedidos", 0.46}, // a ping changes nothing
        {std::nullopt, 0.125, "Lendo pedidos", 0.12},        // tie goes to the even digit
        {"Detalhes", std::nullopt, "Detalhes", 0.12},        // message alone keeps the fraction
        {std::nullopt, 0.999, "Detalhes", 1.0},
    };
    for (const auto &s : steps) {
        cb(s.msg, s.pct);
        auto rec = reg.get(id);
        EXPECT_EQ(rec->msg, s.want_msg);
        EXPECT_DOUBLE_EQ(rec->progress, s.want_pct);
    }
}

TEST(ProgressCallback, StopRequestRaisesAndChangesNothing) {
    JobRegistry reg;
    const std::string id = reg.create();
    auto cb = _fazer_cb(id, reg);
    cb("Lendo", 0.3);
    // A stop request on a running job replaces the message but leaves the fraction at 0.3. The
    // callbacks that follow must throw before they store anything, or "Outra" and 0.9 would show
    // up below.
    EXPECT_TRUE(reg.request_cancel(id));
    auto rec = reg.get(id);
    EXPECT_TRUE(rec->cancel);
    EXPECT_EQ(rec->msg, "Parando...");
    EXPECT_THROW(cb("Outra", 0.9), OperacaoCancelada);
    EXPECT_THROW(ping(cb), OperacaoCancelada);
    rec = reg.get(id);
    EXPECT_EQ(rec->msg, "Parando...");
    EXPECT_DOUBLE_EQ(rec->progress, 0.3);
    EXPECT_FALSE(reg.request_cancel("naoexiste"));
}

TEST(ProgressCallback, StopOnFinishedJobChangesNothing) {
    JobRegistry reg;
    const std::string id = reg.create();
    reg.finish_done(id, dummy(2));
    // True means that the job is known, not that it was stopped; an unknown id gives false.
    EXPECT_TRUE(reg.request_cancel(id));
    auto rec = reg.get(id);
    EXPECT_EQ(rec->status, "done");
    EXPECT_FALSE(rec->cancel);
    // Finishing the record directly leaves its message alone, while a job that succeeds through
    // run_job ends with "Concluido!".
    EXPECT_EQ(rec->msg, "Iniciando...");
}

TEST(RunJob, Outcomes) {
    struct Case {
        const char *name;
        JobRunner runner;
        std::string status;
        std::string msg;
        double progress;
        std::optional<std::string> motivo;
    } cases[] = {
        {"done",
         [](JobContext &job) {
             job.cb("Lendo", 0.5);
             return std::shared_ptr<const JobResults>(dummy(3));
         },
         "done", "Concluido!", 1.0, std::nullopt},
        {"cancelled",
         [](JobContext &) -> std::shared_ptr<const JobResults> { throw OperacaoCancelada{}; },
         "cancelled", "Cancelado pelo usuario", 0.0, std::nullopt},
        {"expected with motivo",
         [](JobContext &) -> std::shared_ptr<const JobResults> {
             throw ExpectedError("google_token", "Conta Google desconectada", 401);
         },
         "error", "Conta Google desconectada", 0.0, "google_token"},
        {"validation without motivo",
         [](JobContext &) -> std::shared_ptr<const JobResults> {
             throw ValidationError("Periodo invalido");
         },
         "error", "Periodo invalido", 0.0, std::nullopt},
        {"other failure",
         [](JobContext &job) -> std::shared_ptr<const JobResults> {
             job.cb("Lendo", 0.7);
             throw std::runtime_error("HTTP 500 em /api/oms");
         },
         "error", "HTTP 500 em /api/oms", 0.0, std::nullopt},
        {"unknown failure", [](JobContext &) -> std::shared_ptr<const JobResults> { throw 42; },
         "error", "Erro desconhecido", 0.0, std::nullopt},
    };
    // run_job must turn whatever the runner throws, even a plain int, into a final record; an
    // exception that escaped it would end this test. A fresh registry per case keeps the outcomes
    // apart.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        JobRegistry reg;
        const std::string id = reg.create();
        run_job(id, c.runner, reg);
        auto rec = reg.get(id);
        EXPECT_EQ(rec->status, c.status);
        EXPECT_EQ(rec->msg, c.msg);
        // A failed job falls back to 0.0 even when it had reported progress: the "other failure"
        // case reaches 0.7 first.
        EXPECT_DOUBLE_EQ(rec->progress, c.progress);
        EXPECT_EQ(rec->motivo, c.motivo);
        // Results are present exactly when the status is "done", so the other five cases must hold
        // none.
        EXPECT_EQ(rec->results != nullptr, c.status == "done");
    }
}

TEST(RunJob, StopDuringRunEndsCancelledAtNextCallback) {
    JobRegistry reg;
    const std::string id = reg.create();
    int calls_after_stop = 0;
    run_job(
        id,
        [&](JobContext &job) -> std::shared_ptr<const JobResults> {
            job.cb("Lendo", 0.2);
            reg.request_cancel(job.job_id); // the user presses stop
            // The request alone does not interrupt the runner. It goes on until it next calls
            // back, so a long step without callbacks would delay the stop; here this ping throws
            // and the counter stays at 0.
            ping(job.cb);
            ++calls_after_stop; // never reached
            return dummy(1);
        },
        reg);
    auto rec = reg.get(id);
    EXPECT_EQ(rec->status, "cancelled");
    EXPECT_EQ(rec->msg, "Cancelado pelo usuario");
    EXPECT_EQ(rec->progress, 0.0);
    EXPECT_EQ(calls_after_stop, 0);
}

TEST(RunJob, StatusJsonPassesOnlyTheKindsKeysWhenDone) {
    JobRegistry reg;
    const std::string id = reg.create();
    run_job(
        id, [](JobContext &) { return std::shared_ptr<const JobResults>(dummy(2)); }, reg);
    // The client name "Loja X" is in the results but not in this text, because add_status_keys
    // does not write it.
    Json j = job_status_json(*reg.get(id));
    EXPECT_EQ(j.dump(),
              R"({"status":"done","progress":1.0,"msg":"Concluido!","orders":[0,1],"stock":[2]})");

    const std::string failed = reg.create();
    reg.finish_error(failed, "Conta Google desconectada", "google_token");
    EXPECT_EQ(
        job_status_json(*reg.get(failed)).dump(),
        R"({"status":"error","progress":0.0,"msg":"Conta Google desconectada","motivo":"google_token"})");
}

TEST(RunJob, TypedResultsForDownloads) {
    JobRegistry reg;
    const std::string id = reg.create();
    // results_of gives null in three situations checked here: a job that is still running, a
    // finished job of another kind and an unknown id. A caller has to test the pointer before
    // using it.
    EXPECT_EQ(reg.results_of<DummyResults>(id), nullptr); // still running
    EXPECT_TRUE(reg.any_running());
    reg.finish_done(id, dummy(4));
    EXPECT_FALSE(reg.any_running());
    auto r = reg.results_of<DummyResults>(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->orders.size(), 4u);
    EXPECT_EQ(r->client, "Loja X");
    EXPECT_EQ(reg.results_of<OtherResults>(id), nullptr);
    EXPECT_EQ(reg.results_of<DummyResults>("naoexiste"), nullptr);
}

TEST(RunJob, StagesRunOnTheJobsOwnLoop) {
    JobRegistry reg;
    const std::string id = reg.create();
    run_job(
        id,
        [](JobContext &job) -> std::shared_ptr<const JobResults> {
            auto loop_thread = std::this_thread::get_id();
            // A stage that waits on the loop and reports progress from inside the coroutine.
            int n = run_stage(job.loop, [&]() -> asio::awaitable<int> {
                // The timer is already due, but waiting on it still suspends the coroutine, so the
                // rest runs only when the loop resumes it. That makes the thread check below
                // meaningful.
                asio::steady_timer t(co_await asio::this_coro::executor);
                t.expires_after(std::chrono::milliseconds(0));
                co_await t.async_wait(asio::use_awaitable);
                EXPECT_EQ(std::this_thread::get_id(), loop_thread);
                job.cb("Etapa 1", 0.5);
                co_return 7;
            }());
            // A failure inside a later stage comes out of run_stage.
            EXPECT_THROW(run_stage(job.loop,
                                   []() -> asio::awaitable<void> {
                                       throw std::runtime_error("falhou");
                                       // Never reached, but it makes the lambda a coroutine.
                                       // Without it the exception would be thrown while the
                                       // argument is built, before run_stage is entered, and
                                       // EXPECT_THROW would pass without testing the stage.
                                       co_return;
                                   }()),
                         std::runtime_error);
            // The 7 returned by the first stage becomes seven orders, which the check after the
            // run counts.
            return dummy(n);
        },
        reg);
    EXPECT_EQ(reg.results_of<DummyResults>(id)->orders.size(), 7u);
}

TEST(RunJob, StopRaisedInsideAStageCancelsTheJob) {
    JobRegistry reg;
    const std::string id = reg.create();
    // The stop is requested before the runner starts, so the first ping, inside the coroutine,
    // already meets it. The exception has to pass through run_stage with its type intact, or the
    // job would end "error" instead of "cancelled".
    reg.request_cancel(id);
    run_job(
        id,
        [](JobContext &job) -> std::shared_ptr<const JobResults> {
            // The coroutine reaches its captures through the lambda object, a temporary that lives
            // until the end of this statement. That is long enough because run_stage returns only
            // once the stage has finished.
            run_stage(job.loop, [&]() -> asio::awaitable<void> {
                ping(job.cb);
                co_return;
            }());
            return dummy(1);
        },
        reg);
    EXPECT_EQ(reg.get(id)->status, "cancelled");
}

TEST(StartJob, RunsOnItsOwnThreadAndAnswersAtOnce) {
    JobRegistry reg;
    std::atomic<bool> release{false};
    auto caller = std::this_thread::get_id();
    std::thread::id runner_thread;
    const std::string id = start_job(
        [&](JobContext &job) -> std::shared_ptr<const JobResults> {
            // A plain variable written by the job thread, so the test reads it only after
            // wait_finished has seen the job end.
            runner_thread = std::this_thread::get_id();
            while (!release)
                ping(job.cb);
            return dummy(5);
        },
        reg);
    // This cannot race with the end of the job: the runner loops until release is set, which
    // happens on the next line.
    EXPECT_EQ(reg.get(id)->status, "running"); // the start answered before the work ended
    release = true;
    auto rec = wait_finished(reg, id);
    EXPECT_EQ(rec.status, "done");
    EXPECT_NE(runner_thread, caller);
}

// Many jobs whose threads update progress and finish while readers poll: no reader ever sees
// "done" without its results, nor a message and fraction from different updates.
TEST(JobRegistry, ReadersNeverSeeDoneWithoutResults) {
    JobRegistry reg;
    constexpr int JOBS_N = 16;
    std::vector<std::string> ids;
    for (int i = 0; i < JOBS_N; ++i)
        ids.push_back(reg.create());

    std::atomic<bool> stop_readers{false};
    std::atomic<int> done_seen{0};
    // Readers count broken records here, and the test thread checks the total once they have all
    // been joined.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop_readers) {
                for (const auto &id : ids) {
                    auto rec = reg.get(id);
                    // Built from the same copy as the checks below, so the status, the results and
                    // the JSON belong to one moment even while writers go on.
                    Json j = job_status_json(*rec);
                    if (rec->status == "done") {
                        ++done_seen;
                        if (!rec->results || !j.contains("orders") || j["orders"].size() != 50 ||
                            !j.contains("stock"))
                            ++bad;
                    } else if (rec->status == "running" && rec->msg.starts_with("Passo ")) {
                        // message and fraction come from one update: "Passo k" goes with k/100
                        int k = std::stoi(rec->msg.substr(6));
                        // Each k/100 has two decimals at most, so the callback's rounding keeps
                        // its value: "Passo 37" must come with 0.37. The tolerance only absorbs
                        // floating-point noise.
                        if (std::abs(rec->progress - k / 100.0) > 1e-9)
                            ++bad;
                    }
                }
            }
        });
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < JOBS_N; ++i) {
        // The index is captured by value, since the loop changes it while the new thread starts.
        writers.emplace_back([&, i] {
            run_job(
                ids[i],
                [](JobContext &job) -> std::shared_ptr<const JobResults> {
                    for (int k = 0; k < 100; ++k)
                        job.cb("Passo " + std::to_string(k), k / 100.0);
                    return dummy(50);
                },
                reg);
        });
    }
    // A stop request for a job that has already ended changes nothing, even under load.
    std::thread stopper([&] {
        for (int n = 0; n < 200; ++n)
            for (const auto &id : ids) {
                auto rec = reg.get(id);
                // Only jobs already seen as done are asked to stop. A request to a running one
                // would cancel it and break the final check that every job ended "done".
                if (rec->status == "done")
                    reg.request_cancel(id);
            }
    });
    for (auto &w : writers)
        w.join();
    stopper.join();
    // Set only after the writers and the stopper have been joined, so readers poll during the
    // whole run.
    stop_readers = true;
    for (auto &r : readers)
        r.join();
    EXPECT_EQ(bad.load(), 0);
    // Without this, the zero above could also mean that no reader ever met a finished job.
    EXPECT_GT(done_seen.load(), 0);
    for (const auto &id : ids) {
        auto rec = reg.get(id);
        EXPECT_EQ(rec->status, "done");
        EXPECT_EQ(rec->msg, "Concluido!");
    }
}

TEST(StartPattern, ClientLookupByNameTakesTheLowestId) {
    namespace fs = std::filesystem;
    // The process id and a fresh job id keep test runs at the same time out of each other's
    // database.
    const fs::path dir =
        fs::temp_directory_path() /
        ("mv-jobs-" + std::to_string(morvelta::test_support::process_id()) + "-" + novo_job_id());
    fs::create_directories(dir);
    // The paths come first because init_db and the inserts below work on the folder set here.
    store::set_paths(dir, dir);
    store::init_db();
    auto add = [](const std::string &account) {
        store::db_add_client(Json{{"nome", "Loja"},
                                  {"platform", "vtex"},
                                  {"account", account},
                                  {"key", "k"},
                                  {"token", "t"}});
    };
    // Both clients are called "Loja", so only the account tells which one the lookup chose;
    // "primeira" was added first and has the lower id.
    add("primeira");
    add("segunda");
    ClientRecord c = cliente_por_nome("Loja");
    EXPECT_EQ(c.credential("account"), "primeira");
    // A try block instead of EXPECT_THROW, because both the text and the HTTP status of the
    // exception are checked.
    try {
        cliente_por_nome("Outra");
        ADD_FAILURE() << "no failure";
    } catch (const ValidationError &e) {
        EXPECT_STREQ(e.what(), "Cliente nao encontrado");
        EXPECT_EQ(e.http_status(), 400);
    }
    store::set_paths({}, {}); // the later tests' reports keep nothing in this folder
    fs::remove_all(dir);
}

// At most MAX_JOBS_RUNNING runners at once; the others wait "running" with the waiting message
// and start as slots free. One stopped while it waits ends at once and never runs.
TEST(StartJob, AtMostEightRunAtOnceAndTheRestWait) {
    JobRegistry reg;
    // Guards the three counters and release, which the job threads and the test share.
    std::mutex m;
    std::condition_variable changed;
    int running = 0, most = 0, started = 0;
    bool release = false;
    auto runner = [&](JobContext &) -> std::shared_ptr<const JobResults> {
        std::unique_lock lock(m);
        ++started;
        most = std::max(most, ++running);
        changed.notify_all();
        // Waiting gives the mutex up, so further runners can enter and be counted while this one
        // keeps its slot.
        changed.wait(lock, [&] { return release; });
        --running;
        return dummy(1);
    };
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(start_job(runner, reg));
    {
        std::unique_lock lock(m);
        // Waits until the slots are full instead of sleeping for a guessed time. Nobody can finish
        // before release, so the jobs after the first eight, indexes 8 to 11, must still be
        // waiting.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return started == int(MAX_JOBS_RUNNING); }));
    }
    for (std::size_t i = MAX_JOBS_RUNNING; i < ids.size(); ++i) {
        auto rec = reg.get(ids[i]);
        EXPECT_EQ(rec->status, STATUS_RUNNING);
        EXPECT_EQ(rec->msg, MSG_AGUARDANDO);
    }
    ASSERT_TRUE(reg.request_cancel(ids.back()));
    // A waiting job has no runner that could reach a callback, so the request itself has to end
    // it.
    EXPECT_EQ(reg.get(ids.back())->status, STATUS_CANCELLED);
    {
        // Changed under the mutex so that a runner which has just found release false cannot miss
        // the notification before it sleeps.
        std::lock_guard lock(m);
        release = true;
    }
    changed.notify_all();
    // Stops one short of the end, because the last job was cancelled.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i)
        EXPECT_EQ(wait_finished(reg, ids[i]).status, STATUS_DONE) << i;
    std::lock_guard lock(m);
    // Equality checks both sides: the limit was never passed, and the slots were really used in
    // parallel.
    EXPECT_EQ(most, int(MAX_JOBS_RUNNING));
    EXPECT_EQ(started, 11); // the stopped one never ran
}

// Only the newest FINISHED_JOBS_KEPT finished jobs keep their records and results; running
// jobs are never forgotten, however many finish meanwhile.
TEST(JobRegistry, OnlyTheNewestFinishedJobsAreKept) {
    JobRegistry reg;
    const std::string still_running = reg.create();
    std::vector<std::string> ids;
    // Five more than the registry keeps, so exactly the jobs at indexes 0 to 4 must be forgotten.
    for (std::size_t i = 0; i < FINISHED_JOBS_KEPT + 5; ++i) {
        ids.push_back(reg.create());
        // Every third job fails, which shows that failed jobs count towards the limit just like
        // successful ones.
        if (i % 3 == 0)
            reg.finish_error(ids.back(), "falhou");
        else
            reg.finish_done(ids.back(), dummy(static_cast<int>(i)));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const bool kept = i >= 5;
        EXPECT_EQ(reg.get(ids[i]).has_value(), kept) << i;
        // Failed jobs have no results even while their record is kept, so only the successful ones
        // are checked here.
        if (i % 3 != 0) {
            EXPECT_EQ(reg.results_of<DummyResults>(ids[i]) != nullptr, kept) << i;
        }
    }
    EXPECT_EQ(reg.get(still_running)->status, STATUS_RUNNING);
    // Finishing a job twice counts it once.
    reg.finish_cancelled(ids.back());
    // Index 5 is the oldest record kept. Had the second finish been counted as a new one, this
    // record would have been pushed out.
    EXPECT_TRUE(reg.get(ids[5]).has_value());
}

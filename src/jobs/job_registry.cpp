#include "jobs/job_registry.h"

#include "common/brt.h"
#include "common/clock.h"
#include "common/rounding.h"
#include "platform/memory.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sodium.h>
#include <stdexcept>

namespace morvelta::jobs {

JobRegistry &JOBS = *new JobRegistry;

std::string novo_job_id() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium indisponivel");
    // The first 8 hex digits of a version-4 UUID come from its first 4 random bytes.
    std::array<unsigned char, 4> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    char out[9];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return out;
}

std::string JobRegistry::create(JobInfo info) {
    const auto now = wall_now();
    for (;;) {
        std::string id = novo_job_id();
        std::lock_guard lock(m_mutex);
        // A repeated id would replace a record and lose its results; draw again instead.
        auto [it, fresh] = m_jobs.try_emplace(id);
        if (fresh) {
            it->second.id = id;
            it->second.info = std::move(info);
            it->second.inicio = now;
            it->second.seq = m_next_seq++;
            return id;
        }
    }
}

std::optional<JobRecord> JobRegistry::get(const std::string &id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        return std::nullopt;
    return it->second;
}

bool JobRegistry::request_cancel(const std::string &id) {
    std::vector<JobRecord> old;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_jobs.find(id);
        if (it == m_jobs.end())
            return false;
        JobRecord &rec = it->second;
        if (rec.status == STATUS_RUNNING && rec.waiting) {
            rec.status = STATUS_CANCELLED;
            rec.msg = "Cancelado pelo usuario";
            rec.waiting = false;
            old = note_finished(id);
        } else if (rec.status == STATUS_RUNNING) {
            rec.cancel = true;
            rec.msg = "Parando...";
        }
    }
    release(std::move(old));
    return true;
}

void JobRegistry::mark_waiting(const std::string &id) {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->second.status != STATUS_RUNNING)
        return;
    it->second.waiting = true;
    it->second.msg = MSG_AGUARDANDO;
}

bool JobRegistry::begin_run(const std::string &id) {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->second.status != STATUS_RUNNING)
        return false;
    if (it->second.waiting) {
        it->second.waiting = false;
        it->second.msg = "Iniciando...";
    }
    return true;
}

std::vector<JobRecord> JobRegistry::note_finished(const std::string &id) {
    m_finished.push_back(id);
    std::vector<JobRecord> old;
    while (m_finished.size() > FINISHED_JOBS_KEPT) {
        auto it = m_jobs.find(m_finished.front());
        m_finished.pop_front();
        if (it != m_jobs.end()) {
            old.push_back(std::move(it->second));
            m_jobs.erase(it);
        }
    }
    return old;
}

void JobRegistry::release(std::vector<JobRecord> old) {
    if (old.empty())
        return;
    old.clear();
    // The results of a long extraction are tens of megabytes in many small blocks; without
    // this the allocator keeps the freed pages and the process never shrinks.
    platform::devolver_memoria_livre();
}

void JobRegistry::update_progress(const std::string &id, const std::optional<std::string> &msg,
                                  std::optional<double> pct) {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        return;
    JobRecord &rec = it->second;
    if (rec.cancel)
        throw OperacaoCancelada{};
    if (rec.status != STATUS_RUNNING)
        return;
    if (msg)
        rec.msg = *msg;
    if (pct)
        rec.progress = round_decimal(*pct, 2);
}

template <class Change> void JobRegistry::finish(const std::string &id, Change change) {
    std::vector<JobRecord> old;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_jobs.find(id);
        if (it == m_jobs.end())
            return;
        const bool was_running = it->second.status == STATUS_RUNNING;
        change(it->second);
        it->second.waiting = false;
        if (was_running)
            old = note_finished(id);
    }
    release(std::move(old));
}

void JobRegistry::finish_done(const std::string &id, std::shared_ptr<const JobResults> results) {
    finish(id, [&](JobRecord &rec) {
        rec.results = std::move(results);
        rec.status = STATUS_DONE;
    });
}

void JobRegistry::finish_cancelled(const std::string &id) {
    finish(id, [](JobRecord &rec) {
        rec.status = STATUS_CANCELLED;
        rec.msg = "Cancelado pelo usuario";
        rec.progress = 0.0;
    });
}

void JobRegistry::finish_error(const std::string &id, const std::string &mensagem,
                               const std::string &motivo) {
    finish(id, [&](JobRecord &rec) {
        rec.status = STATUS_ERROR;
        rec.msg = mensagem;
        rec.progress = 0.0;
        if (!motivo.empty())
            rec.motivo = motivo;
    });
}

bool JobRegistry::any_running() const {
    std::lock_guard lock(m_mutex);
    for (const auto &[id, rec] : m_jobs)
        if (rec.status == STATUS_RUNNING)
            return true;
    return false;
}

std::vector<JobRecord> JobRegistry::list() const {
    std::vector<JobRecord> out;
    {
        std::lock_guard lock(m_mutex);
        out.reserve(m_jobs.size());
        for (const auto &[id, rec] : m_jobs)
            out.push_back(rec);
    }
    std::sort(out.begin(), out.end(),
              [](const JobRecord &a, const JobRecord &b) { return a.seq > b.seq; });
    return out;
}

ProgressCallback _fazer_cb(const std::string &job_id, JobRegistry &registry) {
    return [job_id, &registry](std::optional<std::string> msg, std::optional<double> pct) {
        registry.update_progress(job_id, msg, pct);
    };
}

Json job_status_json(const JobRecord &rec) {
    Json out = Json::object();
    out["status"] = rec.status;
    out["progress"] = rec.progress;
    out["msg"] = rec.msg;
    if (rec.motivo)
        out["motivo"] = *rec.motivo;
    if (rec.info.live)
        rec.info.live->add_live_keys(out);
    if (rec.status == STATUS_DONE && rec.results)
        rec.results->add_status_keys(out);
    return out;
}

Json job_list_entry_json(const JobRecord &rec) {
    return Json{{"id", rec.id},
                {"tipo", rec.info.tipo},
                {"client", rec.info.client},
                {"df", rec.info.df},
                {"dt", rec.info.dt},
                {"status", rec.status},
                {"progress", rec.progress},
                {"msg", rec.msg},
                {"inicio", iso_brt(rec.inicio)}};
}

} // namespace morvelta::jobs

#include "jobs/detail/orders_and_details.h"

#include "connectors/adapter.h"
#include "jobs/stages.h"
#include "store/clients.h"
#include "store/db.h"
#include "store/detail_store.h"

#include <cstdio>
#include <utility>

namespace morvelta::jobs::detail {

namespace {

void say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

/// SQLite's answer for a file that is damaged or is no database at all.
bool damaged(const std::exception &e) {
    const auto *db = dynamic_cast<const store::DbError *>(&e);
    return db != nullptr &&
           (db->code() == 11 /* SQLITE_CORRUPT */ || db->code() == 26 /* SQLITE_NOTADB */);
}

} // namespace

KeptDetails::KeptDetails(const ClientRecord &client, const connectors::BaseConnector &conn,
                         bool ler_tudo)
    : m_cid(client.id), m_ler_tudo(ler_tudo) {
    if (!store::data_dir_set() || client.id <= 0)
        return;
    try {
        m_identity = conn.store_identity();
    } catch (const std::exception &) {
        return; // an address the connector refuses: its reads fail with their own words
    }
    if (m_identity.empty())
        return;
    try {
        m_store = std::make_unique<store::DetailStore>(m_cid, m_identity);
    } catch (const std::exception &e) {
        m_damaged = damaged(e);
        warn("nao abertos", e);
    }
}

KeptDetails::~KeptDetails() = default;

void KeptDetails::warn(const std::string &what, const std::exception &e) const {
    say("  [aviso] pedidos guardados do cliente " + std::to_string(m_cid) + " " + what + " (" +
        e.what() + "): os detalhes vem da plataforma");
}

LegacyDetails KeptDetails::reusable(const std::vector<NormalizedOrder> &orders) {
    LegacyDetails out;
    if (!m_store || m_ler_tudo)
        return out;
    std::vector<std::string> ids;
    ids.reserve(orders.size());
    for (const auto &o : orders)
        if (!o.changed_at.empty())
            ids.push_back(o.order_id);
    try {
        auto kept = m_store->load(ids);
        for (const auto &o : orders) {
            auto it = kept.find(o.order_id);
            if (it != kept.end() && !o.changed_at.empty() && it->second.changed_at == o.changed_at)
                out.try_emplace(o.order_id, std::move(it->second.detail));
        }
        if (m_store->unreadable() > 0)
            say("  [aviso] pedidos guardados do cliente " + std::to_string(m_cid) + ": " +
                std::to_string(m_store->unreadable()) +
                " detalhes ilegiveis, lidos de novo da plataforma");
    } catch (const std::exception &e) {
        m_damaged = damaged(e);
        warn("ilegiveis", e);
        return {};
    }
    return out;
}

void KeptDetails::keep(const LegacyDetails &details, const std::vector<std::string> &read,
                       const std::unordered_map<std::string, std::string> &marks,
                       const std::vector<std::string> &failed_email_users) {
    if (m_identity.empty() || m_cid <= 0 || read.empty())
        return;
    if (!m_store && !m_damaged)
        return; // could not be opened for another reason: nothing is written either
    const std::unordered_set<std::string> failed(failed_email_users.begin(),
                                                 failed_email_users.end());
    std::vector<store::DetailToKeep> rows;
    rows.reserve(read.size());
    for (const std::string &id : read) {
        const LegacyDetail *d = details.find(id);
        auto mark = marks.find(id);
        if (d == nullptr || mark == marks.end() || failed.count(d->user_id))
            continue;
        rows.push_back({&id, &mark->second, d});
    }
    try {
        if (m_damaged) {
            // A file SQLite does not read keeps nothing: it is replaced by a new one.
            store::drop_detail_store(m_cid);
            m_store = std::make_unique<store::DetailStore>(m_cid, m_identity);
            m_damaged = false;
            say("  [aviso] pedidos guardados do cliente " + std::to_string(m_cid) +
                " estavam danificados: arquivo refeito");
        }
        m_store->save(rows);
    } catch (const std::exception &e) {
        say("  [aviso] pedidos guardados do cliente " + std::to_string(m_cid) + " nao gravados (" +
            e.what() + ")");
    }
}

OrdersAndDetails read_orders_and_details(JobContext &job, connectors::BaseConnector &conn,
                                         KeptDetails *kept, const std::string &df,
                                         const std::string &dt, const ProgressCallback &orders_cb,
                                         const ProgressCallback &details_cb) {
    auto orders = run_stage(job.loop, conn.fetch_orders(df, dt, orders_cb));
    OrdersAndDetails r;
    LegacyDetails reused;
    if (kept != nullptr)
        reused = kept->reusable(orders);
    std::vector<std::string> ids;
    ids.reserve(orders.size());
    for (const auto &o : orders) {
        if (!o.changed_at.empty())
            r.marks.emplace(o.order_id, o.changed_at);
        if (reused.find(o.order_id) == nullptr)
            ids.push_back(o.order_id);
    }
    if (kept != nullptr && !reused.empty())
        say("  Pedidos guardados: " + std::to_string(reused.size()) + " de " +
            std::to_string(orders.size()) + " detalhes do arquivo local, " +
            std::to_string(ids.size()) + " lidos da plataforma");
    auto read = connectors::details_to_legacy(
        run_stage(job.loop, conn.fetch_order_details(ids, details_cb)));
    // In the order of the list, as the connector would have given them all.
    for (const auto &o : orders) {
        if (LegacyDetail *d = reused.find(o.order_id)) {
            r.details.try_emplace(o.order_id, std::move(*d));
        } else if (LegacyDetail *f = read.find(o.order_id)) {
            if (r.details.try_emplace(o.order_id, std::move(*f)))
                r.read.push_back(o.order_id);
        }
    }
    r.orders = connectors::orders_to_legacy(orders);
    r.coverage = conn.coverage();
    return r;
}

} // namespace morvelta::jobs::detail

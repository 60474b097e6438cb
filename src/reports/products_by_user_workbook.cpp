#include "common/rounding.h"
#include "reports/detail/common.h"
#include "reports/order_reports.h"
#include "reports/vocabulary.h"

#include <map>

namespace morvelta::reports {

namespace {

using detail::sim_nao;
using detail::valor_pedido;

using Cliente = std::pair<std::string, std::string>; // (customer id, e-mail)

struct Pedido {
    const LegacyOrder *o;
    const LegacyDetail *d;
    std::string nome; // display name
    double valor;
    std::string status; // status word
};

struct Resumo {
    Cliente id;
    std::string nome;
    std::int64_t pedidos = 0, aprovados = 0, capturados = 0;
    double rec_aprovada = 0, rec_capturada = 0;
};

struct Evento {
    const Pedido *p;
    std::vector<const LegacyItem *> brindes, pagos;
};

struct Brinde {
    Cliente id;
    const Evento *brinde;
    const Evento *fullsize;
    std::optional<std::int64_t> dias;
};

std::vector<std::size_t> by_date_desc(const std::vector<const Pedido *> &v) {
    return detail::sorted_indexes(v, [](const Pedido *a, const Pedido *b) {
        return a->o->creationDate > b->o->creationDate;
    });
}

} // namespace

std::string build_products_by_user_excel(const std::string &client_name,
                                         const std::vector<LegacyOrder> &orders,
                                         const LegacyDetails &details, const std::string &date_from,
                                         const std::string &date_to, const Clock &clock) {
    Workbook book;
    _selar_autoria(book);
    const std::string from = data_periodo(date_from), to = data_periodo(date_to);
    const std::string stamp = carimbo_brt(clock);

    std::vector<Pedido> pedidos;
    pedidos.reserve(orders.size());
    for (const LegacyOrder &o : orders) {
        const LegacyDetail *d = &detail::detalhe(details, o.orderId);
        pedidos.push_back({&o, d, d->nome_cliente.empty() ? o.clientName : d->nome_cliente,
                           valor_pedido(o), status_pt(o.status)});
    }

    // One pass in list order: summaries, product lines, lost and fraud orders, and the events
    // of each identified customer for the gift analysis.
    std::vector<Resumo> resumos;
    std::map<Cliente, std::size_t> pos;
    std::vector<const Pedido *> linhas_pedido; // one per product line, with its item below
    std::vector<const LegacyItem *> linhas_item;
    std::vector<const Pedido *> perdidos, fraudes;
    std::vector<std::pair<Cliente, std::vector<Evento>>> eventos;
    std::map<Cliente, std::size_t> pos_eventos;
    for (const Pedido &p : pedidos) {
        const LegacyDetail &d = *p.d;
        Cliente c{d.user_id, d.email};
        auto [it, novo] = pos.emplace(c, resumos.size());
        if (novo)
            resumos.push_back({c, p.nome});
        Resumo &r = resumos[it->second];
        ++r.pedidos;
        if (d.aprovado) {
            ++r.aprovados;
            r.rec_aprovada += p.valor;
        }
        if (d.capturado) {
            ++r.capturados;
            r.rec_capturada += p.valor;
        }
        for (const LegacyItem &item : d.items) {
            linhas_pedido.push_back(&p);
            linhas_item.push_back(&item);
        }
        if (!d.motivo_perda.empty())
            perdidos.push_back(&p);
        if (d.is_fraude)
            fraudes.push_back(&p);
        if (!c.first.empty() || !c.second.empty()) {
            Evento e{&p, {}, {}};
            for (const LegacyItem &item : d.items) {
                if (item.preco_unit == 0)
                    e.brindes.push_back(&item);
                else if (item.preco_unit > 0)
                    e.pagos.push_back(&item);
            }
            auto [ie, nova] = pos_eventos.emplace(c, eventos.size());
            if (nova)
                eventos.push_back({c, {}});
            eventos[ie->second].second.push_back(std::move(e));
        }
    }

    std::vector<Brinde> brindes;
    std::int64_t n_fullsize = 0;
    for (auto &[c, evs] : eventos) {
        std::stable_sort(evs.begin(), evs.end(), [](const Evento &a, const Evento &b) {
            return a.p->o->creationDate < b.p->o->creationDate;
        });
        const Evento *primeiro = nullptr;
        for (const Evento &e : evs)
            if (!e.brindes.empty()) {
                primeiro = &e;
                break;
            }
        if (!primeiro)
            continue;
        const Evento *prox = nullptr;
        for (const Evento &e : evs)
            if (!e.pagos.empty() && e.p->o->creationDate > primeiro->p->o->creationDate) {
                prox = &e;
                break;
            }
        std::optional<std::int64_t> dias;
        if (prox) {
            ++n_fullsize;
            dias = dias_entre(primeiro->p->o->creationDate, prox->p->o->creationDate);
        }
        brindes.push_back({c, primeiro, prox, dias});
    }

    // ---- Resumo por Usuario
    {
        Sheet sh = book.add_sheet("Resumo por Usuario");
        _titulo(sh,
                client_name + "  |  Resumo por Usuario  |  " + from + " a " + to +
                    "  |  Gerado: " + stamp + "  |  " + std::string(MARCA_AUTOR),
                8);
        Table t(sh,
                {{"User ID", 40, HAlign::esquerda},
                 {"Email", 44, HAlign::esquerda},
                 {"Nome", 26, HAlign::esquerda},
                 {"Pedidos", 10},
                 {"Transacoes Aprovadas", 18},
                 {"Transacoes Capturadas", 18},
                 {"Receita Aprovada (R$)", 18, HAlign::centro, true},
                 {"Receita Capturada (R$)", 18, HAlign::centro, true}},
                2);
        auto idx = detail::sorted_indexes(resumos, [](const Resumo &a, const Resumo &b) {
            return a.rec_capturada > b.rec_capturada;
        });
        int row = t.first_data_row();
        std::int64_t s_apr = 0, s_cap = 0;
        double r_apr = 0, r_cap = 0;
        for (std::size_t i : idx) {
            const Resumo &r = resumos[i];
            const auto &f = t.row_formats(cor_faixa(row));
            sh.height(row, 14);
            sh.write(row, 1, r.id.first, f[0]);
            sh.write(row, 2, r.id.second, f[1]);
            sh.write(row, 3, r.nome, f[2]);
            sh.write(row, 4, r.pedidos, f[3]);
            sh.write(row, 5, r.aprovados, f[4]);
            sh.write(row, 6, r.capturados, f[5]);
            sh.write(row, 7, round_decimal(r.rec_aprovada, 2), f[6]);
            sh.write(row, 8, round_decimal(r.rec_capturada, 2), f[7]);
            s_apr += r.aprovados;
            s_cap += r.capturados;
            r_apr += r.rec_aprovada;
            r_cap += r.rec_capturada;
            ++row;
        }
        t.total(row, {std::string("TOTAL"),
                      {},
                      static_cast<std::int64_t>(resumos.size()),
                      {},
                      s_apr,
                      s_cap,
                      round_decimal(r_apr, 2),
                      round_decimal(r_cap, 2)});
    }

    // ---- Produtos por Usuario
    {
        Sheet sh = book.add_sheet("Produtos por Usuario");
        _titulo(sh, client_name + "  |  Produtos Comprados por Usuario  |  " + from + " a " + to,
                13);
        Table t(sh,
                {{"User ID", 40, HAlign::esquerda},
                 {"Email", 44, HAlign::esquerda},
                 {"Pedido ID", 18},
                 {"Data (BRT)", 18},
                 {"Produto", 42, HAlign::esquerda},
                 {"Variacao", 30, HAlign::esquerda},
                 {"Referencia/SKU", 18},
                 {"Qtd", 8},
                 {"Preco Unit (R$)", 16, HAlign::centro, true},
                 {"Valor Total (R$)", 16, HAlign::centro, true},
                 {"Status", 16},
                 {"Aprovado", 12},
                 {"Capturado", 12}},
                2);
        auto idx = by_date_desc(linhas_pedido);
        int row = t.first_data_row();
        for (std::size_t i : idx) {
            const Pedido &p = *linhas_pedido[i];
            const LegacyItem &it = *linhas_item[i];
            std::string_view fill = p.d->capturado            ? std::string_view("C8F7C5")
                                    : p.status == "Cancelado" ? std::string_view("FADBD8")
                                                              : cor_faixa(row);
            const auto &f = t.row_formats(fill);
            sh.height(row, 13);
            sh.write(row, 1, p.d->user_id, f[0]);
            sh.write(row, 2, p.d->email, f[1]);
            sh.write(row, 3, p.o->orderId, f[2]);
            sh.write(row, 4, dt_brt(p.o->creationDate), f[3]);
            sh.write(row, 5, it.nome, f[4]);
            sh.write(row, 6, it.variacao, f[5]);
            sh.write(row, 7, it.ref, f[6]);
            sh.write(row, 8, it.qtd, f[7]);
            sh.write(row, 9, it.preco_unit, f[8]);
            sh.write(row, 10, round_decimal(it.preco_unit * static_cast<double>(it.qtd), 2), f[9]);
            sh.write(row, 11, p.status, f[10]);
            sh.write(row, 12, sim_nao(p.d->aprovado), f[11]);
            sh.write(row, 13, sim_nao(p.d->capturado), f[12]);
            ++row;
        }
    }

    // ---- Brindes e Recompra
    {
        Sheet sh = book.add_sheet("Brindes e Recompra");
        _titulo(sh,
                client_name + "  |  Brindes (itens R$0,00) x Recompra Fullsize  |  " + from +
                    " a " + to + "  |  " + std::to_string(brindes.size()) +
                    " usuarios com brinde  |  " + std::to_string(n_fullsize) +
                    " compraram fullsize depois",
                11);
        _legenda(sh, 2,
                 "Brinde = item do pedido com preco de venda R$ 0,00  |  Fullsize = pedido com "
                 "pelo menos 1 item pago, apos a data do brinde",
                 11);
        Table t(sh,
                {{"User ID", 40},
                 {"Email", 44, HAlign::esquerda},
                 {"Nome", 26, HAlign::esquerda},
                 {"Produto Brinde", 36, HAlign::esquerda},
                 {"Variacao Brinde", 28, HAlign::esquerda},
                 {"Pedido Brinde", 18},
                 {"Data Brinde", 18},
                 {"Comprou Fullsize Depois", 16},
                 {"Pedido Fullsize", 18},
                 {"Data Fullsize", 18},
                 {"Valor Fullsize (R$)", 16, HAlign::centro, true},
                 {"Dias ate Recompra", 14}},
                3);
        auto idx = detail::sorted_indexes(brindes, [](const Brinde &a, const Brinde &b) {
            return a.brinde->p->o->creationDate > b.brinde->p->o->creationDate;
        });
        int row = t.first_data_row();
        for (std::size_t i : idx) {
            const Brinde &b = brindes[i];
            const auto &f = t.row_formats(b.fullsize ? std::string_view("C8F7C5") : cor_faixa(row));
            std::vector<std::string> nomes, variacoes;
            for (const LegacyItem *it : b.brinde->brindes) {
                nomes.push_back(it->nome);
                variacoes.push_back(it->variacao);
            }
            const Pedido &pb = *b.brinde->p;
            sh.height(row, 13);
            sh.write(row, 1, b.id.first, f[0]);
            sh.write(row, 2, b.id.second, f[1]);
            sh.write(row, 3, pb.nome, f[2]);
            sh.write(row, 4, detail::join_all(nomes), f[3]);
            sh.write(row, 5, detail::join_distinct(variacoes, true), f[4]);
            sh.write(row, 6, pb.o->orderId, f[5]);
            sh.write(row, 7, dt_brt(pb.o->creationDate), f[6]);
            sh.write(row, 8, sim_nao(b.fullsize != nullptr), f[7]);
            if (b.fullsize) {
                const Pedido &pf = *b.fullsize->p;
                sh.write(row, 9, pf.o->orderId, f[8]);
                sh.write(row, 10, dt_brt(pf.o->creationDate), f[9]);
                sh.write(row, 11, round_decimal(pf.valor, 2), f[10]);
            } else {
                sh.blank(row, 9, f[8]);
                sh.blank(row, 10, f[9]);
                sh.blank(row, 11, f[10]);
            }
            if (b.dias)
                sh.write(row, 12, *b.dias, f[11]);
            else
                sh.blank(row, 12, f[11]);
            ++row;
        }
    }

    // ---- Pedidos Perdidos
    {
        Sheet sh = book.add_sheet("Pedidos Perdidos");
        _titulo(sh,
                client_name + "  |  Pedidos Perdidos (Cancelados / Nao Aprovados)  |  " + from +
                    " a " + to + "  |  " + std::to_string(perdidos.size()) + " pedidos",
                8);
        Table t(sh,
                {{"User ID", 40},
                 {"Email", 44, HAlign::esquerda},
                 {"Pedido ID", 18},
                 {"Data (BRT)", 18},
                 {"Cliente", 26, HAlign::esquerda},
                 {"Valor (R$)", 16, HAlign::centro, true},
                 {"Status", 16},
                 {"Motivo da Perda", 44, HAlign::esquerda}},
                2);
        auto idx = by_date_desc(perdidos);
        int row = t.first_data_row();
        double soma = 0;
        for (std::size_t i : idx) {
            const Pedido &p = *perdidos[i];
            const auto &f = t.row_formats(cor_faixa(row));
            sh.height(row, 14);
            sh.write(row, 1, p.d->user_id, f[0]);
            sh.write(row, 2, p.d->email, f[1]);
            sh.write(row, 3, p.o->orderId, f[2]);
            sh.write(row, 4, dt_brt(p.o->creationDate), f[3]);
            sh.write(row, 5, p.nome, f[4]);
            sh.write(row, 6, round_decimal(p.valor, 2), f[5]);
            sh.write(row, 7, p.status, f[6]);
            sh.write(row, 8, p.d->motivo_perda, f[7]);
            soma += p.valor;
            ++row;
        }
        t.total(row, {std::string("TOTAL"),
                      {},
                      static_cast<std::int64_t>(perdidos.size()),
                      {},
                      {},
                      round_decimal(soma, 2),
                      {},
                      {}});
    }

    // ---- Fraudes e Suspeitas
    {
        Sheet sh = book.add_sheet("Fraudes e Suspeitas");
        _titulo(sh,
                client_name + "  |  Fraudes e Suspeitas  |  " + from + " a " + to + "  |  " +
                    std::to_string(fraudes.size()) + " ocorrencias",
                10);
        _legenda(sh, 2,
                 "Pedidos identificados por: motivo de cancelamento com palavra-chave de fraude OU "
                 "antifraude com status negado/bloqueado",
                 10, false, "FFF3CD", "7B4900");
        Table t(sh,
                {{"ID Pedido", 24},
                 {"Data (BRT)", 18},
                 {"User ID", 40},
                 {"Email", 44, HAlign::esquerda},
                 {"Cliente", 26, HAlign::esquerda},
                 {"Valor (R$)", 16, HAlign::centro, true},
                 {"Status", 16},
                 {"Tipo de Fraude", 50, HAlign::esquerda},
                 {"Provedor Antifraude", 18},
                 {"Score", 12}},
                3, "5C1010");
        auto idx = by_date_desc(fraudes);
        int row = t.first_data_row();
        double soma = 0;
        for (std::size_t i : idx) {
            const Pedido &p = *fraudes[i];
            const auto &f = t.row_formats(row % 2 == 0 ? "FADBD8" : "FDECEA");
            sh.height(row, 15);
            sh.write(row, 1, p.o->orderId, f[0]);
            sh.write(row, 2, dt_brt(p.o->creationDate), f[1]);
            sh.write(row, 3, p.d->user_id, f[2]);
            sh.write(row, 4, p.d->email, f[3]);
            sh.write(row, 5, p.nome, f[4]);
            sh.write(row, 6, round_decimal(p.valor, 2), f[5]);
            sh.write(row, 7, p.status, f[6]);
            sh.write(row, 8, p.d->fraude_tipo, f[7]);
            sh.write(row, 9, p.d->af_provider.empty() ? std::string("—") : p.d->af_provider, f[8]);
            sh.write(row, 10, detail::score_vazio(p.d->af_score) ? std::string("—") : p.d->af_score,
                     f[9]);
            soma += p.valor;
            ++row;
        }
        t.total(row, {std::string("TOTAL"),
                      {},
                      {},
                      static_cast<std::int64_t>(fraudes.size()),
                      {},
                      round_decimal(soma, 2),
                      {},
                      {},
                      {},
                      {}});
    }
    return book.finish();
}

} // namespace morvelta::reports

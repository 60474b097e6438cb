/*
 * Builds a workbook that looks at a period's orders customer by customer: a summary, the products
 * bought, gifts and later purchases, lost orders and fraud. One vector of order rows feeds it all.
 * It is grouped twice, by resumir for the summary and by eventos_por_cliente for the gifts, whose
 * events brindes_de then reduces to one line per customer with a gift. The results point back into
 * the vector and the events, so both must stay alive and unchanged until the gift sheet is
 * written. The summary adds money in cents and converts it only for the cells.
 */
#include "common/numero_br.h"
#include "common/rounding.h"
#include "reports/detail/common.h"
#include "reports/detail/order_sheets.h"
#include "reports/order_reports.h"
#include "reports/vocabulary.h"

#include <map>

namespace morvelta::reports {

namespace {

using detail::Campo;
using detail::PedidoLinha;
using detail::sim_nao;
using detail::valor_pedido;

using Cliente = std::pair<std::string, std::string>; // (customer id, e-mail)

// Both parts make the key: the same id with two different e-mails counts as two customers.
Cliente cliente_de(const PedidoLinha &p) { return {p.d->user_id, p.d->email}; }

// Approved and captured are separate flags of an order, so one order can add to both counts and
// both revenues.
struct Resumo {
    Cliente id;
    // Borrowed from the order row that first showed this customer; later orders do not change it.
    const std::string *nome;
    std::int64_t pedidos = 0, aprovados = 0, capturados = 0;
    std::int64_t rec_aprovada = 0, rec_capturada = 0; // cents
};

/// One order of an identified customer, with its gift items (price 0) and paid items.
struct Evento {
    // Points into the vector given to eventos_por_cliente, so that vector must not grow or be
    // reordered while events exist.
    const PedidoLinha *p;
    std::vector<const LegacyItem *> brindes, pagos;
};

/// The first gift order of a customer and the first later order with a paid item.
struct Brinde {
    Cliente id;
    const Evento *brinde;
    // Null when no later order has a paid item, and `dias` is then empty too. `brinde` is always
    // set by brindes_de.
    const Evento *fullsize;
    std::optional<std::int64_t> dias;
};

/// One summary per customer (id and e-mail), in first-seen order.
std::vector<Resumo> resumir(const std::vector<PedidoLinha> &pedidos) {
    std::vector<Resumo> resumos;
    std::map<Cliente, std::size_t> pos;
    for (const PedidoLinha &p : pedidos) {
        const LegacyDetail &d = *p.d;
        // Offers the next free position for the customer. A known key keeps its old one, so
        // customers A, B, A get positions 0, 1, 0. Positions are stored rather than pointers
        // because the vector moves its elements as it grows.
        auto [it, novo] = pos.emplace(cliente_de(p), resumos.size());
        if (novo)
            resumos.push_back({it->first, p.nome});
        // Taken only after the possible push_back, which could move the elements and leave an
        // earlier reference dangling.
        Resumo &r = resumos[it->second];
        ++r.pedidos;
        if (d.aprovado) {
            ++r.aprovados;
            r.rec_aprovada += p.o->totalValue;
        }
        if (d.capturado) {
            ++r.capturados;
            r.rec_capturada += p.o->totalValue;
        }
    }
    return resumos;
}

/// The orders of each identified customer (an id or an e-mail), customers in first-seen order
/// and their orders oldest first.
std::vector<std::pair<Cliente, std::vector<Evento>>>
eventos_por_cliente(const std::vector<PedidoLinha> &pedidos) {
    std::vector<std::pair<Cliente, std::vector<Evento>>> eventos;
    std::map<Cliente, std::size_t> pos;
    for (const PedidoLinha &p : pedidos) {
        Cliente c = cliente_de(p);
        // Orders with neither id nor e-mail would all share one key, and one person's gift could
        // be matched with another's purchase. resumir has no such test, so in the summary these
        // orders share a single row.
        if (c.first.empty() && c.second.empty())
            continue;
        Evento e{&p, {}, {}};
        // An order can fill both lists. A price below zero goes into neither, so such an item
        // makes the order neither a gift nor a paid one.
        for (const LegacyItem &item : p.d->items) {
            if (item.preco_unit == 0)
                e.brindes.push_back(&item);
            else if (item.preco_unit > 0)
                e.pagos.push_back(&item);
        }
        auto [it, nova] = pos.emplace(c, eventos.size());
        if (nova)
            eventos.push_back({c, {}});
        eventos[it->second].second.push_back(std::move(e));
    }
    // brindes_de takes the first match it meets as the earliest, so it depends on this sort.
    // Orders with equal dates keep their input order.
    for (auto &[c, evs] : eventos)
        std::stable_sort(evs.begin(), evs.end(), [](const Evento &a, const Evento &b) {
            return a.p->o->creationDate < b.p->o->creationDate;
        });
    return eventos;
}

// Gives one entry per customer with at least one gift order and skips the others. The entries
// point into `eventos`, which must outlive them.
std::vector<Brinde>
brindes_de(const std::vector<std::pair<Cliente, std::vector<Evento>>> &eventos) {
    std::vector<Brinde> brindes;
    for (const auto &[c, evs] : eventos) {
        const Evento *primeiro = nullptr;
        for (const Evento &e : evs)
            if (!e.brindes.empty()) {
                primeiro = &e;
                break;
            }
        if (!primeiro)
            continue;
        const Evento *prox = nullptr;
        // The date must be strictly later, so paid items in the gift order itself, or in another
        // order of the same instant, do not count. With a paid order on the 1st, a gift with a
        // paid item on the 3rd and a paid order on the 10th, the pair is the 3rd and the 10th.
        for (const Evento &e : evs)
            if (!e.pagos.empty() && e.p->o->creationDate > primeiro->p->o->creationDate) {
                prox = &e;
                break;
            }
        std::optional<std::int64_t> dias;
        if (prox)
            dias = dias_entre(primeiro->p->o->creationDate, prox->p->o->creationDate);
        brindes.push_back({c, primeiro, prox, dias});
    }
    return brindes;
}

void resumo_sheet(Workbook &book, const detail::SheetHeading &h, const std::string &stamp,
                  const std::vector<Resumo> &resumos) {
    Sheet sh = book.add_sheet("Resumo por Usuario");
    _titulo(sh,
            h.client + "  |  Resumo por Usuario  |  " + h.from + " a " + h.to +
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
    // Highest captured revenue first, compared in whole cents.
    auto idx = detail::sorted_indexes(resumos, [](const Resumo &a, const Resumo &b) {
        return a.rec_capturada > b.rec_capturada;
    });
    int row = t.first_data_row();
    std::int64_t s_apr = 0, s_cap = 0;
    std::int64_t r_apr = 0, r_cap = 0; // cents
    // The totals are added up in cents while the rows are written and converted once at the end,
    // so no rounding builds up: 1999 and 2 cents make 2001, shown as 20.01.
    for (std::size_t i : idx) {
        const Resumo &r = resumos[i];
        t.row(row, cor_faixa(row), 14)
            .cell(r.id.first)
            .cell(r.id.second)
            .cell(*r.nome)
            .cell(r.pedidos)
            .cell(r.aprovados)
            .cell(r.capturados)
            .cell(from_cents(r.rec_aprovada))
            .cell(from_cents(r.rec_capturada));
        s_apr += r.aprovados;
        s_cap += r.capturados;
        r_apr += r.rec_aprovada;
        r_cap += r.rec_capturada;
        ++row;
    }
    // One value per column, with {} leaving a column empty. The number of customers stands under
    // the name, and the orders column has no total.
    t.total(row, {std::string("TOTAL"),
                  {},
                  static_cast<std::int64_t>(resumos.size()),
                  {},
                  s_apr,
                  s_cap,
                  from_cents(r_apr),
                  from_cents(r_cap)});
}

void produtos_sheet(Workbook &book, const detail::SheetHeading &h,
                    const std::vector<PedidoLinha> &pedidos) {
    Sheet sh = book.add_sheet("Produtos por Usuario");
    _titulo(sh, h.client + "  |  Produtos Comprados por Usuario  |  " + h.from + " a " + h.to, 13);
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
    // One line per product line of every order, newest order first.
    struct Linha {
        const PedidoLinha *p;
        const LegacyItem *item;
    };
    std::vector<Linha> linhas;
    // An order without items gives no line here, though it still counts in the summary: orders
    // with 2, 0 and 1 items give three lines.
    for (const PedidoLinha &p : pedidos)
        for (const LegacyItem &item : p.d->items)
            linhas.push_back({&p, &item});
    // Lines of one order compare equal, so their order among themselves is up to how
    // sorted_indexes treats ties.
    auto idx = detail::sorted_indexes(linhas, [](const Linha &a, const Linha &b) {
        return a.p->o->creationDate > b.p->o->creationDate;
    });
    int row = t.first_data_row();
    for (std::size_t i : idx) {
        const PedidoLinha &p = *linhas[i].p;
        const LegacyItem &it = *linhas[i].item;
        // Translated once, because both the row colour and the status cell use the translated
        // text; cor_compra must not be given the raw status.
        const std::string status = status_pt(p.o->status);
        // The thirteen cells follow the column order above. The line total is unit price times
        // quantity, rounded to cents: 19.99 x 3 gives 59.97.
        t.row(row, detail::cor_compra(p.d->capturado, status, row), 13)
            .cell(p.d->user_id)
            .cell(p.d->email)
            .cell(p.o->orderId)
            .cell(dt_brt(p.o->creationDate))
            .cell(it.nome)
            .cell(it.variacao)
            .cell(it.ref)
            .cell(it.qtd)
            .cell(it.preco_unit)
            .cell(round_decimal(it.preco_unit * static_cast<double>(it.qtd), 2))
            .cell(status)
            .cell(sim_nao(p.d->aprovado))
            .cell(sim_nao(p.d->capturado));
        ++row;
    }
}

void brindes_sheet(Workbook &book, const detail::SheetHeading &h,
                   const std::vector<Brinde> &brindes) {
    // Counted before the rows because the title shows it.
    std::int64_t n_fullsize = 0;
    for (const Brinde &b : brindes)
        n_fullsize += b.fullsize ? 1 : 0;
    Sheet sh = book.add_sheet("Brindes e Recompra");
    _titulo(sh,
            h.client + "  |  Brindes (itens R$0,00) x Recompra Fullsize  |  " + h.from + " a " +
                h.to + "  |  " + inteiro_br(static_cast<std::int64_t>(brindes.size())) +
                " usuarios com brinde  |  " + inteiro_br(n_fullsize) + " compraram fullsize depois",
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
        // Collects the gift items of the customer's first gift order into one row. Gifts in later
        // orders are not listed.
        std::vector<std::string> nomes, variacoes;
        for (const LegacyItem *it : b.brinde->brindes) {
            nomes.push_back(it->nome);
            variacoes.push_back(it->variacao);
        }
        const PedidoLinha &pb = *b.brinde->p;
        RowWriter w = t.row(row, b.fullsize ? COR_POSITIVO : cor_faixa(row), 13);
        w.cell(b.id.first)
            .cell(b.id.second)
            .cell(*pb.nome)
            .cell(detail::join_all(nomes))
            .cell(detail::join_distinct(variacoes, true))
            .cell(pb.o->orderId)
            .cell(dt_brt(pb.o->creationDate))
            .cell(sim_nao(b.fullsize != nullptr));
        // Order, date and value of the later purchase fill three columns, so the other branch
        // leaves three blank to keep the days in the last column. The value is that of the whole
        // order, not only of its paid items.
        if (b.fullsize) {
            const PedidoLinha &pf = *b.fullsize->p;
            w.cell(pf.o->orderId).cell(dt_brt(pf.o->creationDate)).cell(round_decimal(pf.valor, 2));
        } else {
            w.blank(3);
        }
        if (b.dias)
            w.cell(*b.dias);
        else
            w.blank();
        ++row;
    }
}

// Here the customer's id and e-mail come first, since the workbook is read by customer. Each
// heading is tied to its field, so the pair moves together.
const detail::OrderSheetLayout LOST_LAYOUT{
    {{{"User ID", 40}, Campo::user_id},
     {{"Email", 44, HAlign::esquerda}, Campo::email},
     {{"Pedido ID", 18}, Campo::pedido},
     {{"Data (BRT)", 18}, Campo::data},
     {{"Cliente", 26, HAlign::esquerda}, Campo::cliente},
     {{"Valor (R$)", 16, HAlign::centro, true}, Campo::valor},
     {{"Status", 16}, Campo::status},
     {{"Motivo da Perda", 44, HAlign::esquerda}, Campo::motivo}},
    3};

const detail::OrderSheetLayout FRAUD_LAYOUT{
    {{{"ID Pedido", 24}, Campo::pedido},
     {{"Data (BRT)", 18}, Campo::data},
     {{"User ID", 40}, Campo::user_id},
     {{"Email", 44, HAlign::esquerda}, Campo::email},
     {{"Cliente", 26, HAlign::esquerda}, Campo::cliente},
     {{"Valor (R$)", 16, HAlign::centro, true}, Campo::valor},
     {{"Status", 16}, Campo::status},
     {{"Tipo de Fraude", 50, HAlign::esquerda}, Campo::fraude_tipo},
     {{"Provedor Antifraude", 18}, Campo::af_provedor},
     {{"Score", 12}, Campo::score}},
    4};

// Fixed text that only describes the criteria; no order is selected here, so it must be kept in
// step with the code that does.
const detail::FraudSheetStyle FRAUD_STYLE{
    "Pedidos identificados por: motivo de cancelamento com palavra-chave de fraude OU "
    "antifraude com status negado/bloqueado",
    "", false};

} // namespace

std::string build_products_by_user_excel(const std::string &client_name,
                                         const std::vector<LegacyOrder> &orders,
                                         const LegacyDetails &details, const std::string &date_from,
                                         const std::string &date_to, const Clock &clock) {
    Workbook book;
    _selar_autoria(book);
    const std::string from = data_periodo(date_from), to = data_periodo(date_to);
    const std::string stamp = carimbo_brt(clock);

    std::vector<PedidoLinha> pedidos;
    pedidos.reserve(orders.size());
    for (const LegacyOrder &o : orders) {
        const LegacyDetail *d = &detail::detalhe(details, o.orderId);
        // The channel is left empty because no sheet of this workbook shows it: neither layout
        // above has Campo::canal.
        pedidos.push_back({&o, d, &detail::nome_cliente(o, *d), {}, valor_pedido(o)});
    }
    // Built once `pedidos` is complete, as the events point to its elements. It needs a name of
    // its own because the entries brindes_de returns point into it while the gift sheet is
    // written.
    const auto eventos = eventos_por_cliente(pedidos);

    const detail::SheetHeading heading{client_name, from, to};
    resumo_sheet(book, heading, stamp, resumir(pedidos));
    produtos_sheet(book, heading, pedidos);
    brindes_sheet(book, heading, brindes_de(eventos));
    detail::lost_orders_sheet(book, heading, pedidos, LOST_LAYOUT);
    detail::fraud_sheet(book, heading, pedidos, FRAUD_LAYOUT, FRAUD_STYLE);
    return book.finish();
}

} // namespace morvelta::reports

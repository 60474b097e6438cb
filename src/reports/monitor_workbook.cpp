#include "common/numero_br.h"
#include "common/rounding.h"
#include "reports/detail/common.h"
#include "reports/order_reports.h"
#include "reports/product_filter.h"
#include "reports/vocabulary.h"

#include <map>
#include <unordered_set>

namespace morvelta::reports {

namespace {

using detail::sim_nao;
using detail::valor_pedido;

using Cliente = std::pair<std::string, std::string>; // (customer id, e-mail)

struct Pedido { // one order of a customer
    const LegacyOrder *o;
    const LegacyDetail *d;
    std::string nome;
    std::vector<const LegacyItem *> itens; // the matching items, or all items
};

struct Linha { // one purchase line
    const LegacyOrder *o;
    const LegacyDetail *d;
    std::string nome;
    const LegacyItem *item;
    double valor_item;
    std::string status;
};

struct Comprador {
    Cliente id;
    std::vector<Pedido> monitorados;
    std::vector<Pedido> todos;
};

std::vector<std::string> names(const std::vector<const LegacyItem *> &items,
                               std::string LegacyItem::*field) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const LegacyItem *it : items)
        out.push_back(it->*field);
    return out;
}

void sort_by_date_asc(std::vector<Pedido> &v) {
    std::stable_sort(v.begin(), v.end(), [](const Pedido &a, const Pedido &b) {
        return a.o->creationDate < b.o->creationDate;
    });
}

/// The buyers of the product and their purchase lines, read in one pass over the orders.
struct Compras {
    std::vector<Linha> linhas;
    std::vector<Comprador> compradores;
    std::vector<std::size_t> ordem_compradores; // buyers in the order they were first met
    std::int64_t capt_total = 0; // cents of the captured orders, once per matching line
};

Compras compras_do_produto(const std::vector<LegacyOrder> &orders, const LegacyDetails &details,
                           const ProductFilter &filtro) {
    Compras out;
    std::map<Cliente, std::size_t> pos; // customer -> index in compradores
    auto comprador = [&](const Cliente &c) -> std::size_t {
        auto [it, novo] = pos.emplace(c, out.compradores.size());
        if (novo)
            out.compradores.push_back({c, {}, {}});
        return it->second;
    };
    std::unordered_set<std::size_t> ja_comprador;
    for (const LegacyOrder &o : orders) {
        const LegacyDetail *d = &detail::detalhe(details, o.orderId);
        Cliente c{d->user_id, d->email};
        const std::string &nome = detail::nome_cliente(o, *d);
        if (!c.first.empty() || !c.second.empty()) {
            Pedido p{&o, d, nome, {}};
            for (const LegacyItem &it : d->items)
                p.itens.push_back(&it);
            out.compradores[comprador(c)].todos.push_back(std::move(p));
        }
        Pedido mon{&o, d, nome, {}};
        for (const LegacyItem &it : d->items)
            if (filtro.matches(it))
                mon.itens.push_back(&it);
        if (mon.itens.empty())
            continue;
        const std::size_t bi = comprador(c);
        if (ja_comprador.insert(bi).second)
            out.ordem_compradores.push_back(bi);
        for (const LegacyItem *it : mon.itens) {
            out.linhas.push_back({&o, d, nome, it,
                                  round_decimal(it->preco_unit * static_cast<double>(it->qtd), 2),
                                  status_pt(o.status)});
            if (d->capturado)
                out.capt_total += o.totalValue;
        }
        out.compradores[bi].monitorados.push_back(std::move(mon));
    }
    return out;
}

/// The titles' product label: up to four SKU ids then up to four references.
std::string rotulo(const ProductFilter &filtro) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < filtro.skus().size() && i < 4; ++i)
        parts.push_back(filtro.skus()[i]);
    for (std::size_t i = 0; i < filtro.eans().size() && i < 4; ++i)
        parts.push_back(filtro.eans()[i]);
    return parts.empty() ? "Produto" : detail::join_all(parts);
}

struct Heading {
    const std::string &client, &label, &from, &to, &stamp;
};

void compras_sheet(Workbook &book, const Heading &h, const Compras &c) {
    const auto buyers = static_cast<std::int64_t>(c.ordem_compradores.size());
    Sheet sh = book.add_sheet("Compras do Produto");
    _titulo(sh,
            h.client + "  |  Monitor: " + h.label + "  |  " + h.from + " a " + h.to + "  |  " +
                inteiro_br(static_cast<std::int64_t>(c.linhas.size())) + " compras  |  " +
                inteiro_br(buyers) + " usuarios  |  " + h.stamp + "  |  " +
                std::string(MARCA_AUTOR),
            15);
    Table t(sh,
            {{"User ID", 40},
             {"Email", 44, HAlign::esquerda},
             {"Nome", 26, HAlign::esquerda},
             {"Pedido ID", 22},
             {"Data (BRT)", 18},
             {"Produto", 42, HAlign::esquerda},
             {"Variacao", 30, HAlign::esquerda},
             {"SKU ID", 12},
             {"Ref/EAN", 16},
             {"Qtd", 7},
             {"Preco Unit (R$)", 16, HAlign::centro, true},
             {"Valor Item (R$)", 16, HAlign::centro, true},
             {"Valor Pedido (R$)", 16, HAlign::centro, true},
             {"Status", 14},
             {"Aprovado", 10}},
            2);
    auto idx = detail::sorted_indexes(c.linhas, [](const Linha &a, const Linha &b) {
        return a.o->creationDate > b.o->creationDate;
    });
    int row = t.first_data_row();
    std::int64_t soma_qtd = 0;
    std::int64_t soma_itens = 0; // cents
    for (std::size_t i : idx) {
        const Linha &l = c.linhas[i];
        t.row(row, detail::cor_compra(l.d->capturado, l.status, row), 14)
            .cell(l.d->user_id)
            .cell(l.d->email)
            .cell(l.nome)
            .cell(l.o->orderId)
            .cell(dt_brt(l.o->creationDate))
            .cell(l.item->nome)
            .cell(l.item->variacao)
            .cell(l.item->sku_id)
            .cell(l.item->ref)
            .cell(l.item->qtd)
            .cell(l.item->preco_unit)
            .cell(l.valor_item)
            .cell(valor_pedido(*l.o))
            .cell(l.status)
            .cell(sim_nao(l.d->aprovado));
        soma_qtd += l.item->qtd;
        soma_itens += to_cents(l.valor_item);
        ++row;
    }
    t.total(row, {std::string("TOTAL"),
                  {},
                  buyers,
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  soma_qtd,
                  {},
                  from_cents(soma_itens),
                  from_cents(c.capt_total),
                  {},
                  {}});
}

struct Recompra {
    const Comprador *b;
    const Pedido *primeira;
    const Pedido *recompra;
    std::optional<std::int64_t> dias;
};

/// Per buyer, in first-met order: the first purchase of the product and the buyer's next
/// order of anything after it. Sorts each buyer's orders oldest first.
std::vector<Recompra> recompras_de(Compras &c) {
    std::vector<Recompra> out;
    for (std::size_t bi : c.ordem_compradores) {
        Comprador &b = c.compradores[bi];
        sort_by_date_asc(b.monitorados);
        sort_by_date_asc(b.todos);
        const Pedido *primeira = &b.monitorados.front();
        const Pedido *prox = nullptr;
        for (const Pedido &p : b.todos)
            if (p.o->creationDate > primeira->o->creationDate) {
                prox = &p;
                break;
            }
        std::optional<std::int64_t> dias;
        if (prox)
            dias = dias_entre(primeira->o->creationDate, prox->o->creationDate);
        out.push_back({&b, primeira, prox, dias});
    }
    return out;
}

/// The distinct values of `field` over `items`, joined.
std::string juntar(const std::vector<const LegacyItem *> &items, std::string LegacyItem::*field,
                   bool skip_empty) {
    return detail::join_distinct(names(items, field), skip_empty);
}

void recompra_sheet(Workbook &book, const Heading &h, const std::vector<Recompra> &recompras) {
    std::int64_t n_recompra = 0;
    for (const Recompra &r : recompras)
        n_recompra += r.recompra ? 1 : 0;
    Sheet sh = book.add_sheet("Recompra do Produto");
    _titulo(sh,
            h.client + "  |  Monitor: " + h.label + "  |  Recompra  |  " + h.from + " a " + h.to +
                "  |  " + inteiro_br(static_cast<std::int64_t>(recompras.size())) +
                " usuarios  |  " + inteiro_br(n_recompra) + " recompraram",
            17);
    _legenda(sh, 2,
             "Produto monitorado: " + h.label +
                 "  |  Recompra = mesmo usuario comprou novamente no periodo",
             17);
    Table t(sh,
            {{"User ID", 40},
             {"Email", 44, HAlign::esquerda},
             {"Nome", 26, HAlign::esquerda},
             {"Produto", 36, HAlign::esquerda},
             {"Variacao", 26, HAlign::esquerda},
             {"SKU ID", 14},
             {"1a Compra (Pedido)", 22},
             {"1a Compra (Data)", 18},
             {"Recomprou?", 12},
             {"Pedido Recompra", 22},
             {"Produto Recompra", 36, HAlign::esquerda},
             {"Variacao Recompra", 26, HAlign::esquerda},
             {"SKU ID Recompra", 14},
             {"Ref/EAN Recompra", 14},
             {"Data Recompra", 18},
             {"Valor Recompra (R$)", 18, HAlign::centro, true},
             {"Dias p/ Recompra", 14}},
            3);
    auto idx = detail::sorted_indexes(recompras, [](const Recompra &a, const Recompra &b) {
        return a.primeira->o->creationDate > b.primeira->o->creationDate;
    });
    int row = t.first_data_row();
    for (std::size_t i : idx) {
        const Recompra &r = recompras[i];
        const auto &it1 = r.primeira->itens;
        RowWriter w = t.row(row, r.recompra ? COR_POSITIVO : cor_faixa(row), 14);
        w.cell(r.b->id.first)
            .cell(r.b->id.second)
            .cell(r.primeira->nome)
            .cell(juntar(it1, &LegacyItem::nome, false))
            .cell(juntar(it1, &LegacyItem::variacao, true))
            .cell(juntar(it1, &LegacyItem::sku_id, false))
            .cell(r.primeira->o->orderId)
            .cell(dt_brt(r.primeira->o->creationDate))
            .cell(sim_nao(r.recompra != nullptr));
        if (r.recompra) {
            const auto &it2 = r.recompra->itens;
            w.cell(r.recompra->o->orderId)
                .cell(juntar(it2, &LegacyItem::nome, false))
                .cell(juntar(it2, &LegacyItem::variacao, true))
                .cell(juntar(it2, &LegacyItem::sku_id, false))
                .cell(juntar(it2, &LegacyItem::ref, false))
                .cell(dt_brt(r.recompra->o->creationDate))
                .cell(round_decimal(valor_pedido(*r.recompra->o), 2));
        } else {
            w.blank(7);
        }
        if (r.dias)
            w.cell(*r.dias);
        else
            w.blank();
        ++row;
    }
}

} // namespace

std::string
build_monitor_product_excel(const std::string &client_name, const std::vector<LegacyOrder> &orders,
                            const LegacyDetails &details, const std::vector<std::string> &skus,
                            const std::vector<std::string> &eans, const std::string &date_from,
                            const std::string &date_to, const Clock &clock) {
    Workbook book;
    _selar_autoria(book);
    const std::string from = data_periodo(date_from), to = data_periodo(date_to);
    const std::string stamp = carimbo_brt(clock);
    const ProductFilter filtro(skus, eans);
    const std::string label = rotulo(filtro);

    Compras compras = compras_do_produto(orders, details, filtro);
    const Heading heading{client_name, label, from, to, stamp};
    compras_sheet(book, heading, compras);
    recompra_sheet(book, heading, recompras_de(compras));
    return book.finish();
}

} // namespace morvelta::reports

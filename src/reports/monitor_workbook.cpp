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
    std::vector<std::string> label_parts;
    for (std::size_t i = 0; i < filtro.skus().size() && i < 4; ++i)
        label_parts.push_back(filtro.skus()[i]);
    for (std::size_t i = 0; i < filtro.eans().size() && i < 4; ++i)
        label_parts.push_back(filtro.eans()[i]);
    const std::string label = label_parts.empty() ? "Produto" : detail::join_all(label_parts);

    // One pass over the orders in list order.
    std::vector<Linha> linhas;
    std::vector<Comprador> compradores;
    std::map<Cliente, std::size_t> pos; // customer -> index in compradores
    auto comprador = [&](const Cliente &c) -> Comprador & {
        auto [it, novo] = pos.emplace(c, compradores.size());
        if (novo)
            compradores.push_back({c, {}, {}});
        return compradores[it->second];
    };
    std::vector<std::size_t> ordem_compradores; // buyers in the order they were first met
    std::unordered_set<std::size_t> ja_comprador;
    double capt_total = 0;
    for (const LegacyOrder &o : orders) {
        const LegacyDetail *d = &detail::detalhe(details, o.orderId);
        Cliente c{d->user_id, d->email};
        std::string nome = d->nome_cliente.empty() ? o.clientName : d->nome_cliente;
        const double valor = valor_pedido(o);
        if (!c.first.empty() || !c.second.empty()) {
            Pedido p{&o, d, nome, {}};
            for (const LegacyItem &it : d->items)
                p.itens.push_back(&it);
            comprador(c).todos.push_back(std::move(p));
        }
        Pedido mon{&o, d, nome, {}};
        for (const LegacyItem &it : d->items)
            if (filtro.matches(it))
                mon.itens.push_back(&it);
        if (mon.itens.empty())
            continue;
        Comprador &b = comprador(c);
        std::size_t bi = pos[c];
        if (ja_comprador.insert(bi).second)
            ordem_compradores.push_back(bi);
        for (const LegacyItem *it : mon.itens) {
            linhas.push_back({&o, d, nome, it,
                              round_decimal(it->preco_unit * static_cast<double>(it->qtd), 2),
                              status_pt(o.status)});
            if (d->capturado)
                capt_total += valor;
        }
        b.monitorados.push_back(std::move(mon));
    }
    const auto buyers = static_cast<std::int64_t>(ordem_compradores.size());

    // ---- Compras do Produto
    {
        Sheet sh = book.add_sheet("Compras do Produto");
        _titulo(sh,
                client_name + "  |  Monitor: " + label + "  |  " + from + " a " + to + "  |  " +
                    std::to_string(linhas.size()) + " compras  |  " + std::to_string(buyers) +
                    " usuarios  |  " + stamp + "  |  " + std::string(MARCA_AUTOR),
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
        auto idx = detail::sorted_indexes(linhas, [](const Linha &a, const Linha &b) {
            return a.o->creationDate > b.o->creationDate;
        });
        int row = t.first_data_row();
        std::int64_t soma_qtd = 0;
        double soma_itens = 0;
        for (std::size_t i : idx) {
            const Linha &l = linhas[i];
            std::string_view fill = l.d->capturado            ? std::string_view("C8F7C5")
                                    : l.status == "Cancelado" ? std::string_view("FADBD8")
                                                              : cor_faixa(row);
            const auto &f = t.row_formats(fill);
            sh.height(row, 14);
            sh.write(row, 1, l.d->user_id, f[0]);
            sh.write(row, 2, l.d->email, f[1]);
            sh.write(row, 3, l.nome, f[2]);
            sh.write(row, 4, l.o->orderId, f[3]);
            sh.write(row, 5, dt_brt(l.o->creationDate), f[4]);
            sh.write(row, 6, l.item->nome, f[5]);
            sh.write(row, 7, l.item->variacao, f[6]);
            sh.write(row, 8, l.item->sku_id, f[7]);
            sh.write(row, 9, l.item->ref, f[8]);
            sh.write(row, 10, l.item->qtd, f[9]);
            sh.write(row, 11, l.item->preco_unit, f[10]);
            sh.write(row, 12, l.valor_item, f[11]);
            sh.write(row, 13, valor_pedido(*l.o), f[12]);
            sh.write(row, 14, l.status, f[13]);
            sh.write(row, 15, sim_nao(l.d->aprovado), f[14]);
            soma_qtd += l.item->qtd;
            soma_itens += l.valor_item;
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
                      round_decimal(soma_itens, 2),
                      round_decimal(capt_total, 2),
                      {},
                      {}});
    }

    // ---- Recompra do Produto
    struct Recompra {
        const Comprador *b;
        const Pedido *primeira;
        const Pedido *recompra;
        std::optional<std::int64_t> dias;
    };
    std::vector<Recompra> recompras;
    std::int64_t n_recompra = 0;
    for (std::size_t bi : ordem_compradores) {
        Comprador &b = compradores[bi];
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
        if (prox) {
            dias = dias_entre(primeira->o->creationDate, prox->o->creationDate);
            ++n_recompra;
        }
        recompras.push_back({&b, primeira, prox, dias});
    }
    {
        Sheet sh = book.add_sheet("Recompra do Produto");
        _titulo(sh,
                client_name + "  |  Monitor: " + label + "  |  Recompra  |  " + from + " a " + to +
                    "  |  " + std::to_string(buyers) + " usuarios  |  " +
                    std::to_string(n_recompra) + " recompraram",
                17);
        _legenda(sh, 2,
                 "Produto monitorado: " + label +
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
            const auto &f = t.row_formats(r.recompra ? std::string_view("C8F7C5") : cor_faixa(row));
            const auto &it1 = r.primeira->itens;
            sh.height(row, 14);
            sh.write(row, 1, r.b->id.first, f[0]);
            sh.write(row, 2, r.b->id.second, f[1]);
            sh.write(row, 3, r.primeira->nome, f[2]);
            sh.write(row, 4, detail::join_distinct(names(it1, &LegacyItem::nome), false), f[3]);
            sh.write(row, 5, detail::join_distinct(names(it1, &LegacyItem::variacao), true), f[4]);
            sh.write(row, 6, detail::join_distinct(names(it1, &LegacyItem::sku_id), false), f[5]);
            sh.write(row, 7, r.primeira->o->orderId, f[6]);
            sh.write(row, 8, dt_brt(r.primeira->o->creationDate), f[7]);
            sh.write(row, 9, sim_nao(r.recompra != nullptr), f[8]);
            if (r.recompra) {
                const auto &it2 = r.recompra->itens;
                sh.write(row, 10, r.recompra->o->orderId, f[9]);
                sh.write(row, 11, detail::join_distinct(names(it2, &LegacyItem::nome), false),
                         f[10]);
                sh.write(row, 12, detail::join_distinct(names(it2, &LegacyItem::variacao), true),
                         f[11]);
                sh.write(row, 13, detail::join_distinct(names(it2, &LegacyItem::sku_id), false),
                         f[12]);
                sh.write(row, 14, detail::join_distinct(names(it2, &LegacyItem::ref), false),
                         f[13]);
                sh.write(row, 15, dt_brt(r.recompra->o->creationDate), f[14]);
                sh.write(row, 16, round_decimal(valor_pedido(*r.recompra->o), 2), f[15]);
            } else {
                for (int c = 10; c <= 16; ++c)
                    sh.blank(row, c, f[static_cast<std::size_t>(c - 1)]);
            }
            if (r.dias)
                sh.write(row, 17, *r.dias, f[16]);
            else
                sh.blank(row, 17, f[16]);
            ++row;
        }
    }
    return book.finish();
}

} // namespace morvelta::reports

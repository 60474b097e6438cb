#include "common/rounding.h"
#include "reports/detail/common.h"
#include "reports/order_reports.h"
#include "reports/vocabulary.h"

#include <unordered_set>
#include <utf8proc.h>

namespace morvelta::reports {

namespace {

using detail::sorted_indexes;
using detail::valor_pedido;

struct OrderRow {
    const LegacyOrder *o;
    const LegacyDetail *d; // an empty one when the order has no entry
    std::string_view canal;
    double valor;
};

std::string upper(const std::string &s) {
    // Unicode upper case, so accented letters follow too.
    std::string out;
    out.reserve(s.size());
    const auto *p = reinterpret_cast<const utf8proc_uint8_t *>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) { // not UTF-8: keep the byte as it is
            out += static_cast<char>(*p);
            ++p;
            --left;
            continue;
        }
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(cp), buf);
        out.append(reinterpret_cast<const char *>(buf), static_cast<std::size_t>(m));
        p += n;
        left -= n;
    }
    return out;
}

std::vector<const OrderRow *> sorted_by_date_desc(std::vector<const OrderRow *> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const OrderRow *a, const OrderRow *b) {
        return a->o->creationDate > b->o->creationDate;
    });
    return rows;
}

struct Context {
    Workbook &book;
    const std::string &client;
    std::string platform;
    std::string from, to; // shown as dd/mm/yyyy
    std::string stamp;
};

void orders_sheet(Context &cx, const std::vector<OrderRow> &rows) {
    Sheet sh = cx.book.add_sheet(cx.platform + " - Pedidos");
    _titulo(sh,
            cx.client + "  |  Pedidos " + cx.platform + "  |  " + cx.from + " a " + cx.to +
                "  |  Gerado: " + cx.stamp + "  |  " + std::string(MARCA_AUTOR),
            12);
    Table t(sh,
            {{"ID Pedido", 24, HAlign::esquerda},
             {"Data (BRT)", 18, HAlign::esquerda},
             {"Cliente", 26, HAlign::esquerda},
             {"Itens", 7},
             {"Valor (R$)", 16, HAlign::centro, true},
             {"Pagamento", 18},
             {"Status", 16},
             {"Canal", 22},
             {"UTM Source", 16},
             {"UTM Medium", 14},
             {"UTM Campaign", 22},
             {"Motivo Perda", 32, HAlign::esquerda}},
            2);

    std::unordered_set<std::string> faturados, cancelados;
    for (const OrderRow &r : rows) {
        if (r.o->status == "invoiced")
            faturados.insert(r.o->orderId);
        else if (r.o->status == "canceled")
            cancelados.insert(r.o->orderId);
    }
    std::int64_t n_fat = 0;
    double receita = 0;
    for (const OrderRow &r : rows)
        if (faturados.count(r.o->orderId)) {
            ++n_fat;
            receita += r.valor;
        }

    std::vector<const OrderRow *> order;
    order.reserve(rows.size());
    for (const OrderRow &r : rows)
        order.push_back(&r);
    order = sorted_by_date_desc(std::move(order));

    int row = t.first_data_row();
    for (const OrderRow *r : order) {
        std::string_view fill = r->o->status == "invoiced"   ? std::string_view("C8F7C5")
                                : r->o->status == "canceled" ? std::string_view("FADBD8")
                                                             : cor_faixa(row);
        const auto &f = t.row_formats(fill);
        lxw_format *canal_fmt = t.row_formats(canal_cor(r->canal))[7];
        sh.height(row, 14);
        sh.write(row, 1, r->o->orderId, f[0]);
        sh.write(row, 2, dt_brt(r->o->creationDate), f[1]);
        sh.write(row, 3, r->o->clientName, f[2]);
        sh.write(row, 4, r->o->totalItems, f[3]);
        sh.write(row, 5, round_decimal(r->valor, 2), f[4]);
        sh.write(row, 6, r->o->paymentNames, f[5]);
        sh.write(row, 7, status_pt(r->o->status), f[6]);
        sh.write(row, 8, std::string(r->canal), canal_fmt);
        sh.write(row, 9, r->d->s, f[8]);
        sh.write(row, 10, r->d->m, f[9]);
        sh.write(row, 11, r->d->c, f[10]);
        sh.write(row, 12, r->d->motivo_perda, f[11]);
        ++row;
    }

    const auto n = static_cast<std::int64_t>(rows.size());
    const auto n_can = static_cast<std::int64_t>(cancelados.size());
    t.total(row, {std::string("TOTAL"), n, n_fat, n_can, round_decimal(receita, 2)});
    lxw_format *resumo = sh.format({_fl("0f1117"), _fn(true, "FFFFFF"), _al(HAlign::esquerda), {}});
    sh.merge(row, 6, 12,
             "Faturados: " + std::to_string(n_fat) + "  |  Cancelados: " + std::to_string(n_can) +
                 "  |  Outros: " + std::to_string(n - n_fat - n_can),
             resumo);
}

void lost_sheet(Context &cx, const std::vector<OrderRow> &rows) {
    std::vector<const OrderRow *> lost;
    for (const OrderRow &r : rows)
        if (!r.d->motivo_perda.empty())
            lost.push_back(&r);
    lost = sorted_by_date_desc(std::move(lost));

    Sheet sh = cx.book.add_sheet("Pedidos Perdidos");
    _titulo(sh,
            cx.client + "  |  Pedidos Perdidos (Cancelados / Nao Aprovados)  |  " + cx.from +
                " a " + cx.to + "  |  " + std::to_string(lost.size()) + " pedidos",
            7);
    Table t(sh,
            {{"ID Pedido", 24},
             {"Data (BRT)", 18},
             {"Cliente", 26, HAlign::esquerda},
             {"Valor (R$)", 16, HAlign::centro, true},
             {"Status", 16},
             {"Motivo da Perda", 44, HAlign::esquerda},
             {"Canal", 22}},
            2);
    int row = t.first_data_row();
    double soma = 0;
    for (const OrderRow *r : lost) {
        const auto &f = t.row_formats(cor_faixa(row));
        sh.height(row, 14);
        sh.write(row, 1, r->o->orderId, f[0]);
        sh.write(row, 2, dt_brt(r->o->creationDate), f[1]);
        sh.write(row, 3, r->o->clientName, f[2]);
        sh.write(row, 4, round_decimal(r->valor, 2), f[3]);
        sh.write(row, 5, status_pt(r->o->status), f[4]);
        sh.write(row, 6, r->d->motivo_perda, f[5]);
        sh.write(row, 7, std::string(r->canal), f[6]);
        soma += r->valor;
        ++row;
    }
    t.total(row, {std::string("TOTAL"),
                  static_cast<std::int64_t>(lost.size()),
                  {},
                  round_decimal(soma, 2),
                  {},
                  {},
                  {}});
}

void fraud_sheet(Context &cx, const std::vector<OrderRow> &rows) {
    std::vector<const OrderRow *> fraud;
    for (const OrderRow &r : rows)
        if (r.d->is_fraude)
            fraud.push_back(&r);
    std::stable_sort(fraud.begin(), fraud.end(), [](const OrderRow *a, const OrderRow *b) {
        if (a->d->sinais_count != b->d->sinais_count)
            return a->d->sinais_count > b->d->sinais_count;
        return a->o->creationDate < b->o->creationDate;
    });

    Sheet sh = cx.book.add_sheet("Fraudes e Suspeitas");
    _titulo(sh,
            cx.client + "  |  Fraudes e Suspeitas  |  " + cx.from + " a " + cx.to + "  |  " +
                std::to_string(fraud.size()) + " ocorrencias  |  Vermelho intenso = 3+ sinais",
            10);
    _legenda(sh, 2,
             "Sinais: antifraudData, riskData, pagamentos negados, carding (3+ tentativas), "
             "motivo de cancelamento, openTextField, statusTrack",
             10, false, "FFF3CD", "7B4900");
    Table t(sh,
            {{"ID Pedido", 24},
             {"Data (BRT)", 18},
             {"Cliente", 26, HAlign::esquerda},
             {"Email", 36, HAlign::esquerda},
             {"Valor (R$)", 16, HAlign::centro, true},
             {"Status", 16},
             {"Sinais", 8},
             {"Detalhes da Fraude / Suspeita", 55, HAlign::esquerda},
             {"Status Antifraude", 16},
             {"Score", 12}},
            3, "5C1010");
    int row = t.first_data_row();
    double soma = 0;
    for (const OrderRow *r : fraud) {
        const bool forte = r->d->sinais_count >= 3;
        std::string_view fill = forte ? "FF9999" : (row % 2 == 0 ? "FADBD8" : "FDECEA");
        const auto &f = t.row_formats(fill);
        sh.height(row, 15);
        sh.write(row, 1, r->o->orderId, f[0]);
        sh.write(row, 2, dt_brt(r->o->creationDate), f[1]);
        sh.write(row, 3, r->o->clientName, f[2]);
        sh.write(row, 4, r->d->email, f[3]);
        sh.write(row, 5, round_decimal(r->valor, 2), f[4]);
        sh.write(row, 6, status_pt(r->o->status), f[5]);
        sh.write(row, 7, r->d->sinais_count,
                 forte ? t.cell_format(7, fill, _fn(true, "8B0000")) : f[6]);
        sh.write(row, 8, r->d->fraude_tipo, f[7]);
        sh.write(row, 9, r->d->af_status.empty() ? std::string("—") : upper(r->d->af_status), f[8]);
        sh.write(row, 10, detail::score_vazio(r->d->af_score) ? std::string("—") : r->d->af_score,
                 f[9]);
        soma += r->valor;
        ++row;
    }
    t.total(row, {std::string("TOTAL"),
                  {},
                  {},
                  static_cast<std::int64_t>(fraud.size()),
                  round_decimal(soma, 2),
                  {},
                  {},
                  {},
                  {},
                  {}});
}

bool in_stock(const LegacyStockItem &s) {
    return !s.kit_unverified && s.qtd > 0 && s.qtd < UNLIMITED_QTY;
}

int stock_group(const LegacyStockItem &s) {
    if (s.kit_unverified)
        return 3;
    if (s.qtd == 0)
        return 2;
    if (in_stock(s))
        return 0;
    return 1;
}

void stock_sheet(Context &cx, const std::vector<LegacyStockItem> &stock) {
    std::int64_t com = 0, sem = 0, kits = 0;
    for (const LegacyStockItem &s : stock) {
        if (s.kit_unverified)
            ++kits;
        else if (s.qtd == 0)
            ++sem;
        else if (in_stock(s))
            ++com;
    }
    Sheet sh = cx.book.add_sheet("Estoque Completo");
    std::string title = cx.client + "  |  Estoque Completo  |  " + cx.stamp + "  |  " +
                        std::to_string(com) + " com estoque  |  " + std::to_string(sem) +
                        " sem estoque";
    if (kits > 0)
        title += "  |  " + std::to_string(kits) + " kits nao verificados";
    _titulo(sh, title, 10);
    _legenda(sh, 2,
             "Numeros exatos via API do " + cx.platform +
                 "  |  CRITICO=1un  |  Alerta=2-5  |  Baixo=6-10  |  OK=+10  |  Kits: estoque "
                 "calculado pelos componentes",
             10);
    Table t(sh,
            {{"#", 6},
             {"SKU ID", 10},
             {"Referencia", 18},
             {"Nome do Produto", 44, HAlign::esquerda},
             {"Variacao", 26, HAlign::esquerda},
             {"Categoria", 20, HAlign::esquerda},
             {"Preco (R$)", 16, HAlign::centro, true},
             {"Preco De (R$)", 16, HAlign::centro, true},
             {"Qtd Real", 14},
             {"Status", 12}},
            3);

    auto idx = sorted_indexes(stock, [](const LegacyStockItem &a, const LegacyStockItem &b) {
        int ga = stock_group(a), gb = stock_group(b);
        if (ga != gb)
            return ga < gb;
        return a.qtd < b.qtd;
    });
    int row = t.first_data_row();
    std::int64_t n = 0;
    for (std::size_t i : idx) {
        const LegacyStockItem &s = stock[i];
        std::string_view fill = cor_qtd(s.qtd, s.kit_unverified);
        const auto &f = t.row_formats(fill);
        lxw_format *qtd_fmt = f[8];
        lxw_format *status_fmt = f[9];
        if (!s.kit_unverified) {
            std::string_view cor = s.qtd == 0                                ? "999999"
                                   : s.qtd == 1                              ? "CC0000"
                                   : (s.qtd >= 2 && s.qtd <= 5) || s.qtd < 0 ? "AA4400"
                                                                             : "000000";
            qtd_fmt = t.cell_format(9, fill, _fn(s.qtd > 0, cor));
            if (s.qtd == 1)
                status_fmt = t.cell_format(10, fill, _fn(true, "CC0000"));
        } else {
            status_fmt = t.cell_format(10, fill, _fn(false, "2255AA", 10, true));
        }
        sh.height(row, 13);
        sh.write(row, 1, ++n, f[0]);
        sh.write(row, 2, s.sku_id, f[1]);
        sh.write(row, 3, s.referencia, f[2]);
        sh.write(row, 4, s.nome, f[3]);
        sh.write(row, 5, s.variacao, f[4]);
        sh.write(row, 6, s.categoria, f[5]);
        sh.write(row, 7, s.preco, f[6]);
        sh.write(row, 8, s.preco_de, f[7]);
        sh.write(row, 9, s.qtd, qtd_fmt);
        sh.write(row, 10, std::string(status_est(s.qtd, s.kit_unverified)), status_fmt);
        ++row;
    }
}

} // namespace

std::string build_excel(const std::string &client_name, const std::vector<LegacyOrder> &orders,
                        const LegacyDetails &utms, const std::vector<LegacyStockItem> &stock,
                        const std::string &date_from, const std::string &date_to,
                        const std::string &platform_label, const Clock &clock) {
    Workbook book;
    _selar_autoria(book);
    Context cx{book,
               client_name,
               platform_label.empty() ? std::string("Loja") : platform_label,
               data_periodo(date_from),
               data_periodo(date_to),
               carimbo_brt(clock)};

    std::vector<OrderRow> rows;
    rows.reserve(orders.size());
    for (const LegacyOrder &o : orders) {
        const LegacyDetail *d = &detail::detalhe(utms, o.orderId);
        rows.push_back({&o, d, canal_vtex(d->s, d->m), valor_pedido(o)});
    }

    orders_sheet(cx, rows);
    lost_sheet(cx, rows);
    fraud_sheet(cx, rows);
    stock_sheet(cx, stock);
    return book.finish();
}

} // namespace morvelta::reports

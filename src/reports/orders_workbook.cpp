#include "common/numero_br.h"
#include "common/rounding.h"
#include "domain/estoque.h"
#include "reports/detail/common.h"
#include "reports/detail/order_sheets.h"
#include "reports/order_reports.h"
#include "reports/vocabulary.h"

namespace morvelta::reports {

namespace {

using detail::Campo;
using detail::PedidoLinha;
using detail::sorted_indexes;
using detail::valor_pedido;

struct Context {
    Workbook &book;
    const std::string &client;
    std::string platform;
    std::string from, to; // shown as dd/mm/yyyy
    std::string stamp;
};

void orders_sheet(Context &cx, const std::vector<LegacyOrder> &orders,
                  const std::vector<PedidoLinha> &rows) {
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

    const detail::Faturamento fat = detail::apurar_faturamento(orders);
    auto idx = sorted_indexes(rows, [](const PedidoLinha &a, const PedidoLinha &b) {
        return a.o->creationDate > b.o->creationDate;
    });
    int row = t.first_data_row();
    for (std::size_t i : idx) {
        const PedidoLinha &r = rows[i];
        std::string_view fill = r.o->status == "invoiced"   ? COR_POSITIVO
                                : r.o->status == "canceled" ? COR_NEGATIVO
                                                            : cor_faixa(row);
        t.row(row, fill, 14)
            .cell(r.o->orderId)
            .cell(dt_brt(r.o->creationDate))
            .cell(r.o->clientName)
            .cell(r.o->totalItems)
            .cell(round_decimal(r.valor, 2))
            .cell(r.o->paymentNames)
            .cell(status_pt(r.o->status))
            .cell(std::string(r.canal), canal_cor(r.canal))
            .cell(r.d->s)
            .cell(r.d->m)
            .cell(r.d->c)
            .cell(r.d->motivo_perda);
        ++row;
    }

    const auto n = static_cast<std::int64_t>(rows.size());
    const std::int64_t n_fat = fat.pedidos_faturados;
    const auto n_can = static_cast<std::int64_t>(fat.cancelados.size());
    t.total(row, {std::string("TOTAL"), n, n_fat, n_can, round_decimal(fat.receita, 2)});
    lxw_format *resumo =
        sh.format({_fl(COR_TITULO), _fn(true, COR_BRANCO), _al(HAlign::esquerda), {}});
    sh.merge(row, 6, 12,
             "Faturados: " + inteiro_br(n_fat) + "  |  Cancelados: " + inteiro_br(n_can) +
                 "  |  Outros: " + inteiro_br(n - n_fat - n_can),
             resumo);
}

const detail::OrderSheetLayout LOST_LAYOUT{
    {{{"ID Pedido", 24}, Campo::pedido},
     {{"Data (BRT)", 18}, Campo::data},
     {{"Cliente", 26, HAlign::esquerda}, Campo::cliente},
     {{"Valor (R$)", 16, HAlign::centro, true}, Campo::valor},
     {{"Status", 16}, Campo::status},
     {{"Motivo da Perda", 44, HAlign::esquerda}, Campo::motivo},
     {{"Canal", 22}, Campo::canal}},
    2};

const detail::OrderSheetLayout FRAUD_LAYOUT{
    {{{"ID Pedido", 24}, Campo::pedido},
     {{"Data (BRT)", 18}, Campo::data},
     {{"Cliente", 26, HAlign::esquerda}, Campo::cliente},
     {{"Email", 36, HAlign::esquerda}, Campo::email},
     {{"Valor (R$)", 16, HAlign::centro, true}, Campo::valor},
     {{"Status", 16}, Campo::status},
     {{"Sinais", 8}, Campo::sinais},
     {{"Detalhes da Fraude / Suspeita", 55, HAlign::esquerda}, Campo::fraude_tipo},
     {{"Status Antifraude", 16}, Campo::af_status},
     {{"Score", 12}, Campo::score}},
    4};

const detail::FraudSheetStyle FRAUD_STYLE{
    "Sinais: antifraudData, riskData, pagamentos negados, carding (3+ tentativas), "
    "motivo de cancelamento, openTextField, statusTrack",
    "  |  Vermelho intenso = 3+ sinais", true};

bool in_stock(const LegacyStockItem &s) {
    return !s.kit_unverified && !s.estoque_nao_lido && s.qtd > 0 && s.qtd < UNLIMITED_QTY;
}

int stock_group(const LegacyStockItem &s) {
    if (s.estoque_nao_lido)
        return 4;
    if (s.kit_unverified)
        return 3;
    if (s.qtd == 0)
        return 2;
    if (in_stock(s))
        return 0;
    return 1;
}

/// The colour of a stock quantity's text: grey for none, red for one, orange for a few or a
/// negative count, black otherwise.
std::string_view cor_texto_qtd(std::int64_t qtd) {
    if (qtd == 0)
        return COR_TEXTO_ZERADO;
    if (qtd == 1)
        return COR_TEXTO_CRITICO;
    if ((qtd >= 2 && qtd <= 5) || qtd < 0)
        return COR_TEXTO_ALERTA;
    return COR_PRETO;
}

void stock_sheet(Context &cx, const std::vector<LegacyStockItem> &stock) {
    std::int64_t com = 0, sem = 0, kits = 0, nao_lidos = 0;
    for (const LegacyStockItem &s : stock) {
        if (s.estoque_nao_lido)
            ++nao_lidos;
        else if (s.kit_unverified)
            ++kits;
        else if (s.qtd == 0)
            ++sem;
        else if (in_stock(s))
            ++com;
    }
    Sheet sh = cx.book.add_sheet("Estoque Completo");
    std::string title = cx.client + "  |  Estoque Completo  |  " + cx.stamp + "  |  " +
                        inteiro_br(com) + " com estoque  |  " + inteiro_br(sem) + " sem estoque";
    if (kits > 0)
        title += "  |  " + inteiro_br(kits) + " kits nao verificados";
    if (nao_lidos > 0)
        title += "  |  " + inteiro_br(nao_lidos) + " sem leitura de estoque";
    _titulo(sh, title, 10);
    std::string legenda = "Numeros exatos via API do " + cx.platform +
                          "  |  CRITICO=1un  |  Alerta=2-5  |  Baixo=6-10  |  OK=+10  |  Kits: "
                          "estoque calculado pelos componentes";
    if (nao_lidos > 0)
        legenda += "  |  Estoque nao lido: a plataforma nao respondeu o estoque destes SKUs "
                   "(nao quer dizer zero)";
    _legenda(sh, 2, legenda, 10);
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
        std::string_view fill = domain::cor_qtd(s.qtd, s.kit_unverified || s.estoque_nao_lido);
        RowWriter w = t.row(row, fill, 13);
        w.cell(++n)
            .cell(s.sku_id)
            .cell(s.referencia)
            .cell(s.nome)
            .cell(s.variacao)
            .cell(s.categoria)
            .cell(s.preco)
            .cell(s.preco_de);
        const std::string status(domain::status_est(s.qtd, s.kit_unverified));
        if (s.estoque_nao_lido) {
            // no number was read: the quantity stays empty rather than a 0 that reads as
            // sold out
            w.cell(std::string("\u2014"))
                .cell(std::string("Estoque nao lido"), _fn(true, COR_TEXTO_KIT, 10, true));
        } else if (s.kit_unverified) {
            w.cell(s.qtd).cell(status, _fn(false, COR_TEXTO_KIT, 10, true));
        } else {
            w.cell(s.qtd, _fn(s.qtd > 0, cor_texto_qtd(s.qtd)));
            if (s.qtd == 1)
                w.cell(status, _fn(true, COR_TEXTO_CRITICO));
            else
                w.cell(status);
        }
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

    std::vector<PedidoLinha> rows;
    rows.reserve(orders.size());
    for (const LegacyOrder &o : orders) {
        const LegacyDetail *d = &detail::detalhe(utms, o.orderId);
        rows.push_back({&o, d, &o.clientName, canal_vtex(d->s, d->m), valor_pedido(o)});
    }

    const detail::SheetHeading heading{client_name, cx.from, cx.to};
    orders_sheet(cx, orders, rows);
    detail::lost_orders_sheet(book, heading, rows, LOST_LAYOUT);
    detail::fraud_sheet(book, heading, rows, FRAUD_LAYOUT, FRAUD_STYLE);
    stock_sheet(cx, stock);
    return book.finish();
}

} // namespace morvelta::reports

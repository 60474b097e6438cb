/*
 * Writes a one-sheet summary of a batch, with a row per client in the order given and a total row.
 * apurar derives a client's figures from its orders, details and stock, and the main loop writes
 * them and adds them to the totals in the same pass. A failed client gets a row with its error and
 * adds nothing to the figures. Both kinds of row and the total row must fill the sixteen columns
 * of COLUNAS in order. Stock that was not read is kept apart from a count of zero all the way to
 * the total.
 */
#include "common/rounding.h"
#include "reports/detail/order_sheets.h"
#include "reports/resumo_lote.h"

#include <cstdint>

namespace morvelta::reports {

namespace {

/// What one client's report adds up to.
struct Figuras {
    std::int64_t pedidos = 0, faturados = 0, perdidos = 0, fraudes = 0;
    std::int64_t centavos_faturados = 0, centavos_perdidos = 0;
    std::optional<std::int64_t> sem_estoque; // nothing where the stock was not read
};

// `l.orders` must not be null; the caller tests it first. Without details the order and invoice
// figures still stand, while lost orders and fraud stay 0.
Figuras apurar(const LinhaResumoLote &l) {
    Figuras f;
    const detail::Faturamento fat = detail::apurar_faturamento(*l.orders);
    f.pedidos = static_cast<std::int64_t>(l.orders->size());
    f.faturados = fat.pedidos_faturados;
    f.centavos_faturados = fat.centavos;
    for (const LegacyOrder &o : *l.orders) {
        // An order without a detail is passed over only for the lost and fraud counts; it is
        // already in `pedidos`.
        const LegacyDetail *d = l.details ? l.details->find(o.orderId) : nullptr;
        if (!d)
            continue;
        // the same orders the workbook's "Pedidos Perdidos" and "Fraudes e Suspeitas" list
        if (!d->motivo_perda.empty()) {
            ++f.perdidos;
            f.centavos_perdidos += o.totalValue;
        }
        // Independent of the test above: an order with a loss reason and the fraud flag counts in
        // both figures.
        if (d->is_fraude)
            ++f.fraudes;
    }
    if (l.stock) {
        // as the stock sheet counts "sem estoque": read, not a kit, zero units
        std::int64_t n = 0;
        for (const LegacyStockItem &s : *l.stock)
            if (!s.estoque_nao_lido && !s.kit_unverified && s.qtd == 0)
                ++n;
        // Set even when n is 0, so a stock that was read without shortages shows 0 and an unread
        // one shows NAO_LIDO.
        f.sem_estoque = n;
    }
    return f;
}

const std::vector<Column> COLUNAS{
    {"Cliente", 28, HAlign::esquerda},
    {"Plataforma", 13},
    {"Situacao", 12},
    {"Pedidos", 10},
    {"Faturados", 10},
    {"Receita Faturada (R$)", 18, HAlign::direita, true},
    {"Pedidos Perdidos", 11},
    {"Valor Perdido (R$)", 16, HAlign::direita, true},
    {"Fraudes e Suspeitas", 12},
    {"SKUs sem Estoque", 11},
    {"Pedidos na Plataforma", 12},
    {"Pedidos Lidos", 10},
    {"Falhas de Detalhe", 10},
    {"Falhas de E-mail", 10},
    {"Falhas de Estoque", 10},
    {"Erro", 60, HAlign::esquerda},
};

constexpr std::string_view NAO_LIDO = "nao lido";

} // namespace

std::string build_resumo_lote_excel(const std::string &relatorio, const std::string &periodo,
                                    const std::vector<LinhaResumoLote> &linhas,
                                    const std::string &nota, const Clock &clock) {
    Workbook book;
    _selar_autoria(book);
    book.set_properties("Resumo do Lote", "Gerado pelo sistema Morvelta", "Quendral");
    const int width = static_cast<int>(COLUNAS.size());

    // The same test as `ok` in the loop below, negated. The two must agree, or the legend and
    // total row would contradict the rows. A client without orders counts as failed even when its
    // error text is empty.
    std::size_t falhas = 0;
    for (const LinhaResumoLote &l : linhas)
        if (!l.erro.empty() || !l.orders)
            ++falhas;

    Sheet sh = book.add_sheet("Resumo");
    _titulo(sh,
            "Resumo do Lote  |  " + relatorio + "  |  " + periodo + "  |  " + carimbo_brt(clock) +
                "  |  " + std::string(MARCA_AUTOR),
            width);
    std::string legenda = std::to_string(linhas.size()) + " clientes  |  " +
                          std::to_string(linhas.size() - falhas) + " concluidos  |  " +
                          std::to_string(falhas) +
                          " com erro  |  SKUs sem estoque: so onde o estoque foi lido";
    if (!nota.empty())
        legenda += "  |  " + nota;
    _legenda(sh, 2, legenda, width);

    Figuras total;
    std::int64_t total_sem_estoque = 0, total_plataforma = 0, lidos = 0, f_det = 0, f_em = 0,
                 f_est = 0;
    // Tells a stock total of 0 from a batch in which no client's stock was read.
    bool algum_estoque = false;
    {
        Table t(sh, COLUNAS, 3);
        int row = t.first_data_row();
        for (const LinhaResumoLote &l : linhas) {
            const bool ok = l.erro.empty() && l.orders;
            RowWriter w = t.row(row, ok ? cor_faixa(row) : COR_NEGATIVO, 15);
            w.cell(l.cliente).cell(l.plataforma);
            if (!ok) {
                // Client, platform and status are three cells; twelve blanks then put the error in
                // column sixteen. A new column needs this number raised as well.
                w.cell(std::string("Erro"), _fn(true, COR_DESTAQUE)).blank(12).cell(l.erro);
                ++row;
                continue;
            }
            const Figuras f = apurar(l);
            w.cell(std::string("Concluido"))
                .cell(f.pedidos)
                .cell(f.faturados)
                .cell(round_decimal(from_cents(f.centavos_faturados), 2))
                .cell(f.perdidos)
                .cell(round_decimal(from_cents(f.centavos_perdidos), 2))
                .cell(f.fraudes, f.fraudes > 0 ? _fn(true, COR_DESTAQUE) : _fn());
            if (f.sem_estoque)
                w.cell(*f.sem_estoque);
            else
                w.cell(std::string(NAO_LIDO), _fn(false, COR_LEGENDA_TEXTO, 10, true));
            // An unknown platform total shows a dash, not a 0 that would read as no orders.
            if (l.cobertura.total_plataforma)
                w.cell(*l.cobertura.total_plataforma);
            else
                w.cell(std::string("—"));
            w.cell(l.cobertura.lidos)
                .cell(l.cobertura.falhas_detalhes)
                .cell(l.cobertura.falhas_emails)
                .cell(l.stock ? Cell{l.cobertura.falhas_estoque} : Cell{std::string(NAO_LIDO)})
                .cell(std::string());
            // Reached only by clients whose report was made, since a failed one has already left
            // the loop. Revenue is added in cents and converted in the total row.
            total.pedidos += f.pedidos;
            total.faturados += f.faturados;
            total.centavos_faturados += f.centavos_faturados;
            total.perdidos += f.perdidos;
            total.centavos_perdidos += f.centavos_perdidos;
            total.fraudes += f.fraudes;
            if (f.sem_estoque) {
                algum_estoque = true;
                total_sem_estoque += *f.sem_estoque;
                f_est += l.cobertura.falhas_estoque;
            }
            // An unknown total adds 0, so the sum covers only the clients that have one: 100,
            // unknown and 50 give 150.
            total_plataforma += l.cobertura.total_plataforma.value_or(0);
            lidos += l.cobertura.lidos;
            f_det += l.cobertura.falhas_detalhes;
            f_em += l.cobertura.falhas_emails;
            ++row;
        }
        const Cell estoque = algum_estoque ? Cell{total_sem_estoque} : Cell{std::string(NAO_LIDO)};
        const Cell falhas_estoque = algum_estoque ? Cell{f_est} : Cell{std::string(NAO_LIDO)};
        // With 5 clients of which 2 failed, the third cell reads "3 de 5" and the last "2 clientes
        // com erro"; without failures the last is empty.
        t.total(row,
                {std::string("TOTAL"), std::string(),
                 std::to_string(linhas.size() - falhas) + " de " + std::to_string(linhas.size()),
                 total.pedidos, total.faturados,
                 round_decimal(from_cents(total.centavos_faturados), 2), total.perdidos,
                 round_decimal(from_cents(total.centavos_perdidos), 2), total.fraudes, estoque,
                 total_plataforma, lidos, f_det, f_em, falhas_estoque,
                 falhas == 1  ? std::string("1 cliente com erro")
                 : falhas > 1 ? std::to_string(falhas) + " clientes com erro"
                              : std::string()});
    }
    return book.finish();
}

} // namespace morvelta::reports

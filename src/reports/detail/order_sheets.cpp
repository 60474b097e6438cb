#include "reports/detail/order_sheets.h"

#include "common/numero_br.h"
#include "common/rounding.h"
#include "reports/detail/common.h"
#include "reports/vocabulary.h"

#include <algorithm>
#include <utf8proc.h>

namespace morvelta::reports::detail {

namespace {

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

const std::string TRACO = "—";

std::vector<Column> columns_of(const OrderSheetLayout &layout) {
    std::vector<Column> out;
    out.reserve(layout.columns.size());
    for (const OrderColumn &c : layout.columns)
        out.push_back(c.column);
    return out;
}

/// Writes the cells of `r` under `layout`'s columns; `forte` draws the signals in dark red.
void write_order(RowWriter &w, const OrderSheetLayout &layout, const PedidoLinha &r, bool forte) {
    const LegacyDetail &d = *r.d;
    for (const OrderColumn &c : layout.columns) {
        switch (c.campo) {
        case Campo::pedido:
            w.cell(r.o->orderId);
            break;
        case Campo::data:
            w.cell(dt_brt(r.o->creationDate));
            break;
        case Campo::user_id:
            w.cell(d.user_id);
            break;
        case Campo::email:
            w.cell(d.email);
            break;
        case Campo::cliente:
            w.cell(*r.nome);
            break;
        case Campo::valor:
            w.cell(round_decimal(r.valor, 2));
            break;
        case Campo::status:
            w.cell(status_pt(r.o->status));
            break;
        case Campo::motivo:
            w.cell(d.motivo_perda);
            break;
        case Campo::canal:
            w.cell(std::string(r.canal));
            break;
        case Campo::sinais:
            if (forte)
                w.cell(d.sinais_count, _fn(true, COR_DESTAQUE));
            else
                w.cell(d.sinais_count);
            break;
        case Campo::fraude_tipo:
            w.cell(d.fraude_tipo);
            break;
        case Campo::af_status:
            w.cell(d.af_status.empty() ? TRACO : upper(d.af_status));
            break;
        case Campo::af_provedor:
            w.cell(d.af_provider.empty() ? TRACO : d.af_provider);
            break;
        case Campo::score:
            w.cell(score_vazio(d.af_score) ? TRACO : d.af_score);
            break;
        }
    }
}

/// The total row: "TOTAL", the number of orders under `count_col`, their sum under the money
/// column.
void write_total(Table &t, int row, const OrderSheetLayout &layout, std::size_t n, double soma) {
    std::vector<Cell> values(layout.columns.size());
    values[0] = std::string("TOTAL");
    values[static_cast<std::size_t>(layout.count_col - 1)] = static_cast<std::int64_t>(n);
    for (std::size_t i = 0; i < layout.columns.size(); ++i)
        if (layout.columns[i].campo == Campo::valor)
            values[i] = round_decimal(soma, 2);
    t.total(row, values);
}

bool newer(const PedidoLinha *a, const PedidoLinha *b) {
    return a->o->creationDate > b->o->creationDate;
}

} // namespace

void lost_orders_sheet(Workbook &book, const SheetHeading &h, const std::vector<PedidoLinha> &rows,
                       const OrderSheetLayout &layout) {
    std::vector<const PedidoLinha *> lost;
    for (const PedidoLinha &r : rows)
        if (!r.d->motivo_perda.empty())
            lost.push_back(&r);
    std::stable_sort(lost.begin(), lost.end(), newer);

    Sheet sh = book.add_sheet("Pedidos Perdidos");
    const int width = static_cast<int>(layout.columns.size());
    _titulo(sh,
            h.client + "  |  Pedidos Perdidos (Cancelados / Nao Aprovados)  |  " + h.from + " a " +
                h.to + "  |  " + inteiro_br(static_cast<std::int64_t>(lost.size())) + " pedidos",
            width);
    Table t(sh, columns_of(layout), 2);
    int row = t.first_data_row();
    std::int64_t soma = 0; // cents
    for (const PedidoLinha *r : lost) {
        RowWriter w = t.row(row, cor_faixa(row), 14);
        write_order(w, layout, *r, false);
        soma += r->o->totalValue;
        ++row;
    }
    write_total(t, row, layout, lost.size(), from_cents(soma));
}

void fraud_sheet(Workbook &book, const SheetHeading &h, const std::vector<PedidoLinha> &rows,
                 const OrderSheetLayout &layout, const FraudSheetStyle &style) {
    std::vector<const PedidoLinha *> fraud;
    for (const PedidoLinha &r : rows)
        if (r.d->is_fraude)
            fraud.push_back(&r);
    if (style.por_sinais)
        std::stable_sort(fraud.begin(), fraud.end(),
                         [](const PedidoLinha *a, const PedidoLinha *b) {
                             if (a->d->sinais_count != b->d->sinais_count)
                                 return a->d->sinais_count > b->d->sinais_count;
                             return a->o->creationDate < b->o->creationDate;
                         });
    else
        std::stable_sort(fraud.begin(), fraud.end(), newer);

    Sheet sh = book.add_sheet("Fraudes e Suspeitas");
    const int width = static_cast<int>(layout.columns.size());
    _titulo(sh,
            h.client + "  |  Fraudes e Suspeitas  |  " + h.from + " a " + h.to + "  |  " +
                inteiro_br(static_cast<std::int64_t>(fraud.size())) + " ocorrencias" +
                std::string(style.fim_titulo),
            width);
    _legenda(sh, 2, std::string(style.legenda), width, false, COR_AVISO, COR_AVISO_TEXTO);
    Table t(sh, columns_of(layout), 3, COR_FRAUDE_CABECALHO);
    int row = t.first_data_row();
    std::int64_t soma = 0; // cents
    for (const PedidoLinha *r : fraud) {
        const bool forte = style.por_sinais && r->d->sinais_count >= 3;
        std::string_view fill =
            forte ? COR_FRAUDE_FORTE : (row % 2 == 0 ? COR_NEGATIVO : COR_FRAUDE_IMPAR);
        RowWriter w = t.row(row, fill, 15);
        write_order(w, layout, *r, forte);
        soma += r->o->totalValue;
        ++row;
    }
    write_total(t, row, layout, fraud.size(), from_cents(soma));
}

Faturamento apurar_faturamento(const std::vector<LegacyOrder> &orders) {
    Faturamento f;
    for (const LegacyOrder &o : orders) {
        if (o.status == "invoiced")
            f.faturados.insert(o.orderId);
        else if (o.status == "canceled")
            f.cancelados.insert(o.orderId);
    }
    for (const LegacyOrder &o : orders)
        if (f.faturado(o.orderId)) {
            ++f.pedidos_faturados;
            f.centavos += o.totalValue;
        }
    f.receita = from_cents(f.centavos);
    return f;
}

} // namespace morvelta::reports::detail

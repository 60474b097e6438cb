#pragma once
// The sheets and the tally that several order workbooks share: "Pedidos Perdidos" and
// "Fraudes e Suspeitas" (the orders and the purchases-by-customer workbooks, each with its own
// columns) and the invoiced tally (the orders sheet and the comparison).

#include "model/records.h"
#include "reports/style.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morvelta::reports::detail {

/// An order as the order sheets show it.
struct PedidoLinha {
    const LegacyOrder *o;
    const LegacyDetail *d;   // an empty one when the order has no entry
    const std::string *nome; // the customer's name as the workbook shows it
    std::string_view canal;  // the traffic channel, where the workbook shows it
    double valor;            // reais
};

/// What a column of a shared order sheet shows of an order.
enum class Campo {
    pedido,      // order id
    data,        // creation date in BRT
    user_id,     // customer id
    email,       // customer e-mail
    cliente,     // `PedidoLinha::nome`
    valor,       // value in reais, two decimals (the sheet's money column)
    status,      // Portuguese status word
    motivo,      // loss reason
    canal,       // traffic channel
    sinais,      // number of fraud signals
    fraude_tipo, // fraud details
    af_status,   // antifraud status, upper case, "—" when none
    af_provedor, // antifraud provider, "—" when none
    score,       // antifraud score, "—" when empty or zero
};

struct OrderColumn {
    Column column;
    Campo campo;
};

/// The layout of a shared order sheet in one workbook: its columns and the column of the total
/// row that holds the number of orders (the money column holds their sum).
struct OrderSheetLayout {
    std::vector<OrderColumn> columns;
    int count_col;
};

/// The client and the period (dd/mm/yyyy) that titles show.
struct SheetHeading {
    const std::string &client;
    const std::string &from, &to;
};

/// "Pedidos Perdidos": the orders of `rows` with a loss reason, newest first.
void lost_orders_sheet(Workbook &book, const SheetHeading &h, const std::vector<PedidoLinha> &rows,
                       const OrderSheetLayout &layout);

/// How a workbook's "Fraudes e Suspeitas" differs: its legend, the end of its title and whether
/// orders go by signals (most first, then oldest, rows of 3+ signals in strong red) instead of
/// newest first.
struct FraudSheetStyle {
    std::string_view legenda;
    std::string_view fim_titulo;
    bool por_sinais;
};

/// "Fraudes e Suspeitas": the orders of `rows` marked as fraud.
void fraud_sheet(Workbook &book, const SheetHeading &h, const std::vector<PedidoLinha> &rows,
                 const OrderSheetLayout &layout, const FraudSheetStyle &style);

/// The invoiced tally of an order list: the ids invoiced and the ids canceled (an id counts
/// once), and the entries whose id is invoiced (every entry counts) with their value, summed in
/// cents (`centavos`) and given in reais (`receita`).
struct Faturamento {
    std::unordered_set<std::string> faturados, cancelados;
    std::int64_t pedidos_faturados = 0;
    std::int64_t centavos = 0;
    double receita = 0;
    bool faturado(const std::string &id) const { return faturados.count(id) != 0; }
    bool cancelado(const std::string &id) const { return cancelados.count(id) != 0; }
};
Faturamento apurar_faturamento(const std::vector<LegacyOrder> &orders);

} // namespace morvelta::reports::detail

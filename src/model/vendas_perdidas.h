#pragma once
// What the stock-out result adds from the client's stock history and from where its numbers
// came: the sales estimated lost on the days each product was out of stock, the SKUs to
// restock first, and the provenance of the stock, the traffic and the orders. Field names are
// the keys the system writes (model/stock_out_json.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvelta {

/// One row of the change-only stock history as the stock-out job hands it to the analysis: the
/// SKU's quantity from `data` ("YYYY-MM-DD") until the SKU's next row.
struct HistoricoEstoqueLinha {
    std::string sku_id;
    std::string data;
    std::int64_t quantidade = 0;
};

/// A product at risk with what its stock history says about the traffic period.
struct VendaPerdidaProduto {
    std::string produto;
    std::string categoria;
    std::string caminho;
    std::string referencia;
    std::string situacao;
    double cliques = 0;
    std::int64_t skus = 0;               // counted SKUs of the product
    std::int64_t skus_com_historico = 0; // of those, the ones the history covers in the period
    /// Mean over the covered SKUs of their days at 0 in the period; nothing when none is covered.
    std::optional<double> dias_sem_estoque;
    /// Mean over the covered SKUs of (days at 0 ÷ days covered), a fraction from 0 to 1.
    std::optional<double> pct_periodo;
    /// cliques × pct_periodo × receita por sessao, in reais; nothing when not computed.
    std::optional<double> valor_estimado;
};

/// The lost-sales estimate. `estado` says how far it got: "sem_historico" (the client has no
/// stock history), "sem_periodo" (the traffic period is unknown), "fora_do_periodo" (the history
/// begins after the traffic period), "sem_receita" (days known, no revenue per session) or
/// "calculado".
struct VendasPerdidas {
    std::string estado = "sem_historico";
    std::optional<std::string> periodo_df; // the traffic period, "YYYY-MM-DD"
    std::optional<std::string> periodo_dt;
    std::int64_t dias_periodo = 0;
    std::int64_t dias_cobertos = 0; // days of the period from the client's first history row
    /// "ga_organico" (GA's organic search revenue ÷ its sessions), "pedidos" (the orders
    /// period's invoiced revenue ÷ the sessions read) or empty.
    std::string fonte_receita;
    double receita_base = 0;
    double sessoes_base = 0;
    std::optional<double> receita_por_sessao;
    std::optional<double> total_estimado; // reais; present only when "calculado"
    std::string metodo;                   // the method in one line, with the figures used
    /// Why nothing or only part was computed, in words (empty when all is well).
    std::string aviso;
    std::vector<VendaPerdidaProduto> produtos; // largest estimate (or share of days) first
};

/// One SKU to restock: a counted SKU at or below the low-stock limit of a product at risk.
struct ReposicaoItem {
    std::string sku_id;
    std::string referencia;
    std::string nome;
    std::string variacao;
    std::string caminho;
    std::int64_t qtd_atual = 0;
    std::optional<std::int64_t> dias_sem_estoque; // in the traffic period, when the history knows
    double cliques = 0;                           // clicks of the product's page
    double cliques_risco = 0;                     // this SKU's part of the page's clicks at risk
    std::optional<double> valor_estimado;         // this SKU's part of the product's estimate
};

/// The restock list, most urgent first, and its headline sentence.
struct Reposicao {
    std::string frase;
    std::vector<ReposicaoItem> itens;
};

/// Where the numbers of the analysis came from.
struct OrigemDados {
    std::string estoque_lido_em;                // ISO 8601 in BRT
    std::string fonte_busca;                    // "arquivo" or "google"
    std::string fonte_ga;                       // "arquivo" or "google"
    std::optional<std::string> periodo_trafego; // display text, day/month/year
    /// A warning in words when the traffic and orders periods do not overlap (else empty).
    std::string aviso_periodos;
};

} // namespace morvelta

#include "agendamento/historico.h"

#include "agendamento/agendamento.h"
#include "common/brt.h"
#include "common/numero_br.h"
#include "common/text.h"
#include "domain/estoque.h"
#include "reports/style.h"
#include "store/db.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace morvelta::agendamento {

using namespace reports;

namespace {

store::Connection conectar() { return store::Connection(_db_path()); }

RunRecord execucao(store::Statement &st) {
    RunRecord r;
    r["id"] = st.integer("id");
    r["cliente_id"] = st.integer("cliente_id");
    r["executado_em"] = st.text("executado_em");
    r["status"] = st.text("status");
    r["mensagem"] = st.text("mensagem");
    r["skus_processados"] = st.integer("skus_processados");
    r["skus_alterados"] = st.integer("skus_alterados");
    r["cliente_nome"] = st.text("cliente_nome");
    return r;
}

/// The title and legend rows of both workbooks.
void cabecalho(Sheet &sh, const std::string &titulo, const std::string &legenda, int n,
               double altura_legenda, bool quebra) {
    _titulo(sh, titulo, n, 13);
    _legenda(sh, 2, legenda, n, quebra);
    if (altura_legenda > 0)
        sh.height(2, altura_legenda);
}

/// "YYYY-MM-DD" as "DD/MM/YY".
std::string data_curta(const std::string &ymd) {
    if (ymd.size() != 10)
        return ymd;
    return ymd.substr(8, 2) + "/" + ymd.substr(5, 2) + "/" + ymd.substr(2, 2);
}

} // namespace

std::string carimbo_brt() {
    const auto l = agora_brt(_agora());
    const auto day = std::chrono::floor<std::chrono::days>(l);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(l - day)};
    char out[32];
    std::snprintf(out, sizeof out, "%02u/%02u/%04d %02d:%02d", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
    return out;
}

// ---- Run log ---------------------------------------------------------------------------------

void registrar_execucao(std::int64_t cliente_id, const std::string &status,
                        const std::string &mensagem, std::int64_t skus_processados,
                        std::int64_t skus_alterados) {
    store::Connection conn = conectar();
    store::Transaction tx(conn);
    conn.run("INSERT INTO agendamento_execucoes (cliente_id, executado_em, status, mensagem, "
             "skus_processados, skus_alterados) VALUES (?, ?, ?, ?, ?, ?)",
             cliente_id, iso_brt(_agora()), status, mensagem, skus_processados, skus_alterados);
    tx.commit();
}

std::vector<RunRecord> listar_execucoes(std::optional<std::int64_t> cliente_id, int limit) {
    store::Connection conn = conectar();
    std::string sql = "SELECT e.*, c.nome AS cliente_nome FROM agendamento_execucoes e "
                      "JOIN clientes c ON c.id = e.cliente_id ";
    if (cliente_id)
        sql += "WHERE e.cliente_id = :cid ";
    sql += "ORDER BY e.id DESC LIMIT :limit";
    auto st = conn.prepare(sql);
    if (cliente_id)
        st.bind(":cid", *cliente_id);
    st.bind(":limit", limit);
    std::vector<RunRecord> out;
    while (st.step())
        out.push_back(execucao(st));
    return out;
}

// ---- Change-only history ---------------------------------------------------------------------

bool tem_historico(std::int64_t cliente_id) {
    store::Connection conn = conectar();
    auto st = conn.prepare("SELECT 1 FROM estoque_historico WHERE cliente_id = ? LIMIT 1");
    st.bind(1, cliente_id);
    return st.step();
}

std::vector<HistoricoEstoqueLinha>
historico_do_periodo(std::int64_t cliente_id, const std::string &de, const std::string &ate) {
    store::Connection conn = conectar();
    // The last row before the period comes from the UNIQUE (cliente_id, sku_id, data) index.
    auto st =
        conn.prepare("SELECT h.sku_id, h.data, h.quantidade FROM estoque_historico h "
                     "WHERE h.cliente_id = ?1 AND h.data <= ?3 AND (h.data >= ?2 OR h.data = "
                     "(SELECT MAX(p.data) FROM estoque_historico p WHERE p.cliente_id = ?1 AND "
                     "p.sku_id = h.sku_id AND p.data < ?2)) ORDER BY h.sku_id, h.data");
    st.bind(1, cliente_id);
    st.bind(2, de);
    st.bind(3, ate);
    std::vector<HistoricoEstoqueLinha> out;
    while (st.step())
        out.push_back({st.text(0), st.text(1), st.integer(2)});
    return out;
}

ResultadoHistorico gravar_historico(std::int64_t cliente_id,
                                    const std::vector<LegacyStockItem> &stock_legacy,
                                    const std::optional<std::string> &dia) {
    const std::string hoje = dia.value_or(hoje_brt(_agora()));
    store::Connection conn = conectar();
    // The changed rows land all over the two indexes; a cache that holds the pages they touch
    // keeps the transaction from spilling half-written pages to the file (about 32 MB).
    conn.exec("PRAGMA cache_size = -32768");

    // The last row of each SKU (largest id, whatever its date): the largest id per SKU comes
    // from the index on (cliente_id, sku_id, id) alone, then each row is read by its id.
    std::unordered_map<std::string, std::int64_t> ultima;
    {
        auto st = conn.prepare("SELECT sku_id, quantidade FROM estoque_historico WHERE id IN "
                               "(SELECT MAX(id) FROM estoque_historico WHERE cliente_id = ? "
                               "GROUP BY sku_id)");
        st.bind(1, cliente_id);
        while (st.step())
            ultima.emplace(st.text(0), st.integer(1));
    }

    ResultadoHistorico r;
    r.total = static_cast<std::int64_t>(stock_legacy.size());
    std::vector<std::pair<std::string, const LegacyStockItem *>> linhas;
    for (const LegacyStockItem &it : stock_legacy) {
        std::string sku = trim(it.sku_id);
        // a unit whose stock the platform did not serve keeps its last recorded quantity: its
        // 0 is no count, and a row would read as a stock-out and then a replenishment
        if (sku.empty() || it.estoque_nao_lido)
            continue;
        auto found = ultima.find(sku);
        if (found != ultima.end() && found->second == it.qtd)
            continue;
        linhas.emplace_back(std::move(sku), &it);
    }
    if (!linhas.empty()) {
        store::Transaction tx(conn);
        auto st = conn.prepare("INSERT OR REPLACE INTO estoque_historico (cliente_id, sku_id, "
                               "data, quantidade, nome, categoria, referencia, variacao, ean) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const auto &[sku, it] : linhas) {
            st.bind_all(cliente_id, sku, hoje, it->qtd, it->nome, it->categoria, it->referencia,
                        it->variacao, it->ean);
            st.run();
            st.reset();
        }
        tx.commit();
    }
    r.alterados = static_cast<std::int64_t>(linhas.size());
    return r;
}

// ---- Snapshot workbook -----------------------------------------------------------------------

std::string montar_excel_estoque(const std::string &client_name,
                                 const std::vector<LegacyStockItem> &stock_legacy,
                                 const std::string &platform_label) {
    Workbook book;
    _selar_autoria(book);
    Sheet sh = book.add_sheet("Estoque");

    std::int64_t com = 0, sem = 0, nao_lidos = 0;
    for (const LegacyStockItem &it : stock_legacy) {
        if (it.estoque_nao_lido)
            ++nao_lidos;
        else if (it.qtd > 0)
            ++com;
        else if (it.qtd == 0)
            ++sem;
    }
    std::string titulo = client_name + "  |  Snapshot de Estoque (agendado)  |  " + carimbo_brt() +
                         "  |  " + inteiro_br(com) + " com estoque  |  " + inteiro_br(sem) +
                         " sem estoque";
    if (nao_lidos > 0)
        titulo += "  |  " + inteiro_br(nao_lidos) + " sem leitura de estoque";
    cabecalho(sh, titulo,
              "Numeros exatos via API do " + platform_label +
                  "  |  Snapshot de um instante -- o historico de mudanca fica em Agendamentos > "
                  "ver evolucao",
              10, 0, false);

    constexpr HAlign C = HAlign::centro, E = HAlign::esquerda;
    Table t(sh,
            {{"#", 6, C},
             {"SKU ID", 10, C},
             {"Referencia", 18, C},
             {"Nome do Produto", 44, E},
             {"Variacao", 26, E},
             {"Categoria", 20, E},
             {"Preco (R$)", 16, C, true},
             {"Preco De (R$)", 16, C, true},
             {"Qtd Real", 14, C},
             {"Status", 16, C}},
            3, "1A2A45", 22);

    std::vector<const LegacyStockItem *> itens;
    for (const LegacyStockItem &it : stock_legacy)
        itens.push_back(&it);
    std::stable_sort(itens.begin(), itens.end(), [](const auto *a, const auto *b) {
        return std::tie(a->categoria, a->nome) < std::tie(b->categoria, b->nome);
    });
    int row = 4;
    std::int64_t n = 1;
    for (const LegacyStockItem *it : itens) {
        RowWriter w =
            t.row(row, domain::cor_qtd(it->qtd, it->kit_unverified || it->estoque_nao_lido), 13);
        w.cell(n++)
            .cell(it->sku_id)
            .cell(it->referencia)
            .cell(it->nome)
            .cell(it->variacao)
            .cell(it->categoria)
            .cell(it->preco)
            .cell(it->preco_de);
        if (it->estoque_nao_lido) // no number was read: no 0 that reads as sold out
            w.cell(std::string("\u2014")).cell(std::string("Estoque nao lido"));
        else
            w.cell(it->qtd).cell(std::string(domain::status_est(it->qtd, it->kit_unverified)));
        ++row;
    }
    return book.finish();
}

// ---- History workbook ------------------------------------------------------------------------

namespace {

struct SkuHistorico {
    std::string sku_id, nome, categoria, referencia, variacao, ean;
    std::vector<std::pair<int, std::int64_t>> pontos; // (date column, quantity), by date
};

void ultimo_nao_vazio(std::string &campo, std::string valor) {
    if (!valor.empty())
        campo = std::move(valor);
}

} // namespace

std::string montar_relatorio_historico(std::int64_t cliente_id, const std::string &client_name) {
    store::Connection conn = conectar();
    std::vector<std::string> datas;
    std::unordered_map<std::string, int> coluna;
    {
        auto st = conn.prepare(
            "SELECT DISTINCT data FROM estoque_historico WHERE cliente_id = ? ORDER BY data");
        st.bind(1, cliente_id);
        while (st.step()) {
            coluna.emplace(st.text(0), static_cast<int>(datas.size()));
            datas.push_back(st.text(0));
        }
    }
    if (datas.empty())
        throw AgendamentoError("sem_historico",
                               "Ainda nao ha historico de estoque gravado pra este cliente.");

    std::vector<SkuHistorico> skus;
    {
        auto st = conn.prepare("SELECT sku_id, data, quantidade, nome, categoria, referencia, "
                               "variacao, ean FROM estoque_historico WHERE cliente_id = ? "
                               "ORDER BY sku_id, data");
        st.bind(1, cliente_id);
        while (st.step()) {
            std::string sku = st.text(0);
            if (skus.empty() || skus.back().sku_id != sku)
                skus.push_back({std::move(sku), {}, {}, {}, {}, {}, {}});
            SkuHistorico &s = skus.back();
            s.pontos.emplace_back(coluna.at(st.text(1)), st.integer(2));
            ultimo_nao_vazio(s.nome, st.text(3));
            ultimo_nao_vazio(s.categoria, st.text(4));
            ultimo_nao_vazio(s.referencia, st.text(5));
            ultimo_nao_vazio(s.variacao, st.text(6));
            ultimo_nao_vazio(s.ean, st.text(7));
        }
    }
    std::stable_sort(skus.begin(), skus.end(), [](const SkuHistorico &a, const SkuHistorico &b) {
        return std::tie(a.categoria, a.nome) < std::tie(b.categoria, b.nome);
    });

    Workbook book;
    _selar_autoria(book);
    Sheet sh = book.add_sheet("Historico");
    const int n_datas = static_cast<int>(datas.size());
    const int n = 6 + n_datas;
    // widths first: the title and legend rows wrap over them
    std::vector<double> larguras{10, 16, 18, 34, 20, 20};
    larguras.resize(static_cast<std::size_t>(n), 9);
    W(sh, larguras);
    // printed as the order workbooks are: landscape, one page wide, the header on every page
    sh.print_landscape_one_page_wide(3);
    cabecalho(sh,
              client_name + "  |  Evolucao de Estoque  |  " +
                  inteiro_br(static_cast<std::int64_t>(skus.size())) + " SKUs  |  " +
                  inteiro_br(n_datas) + " execucoes  |  gerado em " + carimbo_brt(),
              "Uma coluna por execucao registrada (nao por dia de calendario). Celula vermelha = "
              "sem estoque nessa execucao  |  Celula laranja = queda parcial (caiu em relacao a "
              "execucao anterior, mas nao chegou a zerar)  |  Celula verde = reposicao (veio de "
              "zero na execucao anterior)  |  Celula em branco = o produto ainda nao tinha sido "
              "observado ate essa execucao.",
              n, 28, true);

    std::vector<Cell> titulos{std::string("ID"),       std::string("SKU"),
                              std::string("EAN"),      std::string("Produto"),
                              std::string("Variacao"), std::string("Categoria")};
    for (const std::string &d : datas)
        titulos.emplace_back(data_curta(d));
    _hdr(sh, 3, titulos, "1A2A45", 22);
    sh.freeze(4, 7);

    const Alignment centro = _al(HAlign::centro, VAlign::centro);
    lxw_format *f_id = sh.format({std::nullopt, std::nullopt, centro, {}});
    lxw_format *f_texto =
        sh.format({std::nullopt, std::nullopt, _al(HAlign::esquerda, VAlign::centro), {}});
    // A date cell: no fill, out of stock, replenished from zero, partial drop.
    lxw_format *f_valor = f_id;
    lxw_format *f_zero = sh.format({_fl(domain::COR_CRITICO), std::nullopt, centro, {}});
    lxw_format *f_reposto = sh.format({_fl(COR_POSITIVO), std::nullopt, centro, {}});
    lxw_format *f_queda = sh.format({_fl("FFE0B2"), std::nullopt, centro, {}});

    int row = 4;
    for (const SkuHistorico &s : skus) {
        sh.height(row, 13);
        sh.write(row, 1, s.sku_id, f_id);
        sh.write(row, 2, s.referencia, f_texto);
        sh.write(row, 3, s.ean, f_texto);
        sh.write(row, 4, s.nome, f_texto);
        sh.write(row, 5, s.variacao, f_texto);
        sh.write(row, 6, s.categoria, f_texto);
        // Forward fill from the SKU's first point; colours compare with the previous column.
        std::size_t p = 0;
        std::optional<std::int64_t> atual;
        for (int c = 0; c < n_datas; ++c) {
            const std::optional<std::int64_t> anterior = atual;
            if (p < s.pontos.size() && s.pontos[p].first == c)
                atual = s.pontos[p++].second;
            if (!atual)
                continue;
            lxw_format *f = f_valor;
            if (*atual == 0)
                f = f_zero;
            else if (anterior && *anterior == 0)
                f = f_reposto;
            else if (anterior && *anterior > *atual)
                f = f_queda;
            sh.write(row, 7 + c, *atual, f);
        }
        ++row;
    }
    return book.finish();
}

} // namespace morvelta::agendamento

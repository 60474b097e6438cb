/*
 * Joins the stock list with page demand from Search Console and Analytics to show which visited
 * pages lead to products or categories out of stock. `analisar_ruptura` drives it: stock is
 * grouped by page path and classified, categories are counted, demand is summed per path, and one
 * walk over the pages makes product lines, category lines or unmatched entries, which are then
 * ranked and totalled. The steps are tied by pointers and positions rather than copies: groups
 * point at stock items, demand points at search rows, and a category match is a position in the
 * category index. The inputs must therefore stay alive, and those containers unchanged, until the
 * result is built.
 */
#include "ruptura/analise.h"

#include "common/dates.h"
#include "common/rounding.h"
#include "common/text.h"
#include "domain/caminho.h"
#include "domain/estoque.h"
#include "reports/style.h"
#include "ruptura/detail/analise_passos.h"
#include "ruptura/detail/indice_plano.h"
#include "ruptura/leitores.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_map>

namespace morvelta::ruptura {

namespace {

constexpr std::size_t MAX_NAO_ENCONTRADOS = 300;
// The least share of a category's words that the page path must contain: 2 of 3 words (0.67) is
// enough, 1 of 2 (0.5) is not.
constexpr double PONTUACAO_MINIMA = 0.6;
// Shares of a category's SKUs without stock. Both limits are inclusive: 2 of 10 is already
// moderate and 4 of 10 already high.
constexpr double RUPTURA_ALTA = 0.4;
constexpr double RUPTURA_MODERADA = 0.2;

const std::string SEM_NOME = "(sem nome)";
const std::string SEM_CATEGORIA = "(sem categoria)";

// An empty whole gives 0 instead of a division by zero, so the percentages of an empty report stay
// finite.
double fracao(double parte, double todo) { return todo == 0 ? 0.0 : parte / todo; }

/// The demand of one page path, summed over its rows.
struct Demanda {
    double cliques = 0;
    double impressoes = 0;
    double sessoes = 0;
    double usuarios = 0;
    double soma_posicoes = 0;
    // Counts the rows that carried a position, not all rows; it is the divisor of the mean.
    std::int64_t posicoes = 0;
    // Not owned: it points into the `SearchConsoleData` given to `demanda_por_pagina`, which must
    // outlive this record.
    const std::string *url_original = nullptr; // first Search Console address of the path
};

/// The pages of the demand, in the order they are first met, each with its summed demand. The
/// paths are copied into one buffer as they are first met, so walking the pages reads memory
/// in order, and the index is a flat table (`IndicePlano`).
class DemandaPorPagina {
  public:
    std::size_t size() const { return m_paginas.size(); }
    // The view points into `m_textos`, so adding a page may invalidate it if the buffer has to
    // grow.
    std::string_view caminho(std::size_t i) const {
        return std::string_view(m_textos).substr(m_paginas[i].inicio, m_paginas[i].tamanho);
    }
    const Demanda &demanda(std::size_t i) const { return m_paginas[i].demanda; }

    void reservar(std::size_t paginas, std::size_t bytes) {
        m_paginas.reserve(paginas);
        m_indice.reservar(paginas);
        m_textos.reserve(bytes);
    }

    // Offers the next free position to the index. Getting that same position back means the path
    // is new, because known pages have smaller ones. The reference returned holds until a later
    // insertion makes `m_paginas` grow.
    Demanda &operator[](std::string_view caminho) {
        const auto nova = static_cast<std::uint32_t>(m_paginas.size());
        const std::uint32_t i = m_indice.achar_ou_inserir(
            caminho, nova, [this](std::uint32_t k) { return this->caminho(k); });
        if (i == nova) {
            // The start offset is the buffer's length before the append, so the record has to be
            // made first.
            m_paginas.push_back({m_textos.size(), caminho.size(), {}});
            m_textos.append(caminho);
        }
        return m_paginas[i].demanda;
    }

  private:
    struct Pagina {
        // Kept as offsets, not views, so they stay right when the text buffer moves.
        std::size_t inicio, tamanho; // of its path in m_textos
        Demanda demanda;
    };
    std::string m_textos;
    std::vector<Pagina> m_paginas;
    detail::IndicePlano m_indice;
};

DemandaPorPagina demanda_por_pagina(const SearchConsoleData &busca,
                                    const AnalyticsData &analytics) {
    DemandaPorPagina paginas;
    // Upper bounds: a path found in several rows or in both sources is counted each time here but
    // stored once.
    std::size_t bytes = 0;
    for (const SearchConsoleRow &r : busca.linhas)
        bytes += r.caminho.size();
    for (const AnalyticsPageRow &r : analytics.por_pagina)
        bytes += r.caminho.size();
    paginas.reservar(busca.linhas.size() + analytics.por_pagina.size(), bytes);
    for (const SearchConsoleRow &r : busca.linhas) {
        Demanda &d = paginas[r.caminho];
        d.cliques += r.cliques;
        d.impressoes += r.impressoes;
        // A position of 0 means none was given and stays out of the mean: 0, 4 and 6 average to 5,
        // not 3.33.
        if (r.posicao != 0) {
            d.soma_posicoes += r.posicao;
            ++d.posicoes;
        }
        // the reader keeps the address of a path's first row only
        if (!d.url_original && !r.url_original.empty())
            d.url_original = &r.url_original;
    }
    // Runs after the search rows, so pages known from Analytics alone come last in page order, the
    // order that later settles ties in the ranking.
    for (const AnalyticsPageRow &r : analytics.por_pagina) {
        Demanda &d = paginas[r.caminho];
        d.sessoes += r.sessoes;
        d.usuarios += r.usuarios;
    }
    return paginas;
}

StockOutLine linha_de_demanda(const Demanda &d) {
    StockOutLine l;
    l.cliques = d.cliques;
    l.impressoes = d.impressoes;
    l.sessoes = d.sessoes;
    l.usuarios = d.usuarios;
    // Without a position the field keeps its default, and the division by zero is avoided.
    if (d.posicoes > 0)
        l.posicao_media = round_decimal(d.soma_posicoes / static_cast<double>(d.posicoes), 1);
    return l;
}

StockOutLine linha_de_produto(std::string_view caminho, const ProductStockClass &c,
                              const Demanda &d) {
    StockOutLine l = linha_de_demanda(d);
    l.produto = c.produto;
    l.categoria = c.categoria;
    l.caminho = std::string(caminho);
    l.referencia = c.referencia;
    l.variacoes_total = c.variacoes_total;
    l.variacoes_zeradas = c.variacoes_zeradas;
    l.qtd_minima = c.qtd_minima;
    l.situacao = c.situacao;
    l.nivel_risco = c.nivel_risco;
    l.pct_sem_estoque = c.pct_sem_estoque;
    l.tipo = "Produto";
    // Clicks weighted by the share of variations out of stock: 100 clicks with 1 of 4 at zero
    // gives 25. A product that is merely low has share 0, so it carries no clicks at risk and
    // ranks below the lines that have some.
    l.cliques_risco = l.cliques * l.pct_sem_estoque;
    return l;
}

/// The category line of a listing page, or nothing when its category's share without stock
/// is below the moderate level.
std::optional<StockOutLine> linha_de_categoria(std::string_view caminho,
                                               const std::string &categoria,
                                               const CategoryRollupRow &c, const Demanda &d) {
    const double total = c.sku_total == 0 ? 1.0 : static_cast<double>(c.sku_total);
    const double pct = static_cast<double>(c.sem_estoque) / total;
    if (pct < RUPTURA_MODERADA)
        return std::nullopt;
    StockOutLine l = linha_de_demanda(d);
    if (pct >= RUPTURA_ALTA) {
        l.situacao = "Categoria com ruptura alta";
        l.nivel_risco = "Alto";
    } else {
        l.situacao = "Categoria com ruptura moderada";
        l.nivel_risco = "Medio";
    }
    // A category has no product, so its name fills both columns.
    l.produto = categoria;
    l.categoria = categoria;
    l.caminho = std::string(caminho);
    l.variacoes_total = c.sku_total == 0 ? 1 : c.sku_total;
    l.variacoes_zeradas = c.sem_estoque;
    l.pct_sem_estoque = pct;
    l.tipo = "Categoria";
    l.cliques_risco = l.cliques * pct;
    return l;
}

/// Puts `itens` in the order `std::stable_sort` gives them with "the larger `chave` first",
/// keeping the first `quantos`. The keys are sorted with the items' positions, which settle
/// ties as a stable sort does, and each item is then moved once: a sort of the records
/// themselves moves every record at every merge pass.
template <class T, class F>
void ordenar_decrescente(std::vector<T> &itens, F chave,
                         std::size_t quantos = std::numeric_limits<std::size_t>::max()) {
    using Chave = decltype(chave(itens.front()));
    // The `decltype` above does not evaluate `front()`, so an empty vector is fine.
    std::vector<std::pair<Chave, std::size_t>> ordem;
    ordem.reserve(itens.size());
    for (std::size_t i = 0; i < itens.size(); ++i)
        ordem.emplace_back(chave(itens[i]), i);
    // Uses `<` alone, so numbers and tuples both work as keys. Keys 5, 9, 5 give the positions 1,
    // 0, 2: the largest first, then the equal ones as they stood.
    const auto antes = [](const auto &a, const auto &b) {
        if (b.first < a.first || a.first < b.first)
            return b.first < a.first;
        return a.second < b.second;
    };
    // With a limit, just the first `quantos` are put in order, and the rest are cut off before any
    // item is moved.
    if (quantos < ordem.size()) {
        std::partial_sort(ordem.begin(), ordem.begin() + static_cast<std::ptrdiff_t>(quantos),
                          ordem.end(), antes);
        ordem.resize(quantos);
    } else {
        std::sort(ordem.begin(), ordem.end(), antes);
    }
    std::vector<T> ordenados;
    ordenados.reserve(ordem.size());
    // Each position occurs once in `ordem`, so no item is moved from twice. Items beyond the limit
    // are dropped when `itens` is replaced.
    for (const auto &[c, i] : ordem)
        ordenados.push_back(std::move(itens[i]));
    itens = std::move(ordenados);
}

// Product pages count users as demand and listing pages do not: a page with users but no clicks,
// impressions or sessions can give a product line but not a category line.
bool sem_demanda(const Demanda &d, bool contar_usuarios) {
    return d.cliques <= 0 && d.impressoes <= 0 && d.sessoes <= 0 &&
           (!contar_usuarios || d.usuarios <= 0);
}

} // namespace

// ---- Grouping and classification -------------------------------------------------------------

GruposPorCaminho agrupar_estoque_por_produto(const std::vector<LegacyStockItem> &estoque) {
    GruposPorCaminho grupos;
    // There are never more groups than items, so with this reserve the groups never move and
    // a pointer to one stays valid.
    grupos.reserve(estoque.size());
    // The SKUs of a product share its address: each address is normalised once, and its group
    // (null when it names no product page) is remembered by the address as written.
    std::unordered_map<std::string_view, GrupoProduto *> grupo_do_endereco;
    for (const LegacyStockItem &item : estoque) {
        // The null entry is stored before the address is examined, so the `continue` below leaves
        // it as "no product page" and later items with the same address are skipped without
        // normalising again. The key views the item's own text.
        auto [conhecido, novo] = grupo_do_endereco.try_emplace(item.url, nullptr);
        if (novo) {
            const std::string caminho = domain::normalizar_caminho(item.url);
            if (caminho.empty() || !domain::eh_pagina_de_produto(caminho))
                continue;
            // The size tells whether the lookup created the group. Different addresses can
            // normalise to one path, and then the first item met gives the name and category.
            const std::size_t antes = grupos.size();
            GrupoProduto &g = grupos[caminho];
            if (grupos.size() != antes) {
                g.nome = item.nome;
                g.categoria = item.categoria;
            }
            conhecido->second = &g;
        }
        // Stores the address of the caller's item, so `estoque` must not change or go away while
        // the groups are in use.
        if (conhecido->second)
            conhecido->second->itens.push_back(&item);
    }
    return grupos;
}

OrderedMap<std::string, ProductStockClass> classificar_produtos(const GruposPorCaminho &grupos,
                                                                std::int64_t limite) {
    OrderedMap<std::string, ProductStockClass> classes;
    classes.reserve(grupos.size());
    std::vector<std::string> refs;
    for (const auto &[caminho, g] : grupos) {
        ProductStockClass c;
        // Starts at the largest value so that the first counted item sets the minimum. A product
        // without counted items is skipped below, so this start value does not reach a result.
        c.qtd_minima = std::numeric_limits<std::int64_t>::max();
        refs.clear();
        for (const LegacyStockItem *item : g.itens) {
            // The same filter as in `indice_categorias`, so products and categories agree on which
            // SKUs count.
            if (!sku_contado(*item))
                continue;
            ++c.variacoes_total;
            if (item->qtd == 0)
                ++c.variacoes_zeradas;
            c.qtd_minima = std::min(c.qtd_minima, item->qtd);
            if (!item->referencia.empty())
                refs.push_back(item->referencia);
        }
        // Comes before the division by `variacoes_total`, which would otherwise be 0.
        if (c.variacoes_total == 0)
            continue;
        // Sorted and without repeats, then cut to three: B, A, B, D, C becomes "A, B, C, ...".
        std::sort(refs.begin(), refs.end());
        refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
        for (std::size_t i = 0; i < refs.size() && i < 3; ++i)
            c.referencia += (i ? ", " : "") + refs[i];
        if (refs.size() > 3)
            c.referencia += ", ...";

        c.produto = g.nome.empty() ? SEM_NOME : g.nome;
        c.categoria = g.categoria.empty() ? SEM_CATEGORIA : g.categoria;
        c.caminho = caminho;
        c.pct_sem_estoque =
            static_cast<double>(c.variacoes_zeradas) / static_cast<double>(c.variacoes_total);
        // The order of the tests matters: low stock is considered only when no variation is at
        // zero. With `limite` 5, quantities 0 and 0 are total, 0 and 8 partial, 3 and 8 low, 6 and
        // 8 healthy. `analisar_ruptura` compares these texts literally, so a change here must be
        // made there too.
        if (c.variacoes_zeradas == c.variacoes_total) {
            c.situacao = "Ruptura total";
            c.nivel_risco = "Alto";
        } else if (c.variacoes_zeradas > 0) {
            c.situacao = "Ruptura parcial";
            c.nivel_risco = "Medio";
        } else if (c.qtd_minima <= limite) {
            c.situacao = "Estoque baixo";
            c.nivel_risco = "Medio";
        } else {
            c.situacao = "Estoque saudavel";
        }
        classes.insert_or_assign(caminho, std::move(c));
    }
    return classes;
}

// ---- Categories ------------------------------------------------------------------------------

IndiceCategorias indice_categorias(const std::vector<LegacyStockItem> &estoque) {
    IndiceCategorias indice;
    for (const LegacyStockItem &item : estoque) {
        if (!sku_contado(item))
            continue;
        std::string nome = trim(item.categoria);
        // Blank names, including those of spaces alone, share one category. A category's position
        // in this index is what `analisar_ruptura` uses to get from a matched name back to its
        // counts.
        CategoryRollupRow &c = indice[nome.empty() ? SEM_CATEGORIA : nome];
        ++c.sku_total;
        // The bands of the workbook's quantity colours, one rule for both.
        const std::string_view banda = domain::status_est(item.qtd);
        // Each SKU lands in exactly one band, so the five counts add up to `sku_total`. A label
        // not listed here counts as ok.
        if (banda == "Sem estoque")
            ++c.sem_estoque;
        else if (banda == "CRITICO")
            ++c.critico;
        else if (banda == "Alerta")
            ++c.alerta;
        else if (banda == "Baixo")
            ++c.baixo;
        else
            ++c.ok;
    }
    return indice;
}

std::vector<CategoryRollupRow> rollup_categorias(const IndiceCategorias &indice) {
    std::vector<CategoryRollupRow> rows;
    rows.reserve(indice.size());
    for (const auto &[nome, c] : indice) {
        // Copies the counts; the name, which the index holds as its key, and the shares are filled
        // in on the copy.
        CategoryRollupRow &row = rows.emplace_back(c);
        const double total = c.sku_total == 0 ? 1.0 : static_cast<double>(c.sku_total);
        row.categoria = nome;
        row.pct_sem_estoque = static_cast<double>(c.sem_estoque) / total;
        // At risk means everything that is not ok, SKUs without stock included: 10 SKUs with 2 at
        // zero, 1 critical and 7 ok give 0.2 without stock and 0.3 at risk.
        row.pct_em_risco = static_cast<double>(c.sku_total - c.ok) / total;
    }
    // Stable, so categories with equal shares keep the order of the index.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        return a.pct_sem_estoque > b.pct_sem_estoque;
    });
    return rows;
}

namespace {

/// The words of `texto` by the rule of `_tokens`, as views into `texto_sem_acento`, which is
/// given the text without accents and in lower case. Both buffers keep their capacity from one
/// call to the next, so a caller that reuses them allocates nothing per text.
void palavras_de(std::string_view texto, std::string &texto_sem_acento,
                 std::vector<std::string_view> &palavras) {
    // Plain ASCII has no accents to remove, so the conversion is skipped for it.
    const bool ascii = std::all_of(texto.begin(), texto.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (ascii)
        texto_sem_acento.assign(texto);
    else
        texto_sem_acento = _sem_acento(texto);
    for (char &ch : texto_sem_acento)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    // The old views pointed into the buffer just rewritten, so they are dropped before new ones
    // are taken.
    palavras.clear();
    const std::string_view t = texto_sem_acento;
    std::size_t inicio = 0;
    // Runs one step past the end, where `letra` is false, so that a word reaching the end of the
    // text is closed too.
    for (std::size_t i = 0; i <= t.size(); ++i) {
        const bool letra =
            i < t.size() && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= '0' && t[i] <= '9'));
        if (letra)
            continue;
        // Words need at least three characters: "camisa-de-linho" gives "camisa" and "linho".
        if (i - inicio > 2)
            palavras.push_back(t.substr(inicio, i - inicio));
        inicio = i + 1;
    }
    // Without repeats a word counts once in the scoring, however often the text has it; `melhor`
    // relies on this.
    std::sort(palavras.begin(), palavras.end());
    palavras.erase(std::unique(palavras.begin(), palavras.end()), palavras.end());
}

} // namespace

std::vector<std::string> _tokens(std::string_view texto) {
    std::string texto_sem_acento;
    std::vector<std::string_view> palavras;
    palavras_de(texto, texto_sem_acento, palavras);
    // Copies the words, since the buffer the views point into ends with this call.
    return {palavras.begin(), palavras.end()};
}

PalavrasDeCategorias::PalavrasDeCategorias(const std::vector<std::string> &categorias)
    : m_categorias(categorias) {
    m_palavras.reserve(categorias.size());
    // Categories are added in order and their words are unique, so each word's list holds
    // ascending positions without repeats.
    for (std::size_t i = 0; i < categorias.size(); ++i) {
        m_palavras.push_back(_tokens(categorias[i]));
        for (const std::string &p : m_palavras.back())
            m_indice[p].push_back(static_cast<std::uint32_t>(i));
    }
}

const std::vector<std::uint32_t> *
PalavrasDeCategorias::com_palavra(std::string_view palavra) const {
    auto it = m_indice.find(palavra);
    return it == m_indice.end() ? nullptr : &it->second;
}

std::vector<std::string> palavras_do_caminho(std::string_view caminho) {
    // "/" is no letter or digit, so the words of the whole path are the union of the words of
    // its pieces; hyphens and underscores separate words the same way.
    return _tokens(caminho);
}

std::optional<std::string> _melhor_categoria(std::string_view caminho,
                                             const PalavrasDeCategorias &categorias) {
    const std::optional<std::size_t> i = categorias.melhor(caminho);
    if (!i)
        return std::nullopt;
    return categorias.nome(*i);
}

// Gives the position of the category whose words the path covers best, or nothing when none
// reaches the minimum score. Although const, it rewrites the object's buffers, so one object must
// not serve two threads at once.
std::optional<std::size_t> PalavrasDeCategorias::melhor(std::string_view caminho) const {
    const PalavrasDeCategorias &categorias = *this;
    // The words of the path (those of `palavras_do_caminho`) and the candidates go into
    // buffers kept from one page to the next: matching a page allocates nothing.
    std::string &texto = m_texto;
    std::vector<std::string_view> &palavras = m_palavras_da_pagina;
    std::vector<std::uint32_t> &candidatas = m_candidatas;
    palavras_de(caminho, texto, palavras);
    if (palavras.empty())
        return std::nullopt;
    // Every category that shares a word with the page, once per shared word.
    candidatas.clear();
    for (const std::string_view p : palavras)
        if (const auto *cats = categorias.com_palavra(p))
            candidatas.insert(candidatas.end(), cats->begin(), cats->end());
    // Brings the repeats of a category together, so the length of a run is the number of words it
    // shares with the page.
    std::sort(candidatas.begin(), candidatas.end());

    // Walking the candidates in index order with the scan's own rule (a higher score, or the
    // same score with more words in common, replaces the best) keeps the first of a full tie.
    std::optional<std::uint32_t> escolhida;
    double melhor_pontos = 0;
    std::size_t melhor_comuns = 0;
    for (std::size_t i = 0; i < candidatas.size();) {
        std::size_t j = i;
        while (j < candidatas.size() && candidatas[j] == candidatas[i])
            ++j;
        const std::uint32_t cat = candidatas[i];
        const std::size_t comuns = j - i;
        // The score is the share of the category's own words found in the path.
        // "/camisas/manga-curta" against "Camisas Manga Longa" gives 2 of 3, while a category
        // "Camisas" gets 1 of 1 and wins. The divisor is not 0, because a candidate has at least
        // the shared word.
        const double pontos =
            static_cast<double>(comuns) / static_cast<double>(categorias.palavras(cat).size());
        if (pontos >= PONTUACAO_MINIMA && (!escolhida || pontos > melhor_pontos ||
                                           (pontos == melhor_pontos && comuns > melhor_comuns))) {
            escolhida = cat;
            melhor_pontos = pontos;
            melhor_comuns = comuns;
        }
        i = j;
    }
    return escolhida;
}

// ---- Money ---------------------------------------------------------------------------------

void calcular_financeiro(const std::vector<LegacyOrder> *pedidos, const LegacyDetails *detalhes,
                         StockOutSummary &resumo) {
    // Without orders, null or empty, the flag is false and the totals below are still written, as
    // zeros.
    resumo.tem_dados_financeiros = pedidos && !pedidos->empty();
    std::int64_t perdidos = 0, falta_estoque = 0;
    // Summed as whole cents and converted once at the end, so no rounding error builds up over
    // many orders.
    std::int64_t perdido_c = 0, faturado_c = 0, falta_c = 0; // cents
    if (pedidos) {
        for (const LegacyOrder &o : *pedidos) {
            // Independent of the loss test below: an invoiced order that also has a loss reason
            // adds to both sums.
            if (o.status == "invoiced")
                faturado_c += o.totalValue;
            // An order counts as lost when its details give a reason; without details no order is
            // lost.
            const LegacyDetail *d = detalhes ? detalhes->find(o.orderId) : nullptr;
            if (!d || d->motivo_perda.empty())
                continue;
            ++perdidos;
            perdido_c += o.totalValue;
            // Found anywhere in the reason, in any letter case, so a longer sentence with these
            // words counts as well.
            if (ascii_lower(d->motivo_perda).find("falta de estoque") != std::string::npos) {
                ++falta_estoque;
                falta_c += o.totalValue;
            }
        }
    }
    resumo.pedidos_perdidos = perdidos;
    resumo.pedidos_perdidos_falta_estoque = falta_estoque;
    const double perdido = from_cents(perdido_c), faturado = from_cents(faturado_c);
    resumo.valor_perdido = perdido;
    resumo.receita_faturada = faturado;
    resumo.pct_perdidos_falta_estoque =
        fracao(static_cast<double>(falta_estoque), static_cast<double>(perdidos));
    // The whole is lost plus invoiced, not invoiced alone: 200 lost and 800 invoiced give 0.2.
    resumo.pct_perdido_vs_faturado = fracao(perdido, perdido + faturado);
    resumo.valor_perdido_falta_estoque = from_cents(falta_c);
    resumo.pct_valor_perdido_falta_estoque =
        fracao(static_cast<double>(falta_c), static_cast<double>(perdido_c));
}

std::optional<std::string> periodo_pedidos(const std::optional<std::string> &df,
                                           const std::optional<std::string> &dt) {
    // Both ends must be valid ISO days; with one missing or malformed there is no period at all,
    // not half of one.
    if (!df || !dt || !is_iso_day(*df) || !is_iso_day(*dt))
        return std::nullopt;
    return reports::data_periodo(*df) + " a " + reports::data_periodo(*dt);
}

// ---- The analysis --------------------------------------------------------------------------

StockOutResult analisar_ruptura(const std::vector<LegacyStockItem> &estoque,
                                const SearchConsoleData &busca, const AnalyticsData &analytics,
                                std::int64_t limite, const PedidosDoPeriodo &pedidos,
                                const std::string &avisa_me) {
    const auto classes = classificar_produtos(agrupar_estoque_por_produto(estoque), limite);
    const IndiceCategorias indice = indice_categorias(estoque);
    // Listed in the order of the index, so the position `melhor` returns is also the position in
    // `indice`.
    std::vector<std::string> nomes;
    nomes.reserve(indice.size());
    for (const auto &[nome, c] : indice)
        nomes.push_back(nome);
    const PalavrasDeCategorias palavras(nomes);
    const auto paginas = demanda_por_pagina(busca, analytics);

    // The product pages looked up by path in a flat index over the classes' own keys.
    detail::IndicePlano indice_classes;
    indice_classes.reservar(classes.size());
    // Turns a position back into its key, which lets the flat index compare paths without copying
    // them. `classes` must not change from here on, or the positions would name other products.
    const auto classe_de = [&classes](std::uint32_t i) {
        return std::string_view((classes.begin() + static_cast<std::ptrdiff_t>(i))->first);
    };
    for (std::uint32_t i = 0; i < classes.size(); ++i)
        indice_classes.achar_ou_inserir(classe_de(i), i, classe_de);

    StockOutResult r;
    StockOutSummary &s = r.resumo;
    // Kept apart until the product lines have been counted, then appended to them.
    std::vector<StockOutLine> categorias;
    // Unmatched product pages by position: only the most clicked become records.
    std::vector<std::uint32_t> nao_encontradas;
    for (std::size_t i = 0; i < paginas.size(); ++i) {
        const std::string_view caminho = paginas.caminho(i);
        const Demanda &d = paginas.demanda(i);
        // Other pages may still be category listings, matched by the words of their path. Those
        // without demand, a matching category or enough stock-out leave no trace in the result.
        if (!domain::eh_pagina_de_produto(caminho)) {
            if (sem_demanda(d, false))
                continue;
            const std::optional<std::size_t> cat = palavras.melhor(caminho);
            if (!cat)
                continue;
            const auto &[nome, contagem] = *(indice.begin() + static_cast<std::ptrdiff_t>(*cat));
            if (auto l = linha_de_categoria(caminho, nome, contagem, d))
                categorias.push_back(std::move(*l));
            continue;
        }
        const std::int64_t k = indice_classes.achar(caminho, classe_de);
        const ProductStockClass *c =
            k < 0 ? nullptr : &(classes.begin() + static_cast<std::ptrdiff_t>(k))->second;
        if (!c) {
            nao_encontradas.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        // Added before the healthy products are left out, as this total is the whole that
        // `pct_cliques_pdp_risco` is measured against.
        s.cliques_pdp_total += d.cliques;
        if (c->situacao == "Estoque saudavel")
            continue;
        // Takes the full clicks of any product that is not healthy, low stock included, unlike
        // `cliques_risco`, which weights them by the share out of stock.
        s.cliques_pdp_risco += d.cliques;
        if (sem_demanda(d, true))
            continue;
        r.linhas.push_back(linha_de_produto(caminho, *c, d));
    }

    // Counted before the category lines join `r.linhas`; after that the size would cover both
    // kinds.
    s.produtos_no_relatorio = static_cast<std::int64_t>(r.linhas.size());
    s.categorias_no_relatorio = static_cast<std::int64_t>(categorias.size());
    for (const StockOutLine &l : r.linhas) {
        s.ruptura_total += l.situacao == "Ruptura total";
        s.ruptura_parcial += l.situacao == "Ruptura parcial";
        s.estoque_baixo += l.situacao == "Estoque baixo";
    }
    r.linhas.reserve(r.linhas.size() + categorias.size());
    std::move(categorias.begin(), categorias.end(), std::back_inserter(r.linhas));
    // Most clicks at risk first, then most clicks, then most sessions; ties in page order.
    ordenar_decrescente(r.linhas, [](const StockOutLine &l) {
        return std::tuple(l.cliques_risco, l.cliques, l.sessoes);
    });
    // Sums over product and category lines alike, since they share the list by now.
    for (const StockOutLine &l : r.linhas)
        s.cliques_em_risco_total += l.cliques_risco;

    // Sorts positions instead of records, so the texts of pages beyond the limit are never built.
    ordenar_decrescente(
        nao_encontradas, [&paginas](std::uint32_t i) { return paginas.demanda(i).cliques; },
        MAX_NAO_ENCONTRADOS);
    r.nao_encontrados.reserve(nao_encontradas.size());
    for (const std::uint32_t i : nao_encontradas) {
        const Demanda &d = paginas.demanda(i);
        // Shows the address Search Console gave, or the bare path for a page without one, such as
        // a page known from Analytics alone.
        r.nao_encontrados.push_back(
            {d.url_original ? *d.url_original : std::string(paginas.caminho(i)), d.cliques,
             d.impressoes, d.sessoes});
    }
    s.paginas_nao_identificadas = static_cast<std::int64_t>(r.nao_encontrados.size());

    r.categorias_rollup = rollup_categorias(indice);

    s.avisa_me_status = avisa_me;
    s.catalogo_total_produtos = static_cast<std::int64_t>(classes.size());
    // Covers the whole classified catalogue, visited or not, while the counts above cover lines of
    // the report. `catalogo_avisame_ativo` takes products with at least one variation at zero, so
    // both total and partial stock-outs.
    for (const auto &[caminho, c] : classes) {
        s.catalogo_sem_estoque += c.situacao == "Ruptura total";
        s.catalogo_em_risco += c.situacao != "Estoque saudavel";
        s.catalogo_avisame_ativo += c.variacoes_zeradas > 0;
    }
    const auto total = static_cast<double>(s.catalogo_total_produtos);
    s.pct_catalogo_sem_estoque = fracao(static_cast<double>(s.catalogo_sem_estoque), total);
    s.pct_catalogo_em_risco = fracao(static_cast<double>(s.catalogo_em_risco), total);
    s.pct_catalogo_avisame_ativo = fracao(static_cast<double>(s.catalogo_avisame_ativo), total);
    s.pct_cliques_pdp_risco = fracao(s.cliques_pdp_risco, s.cliques_pdp_total);

    // Both pointers may be null; the financial part then stays at zero.
    calcular_financeiro(pedidos.pedidos, pedidos.detalhes, s);

    r.canais_ga = analytics.por_canal;
    r.periodo_busca = busca.periodo;
    r.periodo_ga = analytics.periodo;
    r.periodo_pedidos = periodo_pedidos(pedidos.df, pedidos.dt);
    // Warnings keep their source order, Search Console first and Analytics after.
    r.avisos = busca.avisos;
    r.avisos.insert(r.avisos.end(), analytics.avisos.begin(), analytics.avisos.end());
    return r;
}

} // namespace morvelta::ruptura

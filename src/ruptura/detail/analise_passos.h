#pragma once
// The steps of the stock-out analysis, each usable alone (the analysis runs them in this order).

#include "common/ordered_map.h"
#include "model/records.h"
#include "model/stock_out.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvelta::ruptura {

/// The stock items of one product page, in stock-list order; `nome` and `categoria` are those
/// of its first item. The items point into the stock list, which must outlive the group.
struct GrupoProduto {
    std::string nome;
    std::string categoria;
    std::vector<const LegacyStockItem *> itens;
};

/// Groups by normalised product-page path, in the order paths are first met.
using GruposPorCaminho = OrderedMap<std::string, GrupoProduto>;

/// The stock items grouped by the normalised path of their `url`; items whose path is empty or
/// not a product page are left out.
GruposPorCaminho agrupar_estoque_por_produto(const std::vector<LegacyStockItem> &estoque);

/// Whether a stock item takes part in the counts (neither unlimited, nor an unverified kit,
/// nor a unit whose stock the platform did not serve: their 0 is no count).
inline bool sku_contado(const LegacyStockItem &item) {
    return !item.unlimited && !item.kit_unverified && !item.estoque_nao_lido;
}

/// path -> the stock situation of every group with at least one counted SKU, in group order.
OrderedMap<std::string, ProductStockClass> classificar_produtos(const GruposPorCaminho &grupos,
                                                                std::int64_t limite);

/// category (trimmed, "(sem categoria)" when empty) -> the stock bands of its counted SKUs
/// (`sku_total` to `ok`), in order of first appearance. The name and the two shares are set by
/// `rollup_categorias`.
using IndiceCategorias = OrderedMap<std::string, CategoryRollupRow>;

IndiceCategorias indice_categorias(const std::vector<LegacyStockItem> &estoque);

/// Every category of the index, largest share without stock first (ties in index order).
std::vector<CategoryRollupRow> rollup_categorias(const IndiceCategorias &indice);

/// The words of `texto`: accents removed, lower case, runs of a-z and 0-9 longer than two
/// characters; sorted, each once.
std::vector<std::string> _tokens(std::string_view texto);

/// The word sets of the categories, in index order, with an index from each word to the
/// categories that hold it, so matching a page costs its own words only.
class PalavrasDeCategorias {
  public:
    explicit PalavrasDeCategorias(const std::vector<std::string> &categorias);
    std::size_t size() const { return m_categorias.size(); }
    const std::string &nome(std::size_t i) const { return m_categorias[i]; }
    const std::vector<std::string> &palavras(std::size_t i) const { return m_palavras[i]; }
    /// The categories (positions in index order) that hold `palavra`, ascending.
    const std::vector<std::uint32_t> *com_palavra(std::string_view palavra) const;
    /// The position of the category `_melhor_categoria` gives for `caminho`, or nothing. Uses
    /// the object's own buffers: one thread at a time.
    std::optional<std::size_t> melhor(std::string_view caminho) const;

  private:
    std::vector<std::string> m_categorias;
    std::vector<std::vector<std::string>> m_palavras;
    // Looked up by views of a page's words, with no string made for the lookup.
    struct HashDePalavra {
        using is_transparent = void;
        std::size_t operator()(std::string_view p) const noexcept {
            return std::hash<std::string_view>{}(p);
        }
    };
    std::unordered_map<std::string, std::vector<std::uint32_t>, HashDePalavra, std::equal_to<>>
        m_indice;
    // `melhor`'s buffers, kept from one page to the next (a thread's own objects with a
    // destructor crash at the thread's end in the Windows build, so they live here).
    mutable std::string m_texto;
    mutable std::vector<std::string_view> m_palavras_da_pagina;
    mutable std::vector<std::uint32_t> m_candidatas;
};

/// The words of a page path: the union of the words of its non-empty pieces.
std::vector<std::string> palavras_do_caminho(std::string_view caminho);

/// The category a listing page is about: among the categories whose words are found at least
/// 60% among the page's words, the highest share, then the most words in common, then the
/// first in index order. Nothing for a page without words or without such a category.
std::optional<std::string> _melhor_categoria(std::string_view caminho,
                                             const PalavrasDeCategorias &categorias);

/// The seven financial keys of `resumo` (`tem_dados_financeiros` to `pct_perdido_vs_faturado`):
/// lost orders (those whose detail has a loss reason), their value, the invoiced revenue and
/// the orders lost for lack of stock. No orders (or none given) gives all zeros. The other keys
/// are left as they are.
void calcular_financeiro(const std::vector<LegacyOrder> *pedidos, const LegacyDetails *detalhes,
                         StockOutSummary &resumo);

/// The orders period as "01/03/2024 a 31/03/2024"; nothing when a day is missing or is not a
/// "YYYY-MM-DD" calendar day.
std::optional<std::string> periodo_pedidos(const std::optional<std::string> &df,
                                           const std::optional<std::string> &dt);

} // namespace morvelta::ruptura

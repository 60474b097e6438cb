#pragma once
// Readers of the search-demand exports (Search Console and Google Analytics), as the tools
// produce them: CSV/TSV text or xlsx workbooks with several sheets, comment lines at the top and
// headers in Portuguese or English. Reading makes no network call and touches no stored data.

#include "common/errors.h"
#include "model/stock_out.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::ruptura {

/// A file that cannot be read as a workbook (not an xlsx, truncated, or past the size limits).
/// The message is Portuguese and names the file; the job ends "error" with it.
class LeituraError : public ExpectedError {
  public:
    explicit LeituraError(std::string mensagem)
        : ExpectedError("arquivo_invalido", std::move(mensagem), 400) {}
};

// ---- Tables of a file ----------------------------------------------------------------------

/// One cell of a table: a text (an empty cell is an empty text), a number or a boolean. A number
/// read from a text file keeps the text it was written as in `texto`.
struct Celula {
    enum class Tipo : unsigned char { Texto, Numero, Booleano };
    Tipo tipo = Tipo::Texto;
    double numero = 0; // the value of a number; 1 or 0 for a boolean
    std::string texto; // the text of a text cell, or how a number was written (may be empty)

    bool vazia() const { return tipo == Tipo::Texto && texto.empty(); }
};

using Linha = std::vector<Celula>;
using Tabela = std::vector<Linha>;

/// The tables of a file: one for a ".csv" or ".tsv" (by the name, any case), one per worksheet
/// in workbook order for anything else, read as an xlsx workbook (cached values of formulas).
/// Every row is held in memory: the readers stream instead. Throws `LeituraError`.
std::vector<Tabela> _ler_linhas_por_tabela(std::string_view bytes, const std::string &nome);

/// The period ("dd/mm/aaaa a dd/mm/aaaa") of the comment lines among the first 12 rows of
/// `tabela` (first cells only), or nothing when a start or an end date is missing.
std::optional<std::string> _achar_periodo_em_comentarios(std::span<const Linha> tabela);

// ---- Header synonyms ------------------------------------------------------------------------

using Sinonimos = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 15> AL_PAGINA = {
    "url",
    "page",
    "pages",
    "pagina",
    "paginas",
    "endereco",
    "page path",
    "top pages",
    "landing page",
    "caminho da pagina",
    "pagina de destino",
    "paginas principais",
    "principais paginas",
    "page path and screen class",
    "caminho da pagina e classe de tela"};
inline constexpr std::array<std::string_view, 2> AL_CLIQUES = {"cliques", "clicks"};
inline constexpr std::array<std::string_view, 2> AL_IMPRESSOES = {"impressoes", "impressions"};
inline constexpr std::array<std::string_view, 1> AL_CTR = {"ctr"};
inline constexpr std::array<std::string_view, 4> AL_POSICAO = {"posicao", "position",
                                                               "posicao media", "average position"};
inline constexpr std::array<std::string_view, 12> AL_CANAL = {"canal",
                                                              "channel",
                                                              "grupo de canais",
                                                              "custom channel group",
                                                              "default channel group",
                                                              "grupo de canais padrao",
                                                              "sessao custom channel group",
                                                              "sessao default channel group",
                                                              "session default channel group",
                                                              "sessao custom channel grouping",
                                                              "sessao default channel grouping",
                                                              "first user default channel group"};
inline constexpr std::array<std::string_view, 2> AL_SESSOES = {"sessoes", "sessions"};
inline constexpr std::array<std::string_view, 4> AL_USUARIOS = {"users", "usuarios", "active users",
                                                                "usuarios ativos"};
inline constexpr std::array<std::string_view, 3> AL_RECEITA = {"receita", "receita total",
                                                               "total revenue"};
inline constexpr std::array<std::string_view, 2> AL_ENGAJAMENTO = {"taxa de engajamento",
                                                                   "engagement rate"};

// ---- Cells ----------------------------------------------------------------------------------

/// The first column from the left of the normalised header row `cabecalho` whose text is one of
/// `sinonimos`, or nothing.
std::optional<std::size_t> _achar_coluna(const std::vector<std::string> &cabecalho,
                                         Sinonimos sinonimos);

/// The number in `linha` at `coluna`: 0.0 when there is none, the cell is empty or unreadable;
/// a number as it is; a text with every "," read as "." (so "12,5" is 12.5, "1.234,56" is 0.0).
double _numero(const Linha &linha, std::optional<std::size_t> coluna);

/// The cell of `linha` at `coluna` as text, trimmed (empty when there is none).
std::string _texto(const Linha &linha, std::optional<std::size_t> coluna);

/// A cell as text: a text as it is, a number as written or in its shortest decimal form
/// ("12", "12.5"), a boolean "TRUE" or "FALSE".
std::string _como_texto(const Celula &celula);

// ---- Readers --------------------------------------------------------------------------------

/// The Search Console export in `bytes`; `nome` (the upload's file name) tells its format.
/// Throws `LeituraError` for a non-text file that is not an xlsx workbook.
SearchConsoleData ler_planilha_busca(std::string_view bytes, const std::string &nome);

/// The Analytics export (per page or per channel) in `bytes`. Throws as `ler_planilha_busca`.
AnalyticsData ler_arquivo_analytics(std::string_view bytes, const std::string &nome);

/// The comparable path of a page address or bare path: no scheme, host, query or fragment,
/// percent-escapes decoded, one leading "/", no trailing "/", lower case (possibly empty).
std::string normalizar_caminho(std::string_view endereco);

/// `normalizar_caminho` with every address parsed by curl: what its short path for the common
/// address shape must agree with.
std::string _normalizar_caminho_pelo_curl(std::string_view endereco);

/// Whether the normalised `caminho` is a product page (at least two pieces, the last "p").
bool eh_pagina_de_produto(std::string_view caminho);

/// `s` decomposed (NFD) with every combining mark removed.
std::string _sem_acento(std::string_view s);

/// A header made comparable: accents removed, trimmed, lower-cased, white-space runs as one blank.
std::string normalizar_cabecalho(std::string_view s);

} // namespace morvelta::ruptura

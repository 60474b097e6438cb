#pragma once
// Readers of the search-demand exports (Search Console and Google Analytics), as the tools
// produce them: CSV/TSV text or xlsx workbooks with several sheets, comment lines at the top and
// headers in Portuguese or English. Reading makes no network call and touches no stored data.

#include "model/stock_out.h"
#include "sheets/tabelas.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::ruptura {

// The readers take their tables of cells from the reading module.
using sheets::_como_texto;
using sheets::Celula;
using sheets::LeituraError;
using sheets::Linha;
using sheets::Tabela;

/// The period ("dd/mm/aaaa a dd/mm/aaaa") of the comment lines among the first 12 rows of
/// `tabela` (first cells only), or nothing when a start or an end date is missing.
std::optional<std::string> _achar_periodo_em_comentarios(std::span<const Linha> tabela);

// ---- Header synonyms ------------------------------------------------------------------------

using Sinonimos = std::span<const std::string_view>;

// Google writes its exports in the user's language: besides Brazilian Portuguese and English,
// the European Portuguese, Spanish and French headers of the same columns are listed. A header
// with a qualifier in brackets ("Session primary channel group (Default Channel Group)") is
// recognised by the part before it (see `_achar_coluna`).
inline constexpr std::array<std::string_view, 31> AL_PAGINA = {
    "url", "page", "pages", "pagina", "paginas", "endereco", "page path", "top pages",
    "landing page", "caminho da pagina", "pagina de destino", "paginas principais",
    "principais paginas", "page path and screen class", "caminho da pagina e classe de tela",
    // GA4's page dimensions with the query string kept
    "landing page + query string", "pagina de destino + string de consulta",
    "page path + query string", "caminho da pagina + string de consulta",
    // European Portuguese
    "caminho da pagina e classe do ecra", "caminho da pagina e classe de ecra",
    // Spanish
    "paginas principales", "ruta de la pagina y clase de pantalla",
    "pagina de destino + cadena de consulta", "ruta de la pagina + cadena de consulta",
    // French
    "pages les plus populaires", "page de destination", "chemin de la page et classe de l'ecran",
    "chemin de la page et classe d'ecran", "page de destination + chaine de requete",
    "chemin de la page + chaine de requete"};
inline constexpr std::array<std::string_view, 3> AL_CLIQUES = {"cliques", "clicks", "clics"};
inline constexpr std::array<std::string_view, 3> AL_IMPRESSOES = {"impressoes", "impressions",
                                                                  "impresiones"};
inline constexpr std::array<std::string_view, 1> AL_CTR = {"ctr"};
inline constexpr std::array<std::string_view, 7> AL_POSICAO = {
    "posicao",  "position",       "posicao media",   "average position",
    "posicion", "posicion media", "position moyenne"};
inline constexpr std::array<std::string_view, 24> AL_CANAL = {
    "canal", "channel", "grupo de canais", "custom channel group", "default channel group",
    "grupo de canais padrao", "sessao custom channel group", "sessao default channel group",
    "session default channel group", "sessao custom channel grouping",
    "sessao default channel grouping", "first user default channel group",
    // GA4's current names (the channel group itself often follows in brackets)
    "session primary channel group", "first user primary channel group",
    "session custom channel group", "grupo de canais padrao da sessao",
    "grupo principal de canais da sessao", "grupo principal de canais do primeiro usuario",
    "grupo de canais padrao do primeiro usuario",
    // European Portuguese, Spanish, French
    "grupo de canais predefinido da sessao", "grupo de canales predeterminado de la sesion",
    "grupo de canales principal de la sesion", "groupe de canaux par defaut de la session",
    "groupe de canaux principal de la session"};
inline constexpr std::array<std::string_view, 3> AL_SESSOES = {"sessoes", "sessions", "sesiones"};
inline constexpr std::array<std::string_view, 15> AL_USUARIOS = {"users",
                                                                 "usuarios",
                                                                 "active users",
                                                                 "usuarios ativos",
                                                                 "total users",
                                                                 "total de usuarios",
                                                                 "utilizadores",
                                                                 "utilizadores ativos",
                                                                 "usuarios activos",
                                                                 "total de usuarios activos",
                                                                 "utilisateurs",
                                                                 "utilisateurs actifs",
                                                                 "nombre total d'utilisateurs",
                                                                 "total de utilizadores",
                                                                 "usuarios totales"};
/// Page views: the demand of a page report without sessions ("Pages and screens").
inline constexpr std::array<std::string_view, 6> AL_VISUALIZACOES = {
    "views", "visualizacoes", "vistas", "vues", "visualizacoes de pagina", "page views"};
inline constexpr std::array<std::string_view, 3> AL_RECEITA = {"receita", "receita total",
                                                               "total revenue"};
inline constexpr std::array<std::string_view, 2> AL_ENGAJAMENTO = {"taxa de engajamento",
                                                                   "engagement rate"};

// ---- Cells ----------------------------------------------------------------------------------

/// The first column from the left of the normalised header row `cabecalho` whose text is one of
/// `sinonimos`, or nothing. A header "a (b)" counts when "a" is one of them.
std::optional<std::size_t> _achar_coluna(const std::vector<std::string> &cabecalho,
                                         Sinonimos sinonimos);

/// The number in `linha` at `coluna`: 0.0 when there is none, the cell is empty or unreadable;
/// a number as it is; a text with every "," read as "." (so "12,5" is 12.5, "1.234,56" is 0.0).
double _numero(const Linha &linha, std::optional<std::size_t> coluna);

/// A count (clicks, impressions, sessions, users) in `linha` at `coluna`: a whole number with its
/// thousands grouped by "." or "," (or a blank) is read whole in either convention ("9.882" and
/// "9,882" are 9882); anything else as `_numero`.
double _contagem(const Linha &linha, std::optional<std::size_t> coluna);

/// The period of a date-range text as Google writes it in a filter or a compared column
/// ("2024-01-01 - 2024-01-31", "01/01/2025 - 31/01/2025", "10/1/25 - 12/31/25"), shown as
/// "dd/mm/aaaa a dd/mm/aaaa"; `dia_primeiro` settles "1/2/25" (day first unless told).
std::optional<std::string> _periodo_de_intervalo(std::string_view texto, bool dia_primeiro);

/// The cell of `linha` at `coluna` as text, trimmed (empty when there is none).
std::string _texto(const Linha &linha, std::optional<std::size_t> coluna);

// ---- Readers --------------------------------------------------------------------------------

/// The Search Console export in `bytes`; `nome` (the upload's file name) tells its format.
/// Throws `LeituraError` for a non-text file that is not an xlsx workbook.
SearchConsoleData ler_planilha_busca(std::string_view bytes, const std::string &nome);

/// `ler_planilha_busca` for a start of the analysis: a file from which no page row is read is
/// not the report asked for, and throws `LeituraError` with a message that names the file, the
/// columns found in it and what to export instead.
SearchConsoleData ler_planilha_busca_com_paginas(std::string_view bytes, const std::string &nome);

/// The Analytics export (per page or per channel) in `bytes`. Throws as `ler_planilha_busca`.
AnalyticsData ler_arquivo_analytics(std::string_view bytes, const std::string &nome);

/// `s` decomposed (NFD) with every combining mark removed.
std::string _sem_acento(std::string_view s);

/// A header made comparable: accents removed, trimmed, lower-cased, white-space runs as one blank.
std::string normalizar_cabecalho(std::string_view s);

} // namespace morvelta::ruptura

// The two input templates: how to export each file, and a sheet with the columns the readers
// look for and example rows.

#include "ruptura/detail/planilha_comum.h"
#include "ruptura/planilha.h"

namespace morvelta::ruptura {

namespace {

using namespace detail;
using reports::_fn;
using reports::Cell;

// Builds each template workbook from one `Modelo` value and returns it as a byte string. The two
// public builders only supply texts, headers, example rows, number formats and widths;
// `montar_modelo` does the writing, first the sheet "Instrucoes" through `_aba_instrucoes`, then
// the sheet "Modelo". Headers, example cells, formats and widths are matched by column position
// alone, so a column added to one list must be added to the others.
struct Modelo {
    // Both builders fill the fields by position, so this order is part of their contract: two
    // swapped string fields would still compile and put the texts in each other's place.
    std::string titulo_instrucoes;
    std::vector<std::string> passos;
    std::string nota;
    std::string titulo;
    std::string obrigatoria;
    std::vector<reports::Cell> cabecalho;
    std::vector<std::vector<Cell>> exemplos;
    // Needs an entry for every cell of an example row, as `montar_modelo` indexes it without a
    // bounds check.
    std::vector<std::string> formatos; // number format per column ("" for General)
    std::vector<double> larguras;
};

std::string montar_modelo(const Modelo &m) {
    reports::Workbook book;
    reports::_selar_autoria(book);
    // `nota` is a plain string here, so the optional parameter is set even for an empty text and
    // the note row is written.
    _aba_instrucoes(book, m.titulo_instrucoes, m.passos, m.nota);

    Sheet sh = book.add_sheet("Modelo");
    reports::W(sh, m.larguras);
    // The 5 here and in the legend matches the five columns of both templates.
    reports::_titulo(sh, m.titulo, 5, 12);
    reports::_legenda(sh, 2, m.obrigatoria, 5);
    reports::_hdr(sh, 3, m.cabecalho);
    // The legend is on row 2 and the header on row 3, so two examples fill rows 4 and 5.
    int row = 4;
    for (const std::vector<Cell> &exemplo : m.exemplos) {
        const std::string_view fill = reports::cor_faixa(row);
        // Cells count from 0 and sheet columns from 1. In the Search Console template i = 3 goes
        // to column 4 with "0.00%", so 0.0376 shows as 3.76%.
        for (std::size_t i = 0; i < exemplo.size(); ++i)
            sh.write(row, static_cast<int>(i) + 1, exemplo[i],
                     formato(sh, fill, i == 0 ? HAlign::esquerda : HAlign::centro, std::nullopt,
                             m.formatos[i]));
        ++row;
    }
    return book.finish();
}

} // namespace

// Adds its sheet after those the book already has, so the caller's order of calls sets the order
// of the tabs. Without `nota` nothing follows the steps.
void _aba_instrucoes(reports::Workbook &book, const std::string &titulo,
                     const std::vector<std::string> &passos,
                     const std::optional<std::string> &nota) {
    Sheet sh = book.add_sheet("Instrucoes");
    reports::W(sh, {95, 20});
    titulo_esquerda(sh, titulo);
    lxw_format *passo = formato(sh, std::nullopt, HAlign::esquerda,
                                _fn(false, reports::COR_PRETO, 11), {}, true, VAlign::topo);
    // Steps take every second row: four of them use rows 3, 5, 7 and 9 and leave `row` at 11,
    // which puts the note on row 12.
    int row = 3;
    for (const std::string &p : passos) {
        // Excel does not fit a row's height to wrapped text in merged cells, so it is set by hand;
        // a much longer step needs a larger value.
        sh.height(row, 30);
        sh.merge(row, 1, 2, p, passo);
        row += 2;
    }
    if (nota) {
        // two empty rows after the last step
        row += 1;
        sh.height(row, 46);
        sh.merge(row, 1, 2, *nota,
                 formato(sh, reports::COR_LEGENDA, HAlign::esquerda,
                         _fn(false, reports::COR_LEGENDA_TEXTO, 10, true), {}, true, VAlign::topo));
    }
}

// The headers must stay among the synonyms `_achar_coluna` looks for, or a sheet filled in from
// this template loses that column when read. The CTR is a fraction, clicks over impressions: 128 /
// 3400 gives 0.0376.
std::string montar_modelo_search_console() {
    const std::string loja = "https://www.sualoja.com.br";
    return montar_modelo({
        "Como exportar do Search Console",
        {"1. Abra o Search Console do site e va em Desempenho, no menu da esquerda.",
         "2. Clique na aba Paginas, logo acima do grafico.",
         "3. Clique no botao Exportar, no canto superior direito, e escolha Excel (.xlsx).",
         "4. Suba esse arquivo direto no Morvelta, sem precisar editar nada. O sistema encontra a "
         "aba de Paginas sozinho, mesmo que o arquivo tenha outras abas junto (Consultas, Paises, "
         "etc)."},
        "Dica: escolha o mesmo periodo nos dois arquivos (Search Console e GA) para os numeros "
        "conversarem entre si. Se preferir montar a planilha manualmente em vez de exportar, use a "
        "aba Modelo como referencia das colunas.",
        "Modelo de planilha: Search Console (Paginas)",
        "Coluna obrigatoria: Pagina. As demais ajudam a priorizar, mas nao sao obrigatorias.",
        {"Pagina", "Cliques", "Impressoes", "CTR", "Posicao"},
        {{loja + "/nome-do-produto-exemplo/p", std::int64_t{128}, std::int64_t{3400}, 0.0376, 4.2},
         {loja + "/outro-produto-exemplo/p", std::int64_t{54}, std::int64_t{1890}, 0.0286, 6.8}},
        {"", "", "", "0.00%", ""},
        {58, 12, 14, 10, 12},
    });
}

// Has a channel column and no page column, because the Analytics reader treats a table with both
// as one of pages. Engagement is a fraction too: 0.58 shows as 58%.
std::string montar_modelo_analytics() {
    return montar_modelo({
        "Como exportar do GA (Google Analytics)",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one step written over two lines
        {"1. Abra os Relatorios do GA e va em Ciclo de vida > Aquisicao > Aquisicao de trafego "
         "(mostra sessoes por canal, incluindo Busca organica).",
         "2. Ajuste o periodo desejado no canto superior direito.",
         "3. Clique no icone de exportar (uma seta para baixo) no topo do relatorio e escolha CSV "
         "ou Excel.",
         "4. Suba esse arquivo no Morvelta do jeito que foi baixado, sem editar nada.",
         "Alternativa: se preferir o cruzamento produto a produto tambem pelo GA, exporte um "
         "relatorio de Caminho da pagina em vez de canal. Os dois formatos sao aceitos."},
        "O relatorio por canal nao tem URL de produto, entao ele entra no arquivo final como "
        "contexto do periodo (por exemplo, quanto da receita veio de busca organica). Quem define "
        "quais produtos estao em ruptura e sempre o cruzamento com o Search Console.",
        "Modelo de planilha: GA (sessoes por canal)",
        "Coluna obrigatoria: Canal. As demais ajudam a dar contexto, mas nao sao obrigatorias.",
        {"Canal", "Sessoes", "Usuarios Ativos", "Receita Total", "Taxa de Engajamento"},
        {{"Organic Search", std::int64_t{8200}, std::int64_t{6100}, 24500.0, 0.58},
         {"Direct", std::int64_t{15400}, std::int64_t{11200}, 41200.0, 0.61},
         {"Paid Search", std::int64_t{9100}, std::int64_t{6800}, 38700.0, 0.55}},
        {"", "", "", std::string(reports::MONEY_FORMAT), "0%"},
        {22, 12, 16, 16, 18},
    });
}

} // namespace morvelta::ruptura

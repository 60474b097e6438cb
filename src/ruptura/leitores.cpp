// The Search Console and Analytics readers. Both walk the file's tables as a stream: the top
// rows of a table (where headers and comment lines are) are kept until the header is known,
// then each data row becomes a record at once, so a big export costs its records only.

#include "ruptura/leitores.h"

#include "common/text.h"
#include "domain/caminho.h"
#include "ruptura/detail/indice_plano.h"
#include "sheets/detail/csv.h"
#include "sheets/detail/xlsx_reader.h"
#include "sheets/tabelas.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace morvelta::ruptura {

namespace {

std::vector<std::string> cabecalho_normalizado(const Linha &linha) {
    std::vector<std::string> out;
    out.reserve(linha.size());
    for (const Celula &c : linha)
        out.push_back(normalizar_cabecalho(_como_texto(c)));
    return out;
}

// A case-blind match of ASCII `palavra` at `s[i]`.
bool casa(std::string_view s, std::size_t i, std::string_view palavra) {
    if (i + palavra.size() > s.size())
        return false;
    for (std::size_t k = 0; k < palavra.size(); ++k) {
        char c = s[i + k];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != palavra[k])
            return false;
    }
    return true;
}

std::size_t tamanho_do_caractere(std::string_view s, std::size_t i) {
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

bool digito(char c) { return c >= '0' && c <= '9'; }

// The first 8 digits that follow `antes` + one character + `depois` and any non-digits.
std::optional<std::string> data_apos(std::string_view s, std::string_view antes,
                                     std::string_view depois) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!casa(s, i, antes))
            continue;
        std::size_t k = i + antes.size();
        if (k >= s.size())
            continue;
        k += tamanho_do_caractere(s, k);
        if (!casa(s, k, depois))
            continue;
        k += depois.size();
        while (k < s.size() && !digito(s[k]))
            ++k;
        std::size_t d = k;
        while (d < s.size() && d - k < 8 && digito(s[d]))
            ++d;
        if (d - k == 8)
            return std::string(s.substr(k, 8));
    }
    return std::nullopt;
}

std::string data_para_exibir(const std::string &d) {
    const int ano = std::stoi(d.substr(0, 4));
    const unsigned mes = static_cast<unsigned>(std::stoi(d.substr(4, 2)));
    const unsigned dia = static_cast<unsigned>(std::stoi(d.substr(6, 2)));
    const std::chrono::year_month_day ymd{std::chrono::year{ano}, std::chrono::month{mes},
                                          std::chrono::day{dia}};
    if (ano < 1 || !ymd.ok())
        return d;
    return d.substr(6, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 4);
}

} // namespace

std::optional<std::string> _achar_periodo_em_comentarios(std::span<const Linha> tabela) {
    std::optional<std::string> inicio, fim;
    for (std::size_t i = 0; i < tabela.size() && i < 12; ++i) {
        const std::string primeira = tabela[i].empty() ? std::string() : _como_texto(tabela[i][0]);
        // GA4 writes "# Data de início: 20240101" in Portuguese, "# Start date: 20240101" in
        // English
        if (auto d = data_apos(primeira, "in", "cio"))
            inicio = std::move(d);
        else if (auto e = data_apos(primeira, "start", "date"))
            inicio = std::move(e);
        if (auto d = data_apos(primeira, "t", "rmino"))
            fim = std::move(d);
        else if (auto e = data_apos(primeira, "end", "date"))
            fim = std::move(e);
    }
    if (!inicio || !fim)
        return std::nullopt;
    return data_para_exibir(*inicio) + " a " + data_para_exibir(*fim);
}

namespace {

bool um_de(Sinonimos sinonimos, std::string_view h) {
    return std::find(sinonimos.begin(), sinonimos.end(), h) != sinonimos.end();
}

bool casa_cabecalho(std::string_view h, Sinonimos sinonimos) {
    if (um_de(sinonimos, h))
        return true;
    // "a (b)": GA4 names a dimension and, in brackets, the channel group it uses ("Session
    // primary channel group (Default Channel Group)"); the dimension is what counts. What is in
    // brackets does not: a title "Planilha modelo (Paginas)" is no page column.
    if (h.size() < 4 || h.back() != ')')
        return false;
    const std::size_t abre = h.rfind(" (");
    return abre != std::string_view::npos && abre > 0 && um_de(sinonimos, h.substr(0, abre));
}

} // namespace

std::optional<std::size_t> _achar_coluna(const std::vector<std::string> &cabecalho,
                                         Sinonimos sinonimos) {
    for (std::size_t i = 0; i < cabecalho.size(); ++i)
        if (casa_cabecalho(cabecalho[i], sinonimos))
            return i;
    return std::nullopt;
}

double _numero(const Linha &linha, std::optional<std::size_t> coluna) {
    if (!coluna || *coluna >= linha.size())
        return 0.0;
    const Celula &c = linha[*coluna];
    if (c.tipo != Celula::Tipo::Texto)
        return c.numero;
    // the cell as text, trimmed as a number reader does, with "," read as "."
    std::string t(trim_unicode_space(c.texto));
    if (t.empty())
        return 0.0;
    std::replace(t.begin(), t.end(), ',', '.');
    const char *b = t.data();
    const char *e = b + t.size();
    if (*b == '+')
        ++b;
    double v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e)
        return 0.0;
    return v;
}

std::string _texto(const Linha &linha, std::optional<std::size_t> coluna) {
    if (!coluna || *coluna >= linha.size())
        return {};
    const Celula &c = linha[*coluna];
    if (c.tipo == Celula::Tipo::Texto)
        return std::string(trim_unicode_space(c.texto));
    return std::string(trim_unicode_space(_como_texto(c)));
}

namespace {

bool separador_de_milhar(std::string_view t, std::size_t i, std::size_t &largura) {
    largura = 1;
    if (t[i] == '.' || t[i] == ',' || t[i] == ' ')
        return true;
    // the no-break and narrow no-break spaces of French-speaking exports
    if (t.substr(i, 2) == "\xC2\xA0") {
        largura = 2;
        return true;
    }
    if (t.substr(i, 3) == "\xE2\x80\xAF") {
        largura = 3;
        return true;
    }
    return false;
}

// The whole number of a text such as "9.882", "9,882", "1 234 567" or "42": groups of exactly
// three digits after the first, all split by the same separator.
std::optional<double> inteiro_agrupado(std::string_view t) {
    bool negativo = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negativo = t.front() == '-';
        t.remove_prefix(1);
    }
    double v = 0;
    std::size_t grupo = 0, digitos = 0;
    std::string_view separador;
    bool agrupado = false;
    for (std::size_t i = 0; i < t.size();) {
        if (digito(t[i])) {
            v = v * 10 + (t[i] - '0');
            ++grupo;
            ++digitos;
            ++i;
            continue;
        }
        std::size_t largura = 0;
        if (!separador_de_milhar(t, i, largura))
            return std::nullopt;
        const std::string_view este = t.substr(i, largura);
        if (grupo == 0 || (agrupado && (grupo != 3 || este != separador)) ||
            (!agrupado && grupo > 3))
            return std::nullopt;
        separador = este;
        agrupado = true;
        grupo = 0;
        i += largura;
    }
    if (digitos == 0 || (agrupado && grupo != 3))
        return std::nullopt;
    return negativo ? -v : v;
}

} // namespace

double _contagem(const Linha &linha, std::optional<std::size_t> coluna) {
    if (!coluna || *coluna >= linha.size())
        return 0.0;
    const Celula &c = linha[*coluna];
    if (c.tipo == Celula::Tipo::Texto)
        if (auto v = inteiro_agrupado(trim_unicode_space(c.texto)))
            return *v;
    return _numero(linha, coluna);
}

std::optional<std::string> _periodo_de_intervalo(std::string_view texto, bool dia_primeiro) {
    // the first six runs of digits: two dates of three parts each
    std::vector<std::string_view> partes;
    for (std::size_t i = 0; i < texto.size() && partes.size() < 6;) {
        if (!digito(texto[i])) {
            ++i;
            continue;
        }
        std::size_t k = i;
        while (k < texto.size() && digito(texto[k]))
            ++k;
        partes.push_back(texto.substr(i, k - i));
        i = k;
    }
    if (partes.size() < 6)
        return std::nullopt;
    auto n = [&](std::size_t i) {
        return partes[i].size() > 4 ? -1 : std::stoi(std::string(partes[i]));
    };
    struct Dia {
        int ano, mes, dia;
    };
    Dia dias[2];
    const bool ano_primeiro = partes[0].size() == 4 && partes[3].size() == 4;
    if (!ano_primeiro) {
        // a part above 12 tells which is the day; otherwise the language does
        if (n(0) > 12 || n(3) > 12)
            dia_primeiro = true;
        else if (n(1) > 12 || n(4) > 12)
            dia_primeiro = false;
    }
    for (std::size_t d = 0; d < 2; ++d) {
        const std::size_t b = d * 3;
        if (ano_primeiro) {
            dias[d] = {n(b), n(b + 1), n(b + 2)};
        } else {
            const std::size_t ano = partes[b + 2].size();
            if (ano != 2 && ano != 4)
                return std::nullopt;
            const int a = n(b + 2) + (ano == 2 ? 2000 : 0);
            dias[d] = dia_primeiro ? Dia{a, n(b + 1), n(b)} : Dia{a, n(b), n(b + 1)};
        }
        const std::chrono::year_month_day ymd{
            std::chrono::year{dias[d].ano}, std::chrono::month{static_cast<unsigned>(dias[d].mes)},
            std::chrono::day{static_cast<unsigned>(dias[d].dia)}};
        if (dias[d].ano < 1 || dias[d].mes < 1 || dias[d].dia < 1 || !ymd.ok())
            return std::nullopt;
    }
    char out[32];
    std::snprintf(out, sizeof out, "%02d/%02d/%04d a %02d/%02d/%04d", dias[0].dia, dias[0].mes,
                  dias[0].ano, dias[1].dia, dias[1].mes, dias[1].ano);
    return std::string(out);
}

namespace {

// The period of a filters table (Search Console's "Filtros"/"Filters" sheet): the value beside
// its date row, among the table's first rows.
std::optional<std::string> periodo_de_filtros(std::span<const Linha> tabela) {
    for (std::size_t i = 0; i < tabela.size() && i < 12; ++i) {
        const Linha &l = tabela[i];
        if (l.size() < 2)
            continue;
        const std::string rotulo = normalizar_cabecalho(_como_texto(l[0]));
        if (rotulo != "data" && rotulo != "date" && rotulo != "fecha" && rotulo != "periodo" &&
            rotulo != "period")
            continue;
        // US English writes the month first; the other languages the day
        if (auto p = _periodo_de_intervalo(_texto(l, 1), rotulo != "date"))
            return p;
    }
    return std::nullopt;
}

// The texts of a row's non-empty cells, without accents, as a message names them.
std::vector<std::string> textos_da_linha(const Linha &linha) {
    std::vector<std::string> out;
    for (const Celula &c : linha) {
        std::string t(trim_unicode_space(_como_texto(c)));
        if (!t.empty())
            out.push_back(_sem_acento(t));
    }
    return out;
}

std::string lista_de_colunas(const std::vector<std::string> &colunas) {
    if (colunas.empty())
        return "nenhuma coluna encontrada";
    constexpr std::size_t MAXIMO = 10; // a long row is named by its first cells
    std::string out = "colunas encontradas: ";
    for (std::size_t i = 0; i < colunas.size() && i < MAXIMO; ++i) {
        if (i > 0)
            out += ", ";
        out += colunas[i].size() > 60 ? colunas[i].substr(0, 60) + "..." : colunas[i];
    }
    if (colunas.size() > MAXIMO)
        out += ", ...";
    return out;
}

} // namespace

// ---- Search Console -------------------------------------------------------------------------

namespace {

// Header rows are looked for among the first rows of a table only.
constexpr std::size_t SC_LINHAS_DE_CABECALHO = 15;
constexpr std::size_t LINHAS_DE_COMENTARIO = 12;

struct ColunasBusca {
    std::size_t linha; // the header row's position in the table
    std::size_t pagina;
    std::optional<std::size_t> cliques, impressoes, ctr, posicao;
    // A compare-mode export heads each metric twice, "Last 3 months Clicks" and "Previous 3
    // months Clicks": the first period's label, as written, and whether it is in English.
    std::optional<std::string> rotulo;
    bool ingles = false;
};

// The first column whose header is `rotulo` + " " + a synonym, or, with no label, that ends
// in " " + a synonym (the label being what comes before); its label goes to `achado`.
std::optional<std::size_t> coluna_comparada(const std::vector<std::string> &cab, Sinonimos sin,
                                            const std::optional<std::string> &rotulo,
                                            std::string *achado = nullptr,
                                            std::string_view *sinonimo = nullptr) {
    for (std::size_t i = 0; i < cab.size(); ++i)
        for (std::string_view s : sin) {
            const std::string &h = cab[i];
            if (h.size() <= s.size() + 1 || !h.ends_with(s) || h[h.size() - s.size() - 1] != ' ')
                continue;
            const std::string_view antes(h.data(), h.size() - s.size() - 1);
            if (rotulo && antes != *rotulo)
                continue;
            if (achado)
                *achado = std::string(antes);
            if (sinonimo)
                *sinonimo = s;
            return i;
        }
    return std::nullopt;
}

std::optional<ColunasBusca> colunas_de_busca(const Linha &linha, std::size_t pos) {
    const auto cab = cabecalho_normalizado(linha);
    const auto pagina = _achar_coluna(cab, AL_PAGINA);
    if (!pagina)
        return std::nullopt;
    ColunasBusca c{pos,
                   *pagina,
                   _achar_coluna(cab, AL_CLIQUES),
                   _achar_coluna(cab, AL_IMPRESSOES),
                   _achar_coluna(cab, AL_CTR),
                   _achar_coluna(cab, AL_POSICAO),
                   std::nullopt,
                   false};
    if (c.cliques)
        return c;
    // compare mode: the label comes from the first clicks column, the other metrics follow it
    std::string rotulo;
    std::string_view sinonimo;
    c.cliques = coluna_comparada(cab, AL_CLIQUES, std::nullopt, &rotulo, &sinonimo);
    if (!c.cliques)
        return c;
    const std::optional<std::string> r = rotulo;
    if (!c.impressoes)
        c.impressoes = coluna_comparada(cab, AL_IMPRESSOES, r);
    if (!c.ctr)
        c.ctr = coluna_comparada(cab, AL_CTR, r);
    if (!c.posicao)
        c.posicao = coluna_comparada(cab, AL_POSICAO, r);
    // the label as the file writes it: the header without its last word
    const std::string texto = _como_texto(linha[*c.cliques]);
    const std::string_view original = trim_unicode_space(texto);
    const std::size_t fim = original.find_last_of(" \t\r\n");
    c.rotulo = std::string(trim_unicode_space(
        original.substr(0, fim == std::string_view::npos ? original.size() : fim)));
    c.ingles = sinonimo == "clicks";
    return c;
}

bool pagina_vazia_ou_zero(const Celula &c) {
    return c.vazia() || (c.tipo != Celula::Tipo::Texto && c.numero == 0);
}

// What a row kept whole (a top row, while headers are looked for) holds.
std::uint64_t custo_da_linha(const Linha &linha) {
    std::uint64_t n = sizeof(Linha) + linha.capacity() * sizeof(Celula);
    for (const Celula &c : linha)
        n += sheets::bytes_do_texto(c.texto);
    return n;
}

// The slots of a path index per row, counted with the row.
constexpr std::uint64_t INDICE_POR_LINHA = 16;

std::string aviso_de_enderecos_longos(std::size_t n, std::string_view fonte) {
    return std::to_string(n) + (n == 1 ? " linha " : " linhas ") + std::string(fonte) +
           (n == 1 ? " foi ignorada" : " foram ignoradas") + ": o endereco da pagina tem mais de " +
           std::to_string(sheets::MAX_CARACTERES_CELULA) +
           " caracteres, e um endereco desse tamanho nao e uma pagina.";
}

// The rows of one header candidate: the records, the index of their paths (one address is
// kept per path: a path's later rows keep their path only) and the rows whose address was too
// long to be a page.
struct LinhasDoCandidato {
    std::vector<SearchConsoleRow> linhas;
    detail::IndicePlano caminhos;
    std::size_t longas = 0;
};

// The record of a data row, built in place at the end of `out` (room for `previstas` rows is
// made with the first record); false, with `out` as it was, when the row has no page.
bool linha_de_busca(const Linha &linha, const ColunasBusca &col, LinhasDoCandidato &cand,
                    std::size_t previstas, sheets::OrcamentoDeLeitura &orcamento) {
    if (linha.size() <= col.pagina || pagina_vazia_ou_zero(linha[col.pagina]))
        return false;
    std::vector<SearchConsoleRow> &out = cand.linhas;
    SearchConsoleRow &r = out.emplace_back();
    const Celula &pagina = linha[col.pagina];
    if (pagina.tipo == Celula::Tipo::Texto)
        r.url_original.assign(trim_unicode_space(pagina.texto));
    else
        r.url_original = _texto(linha, col.pagina);
    if (sheets::texto_longo_demais(r.url_original)) {
        out.pop_back();
        ++cand.longas;
        return false;
    }
    r.caminho = domain::normalizar_caminho(r.url_original);
    if (r.caminho.empty()) {
        out.pop_back();
        return false;
    }
    const auto posicao = static_cast<std::uint32_t>(out.size() - 1);
    if (cand.caminhos.achar_ou_inserir(r.caminho, posicao, [&out](std::uint32_t i) {
            return std::string_view(out[i].caminho);
        }) != posicao)
        std::string().swap(r.url_original);
    orcamento.gastar(sizeof(SearchConsoleRow) + INDICE_POR_LINHA +
                     sheets::bytes_do_texto(r.url_original) + sheets::bytes_do_texto(r.caminho));
    r.cliques = _contagem(linha, col.cliques);
    r.impressoes = _contagem(linha, col.impressoes);
    r.ctr = _numero(linha, col.ctr);
    r.posicao = _numero(linha, col.posicao);
    if (out.size() == 1)
        out.reserve(previstas);
    return true;
}

// The period of a table's first rows: GA-style comment lines or a filters table.
std::optional<std::string> periodo_do_topo(std::span<const Linha> topo) {
    if (auto p = _achar_periodo_em_comentarios(topo))
        return p;
    return periodo_de_filtros(topo);
}

// Header candidates are tried from the top, each over every later row; the first one with a
// data row wins. All candidates of a table run in one pass: a candidate's rows are kept only
// while no earlier candidate has a row, so usually only the first one keeps anything. Once the
// pages are read, later tables are only looked at for the period (Search Console writes its
// filters sheet last).
class LeitorBusca : public sheets::VisitanteDeTabelas {
  public:
    SearchConsoleData resultado;
    bool achou = false;
    bool achou_cabecalho = false;    // a page column was seen, with or without rows
    std::vector<std::string> vistas; // the fullest top row of the file, for a message

    std::size_t tabelas = 0;

    explicit LeitorBusca(const std::string &nome) : m_orcamento(nome) { orcamento = &m_orcamento; }

    void nova_tabela() override {
        ++tabelas;
        m_topo.clear();
        m_candidatos.clear();
        m_linhas.clear();
        m_posicao = 0;
        m_previstas = 0;
    }

    void linhas_previstas(std::size_t n) override { m_previstas = n; }

    sheets::Seguir linha(const Linha &linha) override {
        const std::size_t pos = m_posicao++;
        if (achou) {
            m_topo.push_back(linha);
            return pos + 1 >= LINHAS_DE_COMENTARIO ? sheets::Seguir::ProximaTabela
                                                   : sheets::Seguir::Continuar;
        }
        // room for every row the sheet's dimension announces
        const std::size_t previstas = m_previstas > pos ? m_previstas - pos : 0;
        for (std::size_t k = 0; k < m_candidatos.size(); ++k)
            if (linha_de_busca(linha, m_candidatos[k], m_linhas[k], previstas, m_orcamento) &&
                m_linhas[k].linhas.size() == 1)
                descartar_depois_de(k);
        if (pos < SC_LINHAS_DE_CABECALHO) {
            m_topo.push_back(linha);
            m_orcamento.gastar(custo_da_linha(m_topo.back()));
            if (!primeiro_com_linhas()) // a later header loses to one that already has rows
                considerar_cabecalho(linha, pos);
            if (pos + 1 == SC_LINHAS_DE_CABECALHO && m_candidatos.empty())
                return sheets::Seguir::ProximaTabela; // no header: the rest of the table is not
                                                      // read
        }
        return sheets::Seguir::Continuar;
    }

    sheets::Seguir fim_tabela() override {
        if (!resultado.periodo)
            resultado.periodo = periodo_do_topo(m_topo);
        if (achou)
            return resultado.periodo ? sheets::Seguir::Parar : sheets::Seguir::Continuar;
        if (auto k = primeiro_com_linhas()) {
            resultado.linhas = std::move(m_linhas[*k].linhas);
            if (m_linhas[*k].longas > 0)
                resultado.avisos.push_back(
                    aviso_de_enderecos_longos(m_linhas[*k].longas, "do Search Console"));
            m_rotulo = m_candidatos[*k].rotulo;
            m_ingles = m_candidatos[*k].ingles;
            achou = true;
            return resultado.periodo ? sheets::Seguir::Parar : sheets::Seguir::Continuar;
        }
        // a table whose every row was too long to be a page still says so
        if (!m_linhas.empty())
            m_longas_sem_linhas += m_linhas.front().longas;
        return sheets::Seguir::Continuar;
    }

    /// After the walk: a compare-mode export without a dated period gets its first period's
    /// label; when no table kept any row, the rows left out for their long addresses are said.
    void concluir() {
        if (!achou && m_longas_sem_linhas > 0)
            resultado.avisos.push_back(
                aviso_de_enderecos_longos(m_longas_sem_linhas, "do Search Console"));
        if (resultado.periodo || !m_rotulo)
            return;
        if (auto p = _periodo_de_intervalo(*m_rotulo, !m_ingles))
            resultado.periodo = std::move(p);
        else if (!m_rotulo->empty())
            resultado.periodo = m_rotulo;
    }

  private:
    std::optional<std::size_t> primeiro_com_linhas() const {
        for (std::size_t k = 0; k < m_linhas.size(); ++k)
            if (!m_linhas[k].linhas.empty())
                return k;
        return std::nullopt;
    }

    void descartar_depois_de(std::size_t k) {
        m_candidatos.resize(k + 1);
        m_linhas.resize(k + 1);
    }

    void considerar_cabecalho(const Linha &linha, std::size_t pos) {
        if (!achou_cabecalho) {
            std::vector<std::string> textos = textos_da_linha(linha);
            if (textos.size() > vistas.size())
                vistas = std::move(textos);
        }
        auto c = colunas_de_busca(linha, pos);
        if (!c)
            return;
        if (!achou_cabecalho) {
            achou_cabecalho = true;
            vistas = textos_da_linha(linha);
        }
        m_candidatos.push_back(std::move(*c));
        m_linhas.emplace_back();
    }

    std::vector<Linha> m_topo;
    std::vector<ColunasBusca> m_candidatos;
    std::vector<LinhasDoCandidato> m_linhas; // per candidate
    std::size_t m_posicao = 0, m_previstas = 0, m_longas_sem_linhas = 0;
    sheets::OrcamentoDeLeitura m_orcamento;
    std::optional<std::string> m_rotulo;
    bool m_ingles = false;
};

constexpr const char *EXPORTE_PAGINAS = "Exporte a aba Paginas do Search Console.";

// Walks the file; a sheet past the pages that cannot be read costs its period only, as the
// pages are what the file is for.
void ler_busca(std::string_view bytes, const std::string &nome, LeitorBusca &leitor) {
    try {
        sheets::percorrer_tabelas(bytes, nome, leitor);
    } catch (const LeituraError &) {
        if (!leitor.achou)
            throw;
    }
    leitor.concluir();
}

} // namespace

SearchConsoleData ler_planilha_busca(std::string_view bytes, const std::string &nome) {
    LeitorBusca leitor(nome);
    ler_busca(bytes, nome, leitor);
    return std::move(leitor.resultado);
}

SearchConsoleData ler_planilha_busca_com_paginas(std::string_view bytes, const std::string &nome) {
    LeitorBusca leitor(nome);
    try {
        ler_busca(bytes, nome, leitor);
    } catch (const LeituraError &e) {
        throw LeituraError(e.mensagem() + ". " + EXPORTE_PAGINAS);
    }
    if (!leitor.resultado.linhas.empty())
        return std::move(leitor.resultado);
    if (leitor.tabelas == 0)
        throw LeituraError("O arquivo " + nome +
                           " nao tem nenhuma tabela: nao e uma planilha exportada do Search "
                           "Console. " +
                           EXPORTE_PAGINAS);
    if (leitor.achou_cabecalho)
        throw LeituraError("O arquivo " + nome +
                           " tem a coluna de paginas, mas nenhuma linha com " + "pagina (" +
                           lista_de_colunas(leitor.vistas) + "). " + EXPORTE_PAGINAS);
    throw LeituraError("O arquivo " + nome + " nao tem a coluna de paginas (" +
                       lista_de_colunas(leitor.vistas) + "). " + EXPORTE_PAGINAS);
}

// ---- Analytics ------------------------------------------------------------------------------

namespace {

bool linha_de_parada(const Linha &linha) {
    const std::string primeira = _texto(linha, 0);
    return primeira.empty() || primeira.front() == '#';
}

// A data table ends at a blank row or a comment row. A row with an empty first cell and numbers
// beside it is data: GA4 writes its "(not set)" landing page so.
bool fim_dos_dados(const Linha &linha) {
    bool vazia = true;
    for (const Celula &c : linha)
        if (c.tipo != Celula::Tipo::Texto || !trim_unicode_space(c.texto).empty()) {
            vazia = false;
            break;
        }
    return vazia || _texto(linha, 0).starts_with('#');
}

// GA4's name for a row without a value of the dimension.
bool sem_valor(std::string_view texto) {
    return texto.empty() || ascii_lower(std::string(texto)) == "(not set)";
}

struct ColunasAnalytics {
    std::optional<std::size_t> pagina, canal, sessoes, usuarios, receita, engajamento;
    std::optional<std::size_t> visualizacoes;
};

std::string linhas_texto(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " linha" : " linhas");
}

class LeitorAnalytics : public sheets::VisitanteDeTabelas {
  public:
    AnalyticsData resultado;
    bool achou_cabecalho = false;
    std::vector<std::string> vistas; // the first header-like row of the file, for a message

    explicit LeitorAnalytics(const std::string &nome) : m_orcamento(nome) {
        orcamento = &m_orcamento;
    }

    void nova_tabela() override {
        m_topo.clear();
        m_colunas.reset();
        m_pagina.clear();
        m_canal.clear();
        m_sem_valor = 0;
        m_longas = 0;
        m_canais_cortados = 0;
    }

    sheets::Seguir linha(const Linha &linha) override {
        if (m_topo.size() < LINHAS_DE_COMENTARIO) {
            m_topo.push_back(linha);
            m_orcamento.gastar(custo_da_linha(m_topo.back()));
        }
        if (!m_colunas) {
            if (linha_de_parada(linha))
                return sheets::Seguir::Continuar;
            const auto cab = cabecalho_normalizado(linha);
            ColunasAnalytics c{
                _achar_coluna(cab, AL_PAGINA),       _achar_coluna(cab, AL_CANAL),
                _achar_coluna(cab, AL_SESSOES),      _achar_coluna(cab, AL_USUARIOS),
                _achar_coluna(cab, AL_RECEITA),      _achar_coluna(cab, AL_ENGAJAMENTO),
                _achar_coluna(cab, AL_VISUALIZACOES)};
            if (c.pagina || c.canal) {
                m_colunas = c;
                if (!achou_cabecalho)
                    vistas = textos_da_linha(linha);
                achou_cabecalho = true;
            } else if (vistas.empty() && !achou_cabecalho) {
                vistas = textos_da_linha(linha);
            }
            return sheets::Seguir::Continuar;
        }
        // the data end at the first blank or comment row; a second table may follow
        if (fim_dos_dados(linha))
            return sheets::Seguir::ProximaTabela;
        const ColunasAnalytics &c = *m_colunas;
        if (c.pagina) {
            // a text cell goes straight in: the path rule trims as `_texto` does
            const std::size_t col = *c.pagina;
            const bool texto = col < linha.size() && linha[col].tipo == Celula::Tipo::Texto;
            const std::string_view celula = texto ? trim_unicode_space(linha[col].texto) : "";
            if (texto && sem_valor(celula)) {
                ++m_sem_valor;
                return sheets::Seguir::Continuar;
            }
            if (texto && sheets::texto_longo_demais(celula)) {
                ++m_longas;
                return sheets::Seguir::Continuar;
            }
            std::string caminho = texto ? domain::normalizar_caminho(celula)
                                        : domain::normalizar_caminho(_texto(linha, c.pagina));
            if (!caminho.empty()) {
                m_pagina.push_back({std::move(caminho),
                                    _contagem(linha, c.sessoes ? c.sessoes : c.visualizacoes),
                                    _contagem(linha, c.usuarios)});
                m_orcamento.gastar(sizeof(AnalyticsPageRow) +
                                   sheets::bytes_do_texto(m_pagina.back().caminho));
            }
        } else {
            std::string canal = _texto(linha, c.canal);
            if (sheets::texto_longo_demais(canal)) {
                canal = utf8_prefix(canal, sheets::MAX_CARACTERES_CELULA);
                ++m_canais_cortados;
            }
            if (sem_valor(canal)) {
                ++m_sem_valor;
            } else {
                m_canal.push_back({std::move(canal), _contagem(linha, c.sessoes),
                                   _contagem(linha, c.usuarios), _numero(linha, c.receita),
                                   _numero(linha, c.engajamento)});
                m_orcamento.gastar(sizeof(AnalyticsChannelRow) +
                                   sheets::bytes_do_texto(m_canal.back().canal));
            }
        }
        return sheets::Seguir::Continuar;
    }

    sheets::Seguir fim_tabela() override {
        if (m_pagina.empty() && m_canal.empty()) {
            m_longas_sem_linhas += m_longas;
            return sheets::Seguir::Continuar;
        }
        m_achou = true;
        resultado.por_pagina = std::move(m_pagina);
        resultado.por_canal = std::move(m_canal);
        resultado.periodo = _achar_periodo_em_comentarios(m_topo);
        m_lidas = *m_colunas;
        m_lidas_sem_valor = m_sem_valor;
        if (m_longas > 0)
            resultado.avisos.push_back(aviso_de_enderecos_longos(m_longas, "do Google Analytics"));
        if (m_canais_cortados > 0)
            resultado.avisos.push_back(
                std::to_string(m_canais_cortados) +
                (m_canais_cortados == 1 ? " nome de canal do Google Analytics foi cortado"
                                        : " nomes de canal do Google Analytics foram cortados") +
                " em " + std::to_string(sheets::MAX_CARACTERES_CELULA) + " caracteres.");
        return sheets::Seguir::Parar;
    }

    /// The warnings of the reading of `nome`.
    void avisar(const std::string &nome) {
        auto &avisos = resultado.avisos;
        if (resultado.por_pagina.empty() && resultado.por_canal.empty()) {
            // every row's address was too long to be a page: that is the whole story
            if (m_longas_sem_linhas > 0)
                avisos.push_back(
                    aviso_de_enderecos_longos(m_longas_sem_linhas, "do Google Analytics"));
            else if (achou_cabecalho)
                avisos.push_back("Nada foi lido do arquivo do GA " + nome +
                                 ": ele tem a coluna de pagina ou de canal, mas nenhuma linha "
                                 "com dados (" +
                                 lista_de_colunas(vistas) + "). A analise seguiu sem o GA.");
            else
                avisos.push_back("Nada foi lido do arquivo do GA " + nome +
                                 ": ele nao tem coluna de pagina nem de canal (" +
                                 lista_de_colunas(vistas) +
                                 "). A analise seguiu sem o GA. Exporte o relatorio Aquisicao "
                                 "de trafego ou Paginas e telas do GA4.");
            return;
        }
        const bool por_pagina = !resultado.por_pagina.empty();
        if (m_lidas_sem_valor > 0)
            avisos.push_back(
                linhas_texto(m_lidas_sem_valor) + " do arquivo do GA " + nome +
                (por_pagina ? " sem pagina" : " sem canal") + " (\"(not set)\" ou em branco)" +
                (m_lidas_sem_valor == 1 ? " ficou" : " ficaram") + " fora da analise.");
        if (por_pagina && !m_lidas.sessoes)
            avisos.push_back(
                m_lidas.visualizacoes
                    ? "O arquivo do GA " + nome +
                          " nao tem a coluna Sessoes: a procura de cada pagina e o numero de "
                          "Visualizacoes."
                    : "O arquivo do GA " + nome +
                          " nao tem a coluna Sessoes nem Visualizacoes: as paginas entraram sem "
                          "sessoes.");
    }

  private:
    std::vector<Linha> m_topo;
    std::optional<ColunasAnalytics> m_colunas;
    std::vector<AnalyticsPageRow> m_pagina;
    std::vector<AnalyticsChannelRow> m_canal;
    std::size_t m_sem_valor = 0;
    ColunasAnalytics m_lidas;
    std::size_t m_lidas_sem_valor = 0;
    std::size_t m_longas = 0, m_canais_cortados = 0, m_longas_sem_linhas = 0;
    bool m_achou = false;
    sheets::OrcamentoDeLeitura m_orcamento;
};

} // namespace

AnalyticsData ler_arquivo_analytics(std::string_view bytes, const std::string &nome) {
    LeitorAnalytics leitor(nome);
    sheets::percorrer_tabelas(bytes, nome, leitor);
    leitor.avisar(nome);
    return std::move(leitor.resultado);
}

} // namespace morvelta::ruptura

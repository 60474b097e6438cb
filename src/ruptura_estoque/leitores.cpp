// The Search Console and Analytics readers. Both walk the file's tables as a stream: the top
// rows of a table (where headers and comment lines are) are kept until the header is known,
// then each data row becomes a record at once, so a big export costs its records only.

#include "ruptura_estoque/leitores.h"

#include "common/text.h"
#include "ruptura_estoque/detail/csv.h"
#include "ruptura_estoque/detail/indice_plano.h"
#include "ruptura_estoque/detail/tabelas.h"
#include "ruptura_estoque/detail/unicode.h"
#include "ruptura_estoque/detail/xlsx_reader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace morvelta::ruptura {

namespace detail {

namespace {

thread_local std::optional<std::uint64_t> t_limite_de_memoria;

std::string em_megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

} // namespace

std::string erro_memoria_da_leitura(const std::string &nome, std::uint64_t limite) {
    return "Nao foi possivel ler o arquivo \"" + nome +
           "\": a leitura precisaria de mais memoria do que um arquivo pode usar (" +
           em_megabytes(limite) + "). Exporte um periodo menor ou menos linhas e envie de novo.";
}

OrcamentoDeLeitura::OrcamentoDeLeitura(std::string nome)
    : m_nome(std::move(nome)), m_limite(t_limite_de_memoria.value_or(MAX_MEMORIA_LEITURA)) {}

void OrcamentoDeLeitura::recusar() const {
    throw LeituraError(erro_memoria_da_leitura(m_nome, m_limite));
}

void limitar_texto(std::string &s, std::size_t desde) {
    if (s.size() - desde <= CARACTERES_GUARDADOS)
        return;
    const std::string_view resto = std::string_view(s).substr(desde);
    const std::string_view util = aparar(resto);
    std::size_t caracteres = 0;
    for (std::size_t i = desde + static_cast<std::size_t>(util.data() - resto.data()); i < s.size();
         ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            continue;
        if (++caracteres > CARACTERES_GUARDADOS) {
            s.resize(i);
            return;
        }
    }
}

void _limite_de_memoria_da_leitura(std::optional<std::uint64_t> limite) {
    t_limite_de_memoria = limite;
}

void percorrer_tabelas(std::string_view bytes, const std::string &nome,
                       VisitanteDeTabelas &visitante) {
    const std::string minusculo = ascii_lower(nome);
    const bool tsv = minusculo.ends_with(".tsv");
    if (tsv || minusculo.ends_with(".csv")) {
        const std::string texto = decodificar_texto(bytes);
        const FormatoCsv formato = tsv ? FormatoCsv{'\t', false} : detectar_formato_csv(texto);
        try {
            percorrer_csv(texto, formato, visitante);
        } catch (const LinhaComColunasDemais &) {
            throw LeituraError("Nao foi possivel ler o arquivo \"" + nome +
                               "\": uma linha tem mais de " + std::to_string(XLSX_MAX_COLUNAS) +
                               " colunas, mais do que uma planilha comporta (confira se e a "
                               "exportacao do Search Console ou do Google Analytics)");
        }
        return;
    }
    percorrer_xlsx(bytes, nome, visitante);
}

} // namespace detail

namespace {

using detail::Seguir;

// Collects every row of every table.
class Coletor : public detail::VisitanteDeTabelas {
  public:
    std::vector<Tabela> tabelas;
    void nova_tabela() override { tabelas.emplace_back(); }
    Seguir linha(const Linha &l) override {
        tabelas.back().push_back(l);
        return Seguir::Continuar;
    }
};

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

std::vector<Tabela> _ler_linhas_por_tabela(std::string_view bytes, const std::string &nome) {
    Coletor c;
    detail::percorrer_tabelas(bytes, nome, c);
    return std::move(c.tabelas);
}

std::optional<std::string> _achar_periodo_em_comentarios(std::span<const Linha> tabela) {
    std::optional<std::string> inicio, fim;
    for (std::size_t i = 0; i < tabela.size() && i < 12; ++i) {
        const std::string primeira = tabela[i].empty() ? std::string() : _como_texto(tabela[i][0]);
        if (auto d = data_apos(primeira, "in", "cio"))
            inicio = std::move(d);
        if (auto d = data_apos(primeira, "t", "rmino"))
            fim = std::move(d);
    }
    if (!inicio || !fim)
        return std::nullopt;
    return data_para_exibir(*inicio) + " a " + data_para_exibir(*fim);
}

std::optional<std::size_t> _achar_coluna(const std::vector<std::string> &cabecalho,
                                         Sinonimos sinonimos) {
    for (std::size_t i = 0; i < cabecalho.size(); ++i)
        if (std::find(sinonimos.begin(), sinonimos.end(), cabecalho[i]) != sinonimos.end())
            return i;
    return std::nullopt;
}

std::string _como_texto(const Celula &c) {
    switch (c.tipo) {
    case Celula::Tipo::Texto:
        return c.texto;
    case Celula::Tipo::Booleano:
        return c.numero != 0 ? "TRUE" : "FALSE";
    case Celula::Tipo::Numero:
        break;
    }
    if (!c.texto.empty())
        return c.texto;
    char buf[64];
    if (std::isfinite(c.numero) && c.numero == std::trunc(c.numero) && std::fabs(c.numero) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", c.numero);
        return buf;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, c.numero);
    return std::string(buf, r.ptr);
}

double _numero(const Linha &linha, std::optional<std::size_t> coluna) {
    if (!coluna || *coluna >= linha.size())
        return 0.0;
    const Celula &c = linha[*coluna];
    if (c.tipo != Celula::Tipo::Texto)
        return c.numero;
    // the cell as text, trimmed as a number reader does, with "," read as "."
    std::string t(detail::aparar(c.texto));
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
        return std::string(detail::aparar(c.texto));
    return std::string(detail::aparar(_como_texto(c)));
}

// ---- Search Console -------------------------------------------------------------------------

namespace {

// Header rows are looked for among the first rows of a table only.
constexpr std::size_t SC_LINHAS_DE_CABECALHO = 15;
constexpr std::size_t LINHAS_DE_COMENTARIO = 12;

struct ColunasBusca {
    std::size_t linha; // the header row's position in the table
    std::size_t pagina;
    std::optional<std::size_t> cliques, impressoes, ctr, posicao;
};

bool pagina_vazia_ou_zero(const Celula &c) {
    return c.vazia() || (c.tipo != Celula::Tipo::Texto && c.numero == 0);
}

// What a row kept whole (a top row, while headers are looked for) holds.
std::uint64_t custo_da_linha(const Linha &linha) {
    std::uint64_t n = sizeof(Linha) + linha.capacity() * sizeof(Celula);
    for (const Celula &c : linha)
        n += detail::bytes_do_texto(c.texto);
    return n;
}

// The slots of a path index per row, counted with the row.
constexpr std::uint64_t INDICE_POR_LINHA = 16;

std::string aviso_de_enderecos_longos(std::size_t n, std::string_view fonte) {
    return std::to_string(n) + (n == 1 ? " linha " : " linhas ") + std::string(fonte) +
           (n == 1 ? " foi ignorada" : " foram ignoradas") + ": o endereco da pagina tem mais de " +
           std::to_string(detail::MAX_CARACTERES_CELULA) +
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
                    std::size_t previstas, detail::OrcamentoDeLeitura &orcamento) {
    if (linha.size() <= col.pagina || pagina_vazia_ou_zero(linha[col.pagina]))
        return false;
    std::vector<SearchConsoleRow> &out = cand.linhas;
    SearchConsoleRow &r = out.emplace_back();
    const Celula &pagina = linha[col.pagina];
    if (pagina.tipo == Celula::Tipo::Texto)
        r.url_original.assign(detail::aparar(pagina.texto));
    else
        r.url_original = _texto(linha, col.pagina);
    if (detail::texto_longo_demais(r.url_original)) {
        out.pop_back();
        ++cand.longas;
        return false;
    }
    r.caminho = normalizar_caminho(r.url_original);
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
                     detail::bytes_do_texto(r.url_original) + detail::bytes_do_texto(r.caminho));
    r.cliques = _numero(linha, col.cliques);
    r.impressoes = _numero(linha, col.impressoes);
    r.ctr = _numero(linha, col.ctr);
    r.posicao = _numero(linha, col.posicao);
    if (out.size() == 1)
        out.reserve(previstas);
    return true;
}

// Header candidates are tried from the top, each over every later row; the first one with a
// data row wins. All candidates of a table run in one pass: a candidate's rows are kept only
// while no earlier candidate has a row, so usually only the first one keeps anything.
class LeitorBusca : public detail::VisitanteDeTabelas {
  public:
    SearchConsoleData resultado;
    bool achou = false;

    explicit LeitorBusca(const std::string &nome) : m_orcamento(nome) { orcamento = &m_orcamento; }

    void nova_tabela() override {
        m_topo.clear();
        m_candidatos.clear();
        m_linhas.clear();
        m_posicao = 0;
        m_previstas = 0;
    }

    void linhas_previstas(std::size_t n) override { m_previstas = n; }

    Seguir linha(const Linha &linha) override {
        const std::size_t pos = m_posicao++;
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
                return Seguir::ProximaTabela; // no header: the rest of the table is not read
        }
        return Seguir::Continuar;
    }

    Seguir fim_tabela() override {
        if (!resultado.periodo)
            resultado.periodo = _achar_periodo_em_comentarios(m_topo);
        if (auto k = primeiro_com_linhas()) {
            resultado.linhas = std::move(m_linhas[*k].linhas);
            if (m_linhas[*k].longas > 0)
                resultado.avisos.push_back(
                    aviso_de_enderecos_longos(m_linhas[*k].longas, "do Search Console"));
            achou = true;
            return Seguir::Parar;
        }
        // a table whose every row was too long to be a page still says so
        if (!m_linhas.empty())
            m_longas_sem_linhas += m_linhas.front().longas;
        return Seguir::Continuar;
    }

    /// The warning of the rows left out when no table kept any row.
    void avisar_se_nada_achou() {
        if (!achou && m_longas_sem_linhas > 0)
            resultado.avisos.push_back(
                aviso_de_enderecos_longos(m_longas_sem_linhas, "do Search Console"));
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
        const auto cab = cabecalho_normalizado(linha);
        const auto pagina = _achar_coluna(cab, AL_PAGINA);
        if (!pagina)
            return;
        m_candidatos.push_back({pos, *pagina, _achar_coluna(cab, AL_CLIQUES),
                                _achar_coluna(cab, AL_IMPRESSOES), _achar_coluna(cab, AL_CTR),
                                _achar_coluna(cab, AL_POSICAO)});
        m_linhas.emplace_back();
    }

    std::vector<Linha> m_topo;
    std::vector<ColunasBusca> m_candidatos;
    std::vector<LinhasDoCandidato> m_linhas; // per candidate
    std::size_t m_posicao = 0, m_previstas = 0, m_longas_sem_linhas = 0;
    detail::OrcamentoDeLeitura m_orcamento;
};

} // namespace

SearchConsoleData ler_planilha_busca(std::string_view bytes, const std::string &nome) {
    LeitorBusca leitor(nome);
    detail::percorrer_tabelas(bytes, nome, leitor);
    leitor.avisar_se_nada_achou();
    return std::move(leitor.resultado);
}

// ---- Analytics ------------------------------------------------------------------------------

namespace {

bool linha_de_parada(const Linha &linha) {
    const std::string primeira = _texto(linha, 0);
    return primeira.empty() || primeira.front() == '#';
}

struct ColunasAnalytics {
    std::optional<std::size_t> pagina, canal, sessoes, usuarios, receita, engajamento;
};

class LeitorAnalytics : public detail::VisitanteDeTabelas {
  public:
    AnalyticsData resultado;

    explicit LeitorAnalytics(const std::string &nome) : m_orcamento(nome) {
        orcamento = &m_orcamento;
    }

    void nova_tabela() override {
        m_topo.clear();
        m_colunas.reset();
        m_pagina.clear();
        m_canal.clear();
        m_longas = 0;
        m_canais_cortados = 0;
    }

    Seguir linha(const Linha &linha) override {
        if (m_topo.size() < LINHAS_DE_COMENTARIO) {
            m_topo.push_back(linha);
            m_orcamento.gastar(custo_da_linha(m_topo.back()));
        }
        if (!m_colunas) {
            if (linha_de_parada(linha))
                return Seguir::Continuar;
            const auto cab = cabecalho_normalizado(linha);
            ColunasAnalytics c{_achar_coluna(cab, AL_PAGINA),  _achar_coluna(cab, AL_CANAL),
                               _achar_coluna(cab, AL_SESSOES), _achar_coluna(cab, AL_USUARIOS),
                               _achar_coluna(cab, AL_RECEITA), _achar_coluna(cab, AL_ENGAJAMENTO)};
            if (c.pagina || c.canal)
                m_colunas = c;
            return Seguir::Continuar;
        }
        // the data end at the first blank or comment row; a second table may follow
        if (linha_de_parada(linha))
            return Seguir::ProximaTabela;
        const ColunasAnalytics &c = *m_colunas;
        if (c.pagina) {
            // a text cell goes straight in: the path rule trims as `_texto` does
            const std::size_t col = *c.pagina;
            const bool texto = col < linha.size() && linha[col].tipo == Celula::Tipo::Texto;
            if (texto && detail::texto_longo_demais(detail::aparar(linha[col].texto))) {
                ++m_longas;
                return Seguir::Continuar;
            }
            std::string caminho = texto ? normalizar_caminho(linha[col].texto)
                                        : normalizar_caminho(_texto(linha, c.pagina));
            if (!caminho.empty()) {
                m_pagina.push_back(
                    {std::move(caminho), _numero(linha, c.sessoes), _numero(linha, c.usuarios)});
                m_orcamento.gastar(sizeof(AnalyticsPageRow) +
                                   detail::bytes_do_texto(m_pagina.back().caminho));
            }
        } else {
            std::string canal = _texto(linha, c.canal);
            if (detail::texto_longo_demais(canal)) {
                canal = utf8_prefix(canal, detail::MAX_CARACTERES_CELULA);
                ++m_canais_cortados;
            }
            if (!canal.empty()) {
                m_canal.push_back({std::move(canal), _numero(linha, c.sessoes),
                                   _numero(linha, c.usuarios), _numero(linha, c.receita),
                                   _numero(linha, c.engajamento)});
                m_orcamento.gastar(sizeof(AnalyticsChannelRow) +
                                   detail::bytes_do_texto(m_canal.back().canal));
            }
        }
        return Seguir::Continuar;
    }

    Seguir fim_tabela() override {
        if (m_pagina.empty() && m_canal.empty()) {
            m_longas_sem_linhas += m_longas;
            return Seguir::Continuar;
        }
        m_achou = true;
        resultado.por_pagina = std::move(m_pagina);
        resultado.por_canal = std::move(m_canal);
        resultado.periodo = _achar_periodo_em_comentarios(m_topo);
        if (m_longas > 0)
            resultado.avisos.push_back(aviso_de_enderecos_longos(m_longas, "do Google Analytics"));
        if (m_canais_cortados > 0)
            resultado.avisos.push_back(
                std::to_string(m_canais_cortados) +
                (m_canais_cortados == 1 ? " nome de canal do Google Analytics foi cortado"
                                        : " nomes de canal do Google Analytics foram cortados") +
                " em " + std::to_string(detail::MAX_CARACTERES_CELULA) + " caracteres.");
        return Seguir::Parar;
    }

    /// The warning of the rows left out when no table kept any row.
    void avisar_se_nada_achou() {
        if (!m_achou && m_longas_sem_linhas > 0)
            resultado.avisos.push_back(
                aviso_de_enderecos_longos(m_longas_sem_linhas, "do Google Analytics"));
    }

  private:
    std::vector<Linha> m_topo;
    std::optional<ColunasAnalytics> m_colunas;
    std::vector<AnalyticsPageRow> m_pagina;
    std::vector<AnalyticsChannelRow> m_canal;
    std::size_t m_longas = 0, m_canais_cortados = 0, m_longas_sem_linhas = 0;
    bool m_achou = false;
    detail::OrcamentoDeLeitura m_orcamento;
};

} // namespace

AnalyticsData ler_arquivo_analytics(std::string_view bytes, const std::string &nome) {
    LeitorAnalytics leitor(nome);
    detail::percorrer_tabelas(bytes, nome, leitor);
    leitor.avisar_se_nada_achou();
    return std::move(leitor.resultado);
}

} // namespace morvelta::ruptura

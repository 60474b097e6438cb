// The walk over a file's tables: CSV/TSV by the name, anything else as an xlsx workbook, and
// what a reading may hold.

#include "sheets/tabelas.h"

#include "common/text.h"
#include "sheets/detail/csv.h"
#include "sheets/detail/xlsx_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace morvelta::sheets {

namespace {

// Per-thread override of the reading limit; while it is empty, MAX_MEMORIA_LEITURA applies.
thread_local std::optional<std::uint64_t> t_limite_de_memoria;

std::string em_megabytes(std::uint64_t bytes) {
    // Rounds up, so 1 byte reads "1 MB" and 1048577 bytes read "2 MB".
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

} // namespace

std::string erro_memoria_da_leitura(const std::string &nome, std::uint64_t limite) {
    return "Nao foi possivel ler o arquivo \"" + nome +
           "\": a leitura precisaria de mais memoria do que um arquivo pode usar (" +
           em_megabytes(limite) + "). Exporte um periodo menor ou menos linhas e envie de novo.";
}

// The limit is taken once, here: changing the thread's override later leaves an existing budget as
// it was.
OrcamentoDeLeitura::OrcamentoDeLeitura(std::string nome)
    : m_nome(std::move(nome)), m_limite(t_limite_de_memoria.value_or(MAX_MEMORIA_LEITURA)) {}

void OrcamentoDeLeitura::recusar() const {
    throw LeituraError(erro_memoria_da_leitura(m_nome, m_limite));
}

void limitar_texto(std::string &s, std::size_t desde) {
    // A character takes at least one byte, so a tail with this few bytes cannot exceed the limit
    // and needs no count. `desde` must not be past the end of `s`, or the subtraction wraps.
    if (s.size() - desde <= CARACTERES_GUARDADOS)
        return;
    const std::string_view resto = std::string_view(s).substr(desde);
    const std::string_view util = trim_unicode_space(resto);
    std::size_t caracteres = 0;
    // Counting starts at the first byte the trim kept: leading blanks stay in `s` but use up none
    // of the limit.
    for (std::size_t i = desde + static_cast<std::size_t>(util.data() - resto.data()); i < s.size();
         ++i) {
        // Continuation bytes are not counted, so the cut falls on the first byte of a character.
        // With a limit of 2, "aéb" (61 C3 A9 62) would be cut at index 3, leaving "aé".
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
        const std::string texto = detail::decodificar_texto(bytes);
        const detail::FormatoCsv formato =
            tsv ? detail::FormatoCsv{'\t', false} : detail::detectar_formato_csv(texto);
        try {
            detail::percorrer_csv(texto, formato, visitante);
        } catch (const detail::LinhaComColunasDemais &) {
            // `percorrer_csv` is not given the file's name, so its exception becomes here the
            // message that carries it.
            throw LeituraError("Nao foi possivel ler o arquivo \"" + nome +
                               "\": uma linha tem mais de " +
                               std::to_string(detail::XLSX_MAX_COLUNAS) +
                               " colunas, mais do que uma planilha comporta (confira se e a "
                               "exportacao do Search Console ou do Google Analytics)");
        }
        return;
    }
    detail::percorrer_xlsx(bytes, nome, visitante);
}

namespace {

// Collects every row of every table.
class Coletor : public VisitanteDeTabelas {
  public:
    std::vector<Tabela> tabelas;
    void nova_tabela() override { tabelas.emplace_back(); }
    Seguir linha(const Linha &l) override {
        // Needs an earlier `nova_tabela`, since `back()` on an empty vector is undefined. The row
        // is copied, so the collector keeps no reference to `l`.
        tabelas.back().push_back(l);
        return Seguir::Continuar;
    }
};

} // namespace

std::vector<Tabela> _ler_linhas_por_tabela(std::string_view bytes, const std::string &nome) {
    Coletor c;
    percorrer_tabelas(bytes, nome, c);
    // A member is not moved implicitly on return; without the move every table would be copied.
    return std::move(c.tabelas);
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
    // A number that carries its own text keeps it; only one without text is formatted below.
    if (!c.texto.empty())
        return c.texto;
    char buf[64];
    // Whole numbers below 1e15 are written in full: 1000000 gives "1000000", where `to_chars`
    // would give the shorter "1e+06".
    if (std::isfinite(c.numero) && c.numero == std::trunc(c.numero) && std::fabs(c.numero) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", c.numero);
        return buf;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, c.numero);
    // `to_chars` writes no terminating zero, so the length comes from `r.ptr`. Fractions, larger
    // numbers, infinities and NaN end here.
    return std::string(buf, r.ptr);
}

} // namespace morvelta::sheets

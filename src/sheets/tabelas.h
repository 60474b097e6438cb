#pragma once
// The tables of cells of an uploaded spreadsheet: CSV/TSV text or an xlsx workbook, walked as a
// stream. A reader looks at a few rows at the top of each table and then at the data rows one by
// one, so rows are handed over as they are read and never held: a big export costs the rows the
// reader keeps, not the whole sheet. Nothing here knows what the tables mean.

#include "common/errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::sheets {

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

/// A cell as text: a text as it is, a number as written or in its shortest decimal form
/// ("12", "12.5"), a boolean "TRUE" or "FALSE".
std::string _como_texto(const Celula &celula);

// ---- What a reading holds ---------------------------------------------------------------------

/// The longest text any use of a cell needs: a page address past it is no page (sitemaps and
/// search engines take addresses up to that length), and no header, number or channel name comes
/// close. A cell keeps one character more, so a longer text is still seen to be too long, and a
/// 32,000 character text repeated on every row costs its first 2,049 characters per row.
inline constexpr std::size_t MAX_CARACTERES_CELULA = 2048;
inline constexpr std::size_t CARACTERES_GUARDADOS = MAX_CARACTERES_CELULA + 1;

/// Cuts `s` after its first `CARACTERES_GUARDADOS` characters counted from byte `desde`, leading
/// white space (what `trim_unicode_space` trims) not counted (a UTF-8 character is its lead byte
/// with the continuation bytes after it).
void limitar_texto(std::string &s, std::size_t desde = 0);

/// Whether `s` has more than `MAX_CARACTERES_CELULA` characters.
inline bool texto_longo_demais(std::string_view s) {
    if (s.size() <= MAX_CARACTERES_CELULA)
        return false;
    std::size_t caracteres = 0;
    for (const char c : s)
        caracteres += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return caracteres > MAX_CARACTERES_CELULA;
}

/// The memory one reading may hold (shared strings, rows kept while headers are looked for,
/// the records): past it the file is refused with `erro_memoria_da_leitura`.
inline constexpr std::uint64_t MAX_MEMORIA_LEITURA = 1024ull * 1024 * 1024;

/// The refusal of a file whose reading would pass `limite` bytes.
std::string erro_memoria_da_leitura(const std::string &nome, std::uint64_t limite);

/// What a reading holds, counted against its limit (`MAX_MEMORIA_LEITURA`, or the test seam's).
class OrcamentoDeLeitura {
  public:
    explicit OrcamentoDeLeitura(std::string nome);
    /// Counts `bytes` more; throws `LeituraError` past the limit.
    void gastar(std::uint64_t bytes) {
        m_usados += bytes;
        if (m_usados > m_limite)
            recusar();
    }
    std::uint64_t usados() const { return m_usados; }

  private:
    [[noreturn]] void recusar() const;
    std::string m_nome;
    std::uint64_t m_limite;
    std::uint64_t m_usados = 0;
};

/// Test seam: the limit of the readings of this thread (nothing restores the default).
void _limite_de_memoria_da_leitura(std::optional<std::uint64_t> limite);

/// The heap bytes a string holds beyond the object itself (0 for a short one kept inside).
inline std::uint64_t bytes_do_texto(const std::string &s) {
    return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

/// What the walk does after a row or a table.
enum class Seguir { Continuar, ProximaTabela, Parar };

class VisitanteDeTabelas {
  public:
    virtual ~VisitanteDeTabelas() = default;
    /// Where the walk counts what it holds for the reading (the shared strings of a workbook);
    /// none: not counted.
    OrcamentoDeLeitura *orcamento = nullptr;
    /// A table begins.
    virtual void nova_tabela() {}
    /// About how many rows the current table has, when the file says so before them (a
    /// worksheet's stated dimension): room to keep them, never a limit.
    virtual void linhas_previstas(std::size_t) {}
    /// The next row of the current table; `ProximaTabela` skips the rest of the table unread.
    virtual Seguir linha(const Linha &linha) = 0;
    /// The current table ended (also after `ProximaTabela`); `Parar` ends the walk.
    virtual Seguir fim_tabela() { return Seguir::Continuar; }
};

/// Walks the tables of the file `nome` (the rules of `_ler_linhas_por_tabela`). Only the parts of
/// a workbook that the walk reaches are inflated. Throws `LeituraError`.
void percorrer_tabelas(std::string_view bytes, const std::string &nome,
                       VisitanteDeTabelas &visitante);

} // namespace morvelta::sheets

#pragma once
// Streaming walk over the tables of an uploaded file. The readers look at a few rows at the top
// of each table and then at the data rows one by one, so rows are handed over as they are read
// and never held: a big export costs the rows the reader keeps, not the whole sheet.

#include "ruptura_estoque/leitores.h"

#include <string>
#include <string_view>

namespace morvelta::ruptura::detail {

/// What the walk does after a row or a table.
enum class Seguir { Continuar, ProximaTabela, Parar };

class VisitanteDeTabelas {
  public:
    virtual ~VisitanteDeTabelas() = default;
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

} // namespace morvelta::ruptura::detail

#pragma once
// CSV and TSV text: decoding, separator and the common quoting rules.

#include "sheets/tabelas.h"

#include <string>
#include <string_view>

namespace morvelta::sheets::detail {

/// The text of a file's bytes as UTF-8: a leading byte-order mark dropped, and every byte that
/// is not part of a valid UTF-8 sequence read as Windows-1252 (files saved by Excel on Windows).
std::string decodificar_texto(std::string_view bytes);

/// How a text table is split and how its numbers are written.
struct FormatoCsv {
    char separador = ',';
    /// Numbers written the Brazilian way ("1.234,56"): cells that are such a number become
    /// numbers as they are read.
    bool numeros_brasileiros = false;
};

/// The format of a ".csv" text: ";" with Brazilian numbers when its header line (the first line
/// that is neither blank nor a "#" comment) holds more ";" than "," outside quotes, else ",".
FormatoCsv detectar_formato_csv(std::string_view texto);

/// The number a Brazilian-written text stands for ("1.234,56", "-12,5", "1.234", "7"), or
/// nothing when it is not one (thousands groups of exactly three digits).
std::optional<double> numero_brasileiro(std::string_view texto);

/// A row of more cells than a worksheet can have (`XLSX_MAX_COLUNAS`): thrown by `percorrer_csv`,
/// which does not know the file's name, and turned into the file's refusal by its caller.
struct LinhaComColunasDemais {};

/// Splits `texto` into rows and cells (double-quote quoting, "" for a quote inside quotes, line
/// breaks inside quotes kept; CR, LF and CRLF end a row) and hands each row to `visitante` as
/// one table. A cell keeps at most `CARACTERES_GUARDADOS` characters; a row past
/// `XLSX_MAX_COLUNAS` cells throws `LinhaComColunasDemais`.
void percorrer_csv(std::string_view texto, const FormatoCsv &formato,
                   VisitanteDeTabelas &visitante);

} // namespace morvelta::sheets::detail

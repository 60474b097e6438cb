#pragma once
// Numbers in the texts the program composes, in the Brazilian forms the cells show: "." between
// thousands and "," before the decimals ("1.826", "10,1", "R$ 1.234,50"). Rounding is to the
// nearest value with ties to the even neighbour, as everywhere else.

#include <string>

namespace morvelta {

/// `x` with `casas` decimals (0 to 6): numero_br(1826) = "1.826", numero_br(10.05, 1) = "10,0".
/// A value that is not finite is written as 0.
std::string numero_br(double x, int casas = 0);

/// Reais: "R$ 1.234,50"; a negative value keeps its sign after "R$ " ("R$ -3,00").
std::string reais_br(double x);

/// A fraction as a per cent with one decimal: 0.101 -> "10,1%".
std::string pct_br(double fracao);

/// "YYYY-MM-DD" as "DD/MM/YYYY"; any other text unchanged.
std::string dia_br(const std::string &iso);

/// An ISO 8601 instant as written in BRT ("2025-01-11T12:30:00-03:00") as "11/01/2025 12:30";
/// any other text unchanged.
std::string momento_br(const std::string &iso);

} // namespace morvelta

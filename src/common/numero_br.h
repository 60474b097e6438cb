#pragma once
// Numbers as Brazilian readers write them: "." between thousands, "," before the decimals
// ("13.734", "10,1%", "R$ 130.479,10"). Every text the program composes with a number (titles,
// labels, legends, slide texts, job messages) goes through these, so a count never reads
// "13734" beside a "11.156" of a cell.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvelta {

/// `n` with "." between thousands: 13734 -> "13.734", -1200 -> "-1.200".
std::string inteiro_br(std::int64_t n);

/// `x` with `decimals` places (ties to even on the binary value, as printf rounds), "." between
/// thousands and "," before the decimals: (1234.5, 2) -> "1.234,50". A value that rounds to
/// zero has no minus sign; a value that is not finite reads as 0.
std::string decimal_br(double x, int decimals);

/// A fraction as a percentage with `decimals` places: (0.101, 1) -> "10,1%".
std::string pct_br(double fracao, int decimals = 1);

/// Reais: "R$ 1.234,50"; a negative amount keeps its sign after "R$ " ("R$ -5,00").
std::string brl(double reais);

/// `digits` (only ASCII digits) with "." between each three from the right.
std::string agrupar_milhares(std::string_view digits);

/// "YYYY-MM-DD" as "DD/MM/YYYY"; any other text unchanged.
std::string dia_br(const std::string &iso);

/// An ISO 8601 instant as written in BRT ("2025-01-11T12:30:00-03:00") as "11/01/2025 12:30";
/// any other text unchanged.
std::string momento_br(const std::string &iso);

} // namespace morvelta

#pragma once
// Rounding rules the system relies on. Money and fractions round to the nearest value with
// ties going to the even neighbour, the way the reference numbers do (0.125 reais -> 12 cents).

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace morvelta {

/// `x` rounded to the nearest integer, a tie going to the even integer.
inline double round_half_even(double x) {
    double r = std::nearbyint(x); // the default rounding mode is to-nearest, ties to even
    return r;
}

/// `x` rounded to `digits` decimal places with ties to even on the decimal value as written
/// (0.125 with 2 digits gives 0.12; 0.456 gives 0.46).
double round_decimal(double x, int digits);

/// Reais to whole cents: `reais` * 100 to the nearest integer, ties to the even cent.
inline std::int64_t to_cents(double reais) {
    return static_cast<std::int64_t>(round_half_even(reais * 100.0));
}

/// Whole cents to reais. Money is summed and compared in cents and converted once, at the end:
/// summed as reais, two equal revenues can differ in the last bit and totals drift by a cent.
inline double from_cents(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

} // namespace morvelta

#include "common/rounding.h"

#include <cstdio>
#include <cstdlib>

namespace morvelta {

double round_decimal(double x, int digits) {
    // printf rounds the exact binary value with ties to even, which is what the reports expect
    // (the same figures Python's round() gives).
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, x);
    return std::strtod(buf, nullptr);
}

} // namespace morvelta

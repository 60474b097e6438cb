#include "common/numero_br.h"

#include "common/dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace morvelta {

std::string numero_br(double x, int casas) {
    casas = std::clamp(casas, 0, 6);
    if (!std::isfinite(x))
        x = 0;
    // printf rounds the binary value exactly, ties to even in the default rounding mode
    std::vector<char> buf(std::fabs(x) > 1e15 ? 400 : 64);
    std::snprintf(buf.data(), buf.size(), "%.*f", casas, x);
    std::string s(buf.data());
    std::string sinal;
    if (!s.empty() && s[0] == '-') {
        s.erase(0, 1);
        // "-0" and "-0,0" are zero
        if (s.find_first_not_of("0.") != std::string::npos)
            sinal = "-";
    }
    const auto ponto = s.find('.');
    const std::string inteira = s.substr(0, ponto);
    std::string out = sinal;
    for (std::size_t i = 0; i < inteira.size(); ++i) {
        if (i > 0 && (inteira.size() - i) % 3 == 0)
            out += '.';
        out += inteira[i];
    }
    if (ponto != std::string::npos)
        out += "," + s.substr(ponto + 1);
    return out;
}

std::string reais_br(double x) { return "R$ " + numero_br(x, 2); }

std::string pct_br(double fracao) { return numero_br(fracao * 100.0, 1) + "%"; }

std::string dia_br(const std::string &iso) {
    if (!is_iso_day(iso))
        return iso;
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

std::string momento_br(const std::string &iso) {
    if (iso.size() < 16 || iso[10] != 'T' || !is_iso_day(iso.substr(0, 10)))
        return iso;
    return dia_br(iso.substr(0, 10)) + " " + iso.substr(11, 5);
}

} // namespace morvelta

#include "common/numero_br.h"

#include "common/dates.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace morvelta {

namespace {

// printf of a finite value with `decimals` places, split into sign, whole part and decimals.
struct Fixo {
    bool negativo = false;
    std::string inteiro, decimais;
};

Fixo fixo(double x, int decimals) {
    if (!std::isfinite(x))
        x = 0;
    if (decimals < 0)
        decimals = 0;
    // a double holds up to 309 whole digits
    std::vector<char> buf(static_cast<std::size_t>(330 + decimals));
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, x);
    std::string s(buf.data());
    Fixo f;
    if (!s.empty() && s[0] == '-') {
        f.negativo = true;
        s.erase(0, 1);
    }
    const auto dot = s.find('.');
    f.inteiro = s.substr(0, dot);
    if (dot != std::string::npos)
        f.decimais = s.substr(dot + 1);
    // "-0,0" is no number a reader writes
    if (f.inteiro.find_first_not_of('0') == std::string::npos &&
        f.decimais.find_first_not_of('0') == std::string::npos)
        f.negativo = false;
    return f;
}

std::string montar(const Fixo &f) {
    std::string out = agrupar_milhares(f.inteiro);
    if (!f.decimais.empty())
        out += "," + f.decimais;
    return out;
}

} // namespace

std::string agrupar_milhares(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += '.';
        out += digits[i];
    }
    return out;
}

std::string inteiro_br(std::int64_t n) {
    const bool negativo = n < 0;
    // the magnitude as unsigned, so the smallest int64 has one too
    const std::uint64_t m =
        negativo ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
    return (negativo ? "-" : "") + agrupar_milhares(std::to_string(m));
}

std::string decimal_br(double x, int decimals) {
    const Fixo f = fixo(x, decimals);
    return (f.negativo ? "-" : "") + montar(f);
}

std::string pct_br(double fracao, int decimals) {
    return decimal_br(std::isfinite(fracao) ? fracao * 100.0 : 0.0, decimals) + "%";
}

std::string brl(double reais) {
    const Fixo f = fixo(reais, 2);
    return std::string("R$ ") + (f.negativo ? "-" : "") + montar(f);
}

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
